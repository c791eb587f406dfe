// The state one tournament save hands from step to step, and the readers of
// the tournament document's members that the save's steps share
// (tournaments.cpp, tournament_money.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/store.h"

namespace cardora::store {

// Members of a tournament document. Absent or null reads as the zero value;
// a member of another type fails with "store: tournament document: <key> ...".
namespace tdoc {
// nullptr when the member is absent or null.
const nlohmann::ordered_json* Member(const nlohmann::ordered_json& doc, std::string_view key);
base::Result<bool> Bool(const nlohmann::ordered_json& doc, std::string_view key);
base::Result<std::string> String(const nlohmann::ordered_json& doc, std::string_view key);
base::Result<int64_t> Int(const nlohmann::ordered_json& doc, std::string_view key);
// The document with its top-level members in ascending byte order of their
// keys; nested values keep theirs.
nlohmann::ordered_json Sorted(nlohmann::ordered_json doc);
}  // namespace tdoc

struct Store::TournamentSave {
  const TournamentRecord& record;  // ID, Game, Status and Registrations as the caller gave them
  nlohmann::ordered_json doc;      // the document to store; written with its members sorted
  int64_t number = 0;
  bool realMoney = false;
  int64_t storedRevision = 0;  // the stored row's revision before this save; 0 for a new record
  // A real-money void that refunds less than the stakes: the committed money
  // each member's stake still holds beyond its refund, and the same for the
  // club's bots together, released as a finish releases it.
  std::map<std::string, int64_t, std::less<>> voidReleases;
  int64_t voidBotRelease = 0;
};

}  // namespace cardora::store
