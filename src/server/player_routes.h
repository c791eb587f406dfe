// The club chat, hand-history, replay, play-chip cashier and transfer routes
// of the public listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "floor/club_chat.h"
#include "server/auth.h"
#include "web/http_server.h"

namespace cardora::floor {
class TableManager;
}

namespace cardora::server {

// The path of the club chat and the deadline of its body and reply.
inline constexpr std::string_view kClubChatPath = "/api/club-chat";
inline constexpr std::chrono::seconds kClubChatDeadline{5};

// GET pages the room, POST posts into it.
void HandleClubChat(Authn& auth, floor::ClubChatRoom& room, const base::Clock& clock, const web::Request& req,
                    web::Response& res);
// GET: the account's text hand histories, 100 at a time.
void HandleHandHistories(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);
// GET: the hands of a table the account played or watched, or one replay.
void HandleReplays(Authn& auth, store::Store& store, const web::Request& req, web::Response& res);

// The paths of the play-chip cashier, its free daily grant and of member
// transfers.
inline constexpr std::string_view kCashierPath = "/api/cashier";
inline constexpr std::string_view kPlayChipGrantPath = "/api/cashier/play-chips";
inline constexpr std::string_view kTransferPreviewPath = "/api/transfer-preview";
inline constexpr std::string_view kTransferPath = "/api/transfer";

// GET: the account's play chips in the ledger and at tables (one floor
// operation), its 50 newest ledger rows (newest first; untagged cash postings
// labelled with their table while it is open) and when the daily grant of
// `grantAmount` may next be claimed.
void HandleCashier(Authn& auth, store::Store& store, floor::TableManager& tables, int64_t grantAmount,
                   const base::Clock& clock, const web::Request& req, web::Response& res);
// POST {}: the daily grant of `amount` play chips (the configured starting
// balance) at most once per 24 hours of `clock`.
void HandlePlayChipGrant(Authn& auth, store::Store& store, int64_t amount, const base::Clock& clock,
                         const web::Request& req, web::Response& res);
// POST: a transfer preview (kTransferPreviewPath, moves nothing) or a
// confirmed transfer (kTransferPath). `treasury` is the configured club
// treasury address, empty when none.
void HandleTransfer(Authn& auth, store::Store& store, std::string_view treasury, const web::Request& req,
                    web::Response& res);

}  // namespace cardora::server
