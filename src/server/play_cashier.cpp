// The play-chip cashier: the balances and newest ledger rows of the signed-in
// player, and the free daily grant (one store transaction per claim).
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "account/account.h"
#include "floor/table_manager.h"
#include "server/player_routes.h"
#include "server/startup.h"
#include "store/play_chip_records.h"
#include "store/store.h"
#include "web/json_io.h"

namespace cardora::server {

namespace {

// Whole seconds until `next`, plus one, at least 1: a client that waits
// this long is never refused again for the same claim.
int64_t retryAfterSeconds(base::Time now, base::Time next) {
  // duration_cast drops the fraction: 89.4 s left gives 89, and the added second makes it 90. A
  // `next` already past gives zero or less, which max lifts to 1.
  const int64_t wait = std::chrono::duration_cast<std::chrono::seconds>(next - now).count();
  return std::max<int64_t>(wait + 1, 1);
}

// The cashier shows this many ledger rows, newest first.
constexpr int64_t kCashierLedgerRows = 50;

// The id of the table a cash posting's reference names: the text before the
// first "/", after a leading "orphan/" (the chips of a seat an earlier run
// left behind).
std::string_view cashRefTableID(std::string_view ref) {
  // "orphan/t1/3/a/40" loses its prefix and is cut to "t1". Without a slash, find gives npos and
  // the whole reference is returned. The result is a view into the caller's text and must not
  // outlive it.
  if (ref.starts_with("orphan/")) ref.remove_prefix(std::string_view("orphan/").size());
  return ref.substr(0, ref.find('/'));
}

// References of other kinds are not read as table ids, even when their text happens to begin with
// one.
bool cashPosting(std::string_view kind) {
  return kind == store::ledger::kBuyIn || kind == store::ledger::kCashOut || kind == store::ledger::kRefund;
}

// ordered_json sends the keys in the order they are set here. An empty counterparty, table name or
// stakes leaves its key out instead of sending an empty string.
nlohmann::ordered_json cashierRow(const store::LedgerEntry& e, const store::LedgerTable& table) {
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  if (!e.Counterparty.empty()) row["counterparty"] = e.Counterparty;
  row["id"] = e.ID;
  row["amount"] = e.Amount;
  row["kind"] = e.Kind;
  row["ref"] = e.Ref;
  row["createdAt"] = base::FormatRFC3339(e.CreatedAt);
  if (!table.Name.empty()) row["tableName"] = table.Name;
  if (!table.Stakes.empty()) row["stakes"] = table.Stakes;
  return row;
}

// The underlying error goes to the log alone; the client receives just the fixed message.
void cashierFailure(web::Response& res, std::string_view accountID, std::string_view message,
                    const base::Error& err) {
  LogLine(fmt::format("cashier {}: {}: {}", accountID, message, err));
  web::WriteError(res, 500, message);
}

}  // namespace

void HandleCashier(Authn& auth, store::Store& store, floor::TableManager& tables, int64_t grantAmount,
                   const base::Clock& clock, const web::Request& req, web::Response& res) {
  // Set before the first refusal, so error replies carry it too.
  res.Set("Cache-Control", "no-store");
  if (req.method != "GET") {
    res.Set("Allow", "GET");
    return web::WriteError(res, 405, "use GET");
  }
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  const std::string& id = account->ID;
  // Both figures come from one call; with two separate reads, a buy-in made between them could be
  // counted twice or not at all.
  auto held = tables.PlayChipsAndBalance(id);
  if (!held) return cashierFailure(res, id, "could not read the balance", held.error());
  int64_t total = 0;
  // The builtin returns true when the sum does not fit in int64_t, where a plain signed addition
  // would be undefined behaviour.
  if (__builtin_add_overflow(held->tables, held->balance, &total)) {
    return cashierFailure(res, id, "could not read the balance", base::Error::New("total balance overflows"));
  }
  auto ledger = store.NewestLedger(id, kCashierLedgerRows);
  if (!ledger) return cashierFailure(res, id, "could not read the ledger", ledger.error());
  auto next = store.NextPlayChipGrant(id);
  if (!next) return cashierFailure(res, id, "could not read play-chip grant availability", next.error());
  const base::Time now = clock.Now();

  // Labels of the tables named by untagged cash postings, looked up once each.
  std::map<std::string, std::optional<store::LedgerTable>, std::less<>> labels;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const store::LedgerEntry& e : *ledger) {
    store::LedgerTable table = e.Table;
    // A row that already names its table keeps that label, so the lookup is left to untagged cash
    // postings.
    if (table.Name.empty() && cashPosting(e.Kind)) {
      const std::string_view tableID = cashRefTableID(e.Ref);
      // std::less<> lets the map be searched with a string_view, and a string is built only on
      // insertion. A table that was not found is remembered as nullopt, so many rows of one closed
      // table still cost a single lookup.
      auto found = labels.find(tableID);
      if (found == labels.end()) found = labels.emplace(std::string(tableID), tables.CashTableLabel(tableID)).first;
      if (found->second) table = *found->second;
    }
    rows.push_back(cashierRow(e, table));
  }

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["account"] = account::ToJson(account::Public{account->RakePaid, id, account->Name, held->balance});
  out["ledger"] = std::move(rows);
  out["availableBalance"] = held->balance;
  out["tableBalance"] = held->tables;
  out["totalBalance"] = total;
  nlohmann::ordered_json grant = nlohmann::ordered_json::object();
  grant["amount"] = grantAmount;
  grant["nextAtMs"] = next->IsZero() ? 0 : next->UnixMilli();
  // Sent beside nextAtMs so that a client can count down by the server's clock instead of its own.
  grant["nowMs"] = now.UnixMilli();
  out["playChipGrant"] = std::move(grant);
  web::WriteJSON(res, 200, out);
}

void HandlePlayChipGrant(Authn& auth, store::Store& store, int64_t amount, const base::Clock& clock,
                         const web::Request& req, web::Response& res) {
  res.Set("Cache-Control", "no-store");
  if (req.method != "POST") {
    res.Set("Allow", "POST");
    return web::WriteError(res, 405, "use POST");
  }
  if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
  auto account = auth.Account(req);
  if (!account) return web::WriteError(res, 401, "not signed in");
  // Parsed after the account check, so an anonymous request is turned away with its body unread by
  // this handler.
  if (!web::ReadJSON(req, res, {})) return web::WriteError(res, 400, "send an empty JSON object");
  // An amount of zero or less switches the grant off before the store is asked.
  if (amount <= 0) return web::WriteError(res, 409, "Play-chip grants are currently unavailable.");
  const base::Time now = clock.Now();
  // The same `now` serves the claim, Retry-After and nowMs, so the reply agrees with the decision
  // it reports.
  store::PlayChipClaim claim = store.RequestPlayChips(account->ID, amount, now);
  if (claim.Error) {
    // The refusal comes out of the claim itself, not out of a check made beforehand, which two
    // simultaneous requests could both pass.
    if (base::Is(*claim.Error, store::kPlayChipsTooSoon)) {
      res.Set("Retry-After", std::to_string(retryAfterSeconds(now, claim.Next)));
      return web::WriteError(res, 429, "Play chips can be requested once every 24 hours.");
    }
    return web::WriteError(res, 500, "Could not grant play chips. Please try again.");
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["amount"] = amount;
  out["availableBalance"] = claim.Balance;
  out["nextAtMs"] = claim.Next.UnixMilli();
  out["nowMs"] = now.UnixMilli();
  web::WriteJSON(res, 200, out);
}

}  // namespace cardora::server
