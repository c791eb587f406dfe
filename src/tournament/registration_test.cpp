// Registration, withdrawal and acknowledgements through the manager on a
// real SQLite file.
#include "tournament/registration.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tournament/manager_test_util.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using testing::AccountID;
using testing::AccountName;
using testing::BotEntrant;
using testing::Member;
using testing::SixMax;

// Runs a started manager with both kinds of tournament enabled. The helpers Revision and Rows
// query the database file directly, so a test can tell whether a request really wrote something.
class RegistrationTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_TRUE(Start());
    // The configuration is copied, edited and then swapped in as a whole, so the one in use is not
    // changed underneath the manager.
    auto live = std::make_shared<config::Config>(*manager_->liveConfig());
    live->SNG.Enabled = true;
    live->MTT.Enabled = true;
    // The late-entry test expects this as a bank of 45000 milliseconds.
    live->Pacing.TimeBankSeconds = 45;
    manager_->setRuntimeConfig(live);
  }
  base::Result<void> Register(const std::string& id, int m, bool unregister = false,
                              const std::string& ip = "") {
    return RegisterEntry(*manager_, {.TournamentID = id,
                                     .AccountID = AccountID(m),
                                     .AccountName = AccountName(m),
                                     .Unregister = unregister,
                                     .ClientAddress = ip.empty() ? fmt::format("10.0.0.{}", m + 1) : ip});
  }
  int64_t Revision(const std::string& id) {
    return raw_->Int(fmt::format("SELECT revision FROM sng_records WHERE id = '{}'", id));
  }
  int64_t Rows(const std::string& id, const std::string& kind) {
    return raw_->Int(
        fmt::format("SELECT COUNT(*) FROM sng_money WHERE tournament_id = '{}' AND kind = '{}'", id, kind));
  }
  int64_t Chips(int m) { return *db_->Balance(AccountID(m)); }
};

// An unchanged revision is the sign that nothing was saved, both for the repeated entry and for a
// withdrawal by a member who never entered.
TEST_F(RegistrationTest, RegisteringTwiceChargesOnceAndWithdrawingRefunds) {
  ASSERT_TRUE(Save(SixMax("s1", 100)));
  const int64_t before = Chips(0);
  ASSERT_TRUE(Register("s1", 0));
  const int64_t revision = Revision("s1");
  ASSERT_TRUE(Register("s1", 0));
  EXPECT_EQ(Chips(0), before - 100);
  EXPECT_EQ(Revision("s1"), revision);
  EXPECT_EQ(Rows("s1", "sng_entry"), 1);

  const SNGTournament held = Held("s1");
  ASSERT_EQ(held.Players.size(), 1u);
  const SNGPlayer& p = held.Players[0];
  EXPECT_EQ(p.AccountID, AccountID(0));
  EXPECT_EQ(p.RegistrationIP, "10.0.0.1");
  EXPECT_EQ(p.Stack, 1500);
  EXPECT_EQ(p.EntryPaid, 100);
  EXPECT_EQ(p.Seat, -1);
  EXPECT_FALSE(p.PendingSeat);
  EXPECT_EQ(p.EntrantID.size(), 26u);
  // The floor of 30 seconds applies here, as the wait for the next bot is the longer of that and
  // the record's own delay.
  EXPECT_EQ(held.NextBotAt, clock_->Now() + std::chrono::seconds(30));

  // Withdrawing where never entered changes nothing; withdrawing the entry refunds it.
  ASSERT_TRUE(Register("s1", 1, true));
  EXPECT_EQ(Revision("s1"), revision);
  ASSERT_TRUE(Register("s1", 0, true));
  EXPECT_EQ(Chips(0), before);
  EXPECT_EQ(Rows("s1", "sng_refund"), 1);
  EXPECT_TRUE(Held("s1").Players.empty());
}

// Two bots have paid 100 each when a member enters and leaves again. The record still allows bots,
// so the bot refund branch of WithdrawFrom is not taken and the escrow is back at 200.
TEST_F(RegistrationTest, LastMemberLeavingABotEligibleSixMaxKeepsTheBots) {
  SNGTournament t = SixMax("bots", 100);
  t.Players = {BotEntrant(IssueBot(), 100), BotEntrant(IssueBot(), 100)};
  // The bots are put into the record directly, so their entry money has to be booked in the same
  // save.
  ASSERT_TRUE(Save(t, {{"", -100, "sng_bot_entry"}, {"", -100, "sng_bot_entry"}}));
  ASSERT_TRUE(Register("bots", 0, false, "10.1.1.1"));
  // A bot never blocks an address, even one it shares by chance.
  ASSERT_TRUE(Register("bots", 0, true));
  const SNGTournament held = Held("bots");
  ASSERT_EQ(held.Players.size(), 2u);
  EXPECT_TRUE(held.Players[0].Bot && held.Players[1].Bot);
  EXPECT_EQ(Rows("bots", "sng_bot_refund"), 0);
  EXPECT_EQ(Rows("bots", "sng_refund"), 1);
  EXPECT_EQ(Escrow("bots"), 200);
}

// The first member arrives with a mapped address and the second with the plain IPv4 form of it,
// which shows that the comparison uses the normalized text.
TEST_F(RegistrationTest, SharedAddressRecordsTwoChecksAndRefuses) {
  ASSERT_TRUE(Save(SixMax("ip", 100)));
  ASSERT_TRUE(Register("ip", 0, false, "::ffff:8.8.8.8"));
  EXPECT_EQ(Held("ip").Players[0].RegistrationIP, "8.8.8.8");
  auto refused = Register("ip", 1, false, "8.8.8.8");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kSharedAddress));
  // The newcomer's row comes first and then the row of the member already entered, in the order
  // RegisterInto passes them. Both country columns stay empty because the observation carries only
  // the address.
  EXPECT_EQ(raw_->Query("SELECT group_concat(account_id || '|' || event || '|' || reason || '|' || ip || '|' || "
                        "country || '|' || baseline_country, ';') FROM (SELECT * FROM account_location_checks "
                        "ORDER BY id)"),
            fmt::format("{}|tournament_shared_ip:ip|shared_tournament_ip|8.8.8.8||;"
                        "{}|tournament_shared_ip:ip|shared_tournament_ip|8.8.8.8||\n",
                        AccountID(1), AccountID(0)));
  EXPECT_EQ(Held("ip").Players.size(), 1u);
}

TEST_F(RegistrationTest, RefusalsInOrder) {
  ASSERT_TRUE(Save(SixMax("open", 100)));
  SNGTournament finished = SixMax("done", 100);
  finished.Status = std::string(kFinished);
  ASSERT_TRUE(Save(finished));
  SNGTournament due = SixMax("due", 100);
  due.Kind = "mtt";
  due.CustomName = "Due";
  // One second past its scheduled time while still registering: the state that refuses entries and
  // withdrawals alike.
  due.ScheduledAt = clock_->Now() - std::chrono::seconds(1);
  ASSERT_TRUE(Save(due));
  SNGTournament full = SixMax("full", 100);
  std::vector<store::TournamentMoney> fullRows;
  // Fills the six seats with distinct addresses and books an entry for each, so that a seventh
  // member meets the capacity test and not the shared-address one.
  for (int m = 0; m < 6; ++m) {
    full.Players.push_back(Member(m, 100));
    full.Players.back().RegistrationIP = fmt::format("10.9.0.{}", m);
    fullRows.push_back({AccountID(m), -100, "sng_entry"});
  }
  ASSERT_TRUE(Save(full, fullRows));
  // Member 8 is marked as leaving, so its requests to "open" are refused before the address is
  // looked at.
  tables_->markClientExit(AccountID(8));

  struct Case {
    std::string id;
    int member;
    bool unregister;
    std::string ip;
    base::Error want;
  };
  const std::vector<Case> cases = {
      {"nowhere", 7, false, "", kTournamentNotFound},
      {"done", 7, false, "", kRegistrationClosed},
      {"done", 7, true, "", kRegistrationClosed},
      {"due", 7, false, "", kRegistrationHasClosed},
      {"due", 7, true, "", kRegistrationHasClosed},
      {"open", 8, false, "", kClientIsExiting},
      // Two faults at once: the earlier one is reported.
      {"open", 8, false, "0.0.0.0", kClientIsExiting},
      {"full", 7, false, "0.0.0.0", kUnverifiedAddress},
      {"full", 7, false, "", kTournamentFull},
  };
  // Each case is refused, so no case changes the records the later ones rely on. The pair on
  // "full" shows the order: a bad address is reported before the missing seat.
  for (const Case& c : cases) {
    auto got = Register(c.id, c.member, c.unregister, c.ip);
    ASSERT_FALSE(got) << c.id << " " << c.want;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.id << ": " << got.error() << " want " << c.want;
  }

  // Disabled by the live configuration, and while paused by a stop.
  auto live = std::make_shared<config::Config>(*manager_->liveConfig());
  // Only the sit-and-go switch is turned off, which is the one that counts for the "open" record.
  live->SNG.Enabled = false;
  manager_->setRuntimeConfig(live);
  auto disabled = Register("open", 7);
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(base::Is(disabled.error(), kRegistrationDisabled));
  // Withdrawing stays possible.
  EXPECT_TRUE(Register("full", 0, true));
  // None of the refused attempts on "open" has left an entrant behind.
  EXPECT_EQ(Held("open").Players.size(), 0u);
}

TEST_F(RegistrationTest, AddressRule) {
  // Cross-checked with Python's ipaddress: is_global-or-private unicast, loopback.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"127.0.0.1", "127.0.0.1"}, {"10.0.0.1", "10.0.0.1"}, {"::ffff:8.8.8.8", "8.8.8.8"},
      {"::1", "::1"},             {"2001:db8::1", "2001:db8::1"},
  };
  // The result is the address in normalized form, not the text that came in, as the mapped address
  // shows.
  for (const auto& [in, out] : accepted) EXPECT_EQ(RegistrationAddress(in), out) << in;
  // Covers unspecified, link-local, multicast and broadcast addresses, a zone, and text that is no
  // address. An address with a port is refused as well, so the caller must strip the port first.
  for (std::string in : {"0.0.0.0", "::", "169.254.1.1", "fe80::1", "fe80::1%eth0", "224.0.0.1",
                         "255.255.255.255", "ff02::1", "", "not an address", "10.0.0.1:80"}) {
    EXPECT_EQ(RegistrationAddress(in), std::nullopt) << in;
  }
}

// The entrant sits at assignment 3. Quoting 2 is refused without a write, quoting 3 raises the
// revision by one, and the result notice raises it once more.
TEST_F(RegistrationTest, AcknowledgementsSaveOnlyAChange) {
  SNGTournament t = SixMax("ack", 100);
  t.Players = {Member(0, 100)};
  t.Players[0].Assignment = 3;
  ASSERT_TRUE(Save(t, {{AccountID(0), -100, "sng_entry"}}));
  const int64_t revision = Revision("ack");

  auto stale = Acknowledge(*manager_, "ack", AccountID(0), "start", 2);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), kAssignmentChanged));
  EXPECT_EQ(Revision("ack"), revision);

  auto missing = Acknowledge(*manager_, "nope", AccountID(0), "start", 3);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), kTournamentNotFound));

  ASSERT_TRUE(Acknowledge(*manager_, "ack", AccountID(0), "start", 3));
  EXPECT_EQ(Revision("ack"), revision + 1);
  EXPECT_TRUE(Held("ack").Players[0].StartAck);
  // Again, and from an account that is no entrant: nothing written.
  ASSERT_TRUE(Acknowledge(*manager_, "ack", AccountID(0), "start", 3));
  // A result acknowledgement from an account without an entrant succeeds, yet finds no player to
  // flag and so saves nothing.
  ASSERT_TRUE(Acknowledge(*manager_, "ack", AccountID(5), "result", 0));
  EXPECT_EQ(Revision("ack"), revision + 1);

  ASSERT_TRUE(Acknowledge(*manager_, "ack", AccountID(0), "result", 0));
  EXPECT_EQ(Revision("ack"), revision + 2);
  EXPECT_TRUE(Held("ack").Players[0].ResultAck);
}

// Eight entries of 100 against a guarantee of 1000 leave an overlay of 200. The ninth entry has to
// bring it down to 100 and push the two places already given one further down.
TEST_F(RegistrationTest, LateEntryMovesPlacesDownAndShrinksTheOverlay) {
  SNGTournament t = SixMax("late", 100);
  t.Kind = "mtt";
  t.CustomName = "Late Guarantee";
  // With no player limit set, the ninth entrant is not stopped by the capacity test.
  t.MaxPlayers = 0;
  t.SeatsPerTable = 6;
  t.Guarantee = 1000;
  t.Config.LateRegMinutes = 30;
  t.ScheduledAt = clock_->Now() + std::chrono::minutes(5);
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 8; ++m) {
    t.Players.push_back(Member(m, 100));
    t.Players.back().RegistrationIP = fmt::format("10.7.0.{}", m);
    rows.push_back({AccountID(m), -100, "sng_entry"});
  }
  ASSERT_TRUE(Save(t, rows));
  // The tournament is first stored as registering with its entries booked, and then saved again as
  // running, starting from the held record.
  SNGTournament running = Held("late");
  running.Status = std::string(kRunning);
  running.StartsAt = clock_->Now();
  // Two players are already out, the first in place 8 and the next in place 7; the others keep
  // place 0.
  running.Players[6].Place = 8;
  running.Players[7].Place = 7;
  running.HouseOverlay = 200;  // the start's figure; the store books the same
  ASSERT_TRUE(Save(running));
  // Fixes the stored figure before the late entry, so that the 100 read later can only come from
  // the registration.
  ASSERT_EQ(raw_->Int("SELECT json_extract(data, '$.houseOverlay') FROM sng_records WHERE id = 'late'"), 200);

  // One minute after the start is well inside the 30 minutes of late registration.
  clock_->Advance(std::chrono::minutes(1));
  ASSERT_TRUE(Register("late", 8));
  const SNGTournament held = Held("late");
  ASSERT_EQ(held.Players.size(), 9u);
  EXPECT_EQ(held.Players[6].Place, 9);
  EXPECT_EQ(held.Players[7].Place, 8);
  // A player still in the game has place 0 and must not be moved.
  EXPECT_EQ(held.Players[0].Place, 0);
  const SNGPlayer& late = held.Players[8];
  EXPECT_TRUE(late.PendingSeat);
  EXPECT_EQ(late.Bank, 45000);
  EXPECT_EQ(held.HouseOverlay, 100);
  EXPECT_EQ(raw_->Int("SELECT json_extract(data, '$.houseOverlay') FROM sng_records WHERE id = 'late'"), 100);
  // Pending a seat, the entry counts toward the seat limit.
  EXPECT_EQ(tables_->sngReservationCount(AccountID(8)), 1);
  // A late entry is not refunded.
  auto refund = Register("late", 8, true);
  ASSERT_FALSE(refund);
  EXPECT_TRUE(base::Is(refund.error(), kRunningNotRefundable));
  // Registering again while running is no change.
  EXPECT_TRUE(Register("late", 8));
  // The repeated request ends at the early success for entrants of a running mtt, so no tenth
  // player appears.
  EXPECT_EQ(Held("late").Players.size(), 9u);
}


// Fifty threads register at once for six seats. The locks in RegisterEntry must let exactly six
// through, and no chips may appear or vanish on the way.
TEST_F(RegistrationTest, FiftyMembersRaceForSixSeats) {
  constexpr int kRacers = 50;
  // The fixture's own accounts stop at kMembers; the remaining racers are inserted directly and
  // given chips to pay with.
  for (int m = kMembers; m < kRacers; ++m) {
    raw_->Exec(fmt::format("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                           "('{0}', '{1}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')",
                           AccountID(m), AccountName(m)));
    ASSERT_TRUE(db_->Adjust(AccountID(m), 10000, "grant", fmt::format("seed{}", m)));
  }
  ASSERT_TRUE(Save(SixMax("race", 100)));
  // Balances plus the escrow of this tournament: an entry moves 100 from one to the other, so the
  // sum has to stay the same.
  auto total = [&] {
    int64_t sum = Escrow("race");
    for (int m = 0; m < kRacers; ++m) sum += Chips(m);
    return sum;
  };
  const int64_t before = total();

  // Sized before the threads start, so each thread writes its own element without a lock. The
  // results are read after the joins.
  std::vector<std::optional<base::Error>> results(kRacers);
  std::vector<std::thread> threads;
  for (int m = 0; m < kRacers; ++m) {
    threads.emplace_back([&, m] {
      // Every racer needs a different address, or the shared-address refusal would come before the
      // full one; member 49 gets 10.5.0.50.
      auto got = Register("race", m, false, fmt::format("10.5.{}.{}", m / 200, m % 200 + 1));
      if (!got) results[m] = got.error();
    });
  }
  for (std::thread& t : threads) t.join();

  int entered = 0;
  for (int m = 0; m < kRacers; ++m) {
    if (!results[m]) {
      ++entered;
      continue;
    }
    // Once the sixth seat is taken the field is full, or already started.
    EXPECT_TRUE(base::Is(*results[m], kTournamentFull) || base::Is(*results[m], kRegistrationClosed))
        << *results[m];
  }
  EXPECT_EQ(entered, 6);
  EXPECT_EQ(Held("race").Players.size(), 6u);
  EXPECT_EQ(Rows("race", "sng_entry"), 6);
  // Six entries of 100 each, and nothing from the 44 who were refused.
  EXPECT_EQ(Escrow("race"), 600);
  EXPECT_EQ(total(), before);
}

class RegistrationStartTest : public testing::SNGFixture {};

// The last entry is stored and charged before the start is tried: a start
// that fails then is the pass's to retry, never the member's refusal.
TEST_F(RegistrationStartTest, AStartFailingAfterTheLastEntryAnswersTheEntryAndThePassStartsIt) {
  auto live = std::make_shared<config::Config>(*manager_->liveConfig());
  live->SNG.Enabled = true;
  manager_->setRuntimeConfig(live);
  // Five of the six seats are taken, so the next entry is the one that sets off the start.
  Enter(Play("full", 100, {60, 40}), 5);
  // The trigger aborts just those updates that set the status to Running. Saving the entry keeps
  // the status at registering and goes through; the start that follows fails.
  raw_->Exec(
      "CREATE TRIGGER refuse_start BEFORE UPDATE ON sng_records WHEN NEW.status = 'Running' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const int64_t before = *db_->Balance(AccountID(5));
  auto got = RegisterEntry(*manager_, {.TournamentID = "full",
                                       .AccountID = AccountID(5),
                                       .AccountName = AccountName(5),
                                       .Unregister = false,
                                       .ClientAddress = "10.9.9.9"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*db_->Balance(AccountID(5)), before - 100);
  // The failed start leaves the record as the entry saved it: six players, still registering.
  EXPECT_EQ(Held("full").Status, "Registering");
  EXPECT_EQ(Held("full").Players.size(), 6u);
  // The failure must reach the log with its cause, since the member's answer does not mention it.
  EXPECT_NE(std::find_if(logs_.begin(), logs_.end(),
                         [](const std::string& line) { return line.starts_with("SNG start: ") &&
                                                              line.find("disk full") != std::string::npos; }),
            logs_.end());

  // With the obstacle gone, an ordinary pass starts the full tournament without any further
  // request from a member.
  raw_->Exec("DROP TRIGGER refuse_start");
  Pass();
  EXPECT_EQ(Held("full").Status, "Running");
}

}  // namespace
}  // namespace cardora::tournament
