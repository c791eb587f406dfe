// In-memory stand-ins for seating's store calls, and a cash table with any
// buy-in bounds, for the seating tests and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/table_config.h"
#include "floor/cash_money.h"
#include "floor/seating.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "variant/registry.h"

namespace cardora::floor::testing {

// Balances in memory: play chips and available cents per account. A buy-in
// below the balance fails with "account: not enough chips". onBuyIn runs
// after every buy-in booked; while failRefunds is above 0 each play refund
// fails.
class MemoryLedger final : public CashLedger {
 public:
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, int64_t, std::less<>> chips;
  std::map<std::string, int64_t, std::less<>> cents;
  // Runs on the caller's stack after the debit and before the booking returns, so a test can
  // change the table between the payment and the seat take.
  std::function<void()> onBuyIn;
  // Only Adjust reads this; real-money refunds are not affected.
  int failRefunds = 0;
  // Counts the four booking calls, failed ones included, but neither of the balance reads.
  int64_t calls = 0;

  // An account that was never given a balance reads as 0, not as an error.
  base::Result<int64_t> Balance(std::string_view a) override { return find(chips, a); }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override { return find(cents, a); }
  // The amount is signed: -100 books a buy-in, 100 a refund or payout. A failing refund returns
  // before the balance is touched. A result below 0 is refused with the balance unchanged, while
  // exactly 0 is allowed.
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view,
                               const store::LedgerTable*) override {
    ++calls;
    if (kind == "refund" && failRefunds > 0) {
      --failRefunds;
      return base::Fail("store: disk I/O error");
    }
    int64_t& b = chips[std::string(a)];
    if (b + amount < 0) return base::Fail("account: not enough chips");
    b += amount;
    // References into a std::map survive insertions, so the balance reference stays valid even if
    // the hook adds accounts.
    if (kind == "buyin" && onBuyIn) onBuyIn();
    return b;
  }
  // Unlike in Adjust, the amount is positive and is subtracted here.
  base::Result<void> FundCashUSDC(std::string_view, std::string_view a, int64_t c, std::string_view, bool,
                                  const store::LedgerTable&) override {
    ++calls;
    int64_t& b = cents[std::string(a)];
    if (b < c) return base::Fail("account: not enough chips");
    b -= c;
    if (onBuyIn) onBuyIn();
    return {};
  }
  // The reference is ignored, so booking the same refund twice credits it twice. Cash-outs below
  // behave the same way.
  base::Result<void> RefundCashUSDC(std::string_view, std::string_view a, int64_t c, std::string_view, bool,
                                    const store::LedgerTable&) override {
    ++calls;
    cents[std::string(a)] += c;
    return {};
  }
  base::Result<void> CashOutUSDC(std::string_view, std::string_view a, int64_t c, std::string_view,
                                 const store::LedgerTable&) override {
    ++calls;
    cents[std::string(a)] += c;
    return {};
  }

 private:
  static base::Result<int64_t> find(const std::map<std::string, int64_t, std::less<>>& m, std::string_view a) {
    auto it = m.find(a);
    return it == m.end() ? 0 : it->second;
  }
};

// Accounts in memory: acc_<i> named Player<i>, with default preferences.
class MemoryAccounts final : public AccountReads {
 public:
  std::map<std::string, store::BuyInPreferences, std::less<>> prefs;
  // Makes all four reads fail, whichever account is asked for.
  bool failing = false;
  bool autoPostEntry = false;  // the store's default

  // Any ID yields an account, so there is no unknown-account answer.
  base::Result<account::Account> AccountByID(std::string_view id) override {
    if (failing) return base::Fail("store: disk I/O error");
    account::Account a;
    a.ID = std::string(id);
    // Takes what follows the first underscore: acc_7 becomes Player7. Without an underscore, npos
    // + 1 wraps to 0 and the whole ID is appended.
    a.Name = "Player" + std::string(id.substr(id.find('_') + 1));
    return a;
  }
  base::Result<store::BuyInPreferences> BuyInPreferences(std::string_view id) override {
    if (failing) return base::Fail("store: disk I/O error");
    auto it = prefs.find(id);
    // An account without an entry gets default-constructed preferences.
    return it == prefs.end() ? store::BuyInPreferences{} : it->second;
  }
  base::Result<bool> AutoPostEntry(std::string_view) override {
    if (failing) return base::Fail("store: disk I/O error");
    return autoPostEntry;
  }
  base::Result<bool> RunItTwice(std::string_view, std::string_view) override {
    if (failing) return base::Fail("store: disk I/O error");
    return false;
  }
};

// A cash table's settings for a custom table.
struct CustomTable {
  std::string id;
  std::string game = "nlhe";
  int64_t stakes = 1;
  int64_t minBuyIn = 40;   // 0: the game's 60 units
  // 0 is a value of its own here and means no maximum.
  int64_t maxBuyIn = 200;  // -1: the game's 150 units
  bool realMoney = false;
  bool tournament = false;
  int64_t ratholeOrbits = 0;
  int64_t seats = 6;
  int64_t bots = 0;           // seated by the session itself
  int64_t actionSeconds = 0;  // 0: no action clock
};

// Builds the table on the manager's money and clock and registers it.
inline base::Result<TableEntryPtr> AddCustomTable(TableManager& m, const CustomTable& t) {
  config::TableSettings offering;
  offering.Game = t.game;
  offering.Stakes = t.stakes;
  offering.Seats = t.seats;
  offering.RealMoney = t.realMoney;
  offering.Tournament = t.tournament;
  // The game's regular configuration is built first and then overridden, so whatever CustomTable
  // does not name keeps the game's value.
  auto made = config::cashTableConfig(variant::BuiltinRegistry(), offering, config::PacingSettings{});
  if (!made) return std::unexpected(made.error());
  auto entry = std::make_shared<TableEntry>();
  entry->id = t.id;
  entry->name = t.id + " name";
  entry->game = t.game;
  entry->settings = offering;
  entry->cfg = std::move(made->Config);
  entry->cfg.ID = t.id;
  entry->cfg.Registry = &variant::BuiltinRegistry();
  entry->cfg.Tournament = t.tournament;
  entry->cfg.CurrencyID = t.tournament ? "TOURNAMENT" : (t.realMoney ? "USDC" : "PLAY");
  // The two bounds use different tests on purpose of their defaults: a minimum of 0 keeps the
  // game's, while a maximum of 0 is applied and only a negative one keeps the game's.
  if (t.minBuyIn > 0) entry->cfg.MinBuyIn = t.minBuyIn;
  if (t.maxBuyIn >= 0) entry->cfg.MaxBuyIn = t.maxBuyIn;
  entry->cfg.DefaultBuyIn = 0;
  entry->cfg.Clock.ActionSeconds = t.actionSeconds;
  entry->rotation = std::move(made->Rotation);
  if (!t.tournament) {
    // Only cash tables get a desk, so code that handles tournament entries must expect it to be
    // null. The desk shares the entry's own mutex.
    entry->desk =
        std::make_unique<CashDesk>(m.money(), t.id, t.realMoney, store::LedgerTable{entry->name, "1/2"}, entry->mu);
  }
  harness::Config h;
  h.OpenHumanSeat = true;
  // The session gets a copy, so every override of the configuration has to be made above this
  // line.
  h.Table = entry->cfg;
  h.Rotation = entry->rotation;
  h.RatholeOrbits = t.ratholeOrbits;
  h.Bots = t.bots;
  h.BotMax = t.bots;
  if (t.realMoney) {
    // Accepts each hand without booking anything, so a real-money table can play with no
    // settlement behind it.
    h.CashSettlement = [](const history::Record&, std::span<const hand::Event>) -> base::Result<void> { return {}; };
  }
  // The session runs on the manager's clock, so advancing the test's clock moves its deadlines
  // too.
  auto sess = harness::New(std::move(h), m.clock());
  if (!sess) return std::unexpected(sess.error());
  entry->sess = std::move(*sess);
  // Registered last, once the session is in place, so the manager is not handed a half-built
  // entry. If registration fails, the caller gets the error instead of the table.
  if (auto r = m.registerTable(entry); !r) return std::unexpected(r.error());
  return entry;
}

}  // namespace cardora::floor::testing
