// The table sessions of a coordinated tournament on real sessions at a
// manual clock, over a real database file: tables opened by a plan, seats
// that change or stay, move notices, broken and finished tables.
#include "tournament/tournament_tables.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "floor/tables.h"
#include "harness/session.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;
using testing::AccountName;

constexpr int64_t kBank = 30000;

// Where a member sits: table number (1-based) and seat.
struct Place {
  int table;
  int64_t seat;
};

std::string TableID(const std::string& id, int n) { return fmt::format("{}-table-{}", id, n); }

// What the seat draw leaves in every table's checkpoint: seats-per-table
// zeros, then each player in play at its seat.
void Stamp(SNGTournament& t) {
  const auto seats = static_cast<size_t>(TableSeats(t));
  for (auto& table : t.Tables) {
    table.Snapshot.Stacks.assign(seats, 0);
    table.Snapshot.Banks.assign(seats, 0);
    table.Snapshot.Finishers.clear();
    for (const auto& p : t.Players) {
      if (p.TableID != table.ID || p.Stack <= 0 || (p.Place != 0 && t.Status != kFinished)) continue;
      table.Snapshot.Stacks[static_cast<size_t>(p.Seat)] = p.Stack;
      table.Snapshot.Banks[static_cast<size_t>(p.Seat)] = p.Bank;
    }
  }
}

// Moves member m (its index in the player list) to table n, seat s as the
// rebalance does.
void Move(SNGTournament& t, size_t m, int n, int64_t seat) {
  SNGPlayer& p = t.Players[m];
  p.TableID = TableID(t.ID, n);
  p.Seat = seat;
  ++p.Assignment;
  p.MoveMessage = fmt::format("moved to table {} seat {} (assignment {})", n, seat + 1, p.Assignment);
}

class TournamentTablesTest : public testing::ManagerFixture {
 protected:
  void Configure(config::Config& conf) override {
    conf.Pacing.HandDelay = 5s;
    conf.Pacing.ActionSeconds = 20;
    conf.Pacing.TimeBankSeconds = 30;
  }
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
  }

  // A running play-money "mtt" at six seats with a plan stored and not yet
  // applied: member i sits where seating[i] says, on `tables` tables.
  SNGTournament Mtt(const std::string& id, const std::vector<Place>& seating, int tables) {
    SNGTournament t;
    t.ID = id;
    t.Name = "Evening";
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.SeatsPerTable = 6;
    t.Status = std::string(kRunning);
    t.Config.Entry = 100;
    t.Config.StartingChips = 1500;
    t.Config.Payouts = {60, 40};
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
    t.Config.LevelDuration = 10min;
    t.CreatedAt = clock_->Now();
    t.StartsAt = clock_->Now() + 10s;
    t.SeatingPending = true;
    for (int n = 1; n <= tables; ++n) t.Tables.push_back(TableState{.ID = TableID(id, n), .Number = n});
    for (size_t m = 0; m < seating.size(); ++m) {
      SNGPlayer p = testing::Member(static_cast<int>(m), t.Config.Entry);
      p.EntrantID = fmt::format("E{:02}", m);
      p.TableID = TableID(id, seating[m].table);
      p.Seat = seating[m].seat;
      p.Bank = kBank;
      p.Assignment = 1;
      t.Players.push_back(std::move(p));
    }
    Stamp(t);
    return t;
  }
  // Saves t and applies its plan from the record the manager holds.
  base::Result<void> SaveAndApply(const SNGTournament& t) {
    if (auto saved = Save(t); !saved) return saved;
    return Apply(t.ID);
  }
  base::Result<void> Apply(const std::string& id) {
    auto lock = manager_->lock();
    auto arrivals = tables_->lockArrivals();
    const SNGTournament* held = manager_->find(id);
    if (held == nullptr) return base::Fail("no such tournament");
    return manager_->applyTournamentPlan(*held);
  }
  // The held record changed by `change`, stamped, stored with a pending plan
  // and applied.
  base::Result<void> Replan(const std::string& id, const std::function<void(SNGTournament&)>& change) {
    SNGTournament t = Held(id);
    change(t);
    Stamp(t);
    t.SeatingPending = true;
    return SaveAndApply(t);
  }
  int64_t StoredSeatingPending(const std::string& id) {
    return raw_->Int(fmt::format(
        "SELECT COALESCE(json_extract(data, '$.seatingPending'), 0) FROM sng_records WHERE id = '{}'", id));
  }
  static std::string EntropyAt(const floor::TableEntryPtr& entry, int64_t seat) {
    return entry->sess->Table().SeatRef(seat)->Entropy;
  }
  static std::map<int64_t, std::string> Owners(const floor::TableEntryPtr& entry) {
    std::lock_guard lock(entry->mu);
    return entry->owners;
  }
  static std::map<std::string, harness::TournamentMove, std::less<>> Moves(const floor::TableEntryPtr& entry) {
    std::lock_guard lock(entry->mu);
    return entry->tournamentMoves;
  }
  static bool Seating(const floor::TableEntryPtr& entry) {
    std::lock_guard lock(entry->mu);
    return entry->tournamentSeating;
  }
  // Names on the seats as an observer sees them ("" for an empty seat).
  static std::vector<std::string> SeatNames(const floor::TableEntryPtr& entry) {
    std::vector<std::string> out;
    for (const auto& s : entry->sess->View(-1).Seats) out.push_back(s.Empty ? std::string() : s.Name);
    return out;
  }
  // How often the table's log shows the dealer line.
  static int64_t Logged(const floor::TableEntryPtr& entry, std::string_view line) {
    const auto lines = entry->sess->LogLines();
    return std::count(lines.begin(), lines.end(), fmt::format("Dealer: {}", line));
  }
  static int64_t Ms(base::Time t) { return t.UnixMilli(); }
};

TEST_F(TournamentTablesTest, APlanOpensEveryTableAndReleasesItSeated) {
  // Five at table 1, two at table 2.
  ASSERT_TRUE(SaveAndApply(Mtt("m", {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {2, 3}}, 2)));
  const SNGTournament held = Held("m");
  EXPECT_FALSE(held.SeatingPending);
  EXPECT_EQ(StoredSeatingPending("m"), 0);
  ASSERT_EQ(held.Tables.size(), 2u);
  for (int n = 1; n <= 2; ++n) {
    const floor::TableEntryPtr entry = tables_->get(TableID("m", n));
    ASSERT_NE(entry, nullptr) << n;
    EXPECT_EQ(held.Tables[static_cast<size_t>(n - 1)].Entry, entry);
    EXPECT_EQ(entry->name, fmt::format("Evening Table {}", n));
    EXPECT_TRUE(entry->tournament());
    EXPECT_EQ(entry->cfg.CurrencyID, "TOURNAMENT");
    EXPECT_EQ(entry->settings.Seats, 6);
    // No bust offers, though the action clock would give them 5 s.
    EXPECT_EQ(entry->sess->Cfg().BustSeconds, 0);
    EXPECT_EQ(entry->sess->Cfg().HandDelay, 3s);
    EXPECT_FALSE(Seating(entry));
    const harness::TournamentSnapshot s = entry->sess->TournamentSnapshot();
    EXPECT_FALSE(s.AwaitingSave);
    EXPECT_EQ(s.Stacks, held.Tables[static_cast<size_t>(n - 1)].Snapshot.Stacks);
  }
  const floor::TableEntryPtr one = tables_->get("m-table-1");
  const floor::TableEntryPtr two = tables_->get("m-table-2");
  EXPECT_EQ(SeatNames(two), (std::vector<std::string>{AccountName(5), "", "", AccountName(6), "", ""}));
  EXPECT_EQ(Owners(two), (std::map<int64_t, std::string>{{0, AccountID(5)}, {3, AccountID(6)}}));
  {
    std::lock_guard lock(two->mu);
    EXPECT_EQ(two->buyIns, (std::map<int64_t, int64_t>{{0, 0}, {3, 0}}));
  }
  EXPECT_EQ(tables_->get("m-table-1")->sess->TournamentSnapshot().Banks,
            (std::vector<int64_t>{kBank, kBank, kBank, kBank, kBank, 0}));
  EXPECT_EQ(manager_->tournamentTableName(held, "m-table-2"), "Evening Table 2");
  EXPECT_EQ(manager_->tournamentTableName(held, "m-table-9"), "Evening");
  // Applying the same plan again opens nothing twice.
  SNGTournament again = Held("m");
  again.SeatingPending = true;
  ASSERT_TRUE(Save(again));
  auto repeated = Apply("m");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(tables_->get("m-table-1"), one);
  // Released: once the start comes the table deals.
  clock_->Advance(11s);
  EXPECT_TRUE(testing::PlayHand(*one->sess, *clock_));
}

TEST_F(TournamentTablesTest, StayingPlayersKeepTheirSeatsAndSeatChangesBringMoveNotices) {
  ASSERT_TRUE(SaveAndApply(Mtt("m", {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}}, 2)));
  const floor::TableEntryPtr one = tables_->get("m-table-1");
  const floor::TableEntryPtr two = tables_->get("m-table-2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  std::vector<std::string> before;
  for (int64_t s = 0; s < 6; ++s) before.push_back(EntropyAt(one, s));
  // Member 1 changes seat at its table; member 5 takes its old seat there.
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) {
    Move(t, 1, 1, 5);
    Move(t, 5, 1, 1);
  }));
  // Members 0, 2 and 3 never left their seats.
  for (int64_t s : {0, 2, 3}) EXPECT_EQ(EntropyAt(one, s), before[static_cast<size_t>(s)]) << s;
  EXPECT_NE(EntropyAt(one, 1), before[1]);
  const std::string after5 = EntropyAt(one, 5);
  EXPECT_EQ(SeatNames(one),
            (std::vector<std::string>{AccountName(0), AccountName(5), AccountName(2), AccountName(3), "",
                                      AccountName(1)}));
  EXPECT_EQ(Owners(one), (std::map<int64_t, std::string>{{0, AccountID(0)},
                                                         {1, AccountID(5)},
                                                         {2, AccountID(2)},
                                                         {3, AccountID(3)},
                                                         {5, AccountID(1)}}));
  EXPECT_EQ(Owners(two), (std::map<int64_t, std::string>{{0, AccountID(4)}, {2, AccountID(6)}}));
  const SNGTournament held = Held("m");
  // A seat change inside the table gives a notice at that table.
  const auto notices = Moves(one);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.at(AccountID(1)), (harness::TournamentMove{.TableID = "m-table-1",
                                                               .TableName = "Evening Table 1",
                                                               .Message = held.Players[1].MoveMessage,
                                                               .Seat = 5,
                                                               .Assignment = 2}));
  // The player who left table 2 is told there.
  EXPECT_EQ(Moves(two).at(AccountID(5)), (harness::TournamentMove{.TableID = "m-table-1",
                                                                  .TableName = "Evening Table 1",
                                                                  .Message = held.Players[5].MoveMessage,
                                                                  .Seat = 1,
                                                                  .Assignment = 2}));
  // The seat change was done: the next application drops its notice and
  // moves nobody.
  ASSERT_TRUE(Replan("m", [](SNGTournament&) {}));
  EXPECT_TRUE(Moves(one).empty());
  EXPECT_EQ(EntropyAt(one, 0), before[0]);
  EXPECT_EQ(EntropyAt(one, 5), after5);
}

TEST_F(TournamentTablesTest, AMoveNoticeFollowsTheNewestAssignmentUntilThePlayerIsBackOrPlaced) {
  ASSERT_TRUE(SaveAndApply(Mtt("m", {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}, 2)));
  const floor::TableEntryPtr one = tables_->get("m-table-1");
  const floor::TableEntryPtr two = tables_->get("m-table-2");
  // Members 0 and 1 go to table 2.
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) {
    Move(t, 0, 2, 4);
    Move(t, 1, 2, 5);
  }));
  EXPECT_EQ(Moves(one).at(AccountID(0)).Seat, 4);
  EXPECT_EQ(Moves(one).at(AccountID(1)).Assignment, 2);
  // Member 0 changes seat at table 2: table 1's notice follows (and table 2
  // gets its own); member 1 comes back to table 1.
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) {
    Move(t, 0, 2, 3);
    Move(t, 1, 1, 4);
  }));
  const SNGTournament held = Held("m");
  const harness::TournamentMove newest{.TableID = "m-table-2",
                                       .TableName = "Evening Table 2",
                                       .Message = held.Players[0].MoveMessage,
                                       .Seat = 3,
                                       .Assignment = 3};
  EXPECT_EQ(Moves(one).at(AccountID(0)), newest);
  EXPECT_EQ(Moves(two).at(AccountID(0)), newest);
  EXPECT_FALSE(Moves(one).contains(AccountID(1)));
  EXPECT_EQ(Moves(two).at(AccountID(1)).TableID, "m-table-1");
  EXPECT_EQ(Moves(two).at(AccountID(1)).Seat, 4);
  // Member 0 is placed: every notice of it goes.
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) {
    t.Players[0].Place = 6;
    t.Players[0].Stack = 0;
  }));
  EXPECT_FALSE(Moves(one).contains(AccountID(0)));
  EXPECT_FALSE(Moves(two).contains(AccountID(0)));
  EXPECT_EQ(SeatNames(two)[3], "");
}

TEST_F(TournamentTablesTest, ABrokenTableClosesTwoMinutesAfterItWasRetired) {
  ASSERT_TRUE(SaveAndApply(Mtt("m", {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}, 2)));
  const floor::TableEntryPtr two = tables_->get("m-table-2");
  clock_->Advance(30s);
  const base::Time retired = clock_->Now();
  ASSERT_TRUE(Replan("m", [&](SNGTournament& t) {
    t.Tables[1].RetiredAt = retired;
    Move(t, 3, 1, 3);
    Move(t, 4, 1, 4);
  }));
  EXPECT_EQ(SeatNames(two), std::vector<std::string>(6, ""));
  EXPECT_TRUE(Owners(two).empty());
  EXPECT_EQ(Logged(two, kTableBrokenLine), 1);
  EXPECT_TRUE(two->sess->TournamentSnapshot().Finished);
  // Closes at the retirement + 120 s, not a second earlier.
  EXPECT_EQ(two->sess->View(-1).TableCloseAtMs, Ms(retired + 120s));
  EXPECT_NE(two->sess->View(-1).TableCloseAtMs, Ms(retired + 119s));
  // Still open to the record, released nowhere, told once.
  EXPECT_EQ(Held("m").Tables[1].Entry, two);
  clock_->Advance(10s);
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) { Move(t, 3, 1, 5); }));
  EXPECT_EQ(Logged(two, kTableBrokenLine), 1);
  EXPECT_EQ(two->sess->View(-1).TableCloseAtMs, Ms(retired + 120s));
  // The notice at the broken table follows the player's newest seat.
  EXPECT_EQ(Moves(two).at(AccountID(3)).Seat, 5);
}

TEST_F(TournamentTablesTest, FinishedTournamentsCloseTheirTablesWithTheirOwnText) {
  struct Case {
    std::string payoutMode;
    std::string_view line;
  };
  for (const Case& c : {Case{"double_or_nothing", kDoubleOrNothingEndedLine}, Case{"standard", kTournamentEndedLine}}) {
    SCOPED_TRACE(c.payoutMode);
    const std::string id = "f-" + c.payoutMode;
    SNGTournament t = Mtt(id, {{1, 0}, {1, 1}, {1, 2}, {2, 0}}, 2);
    t.PayoutMode = c.payoutMode;
    ASSERT_TRUE(SaveAndApply(t));
    const floor::TableEntryPtr one = tables_->get(TableID(id, 1));
    const floor::TableEntryPtr two = tables_->get(TableID(id, 2));
    // Member 1 busted, the others share place 1.
    SNGTournament done = Held(id);
    done.Status = std::string(kFinished);
    done.FinishedAt = clock_->Now() + 5s;
    done.Players[1].Place = 4;
    done.Players[1].Stack = 0;
    for (size_t i : {0, 2, 3}) done.Players[i].Place = 1;
    Stamp(done);
    ASSERT_TRUE(Save(done));
    for (int round = 0; round < 2; ++round) {
      auto lock = manager_->lock();
      auto finished = manager_->finishTournamentSessions(*manager_->find(id));
      ASSERT_TRUE(finished) << finished.error();
    }
    for (const auto& entry : {one, two}) {
      EXPECT_EQ(Logged(entry, c.line), 1);
      EXPECT_EQ(entry->sess->View(-1).TableCloseAtMs, Ms(done.FinishedAt + 120s));
      EXPECT_TRUE(Owners(entry).empty());
      EXPECT_TRUE(Moves(entry).empty());
    }
    // The winners stay seated with their chips; the busted player left.
    EXPECT_EQ(SeatNames(one), (std::vector<std::string>{AccountName(0), "", AccountName(2), "", "", ""}));
  }
}

TEST_F(TournamentTablesTest, WhileStoppingANewRealMoneyTableShowsTheStopNoticeAtOnce) {
  manager_->SetStopping();
  for (bool real : {true, false}) {
    SCOPED_TRACE(real);
    const std::string id = real ? "real" : "play";
    SNGTournament t = Mtt(id, {{1, 0}, {1, 1}}, 1);
    t.RealMoney = real;
    TableState& state = t.Tables[0];
    {
      auto lock = manager_->lock();
      auto arrivals = tables_->lockArrivals();
      auto created = manager_->createTournamentTable(t, state);
      ASSERT_TRUE(created) << created.error();
    }
    ASSERT_NE(state.Entry, nullptr);
    EXPECT_EQ(tables_->get(state.ID), state.Entry);
    const harness::View view = state.Entry->sess->View(-1);
    EXPECT_EQ(view.Shutdown.has_value() && view.Shutdown->Notice == floor::kStoppingNotice, real);
    EXPECT_EQ(Logged(state.Entry, floor::kStoppingNotice), real ? 1 : 0);
  }
}

TEST_F(TournamentTablesTest, BotsSitOnlyWhereTheFormatAdmitsThem) {
  // A play-money "mtt" admits no bots: a table with one assigned is not
  // opened; a table without one is.
  SNGTournament t = Mtt("m", {{1, 0}, {2, 0}}, 2);
  SNGPlayer bot = testing::BotEntrant(IssueBot(), 100);
  bot.TableID = "m-table-1";
  bot.Seat = 3;
  t.Players.push_back(bot);
  {
    auto lock = manager_->lock();
    auto arrivals = tables_->lockArrivals();
    auto refused = manager_->createTournamentTable(t, t.Tables[0]);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(base::Is(refused.error(), kTournamentBotsRefused)) << refused.error();
    EXPECT_EQ(refused.error().message(), "bots are not enabled for this tournament format");
    EXPECT_TRUE(manager_->createTournamentTable(t, t.Tables[1]));
  }
  EXPECT_EQ(tables_->get("m-table-1"), nullptr);
  EXPECT_NE(tables_->get("m-table-2"), nullptr);

  // A six-max 60/40 hold'em format admits them: bots are known by their
  // player ids, humans own their seats.
  SNGTournament six = testing::SixMax("six");
  six.Status = std::string(kRunning);
  six.Config.LevelDuration = 10min;
  six.StartsAt = clock_->Now() + 10s;
  six.SeatingPending = true;
  six.Tables.push_back(TableState{.ID = "six-table-1", .Number = 1});
  for (int i = 0; i < 6; ++i) {
    SNGPlayer p = i < 4 ? testing::Member(i, 100) : testing::BotEntrant(IssueBot(), 100);
    p.TableID = "six-table-1";
    p.Seat = i;
    p.Assignment = 1;
    six.Players.push_back(std::move(p));
  }
  Stamp(six);
  auto applied = SaveAndApply(six);
  ASSERT_TRUE(applied) << applied.error();
  const floor::TableEntryPtr entry = tables_->get("six-table-1");
  ASSERT_NE(entry, nullptr);
  {
    std::lock_guard lock(entry->mu);
    EXPECT_EQ(entry->botPlayerIDs.size(), 2u);
    EXPECT_EQ(entry->botPlayerIDs.at(six.Players[4].Name), six.Players[4].PlayerID);
    EXPECT_EQ(entry->owners.size(), 4u);
  }
  EXPECT_TRUE(entry->sess->IsBot(5));
  EXPECT_FALSE(entry->sess->IsBot(0));
}

TEST_F(TournamentTablesTest, NoPublicationDuringAnApplicationShowsTheTable) {
  ASSERT_TRUE(SaveAndApply(Mtt("m", {{1, 0}, {1, 1}, {1, 2}, {2, 0}}, 2)));
  const floor::TableEntryPtr one = tables_->get("m-table-1");
  // Every publication of the session wakes the watcher; the table's
  // WebSocket connections build a view frame only while the entry's
  // tournamentSeating is clear. Steps run on this thread only (the ticker
  // has no threads), so the flag is read where the publication happens.
  std::vector<bool> seatingAtPublication;
  std::shared_ptr<harness::WakeQueue> queue;
  harness::Watcher watcher = one->sess->Watch([&] {
    seatingAtPublication.push_back(one->tournamentSeating);
    if (queue) queue->TryTake();
  });
  queue = watcher.Queue;
  queue->TryTake();
  ASSERT_TRUE(Replan("m", [](SNGTournament& t) { Move(t, 3, 1, 5); }));
  watcher.Cancel();
  // The rosters published under the flag; the release published without it.
  ASSERT_GE(seatingAtPublication.size(), 2u);
  EXPECT_FALSE(seatingAtPublication.back());
  seatingAtPublication.pop_back();
  EXPECT_TRUE(std::all_of(seatingAtPublication.begin(), seatingAtPublication.end(), [](bool b) { return b; }));
  EXPECT_FALSE(Seating(one));
}

TEST_F(TournamentTablesTest, AFailedRosterKeepsThePlanPendingAndTheNextApplicationRepeatsIt) {
  // Table 2's stored checkpoint disagrees with its player: the arrivals
  // there are refused after both tables were opened and table 1 seated.
  SNGTournament t = Mtt("m", {{1, 0}, {1, 1}, {2, 0}, {2, 1}}, 2);
  t.Tables[1].Snapshot.Stacks[1] = 1499;
  ASSERT_TRUE(Save(t));
  const int64_t revision = Held("m").Revision;
  auto failed = Apply("m");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), harness::ErrRosterHoldings)) << failed.error();
  SNGTournament held = Held("m");
  EXPECT_TRUE(held.SeatingPending);
  EXPECT_EQ(held.Revision, revision);
  EXPECT_EQ(StoredSeatingPending("m"), 1);
  const floor::TableEntryPtr one = tables_->get("m-table-1");
  const floor::TableEntryPtr two = tables_->get("m-table-2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // The record remembers the tables it opened; they stay held and unseen.
  EXPECT_EQ(held.Tables[0].Entry, one);
  EXPECT_EQ(held.Tables[1].Entry, two);
  EXPECT_TRUE(Seating(one));
  EXPECT_TRUE(Seating(two));
  EXPECT_TRUE(one->sess->TournamentSnapshot().AwaitingSave);
  const std::string seatOne = EntropyAt(one, 0);
  // The coordinator's next step applies the plan again (here mended).
  held.Tables[1].Snapshot.Stacks[1] = 1500;
  ASSERT_TRUE(Save(held));
  auto repeated = Apply("m");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_FALSE(Held("m").SeatingPending);
  EXPECT_EQ(StoredSeatingPending("m"), 0);
  EXPECT_EQ(tables_->get("m-table-1"), one);
  EXPECT_EQ(EntropyAt(one, 0), seatOne);
  EXPECT_FALSE(Seating(two));
  EXPECT_FALSE(two->sess->TournamentSnapshot().AwaitingSave);
  EXPECT_EQ(SeatNames(two)[1], AccountName(3));

  // A hand running at a table: nothing of the plan is stored until the hand
  // ends; then the same plan applies.
  clock_->Advance(11s);
  for (int i = 0; i < 200 && two->sess->Table().Hand() == nullptr; ++i) {
    two->sess->StepAt(clock_->Now());
    clock_->Advance(250ms);
  }
  ASSERT_NE(two->sess->Table().Hand(), nullptr);
  auto midHand = Replan("m", [](SNGTournament& t) { Move(t, 2, 1, 2); });
  ASSERT_FALSE(midHand);
  EXPECT_TRUE(base::Is(midHand.error(), harness::ErrRosterBoundary)) << midHand.error();
  EXPECT_TRUE(Held("m").SeatingPending);
  ASSERT_TRUE(testing::PlayHand(*two->sess, *clock_));
  auto after = Apply("m");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(SeatNames(one)[2], AccountName(2));
  EXPECT_EQ(SeatNames(two)[0], "");
}

}  // namespace
}  // namespace cardora::tournament
