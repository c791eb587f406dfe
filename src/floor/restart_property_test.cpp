// Random sits, leaves (during hands too), rebuys, hands and maintenance
// passes by 8 members at play-money tables on a real database file, members
// walking away from their seats until the table releases them (paid by a
// later pass, with seat changes and crashes in between), with the
// store refusing money movements at random (before their commit, or after it
// with the answer lost), and a crash now and then: the manager is dropped
// without its stop and a new one starts on the same file. Read from the file
// alone, after every step and at every crash, the members' chips (balances,
// saved seats, credits owed and not booked, chips in a hand left during that
// a lost hand gives back) add up to what was granted: cash tables take no
// rake, so nothing else may change them. And each member's chips differ
// from its grant by its results in the stored hands: no hand's result is in
// the file without the hand.
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "floor/played_hands_test_util.h"
#include "floor/table_manager.h"
#include "store/store.h"
#include "store/usdc_test_util.h"
#include "variant/registry.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

constexpr int kMembers = 8;
constexpr int64_t kGrant = 3000;

// The store's ledger, refusing the next `failures` money movements (each
// after its commit when `afterCommit`) and the next `keepFailures` writes of
// a refused credit.
class RefusingLedger final : public CashLedger {
 public:
  explicit RefusingLedger(CashLedger& inner) : inner_(inner) {}
  int failures = 0;
  int keepFailures = 0;
  bool afterCommit = false;

  base::Result<int64_t> Balance(std::string_view a) override { return inner_.Balance(a); }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override { return inner_.CashAvailableCents(a); }
  bool KeepsSeats() const override { return inner_.KeepsSeats(); }
  bool KeepsCredits() const override { return inner_.KeepsCredits(); }
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                               const store::LedgerTable* label) override {
    return move([&] { return inner_.Adjust(a, amount, kind, ref, label); });
  }
  base::Result<int64_t> AdjustWithSeats(std::string_view a, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    return move([&] { return inner_.AdjustWithSeats(a, amount, kind, ref, label, seats); });
  }
  base::Result<int64_t> AdjustWithSeatsAndPart(std::string_view a, int64_t amount, std::string_view kind,
                                               std::string_view ref, const store::LedgerTable* label,
                                               std::span<const store::SeatRecord> seats,
                                               const store::HandDeparture* part) override {
    return move([&] { return inner_.AdjustWithSeatsAndPart(a, amount, kind, ref, label, seats, part); });
  }
  base::Result<int64_t> AdjustAtSeat(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                                     const store::LedgerTable* label, std::string_view table,
                                     int64_t untaken) override {
    return move([&] { return inner_.AdjustAtSeat(a, amount, kind, ref, label, table, untaken); });
  }
  base::Result<void> SavePendingCredit(const store::PendingCreditRecord& c,
                                       const std::vector<store::SeatRecord>* seats) override {
    if (keepFailures > 0 && keepFailures-- > 0) return base::Fail("store: disk I/O error");
    return inner_.SavePendingCredit(c, seats);
  }
  base::Result<void> SavePendingCreditAtSeat(const store::PendingCreditRecord& c, std::string_view table,
                                             int64_t untaken) override {
    if (keepFailures > 0 && keepFailures-- > 0) return base::Fail("store: disk I/O error");
    return inner_.SavePendingCreditAtSeat(c, table, untaken);
  }
  base::Result<std::vector<store::PendingCreditRecord>> StoredPendingCredits() override {
    return inner_.StoredPendingCredits();
  }
  base::Result<bool> BookPendingCredit(const store::PendingCreditRecord& c) override {
    return move([&] { return inner_.BookPendingCredit(c); });
  }
  void NotePendingCreditFailure(const store::PendingCreditRecord& c, std::string_view error) override {
    inner_.NotePendingCreditFailure(c, error);
  }
  base::Result<void> FundCashUSDC(std::string_view, std::string_view, int64_t, std::string_view, bool,
                                  const store::LedgerTable&) override {
    return base::Fail("no real money here");
  }
  base::Result<void> RefundCashUSDC(std::string_view, std::string_view, int64_t, std::string_view, bool,
                                    const store::LedgerTable&) override {
    return base::Fail("no real money here");
  }
  base::Result<void> CashOutUSDC(std::string_view, std::string_view, int64_t, std::string_view,
                                 const store::LedgerTable&) override {
    return base::Fail("no real money here");
  }

 private:
  template <class F>
  auto move(F call) -> decltype(call()) {
    if (failures > 0) {
      --failures;
      if (afterCommit) (void)call();
      return base::Fail("store: disk I/O error");
    }
    return call();
  }
  CashLedger& inner_;
};

TEST(RestartProperty, MembersChipsSurviveRefusalsAndCrashes) {
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto opened = store::Store::Open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  store::testing::RawDB raw(path);
  store::testing::AddAccounts(raw, kMembers);
  std::vector<account::Account> members;
  for (int i = 0; i < kMembers; ++i) {
    ASSERT_TRUE(db->Adjust(store::testing::AccountID(i), kGrant, "grant", "seed"));
    auto a = db->AccountByID(store::testing::AccountID(i));
    ASSERT_TRUE(a) << a.error();
    members.push_back(*a);
  }

  config::Config conf;
  conf.Provisioning.Games = {"nlhe"};
  conf.Provisioning.Stakes = {1, 2};
  conf.Provisioning.Seats = 4;
  conf.Provisioning.KeepEmpty = true;
  conf.Provisioning.MaxTables = 6;
  conf.Pacing.DisableBots = true;
  // A member away from the table (no window open) this long loses the seat.
  conf.Pacing.UnseatAfterSeconds = 30;
  auto inner = storeCashLedger(*db);
  RefusingLedger ledger(*inner);
  auto reads = storeAccountReads(*db);
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));

  // Every figure from the file: a credit pending under a reference the
  // ledger booked already (its answer was lost) is not owed twice.
  auto fileChips = [&] {
    return std::stoll(raw.Query(
        "SELECT (SELECT COALESCE(SUM(amount), 0) FROM ledger) + (SELECT COALESCE(SUM(stack), 0) FROM table_seats) + "
        "(SELECT COALESCE(SUM(p.amount), 0) FROM pending_credits p WHERE NOT EXISTS (SELECT 1 FROM ledger l WHERE "
        "l.account_id = p.account_id AND l.kind = p.kind AND l.ref = p.reference)) + "
        "(SELECT COALESCE(SUM(on_void), 0) FROM hand_departures)"));
  };
  const int64_t total = kMembers * kGrant;
  ASSERT_EQ(fileChips(), total);
  // Every change of a member's chips has its stored hand.
  auto unexplained = [&] { return testing::ChipsWithoutHands(raw, kGrant); };
  ASSERT_EQ(unexplained(), "");

  std::mt19937_64 rng(20261217);
  auto pick = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  std::map<std::string, int64_t> seen;
  std::vector<std::string> logs;  // the manager's lines and each step's outcome
  // Shown when a check fails: the last steps and the money rows.
  auto lastLogs = [&] {
    std::string out;
    for (size_t i = logs.size() > 30 ? logs.size() - 30 : 0; i < logs.size(); ++i) out += logs[i] + "\n";
    return out + raw.Query("SELECT account_id, amount, kind, ref FROM ledger ORDER BY id DESC LIMIT 4") +
           raw.Query("SELECT * FROM table_seats") + raw.Query("SELECT * FROM pending_credits");
  };
  // Released seats waiting for their payment, saved on seats below 0.
  auto releasedRows = [&] { return raw.Int("SELECT count(*) FROM table_seats WHERE seat <= -(1 << 62)"); };
  // Seat ids and references are random, so the paths a life takes vary from
  // run to run: after six lives, more run (up to 40 in all) until every path
  // below has been taken.
  auto covered = [&] {
    return seen["sits"] > 50 && seen["leaves"] > 10 && seen["leaves during a hand"] > 3 && seen["rebuys"] > 3 &&
           seen["hand parts open"] > 0 && seen["credits in the file"] > 0 && seen["released seats in the file"] > 10 &&
           seen["released seats of two in the file"] > 0 && seen["crashes with released seats unpaid"] > 0;
  };
  for (int life = 0; life < 40 && (life < 6 || !covered()); ++life) {
    // Members away from the tables this life: the others keep a window open.
    std::set<std::string> away;
    std::map<std::pair<std::string, int64_t>, bool> windows;  // (table, seat) -> a window open
    for (const account::Account& m : members) {
      if (pick(5) == 0) away.insert(m.Name);
    }
    harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.ledger = &ledger;
    hooks.accounts = reads.get();
    hooks.log = [&](const std::string& line) { logs.push_back(line); };
    // The start books what the crash left owed, now and then refused too.
    if (pick(3) == 0) ledger.failures = 1 + int(pick(3));
    auto built =
        newTables(variant::BuiltinRegistry(), *db, conf, clock, std::make_unique<SharedRng>(7, 11 + life), hooks);
    ledger.failures = 0;
    ASSERT_TRUE(built) << built.error();
    std::unique_ptr<TableManager> manager = std::move(*built);
    ASSERT_EQ(fileChips(), total) << "life " << life << " started";

    for (int step = 0; step < 200; ++step) {
      const std::vector<TableEntryPtr> tables = manager->snapshot();
      const TableEntryPtr& e = tables[size_t(pick(int64_t(tables.size())))];
      const account::Account& a = members[size_t(pick(kMembers))];
      const int64_t action = pick(9);
      if (pick(100) < 20) {
        ledger.failures = 1;
        // Answers lost after a commit: credits only. A buy-in or rebuy whose
        // debit committed but answered a failure is taken as refused, and
        // the next snapshot drops the chips it put on the saved seat.
        ledger.afterCommit = action != 0 && action != 2 && pick(2) == 0;
      }
      if (pick(100) < 10) ledger.keepFailures = 1;
      std::string what;
      switch (action) {
        case 0:
        {
          what = "sit";
          auto sat = manager->seatWithBuyIn(e, pick(2) == 0 ? 0 : 40 + pick(200), std::nullopt, a);
          if (sat) ++seen["sits"];
          what += fmt::format(" {} at {}: {} (failures {} after {})", a.ID, e->id, sat ? std::to_string(*sat) : sat.error().message(), ledger.failures, ledger.afterCommit);
          break;
        }
        case 1: {
          what = "leave";
          // Mostly a table where the member sits; now and then a member in a
          // hand in play, as the walking away leaves fewer of those.
          TableEntryPtr at = e;
          const account::Account* who = &a;
          const std::vector<SeatRef> seats = manager->seatedTables(a.ID);
          if (pick(4) == 0) {
            for (const TableEntryPtr& t : tables) {
              if (t->sess->Table().Hand() == nullptr) continue;
              for (const harness::SeatHolding& h : t->sess->Holdings()) {
                for (const account::Account& m : members) {
                  if (m.Name == h.AccountID && !h.Bot) {
                    who = &m;
                    at = t;
                  }
                }
              }
            }
          } else if (!seats.empty() && pick(10) < 8) {
            if (TableEntryPtr t = manager->get(seats[size_t(pick(int64_t(seats.size())))].table)) at = t;
          }
          const bool during = at->sess->Table().Hand() != nullptr;
          auto left = manager->leave(who->ID, at->id);
          if (left) ++seen[during ? "leaves during a hand" : "leaves"];
          what += fmt::format(" {} at {}: {} (failures {} after {} keep {})", who->ID, at->id,
                              left ? "ok" : left.error().message(), ledger.failures, ledger.afterCommit,
                              ledger.keepFailures);
          break;
        }
        case 2: {
          what = "rebuy";
          auto seat = e->seatOf(a.ID);
          if (!seat) break;
          std::lock_guard lock(e->mu);
          auto rebought = manager->rebuyLocked(*e, a.ID, *seat, 20 + pick(100));
          // A rebuy the session refuses (the seat is not busted) gives its
          // chips back: the refund at the seat.
          if (rebought || rebought.error().message() != "not enough chips to buy in again") ++seen["rebuys"];
          what += fmt::format(" {} at {}: {} (failures {} after {} keep {})", a.ID, e->id,
                              rebought ? "ok" : rebought.error().message(), ledger.failures, ledger.afterCommit,
                              ledger.keepFailures);
          break;
        }
        case 3:
          what = "pass";
          manager->Drain();
          break;
        case 4:
          if (pick(3) == 0) {
            what = fmt::format("{} {}", a.ID, away.erase(a.Name) > 0 ? "comes back" : "walks away");
            if (!what.ends_with("back")) away.insert(a.Name);
            break;
          }
          [[fallthrough]];
        default: {
          what = "play";
          for (int t = 1 + int(pick(12)); t > 0; --t) {
            for (const TableEntryPtr& table : tables) {
              for (const harness::SeatHolding& h : table->sess->Holdings()) {
                if (h.Bot) continue;
                // A seat's window stays open across its players: the one
                // who walked away closes it, the one present opens it.
                bool& open = windows[{table->id, h.Seat}];
                if (away.contains(h.AccountID)) {
                  if (open) table->sess->SetConnected(h.Seat, false);
                  open = false;
                  continue;
                }
                if (!open) table->sess->SetConnected(h.Seat, true);
                open = true;
                if (h.SittingOut) (void)table->sess->Return(h.Seat, "post");
              }
              const hand::Hand* hand = table->sess->Table().Hand();
              if (hand == nullptr || hand->Complete()) continue;
              const std::optional<hand::Decision> asked = hand->Next();
              if (!asked) continue;
              const int64_t seat = asked->Seat;
              static const char* kChoices[] = {"fold", "check", "call", "raise", "bet"};
              const char* name = kChoices[pick(5)];
              (void)table->sess->Act(seat, {.Name = name, .To = 4 + pick(20)});
              (void)table->sess->Act(seat, {.Name = "check"});
              (void)table->sess->Act(seat, {.Name = "call"});
            }
            clock->Advance(std::chrono::milliseconds(50 + pick(3000)));
            ticker.RunDue();
          }
          break;
        }
      }
      ledger.failures = 0;
      ledger.keepFailures = 0;
      logs.push_back(fmt::format("step {}: {} -> {}", step, what, fileChips()));
      if (raw.Int("SELECT count(*) FROM hand_departures") > 0) ++seen["hand parts open"];
      if (raw.Int("SELECT count(*) FROM pending_credits") > 0) ++seen["credits in the file"];
      if (const int64_t rows = releasedRows(); rows > 0) {
        ++seen["released seats in the file"];
        if (rows > 1) ++seen["released seats of two in the file"];
      }
      ASSERT_EQ(fileChips(), total) << "life " << life << ", step " << step << ": " << what << "\n" << lastLogs();
      ASSERT_EQ(unexplained(), "") << "life " << life << ", step " << step << ": " << what << "\n" << lastLogs();
    }
    // Every other life ends with two members who walk away and lose their
    // seats, then another member's leave, before any pass: the crash finds
    // both released seats unpaid. The walkers are two distinct members drawn
    // from those seated, each from one of its seats (a member may sit at
    // several tables); a life that ends with fewer than two members seated
    // has no pair to walk, and the lives go on until a pair has been seen
    // (covered()).
    if (life % 2 == 0) {
      std::vector<std::pair<const account::Account*, std::vector<SeatRef>>> seated;
      for (const account::Account& m : members) {
        std::vector<SeatRef> refs = manager->seatedTables(m.ID);
        if (!refs.empty()) seated.emplace_back(&m, std::move(refs));
      }
      if (seated.size() >= 2) {
        std::vector<const account::Account*> walkers;
        std::vector<TableEntryPtr> walkedFrom;
        for (size_t i = 0; i < 2; ++i) {
          // Partial Fisher-Yates: the first two places hold two distinct members.
          std::swap(seated[i], seated[i + size_t(pick(int64_t(seated.size() - i)))]);
          const auto& [walker, refs] = seated[i];
          TableEntryPtr t = manager->get(refs[size_t(pick(int64_t(refs.size())))].table);
          ASSERT_NE(t, nullptr);
          walkers.push_back(walker);
          walkedFrom.push_back(t);
          away.insert(walker->Name);
          if (auto seat = t->seatOf(walker->ID); seat && windows[{t->id, *seat}]) {
            t->sess->SetConnected(*seat, false);
            windows[{t->id, *seat}] = false;
          }
        }
        auto released = [&](const account::Account* walker, const TableEntryPtr& t) {
          return std::ranges::none_of(t->sess->Holdings(), [&](const harness::SeatHolding& h) {
            return base::EqualFoldASCII(h.AccountID, walker->Name);
          });
        };
        for (int round = 0; round < 100 && !(released(walkers[0], walkedFrom[0]) && released(walkers[1], walkedFrom[1]));
             ++round) {
          clock->Advance(2s);
          ticker.RunDue();
        }
        // Another member, when there is a third, leaves one of its seats.
        if (seated.size() > 2) {
          const auto& [m, refs] = seated[2];
          auto left = manager->leave(m->ID, refs.front().table);
          logs.push_back(fmt::format("life {} ends: {} and {} walked away, {} left {}: {}", life, walkers[0]->ID,
                                     walkers[1]->ID, m->ID, refs.front().table, left ? "ok" : left.error().message()));
        }
        if (releasedRows() > 1) ++seen["released seats of two in the file"];
        ASSERT_EQ(fileChips(), total) << "life " << life << " ends\n" << lastLogs();
      }
    }
    // The crash: no stop, nothing written; what only memory held is gone.
    if (!manager->money().unsavedCredits().empty()) ++seen["credits lost with memory"];
    if (releasedRows() > 0) ++seen["crashes with released seats unpaid"];
    manager->stop();
    manager.reset();
    ASSERT_EQ(fileChips(), total) << "after the crash of life " << life;
    ASSERT_EQ(unexplained(), "") << "after the crash of life " << life;
  }

  // A healthy start books everything owed, once.
  {
    harness::Ticker ticker{harness::Ticker::Options{.Clock = clock, .Threads = false}};
    TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.ledger = &ledger;
    hooks.accounts = reads.get();
    hooks.log = [](const std::string&) {};
    auto built = newTables(variant::BuiltinRegistry(), *db, conf, clock, std::make_unique<SharedRng>(7, 99), hooks);
    ASSERT_TRUE(built) << built.error();
    (*built)->Drain();
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pending_credits"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM hand_departures"), 0);
    EXPECT_EQ(fileChips(), total);
    EXPECT_EQ(unexplained(), "");
    EXPECT_EQ(raw.Int("SELECT count(*) FROM (SELECT 1 FROM ledger GROUP BY account_id, kind, ref HAVING count(*) > 1)"),
              0);
    (*built)->stop();
  }
  // The run went through the paths that matter.
  EXPECT_TRUE(covered()) << "sits " << seen["sits"] << ", leaves " << seen["leaves"] << " (" << seen["leaves during a hand"]
                         << " during a hand), rebuys " << seen["rebuys"] << ", hand parts " << seen["hand parts open"]
                         << ", credits " << seen["credits in the file"] << ", released seats "
                         << seen["released seats in the file"] << " (two at once " << seen["released seats of two in the file"]
                         << ", unpaid at a crash " << seen["crashes with released seats unpaid"] << ")";
}

}  // namespace
}  // namespace cardora::floor
