// Hands played at a manager's table on a ticker without threads, for the
// flush, seat snapshot and crash tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "config/table_config.h"
#include "store/store.h"
#include "store/test_util.h"
#include "variant/registry.h"
#include "floor/table_manager.h"
#include "harness/ticker.h"

namespace cardora::floor::testing {

// What a human seat does when asked: a command name ("fold", "check",
// "call"); when it is refused, the first of check, call and fold allowed.
using Choice = std::function<std::string(const hand::Decision& asked)>;

// Steps the ticker (50 ms at a time) until `hands` more hands of the table
// are settled and no hand is running. Single-threaded: the ticker runs
// nothing on its own, so the session's table may be read between steps.
// afterStep runs after every step of the ticker, as the maintenance pass would.
inline void PlayHands(harness::Ticker& ticker, base::ManualClock& clock, TableEntry& e, int64_t hands,
                      const Choice& choose = nullptr, const std::function<void()>& afterStep = nullptr) {
  const int64_t target = e.sess->Table().HandNumber() + hands;
  for (int step = 0; step < 200000; ++step) {
    const hand::Hand* h = e.sess->Table().Hand();
    if (h == nullptr && e.sess->Table().HandNumber() >= target) return;
    std::optional<hand::Decision> asked;
    if (h != nullptr && !h->Complete()) asked = h->Next();
    if (asked && !e.sess->IsBot(asked->Seat)) {
      const std::string first = choose ? choose(*asked) : "fold";
      bool acted = false;
      for (const std::string& name : {first, std::string("check"), std::string("call"), std::string("fold")}) {
        if (e.sess->Act(asked->Seat, {.Name = name})) {
          acted = true;
          break;
        }
      }
      if (acted) continue;
    }
    clock.Advance(std::chrono::milliseconds(50));
    ticker.RunDue();
    if (afterStep) afterStep();
  }
  const hand::Hand* h = e.sess->Table().Hand();
  std::optional<hand::Decision> asked;
  if (h != nullptr && !h->Complete()) asked = h->Next();
  ADD_FAILURE() << "table " << e.id << " stopped dealing at hand " << e.sess->Table().HandNumber()
                << (h == nullptr ? ", between hands" : h->Complete() ? ", hand complete" : ", hand running")
                << (asked ? ", seat " + std::to_string(asked->Seat) + (e.sess->IsBot(asked->Seat) ? " (a bot)" : "") +
                                " asked"
                          : "")
                << ", "
                << e.sess->Holdings().size() << " seated";
}

// Registers a play-money nlhe table at stakes 1 (six seats) whose session
// seats `bots` bots at once, named Robo0..Robo5 by seat; roster maps bot
// names to player ids. Hand ids come from the store.
inline TableEntryPtr AddBotTable(TableManager& m, store::Store& db, const std::string& id, int64_t bots,
                                 std::map<std::string, std::string, std::less<>> roster = {}) {
  config::TableSettings offering;
  offering.Game = "nlhe";
  offering.Stakes = 1;
  auto made = config::cashTableConfig(variant::BuiltinRegistry(), offering, config::PacingSettings{});
  EXPECT_TRUE(made) << made.error();
  if (!made) return nullptr;
  auto e = std::make_shared<TableEntry>();
  e->id = id;
  e->name = id + " name";
  e->game = "nlhe";
  e->settings = offering;
  e->cfg = std::move(made->Config);
  e->cfg.ID = id;
  e->cfg.Registry = &variant::BuiltinRegistry();
  e->cfg.CurrencyID = "PLAY";
  e->cfg.AllocateHandID = [&db] { return db.AllocateHandID(); };
  e->botPlayerIDs = std::move(roster);
  e->desk = std::make_unique<CashDesk>(m.money(), id, false, store::LedgerTable{e->name, "1/2"}, e->mu);
  harness::Config hc;
  hc.OpenHumanSeat = true;
  hc.Table = e->cfg;
  hc.Bots = bots;
  hc.BotMax = bots;
  hc.BotStart = bots;
  for (int i = 0; i < 6; ++i) hc.BotNames.push_back("Robo" + std::to_string(i));
  hc.BotArchetypes.resize(6);
  hc.Seed = 5;
  auto sess = harness::New(std::move(hc), m.clock());
  EXPECT_TRUE(sess) << sess.error();
  if (!sess) return nullptr;
  e->sess = std::move(*sess);
  auto registered = m.registerTable(e);
  EXPECT_TRUE(registered) << registered.error();
  return e;
}

// Every change of a member's play chips since its grant has its stored
// hand: read from the file alone, the accounts whose chips (balance, saved
// seats, credits owed and not booked, chips in a hand left during that a
// lost hand gives back) minus `grant` differ from the sum of their results in
// the stored hands, as "account|chips|results" lines; empty when none.
inline std::string ChipsWithoutHands(store::testing::RawDB& file, int64_t grant) {
  return file.Query(fmt::format(
      "SELECT id, chips, hands FROM (SELECT a.id AS id, "
      "(SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = a.id) + "
      "(SELECT COALESCE(SUM(stack), 0) FROM table_seats WHERE account_id = a.id) + "
      "(SELECT COALESCE(SUM(p.amount), 0) FROM pending_credits p WHERE p.account_id = a.id AND NOT EXISTS "
      "(SELECT 1 FROM ledger l WHERE l.account_id = p.account_id AND l.kind = p.kind AND l.ref = p.reference)) + "
      "(SELECT COALESCE(SUM(on_void), 0) FROM hand_departures WHERE account_id = a.id) AS chips, "
      "(SELECT COALESCE(SUM(net), 0) FROM hand_history_seats WHERE account_id = a.id) AS hands "
      "FROM accounts a) WHERE chips - {} != hands ORDER BY id",
      grant));
}

}  // namespace cardora::floor::testing
