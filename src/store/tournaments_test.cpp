// Tournament records: numbering, the save's steps and refusals, the load at
// start-up, weekly occurrences and the pruning of empty cancelled records,
// on a real file read back through a second connection.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/errors.h"
#include "base/json.h"
#include "store/money_errors.h"
#include "store/store.h"
#include "store/tournament_save.h"
#include "store/tournament_test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::Doc;
using testing::Record;
using testing::TournamentFixture;
using json = nlohmann::ordered_json;

class TournamentTest : public TournamentFixture {};

TEST_F(TournamentTest, SchemaKeepsReferencesUniqueAndNumbersUnused) {
  // Saving t1 also draws number 1 for it, which the allocations further down depend on: t2 gets 2,
  // and asking for t1 again returns 1.
  ASSERT_TRUE(store().SaveTournament(Record("t1", "Running", Doc()), 0, {}));
  raw().Exec("INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) "
             "VALUES ('t1', '', -1, 'sng_bot_entry', 'dup', 'x')");
  // Account and kind differ from the first row, so the clash can come from the reference alone.
  // The raw handle is used because the result code itself is the outcome to check.
  EXPECT_EQ(sqlite3_exec(raw().handle(),
                         "INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) "
                         "VALUES ('t1', 'acc_0', -1, 'sng_entry', 'dup', 'x')",
                         nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  // Numbers follow first use and survive the removal of the highest one.
  EXPECT_EQ(*store().AllocateTournamentNumber("t2"), 2);
  EXPECT_EQ(*store().AllocateTournamentNumber("t1"), 1);
  raw().Exec("DELETE FROM tournament_numbers WHERE tournament_id = 't2'");
  // Number 2 is gone from the table, yet t3 gets 3. Taking the highest stored number plus one
  // would hand out 2 a second time.
  EXPECT_EQ(*store().AllocateTournamentNumber("t3"), 3);
  auto empty = store().AllocateTournamentNumber("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(base::Is(empty.error(), kEmptyTournamentID));
  // The six tables answer the sqlite3 program with the columns the store writes.
  auto cli = testing::SqliteCli(path(),
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE 'sng_%' OR name "
                                "LIKE '%tournament%') ORDER BY name");
  // New tables whose names match the two patterns have to be added to this list, in name order.
  EXPECT_EQ(cli.out,
            "sng_money\nsng_records\nsng_registrations\ntournament_hand_tables\ntournament_numbers\n"
            "weekly_tournament_cancellations\n");
}

TEST_F(TournamentTest, FirstSaveStoresRevisionOneAndSortedDocument) {
  json doc = json::parse(R"({"zeta":1,"name":"Spring","nested":{"b":1,"a":[3,1]},"alpha":"x"})");
  ASSERT_TRUE(store().SaveTournament(Record("t1", "Registering", doc), 0, {}));
  // The store adds "number" itself, and key order puts it between "nested" and "zeta". The value
  // is 1 as this is the first tournament in the file. Inside "nested", b stays before a.
  EXPECT_EQ(raw().Query("SELECT revision, status, game, data FROM sng_records WHERE id = 't1'"),
            "1|Registering|nlhe|{\"alpha\":\"x\",\"name\":\"Spring\",\"nested\":{\"b\":1,\"a\":[3,1]},"
            "\"number\":1,\"zeta\":1}\n");
  const std::string before = testing::TournamentSnapshot(raw());
  // Expected revision 0 asks for a new record, so using it on a stored id ends in a unique-key
  // error instead of an update, and the entry passed along is not written either.
  auto again = store().SaveTournament(Record("t1", "Registering", Doc()), 0, {{AccountID(0), -100, "sng_entry"}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(isUnique(again.error())) << again.error();
  EXPECT_EQ(testing::TournamentSnapshot(raw()), before);

  auto null = store().SaveTournament(Record("t2", "Registering", nullptr), 0, {});
  ASSERT_FALSE(null);
  EXPECT_TRUE(base::Is(null.error(), kInvalidTournamentData));
  // The number drawn inside the refused save went back with it.
  EXPECT_EQ(*store().AllocateTournamentNumber("t3"), 2);
}

TEST_F(TournamentTest, StaleRevisionWritesNothing) {
  // Each save passes the revision it expects to find and raises it by one, so the four calls with
  // 0, 1, 2 and 3 leave the record at revision 4.
  for (int r = 0; r < 4; ++r) ASSERT_TRUE(store().SaveTournament(Record("t1", "Running", Doc()), r, {}));
  SetChips(0, 1000);
  const std::string before = testing::TournamentSnapshot(raw());
  // One behind: the record is at 4 and the caller still expects 3, like a writer that read it
  // before the last save.
  auto stale = store().SaveTournament(Record("t1", "Running", Doc()), 3, {{AccountID(0), -100, "sng_entry"}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), kTournamentChanged));
  EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
  // An expected revision of 2 means an update, so an id that was never stored is reported as no
  // rows, not as a changed tournament.
  auto missing = store().SaveTournament(Record("nope", "Running", Doc()), 2, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), kNoRows));
}

TEST_F(TournamentTest, PlayMoneyEntryNeedsTheChips) {
  struct Case {
    int64_t chips;
    bool ok;
  };
  // An entry of 100 against 60 chips is refused; against exactly 100 it passes and leaves 0, so a
  // member may spend the whole balance. Each case has its own id, p60 and p100.
  for (auto c : {Case{60, false}, Case{100, true}}) {
    SCOPED_TRACE(c.chips);
    const std::string id = fmt::format("p{}", c.chips);
    SetChips(0, c.chips);
    auto saved = store().SaveTournament(Record(id, "Registering", Doc(), {{AccountID(0), "Player0", 100, 0}}), 0,
                                        {{AccountID(0), -100, "sng_entry"}});
    EXPECT_EQ(static_cast<bool>(saved), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(base::Is(saved.error(), account::kInsufficientChips)) << saved.error();
      // The record must be gone too, not only the movement: otherwise a tournament would list a
      // member who never paid.
      EXPECT_EQ(raw().Int("SELECT count(*) FROM sng_records WHERE id = '" + id + "'"), 0);
      continue;
    }
    // A reference is built from tournament, new revision and position in the movement list, so
    // p100/1/0 is the first movement of revision 1. The ledger and `sng_money` carry the same one.
    EXPECT_EQ(raw().Query("SELECT amount, kind, ref FROM ledger WHERE account_id = 'acc_0' AND kind = 'sng_entry'"),
              "-100|sng_entry|p100/1/0\n");
    EXPECT_EQ(raw().Query("SELECT account_id, amount, kind, ref FROM sng_money"), "acc_0|-100|sng_entry|p100/1/0\n");
    EXPECT_EQ(raw().Query("SELECT account_id, name, entry, fee, active FROM sng_registrations"),
              "acc_0|Player0|100|0|1\n");
    EXPECT_EQ(*store().Balance(AccountID(0)), 0);
  }
}

TEST_F(TournamentTest, VoidRefundsNetEscrowAndBotsTogether) {
  SetChips(0, 1000);
  const std::string id = "v1";
  // The member puts in 110 and two bots 100 each, which makes an escrow of 310. The bots' rows
  // share the empty account.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", Doc(), {{AccountID(0), "Player0", 100, 10}}), 0,
                                     {{AccountID(0), -100, "sng_entry"},
                                      {AccountID(0), -10, "sng_fee"},
                                      {"", -100, "sng_bot_entry"},
                                      {"", -100, "sng_bot_entry"}}));
  // A partial refund before the void: the member's net falls from 110 to 80, the amount the void
  // has to give back. No registrations are passed this time.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", Doc()), 1,
                                     {{AccountID(0), 30, "sng_refund"}}));
  // Registrations are replaced by the new list: the member left.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", Doc(), {{AccountID(1), "Player1", 0, 0}}), 2, {}));
  EXPECT_EQ(raw().Query("SELECT account_id, active FROM sng_registrations ORDER BY 1"), "acc_0|0\nacc_1|1\n");
  // `VoidTournament` refuses a record whose status is Finished, and the next call can still use
  // revision 3.
  ASSERT_FALSE(store().VoidTournament(Record(id, "Finished", Doc()), 3));
  ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", Doc()), 3));
  // The void works out the refunds itself: 100 + 100 for the bots in one row, and 100 + 10 - 30 =
  // 80 for the member. It writes them under revision 4, the one it creates, with the bots' empty
  // account first.
  EXPECT_EQ(raw().Query("SELECT account_id, amount, kind, ref FROM sng_money WHERE ref LIKE 'v1/4/%' ORDER BY ref"),
            "|200|sng_bot_refund|v1/4/0\nacc_0|80|sng_refund|v1/4/1\n");
  EXPECT_EQ(*store().Balance(AccountID(0)), 1000 - 110 + 30 + 80);
  EXPECT_EQ(raw().Int("SELECT -SUM(amount) FROM sng_money WHERE tournament_id = 'v1'"), 0);
  // A void also clears the active flag of those still registered, but keeps their rows.
  EXPECT_EQ(raw().Query("SELECT account_id, active FROM sng_registrations ORDER BY 1"), "acc_0|0\nacc_1|0\n");
  // A voided tournament that had money stays.
  EXPECT_EQ(raw().Query("SELECT status, revision FROM sng_records"), "Voided|4\n");
}

TEST_F(TournamentTest, RealMoneyFinishReleasesOnce) {
  Fund(0, 100);
  Fund(1, 100);
  const std::string id = "r1";
  json doc = RealDoc();
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0,
                                     {{AccountID(0), -10, "sng_entry"}, {AccountID(1), -10, "sng_entry"}}));
  // A real-money entry moves units from available to committed: 100 becomes 90 available and 10
  // committed, while the third bucket stays at 0.
  EXPECT_EQ(Buckets(0), "90|10|0");
  doc["players"] = json::array({Player(0, 1), Player(1, 2)});
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 1, {}));
  // Prizes short of the escrow are refused with nothing written.
  const std::string before = testing::TournamentSnapshot(raw());
  // The escrow holds 10 + 10 = 20, so a prize of 15 would leave 5 that belongs to nobody.
  auto shortPaid = store().SaveTournament(Record(id, "Finished", doc), 2, {{AccountID(0), 15, "sng_prize"}});
  ASSERT_FALSE(shortPaid);
  EXPECT_TRUE(base::Is(shortPaid.error(), kTournamentEscrowUnbalanced));
  EXPECT_EQ(testing::TournamentSnapshot(raw()), before);

  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 2, {{AccountID(0), 20, "sng_prize"}}));
  // The prize lands in available, 90 + 20 = 110, and the winner's own 10 leaves committed. The
  // loser's 10 is released the same way, having paid half of the prize.
  EXPECT_EQ(Buckets(0), "110|0|0");
  EXPECT_EQ(Buckets(1), "90|0|0");
  // A release reference names tournament and member but no revision, so a later save of the same
  // tournament arrives at the same reference.
  EXPECT_EQ(raw().Query("SELECT account_id, committed_delta, ref FROM usdc_ledger WHERE kind = 'sng_release' "
                        "ORDER BY 1"),
            "acc_0|-10|r1/acc_0\nacc_1|-10|r1/acc_1\n");
  // Saved with no movements; the count and the buckets below show that nothing is released a
  // second time.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 3, {}));
  EXPECT_EQ(raw().Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'sng_release'"), 2);
  EXPECT_EQ(Buckets(0), "110|0|0");
}

// Members whose escrow differs (rebuys, add-ons, a refund back to nothing)
// each get back exactly their own net at the finish.
TEST_F(TournamentTest, RealMoneyFinishReleasesEachMembersOwnEscrow) {
  for (int i = 0; i < 3; ++i) Fund(i, 100);
  const std::string id = "r2";
  json doc = RealDoc();
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0,
                                     {{AccountID(0), -10, "sng_entry"},
                                      {AccountID(1), -10, "sng_entry"},
                                      {AccountID(2), -10, "sng_entry"}}));
  // Member 1 is refunded in full before the start, so the net is 0 although two movements remain
  // on record.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 1, {{AccountID(1), 10, "sng_refund"}}));
  doc["players"] = json::array({Player(0, 1), Player(1, 3), Player(2, 2)});
  // Member 0 now has 10 + 10 + 5 = 25 committed and member 2 has 10 + 10 = 20, so the escrow is
  // 45, the exact sum of the prizes of 30 and 15 paid at the finish.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 2,
                                     {{AccountID(0), -10, "sng_rebuy"},
                                      {AccountID(0), -5, "sng_addon"},
                                      {AccountID(2), -10, "sng_rebuy"}}));
  EXPECT_EQ(Buckets(0), "75|25|0");
  EXPECT_EQ(Buckets(1), "100|0|0");
  EXPECT_EQ(Buckets(2), "80|20|0");
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 3,
                                     {{AccountID(0), 30, "sng_prize"}, {AccountID(2), 15, "sng_prize"}}));
  // Member 1 gets no release row, since there is nothing committed to take back.
  EXPECT_EQ(raw().Query("SELECT account_id, committed_delta, ref FROM usdc_ledger WHERE kind = 'sng_release' "
                        "ORDER BY 1"),
            "acc_0|-25|r2/acc_0\nacc_2|-20|r2/acc_2\n");
  EXPECT_EQ(Buckets(0), "105|0|0");
  EXPECT_EQ(Buckets(1), "100|0|0");
  EXPECT_EQ(Buckets(2), "95|0|0");
}

// The pool the stakes went into is paid out as prizes: at the finish every
// member's stake leaves the committed bucket, with a place or without one.
TEST_F(TournamentTest, RealMoneyFinishReleasesUnplacedMembers) {
  // Amounts are in millionths, so one USDC is 1000000 units.
  constexpr int64_t kUSDC = 1000000;
  Fund(0, 10 * kUSDC);
  Fund(1, 10 * kUSDC);
  const std::string id = "u1";
  json doc = RealDoc();
  doc["players"] = json::array({Player(0, 0), Player(1, 0)});
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0,
                                     {{AccountID(0), -kUSDC, "sng_entry"}, {AccountID(1), -kUSDC, "sng_entry"}}));
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 1, {}));
  // Only member 0 is given a place. A release that looked for placed players would leave member
  // 1's stake committed.
  doc["players"] = json::array({Player(0, 1), Player(1, 0)});
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 2, {{AccountID(0), 2 * kUSDC, "sng_prize"}}));
  // 10 - 1 + 2 = 11 USDC for the winner and 10 - 1 = 9 for the other, both with nothing committed.
  EXPECT_EQ(Buckets(0), "11000000|0|0");
  EXPECT_EQ(Buckets(1), "9000000|0|0");
  EXPECT_EQ(raw().Query("SELECT account_id, committed_delta, ref FROM usdc_ledger WHERE kind = 'sng_release' "
                        "ORDER BY 1"),
            "acc_0|-1000000|u1/acc_0\nacc_1|-1000000|u1/acc_1\n");
  // The prize adds 2 USDC to available and the two releases take 2 from committed, so the total
  // over all buckets stays at the 20 deposited.
  EXPECT_EQ(raw().Int("SELECT sum(available_delta + committed_delta + reserved_delta) FROM usdc_ledger"),
            20 * kUSDC);
  // Saving the finished record again (a result acknowledged) releases nothing more.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 3, {}));
  EXPECT_EQ(raw().Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'sng_release'"), 2);
}

// A file written before the finish released every stake: saving its
// finished record again releases what is still committed, once.
TEST_F(TournamentTest, FinishedRecordSavedAgainReleasesStakesLeftCommitted) {
  Fund(0, 100);
  Fund(1, 100);
  const std::string id = "u2";
  json doc = RealDoc();
  doc["players"] = json::array({Player(0, 1), Player(1, 2)});
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 0,
                                     {{AccountID(0), -10, "sng_entry"}, {AccountID(1), -10, "sng_entry"}}));
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 1, {{AccountID(0), 20, "sng_prize"}}));
  // As such a file holds it: member 1 unreleased, member 0 released short
  // (a rebuy after an earlier finish).
  raw().Exec("DELETE FROM usdc_ledger WHERE kind = 'sng_release' AND account_id = 'acc_1'");
  // Only the release rows are altered, so the prize and the entries stay as the finish wrote them:
  // member 0 keeps 10 - 4 = 6 committed and member 1 all 10.
  raw().Exec("UPDATE usdc_ledger SET committed_delta = -4 WHERE kind = 'sng_release' AND account_id = 'acc_0'");
  ASSERT_EQ(Buckets(0), "110|6|0");
  ASSERT_EQ(Buckets(1), "90|10|0");
  // The finished record is saved with no movements, so whatever is released comes from the store's
  // own look at what is still committed.
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 2, {}));
  EXPECT_EQ(Buckets(0), "110|0|0");
  EXPECT_EQ(Buckets(1), "90|0|0");
  // The short release keeps its row and its reference, so the missing 6 needs one of its own,
  // ending in /remainder. Member 1 has no release row left and gets the plain reference.
  EXPECT_EQ(raw().Query("SELECT account_id, committed_delta, ref FROM usdc_ledger WHERE kind = 'sng_release' "
                        "ORDER BY id"),
            "acc_0|-4|u2/acc_0\nacc_0|-6|u2/acc_0/remainder\nacc_1|-10|u2/acc_1\n");
  ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 3, {}));
  EXPECT_EQ(raw().Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'sng_release'"), 3);
}

// Finished and voided are final, in both currencies: no save leaves them or
// moves money in them; saving them unchanged (acknowledgements) still works.
TEST_F(TournamentTest, FinishedAndVoidedTournamentsAreFinal) {
  // Both members hold plenty of chips and units, so none of the refusals can be for lack of money.
  SetChips(0, 1000);
  SetChips(1, 1000);
  Fund(0, 1000);
  Fund(1, 1000);
  struct Case {
    std::string name;
    bool real;
    std::string ending;  // "Finished" or "Voided"
    std::string status;  // of the refused save; "void" for VoidTournament
    std::vector<TournamentMoney> movements;
  };
  // Some movement lists add up to 0, such as entry -10 with prize 10. A check of the final escrow
  // alone would let them through, so the refusal has to come from the stored status.
  const std::vector<Case> cases = {
      {"finished, back to running with a rebuy", true, "Finished", "Running", {{AccountID(1), -10, "sng_rebuy"}}},
      {"finished, back to running", true, "Finished", "Running", {}},
      {"finished, then voided", true, "Finished", "void", {}},
      {"finished, entry and prize again", true, "Finished", "Finished",
       {{AccountID(1), -10, "sng_entry"}, {AccountID(1), 10, "sng_prize"}}},
      {"voided, registering again", true, "Voided", "Registering", {}},
      {"voided, finished", true, "Voided", "Finished", {}},
      {"play money finished, back to running", false, "Finished", "Running", {{AccountID(1), -10, "sng_rebuy"}}},
      {"play money finished, then voided", false, "Finished", "void", {}},
      {"play money voided, running again", false, "Voided", "Running", {}},
      {"play money voided, entry and refund", false, "Voided", "Voided",
       {{AccountID(0), -10, "sng_entry"}, {AccountID(0), 10, "sng_refund"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("f{}", n++);
    json doc = c.real ? RealDoc() : Doc();
    doc["players"] = json::array({Player(0, 1), Player(1, 2)});
    // Each case starts at 0, so the record is at 1 here and at 2 after its ending. The refused
    // save passes 2, the current revision, and so cannot fail as stale.
    ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 0,
                                       {{AccountID(0), -10, "sng_entry"}, {AccountID(1), -10, "sng_entry"}}));
    if (c.ending == "Finished") {
      ASSERT_TRUE(store().SaveTournament(Record(id, "Finished", doc), 1, {{AccountID(0), 20, "sng_prize"}}));
    } else {
      ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", doc), 1));
    }
    const std::string before = testing::TournamentSnapshot(raw());
    auto saved = c.status == "void" ? store().VoidTournament(Record(id, "Voided", doc), 2)
                                    : store().SaveTournament(Record(id, c.status, doc), 2, c.movements);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(base::Is(saved.error(), kTournamentFinal)) << saved.error();
    EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
    // Saving the ending once more with revision 2 succeeds, which also shows that the refused save
    // did not raise the revision.
    EXPECT_TRUE(c.ending == "Voided" ? store().VoidTournament(Record(id, "Voided", doc), 2)
                                     : store().SaveTournament(Record(id, c.ending, doc), 2, {}));
  }
  // Four real-money cases finish, each giving member 0 a net 10 and costing member 1 the same, so
  // 1000 becomes 1040 and 960. The voided ones are refunded. Another finished case would shift
  // these totals.
  EXPECT_EQ(Buckets(0), "1040|0|0");
  EXPECT_EQ(Buckets(1), "960|0|0");
  EXPECT_EQ(*store().Balance(AccountID(0)), 1000 + 20);
  EXPECT_EQ(*store().Balance(AccountID(1)), 1000 - 20);
}

// Play-money saves keep the rules real money keeps: each kind's sign, a
// refund never above what the member put in, and an escrow that never goes
// below zero and is empty once the tournament is finished or voided.
TEST_F(TournamentTest, PlayMoneySavesKeepKindSignsAndEscrow) {
  // Each case leaves 100 chips of both members in a tournament that stays running. The 18 cases
  // take 1800 from each member, so adding cases may need larger balances here.
  SetChips(0, 3462);
  SetChips(1, 5000);
  struct Case {
    std::string name;
    std::string status;
    std::vector<TournamentMoney> movements;
    // The error tells which rule refused. A prize of 201 is one above the escrow of 200; a refund
    // of 150 fits the escrow but not the member's own stake of 100; a bot refund of 50 fails as no
    // bot has paid in.
    const base::Error* want;
  };
  // Each case starts from a running tournament holding 100 chips of member 0
  // and 100 of member 1.
  const std::vector<Case> cases = {
      {"prize above the entries", "Finished", {{AccountID(0), 1000000, "sng_prize"}}, &kTournamentEscrowUnbalanced},
      {"prize above the escrow while running", "Running", {{AccountID(0), 201, "sng_prize"}},
       &kTournamentEscrowUnbalanced},
      {"finished with chips left", "Finished", {{AccountID(0), 150, "sng_prize"}}, &kTournamentEscrowUnbalanced},
      {"voided by a plain save", "Voided", {}, &kTournamentEscrowUnbalanced},
      {"positive entry", "Running", {{AccountID(0), 1000, "sng_entry"}}, &kInvalidTournamentEntry},
      {"positive rebuy", "Running", {{AccountID(0), 5, "sng_rebuy"}}, &kInvalidTournamentEntry},
      {"add-on of nothing", "Running", {{AccountID(0), 0, "sng_addon"}}, &kInvalidTournamentEntry},
      {"positive fee", "Running", {{AccountID(0), 5, "sng_fee"}}, &kInvalidTournamentEntry},
      {"negative refund", "Running", {{AccountID(0), -5, "sng_refund"}}, &kInvalidTournamentRefund},
      {"refund above the stake", "Running", {{AccountID(0), 150, "sng_refund"}}, &kInvalidTournamentRefund},
      {"prize of nothing", "Running", {{AccountID(0), 0, "sng_prize"}}, &kInvalidTournamentPrize},
      {"negative prize", "Running", {{AccountID(0), -5, "sng_prize"}}, &kInvalidTournamentPrize},
      {"positive bot entry", "Running", {{"", 50, "sng_bot_entry"}}, &kInvalidTournamentEntry},
      {"bot refund without a bot entry", "Running", {{"", 50, "sng_bot_refund"}}, &kInvalidTournamentRefund},
      {"bot prize to a member", "Running", {{AccountID(0), 50, "sng_bot_prize"}}, &kBotMovementTargetsMember},
      {"member entry without an account", "Running", {{"", -50, "sng_entry"}}, &kMemberMovementRequiresAccount},
      {"release", "Running", {{AccountID(0), 50, "sng_release"}}, &kUnsupportedPlayTournamentMovement},
      {"house overlay", "Running", {{"", -50, "sng_house_overlay"}}, &kUnsupportedPlayTournamentMovement},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("p{}", n++);
    json doc = Doc();
    doc["players"] = json::array({Player(0, 0), Player(1, 0)});
    ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 0,
                                       {{AccountID(0), -100, "sng_entry"}, {AccountID(1), -100, "sng_entry"}}));
    const std::string before = testing::TournamentSnapshot(raw());
    auto saved = store().SaveTournament(Record(id, c.status, doc), 1, c.movements);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(base::Is(saved.error(), *c.want)) << saved.error();
    EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
  }
  // The same tournament played out within the rules.
  json doc = Doc();
  doc["players"] = json::array({Player(0, 2), Player(1, 1)});
  // 100 + 100 + 5 + 100 makes an escrow of 305. The fee counts towards it here, whereas real-money
  // tournaments refuse that kind.
  ASSERT_TRUE(store().SaveTournament(Record("ok", "Running", doc), 0,
                                     {{AccountID(0), -100, "sng_entry"},
                                      {AccountID(1), -100, "sng_entry"},
                                      {AccountID(0), -5, "sng_fee"},
                                      {"", -100, "sng_bot_entry"}}));
  // Prizes may be paid while running as long as the escrow covers them: 305 - 60 - 40 leaves 205,
  // and the finish pays exactly that.
  ASSERT_TRUE(store().SaveTournament(Record("ok", "Running", doc), 1,
                                     {{AccountID(0), 60, "sng_prize"}, {"", 40, "sng_bot_prize"}}));
  ASSERT_TRUE(store().SaveTournament(Record("ok", "Finished", doc), 2, {{AccountID(1), 205, "sng_prize"}}));
  // Each refused case left its two entries in its running tournament.
  EXPECT_EQ(*store().Balance(AccountID(0)), 3462 - 100 * static_cast<int64_t>(cases.size()) - 105 + 60);
  EXPECT_EQ(*store().Balance(AccountID(1)), 5000 - 100 * static_cast<int64_t>(cases.size()) - 100 + 205);
  EXPECT_EQ(raw().Int("SELECT sum(amount) FROM sng_money WHERE tournament_id = 'ok'"), 0);
}

TEST_F(TournamentTest, RealMoneyRefusals) {
  Fund(0, 100);
  struct Case {
    std::string name;
    std::vector<TournamentMoney> movements;
    json players;
    const base::Error* want;
  };
  // The last case has no movements at all, so the players list alone is enough for a refusal:
  // someone who is not a bot must have an account. The overdrawn case asks for one unit more than
  // the 100 funded.
  const std::vector<Case> cases = {
      {"entry not negative", {{AccountID(0), 10, "sng_entry"}}, json::array(), &kInvalidTournamentEntry},
      {"rebuy of zero", {{AccountID(0), 0, "sng_rebuy"}}, json::array(), &kInvalidTournamentEntry},
      {"refund not positive", {{AccountID(0), -5, "sng_refund"}}, json::array(), &kInvalidTournamentRefund},
      {"prize not positive", {{AccountID(0), 0, "sng_prize"}}, json::array(), &kInvalidTournamentPrize},
      {"fee", {{AccountID(0), -1, "sng_fee"}}, json::array(), &kUnsupportedTournamentMovement},
      {"member kind without account", {{"", -10, "sng_entry"}}, json::array(), &kMemberMovementRequiresAccount},
      {"overdrawn", {{AccountID(0), -101, "sng_entry"}}, json::array(), &account::kInsufficientChips},
      {"human without account",
       {},
       json::array({json{{"name", "Ghost"}, {"accountId", ""}, {"bot", false}}}),
       &kRealMoneyPlayersRequireAccounts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = RealDoc();
    doc["players"] = c.players;
    const std::string before = testing::TournamentSnapshot(raw());
    // The same id with expected revision 0 serves all the cases, which works only as long as no
    // refused save leaves a record behind.
    auto saved = store().SaveTournament(Record("bad", "Registering", doc), 0, c.movements);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(base::Is(saved.error(), *c.want)) << saved.error();
    EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
  }
}

TEST_F(TournamentTest, CurrencyGuaranteeAndTreasuryAreFixed) {
  json real = RealDoc();
  real["guarantee"] = 100;
  real["allowUnderfunded"] = true;
  ASSERT_TRUE(store().SaveTournament(Record("g1", "Registering", real), 0, {}));
  struct Case {
    std::string key;
    json value;
    const base::Error* want;
  };
  // Each case changes one key of the stored document. Setting the guarantee to null counts as a
  // change just like raising it to 101, and a different treasury is reported with the guarantee's
  // error.
  for (const auto& c : {Case{"realMoney", false, &kTournamentCurrencyChanged},
                        Case{"guarantee", 101, &kTournamentGuaranteeChanged},
                        Case{"guarantee", nullptr, &kTournamentGuaranteeChanged},
                        Case{"treasury", std::string(testing::kTreasury2), &kTournamentGuaranteeChanged}}) {
    SCOPED_TRACE(c.key);
    json doc = real;
    doc[c.key] = c.value;
    auto saved = store().SaveTournament(Record("g1", "Registering", doc), 1, {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(base::Is(saved.error(), *c.want)) << saved.error();
  }
  // The unchanged document still saves with revision 1, so the refusals left the record as it was.
  EXPECT_TRUE(store().SaveTournament(Record("g1", "Registering", real), 1, {}));
}

// Each step saves a list of registrations a minute after the one before and
// gives the whole table afterwards: "account|name|entry|fee|active|minute of
// updated_at". A row that did not change keeps the time it last changed.
TEST_F(TournamentTest, RegistrationsFollowTheListAndKeepTheirLastChange) {
  using Regs = std::vector<TournamentRegistration>;
  struct Step {
    std::string what;
    Regs regs;
    std::string want;
  };
  // The steps build on each other. In the one with a double entry, the row ends with the same 50
  // and 6 it had, yet its minute moves to 06 because the 70 and 7 listed first count as a change.
  const std::vector<Step> steps = {
      {"two join", Regs{{AccountID(0), "P0", 100, 10}, {AccountID(1), "P1", 100, 10}},
       "acc_0|P0|100|10|1|00\nacc_1|P1|100|10|1|00\n"},
      {"same list again", Regs{{AccountID(0), "P0", 100, 10}, {AccountID(1), "P1", 100, 10}},
       "acc_0|P0|100|10|1|00\nacc_1|P1|100|10|1|00\n"},
      {"one leaves", Regs{{AccountID(0), "P0", 100, 10}}, "acc_0|P0|100|10|1|00\nacc_1|P1|100|10|0|02\n"},
      {"the one who left stays out", Regs{{AccountID(0), "P0", 100, 10}},
       "acc_0|P0|100|10|1|00\nacc_1|P1|100|10|0|02\n"},
      {"back with a new entry", Regs{{AccountID(0), "P0", 100, 10}, {AccountID(1), "P1", 50, 5}},
       "acc_0|P0|100|10|1|00\nacc_1|P1|50|5|1|04\n"},
      {"a rename and a new fee", Regs{{AccountID(0), "Zero", 100, 10}, {AccountID(1), "P1", 50, 6}},
       "acc_0|Zero|100|10|1|05\nacc_1|P1|50|6|1|05\n"},
      {"listed twice: the later entry holds",
       Regs{{AccountID(0), "Zero", 100, 10}, {AccountID(1), "P1", 70, 7}, {AccountID(1), "P1", 50, 6}},
       "acc_0|Zero|100|10|1|05\nacc_1|P1|50|6|1|06\n"},
      {"everyone leaves", Regs{}, "acc_0|Zero|100|10|0|07\nacc_1|P1|50|6|0|07\n"},
      {"back as it was before leaving", Regs{{AccountID(0), "Zero", 100, 10}},
       "acc_0|Zero|100|10|1|08\nacc_1|P1|50|6|0|07\n"},
  };
  // Starting on the full hour makes the minute equal to the step's index, so a row ending in 02
  // last changed in step 2.
  clock().Set(base::Time::Date(2026, 12, 1, 12, 0, 0));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    if (i > 0) clock().Advance(std::chrono::minutes(1));
    ASSERT_TRUE(store().SaveTournament(Record("r1", "Registering", Doc(), steps[i].regs), static_cast<int64_t>(i), {}));
    EXPECT_EQ(raw().Query("SELECT account_id, name, entry, fee, active, substr(updated_at, 15, 2) "
                          "FROM sng_registrations WHERE tournament_id = 'r1' ORDER BY 1"),
              steps[i].want);
  }
  // Another tournament's rows are its own.
  ASSERT_TRUE(store().SaveTournament(Record("r2", "Registering", Doc(), {{AccountID(1), "P1", 1, 1}}), 0, {}));
  // An empty list for r2 takes member 1 out of r2 alone; member 0 stays active in r1.
  ASSERT_TRUE(store().SaveTournament(Record("r2", "Registering", Doc()), 1, {}));
  EXPECT_EQ(raw().Query("SELECT tournament_id, account_id, active FROM sng_registrations ORDER BY 1, 2"),
            "r1|acc_0|1\nr1|acc_1|0\nr2|acc_1|0\n");
}

// The stored realMoney, guarantee and treasury are read out of the stored
// text; a save is refused exactly when one differs from the new document,
// absent and null being the same and numbers comparing by value.
TEST_F(TournamentTest, StoredMembersCompareAsValues) {
  // Serves as a marker in the table, recognised by its address. The check itself compares
  // messages, since the store's error is a separate object.
  const base::Error kNotBoolean = base::Error::New("store: tournament document: realMoney is not a boolean");
  struct Case {
    std::string stored;       // the stored document, written by hand
    std::string next;         // the document saved over it
    const base::Error* want;  // nullptr: saved
  };
  const std::vector<Case> cases = {
      {R"({"name":"T"})", R"({"name":"T","guarantee":null,"treasury":null})", nullptr},
      {R"({"guarantee":null,"treasury":null})", R"({"name":"T"})", nullptr},
      {R"({"guarantee":100})", R"({"guarantee":100})", nullptr},
      {R"({"guarantee":100.0})", R"({"guarantee":100})", nullptr},
      {R"({"guarantee":1e2})", R"({"guarantee":100})", nullptr},
      {R"({"guarantee":100})", R"({"guarantee":101})", &kTournamentGuaranteeChanged},
      {R"({"guarantee":100})", R"({"guarantee":"100"})", &kTournamentGuaranteeChanged},
      {R"({"guarantee":100})", R"({})", &kTournamentGuaranteeChanged},
      {R"({})", R"({"guarantee":0})", &kTournamentGuaranteeChanged},
      {R"({"guarantee":{"a":1}})", R"({"guarantee":100})", &kTournamentGuaranteeChanged},
      {R"({"guarantee":[100]})", R"({"guarantee":100})", &kTournamentGuaranteeChanged},
      {R"({"treasury":"0xAb\u0063"})", R"({"treasury":"0xAbc"})", nullptr},
      {R"({"treasury":"0xabc"})", R"({"treasury":"0xABC"})", &kTournamentGuaranteeChanged},
      {R"({"treasury":""})", R"({})", &kTournamentGuaranteeChanged},
      {R"({"treasury":false})", R"({})", &kTournamentGuaranteeChanged},
      {R"({"realMoney":null})", R"({"realMoney":false})", nullptr},
      {R"({"realMoney":false})", R"({})", nullptr},
      {R"({"realMoney":true,"treasury":"0x1"})", R"({"treasury":"0x1"})", &kTournamentCurrencyChanged},
      {R"({"realMoney":1})", R"({})", &kNotBoolean},
      {R"({"realMoney":"true"})", R"({})", &kNotBoolean},
      {R"([1,2])", R"({})", nullptr},
      {R"("text")", R"({})", nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.stored + " then " + c.next);
    const std::string id = fmt::format("m{}", i);
    ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", Doc()), 0, {}));
    // The raw update leaves the revision at 1 and changes the text alone, so a case can put any
    // spelling on the stored side, whatever the store would write itself.
    raw().Exec(fmt::format("UPDATE sng_records SET data = '{}' WHERE id = '{}'", c.stored, id));
    TournamentRecord next = Record(id, "Registering", Doc());
    next.Data = c.next;
    auto saved = store().SaveTournament(next, 1, {});
    if (c.want == nullptr) {
      EXPECT_TRUE(saved) << saved.error();
    } else if (c.want == &kNotBoolean) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), kNotBoolean.message());
    } else {
      ASSERT_FALSE(saved);
      EXPECT_TRUE(base::Is(saved.error(), *c.want)) << saved.error();
    }
  }
  // A stored text that is no JSON at all is refused by the parser.
  ASSERT_TRUE(store().SaveTournament(Record("bad", "Registering", Doc()), 0, {}));
  raw().Exec("UPDATE sng_records SET data = '{\"guarantee\":' WHERE id = 'bad'");
  auto broken = store().SaveTournament(Record("bad", "Registering", Doc()), 1, {});
  ASSERT_FALSE(broken);
  // Only the store's own prefix is compared, as the rest is the parser's wording.
  EXPECT_TRUE(broken.error().message().starts_with("store: stored tournament data: ")) << broken.error();
}

// A document already in key order is stored as given; another is reordered
// at the top level only.
TEST_F(TournamentTest, SortedKeepsOrderedDocumentsAndSortsOthers) {
  const json sorted = json::parse(R"({"a":1,"b":{"z":1,"y":2},"c":[3,1]})");
  EXPECT_EQ(tdoc::Sorted(sorted).dump(), sorted.dump());
  EXPECT_EQ(tdoc::Sorted(json::parse(R"({"c":[3,1],"a":1,"b":{"z":1,"y":2}})")).dump(), sorted.dump());
  // Keys are ordered by byte, which puts the capital B before a and b.
  EXPECT_EQ(tdoc::Sorted(json::parse(R"({"b":1,"B":2,"a":3})")).dump(), R"({"B":2,"a":3,"b":1})");
  EXPECT_EQ(tdoc::Sorted(json::object()).dump(), "{}");
}

TEST_F(TournamentTest, VoidedEmptyWeeklyOccurrenceIsPrunedAndStaysUnavailable) {
  const std::string id = "weekly-2026-12-14";
  EXPECT_FALSE(*store().WeeklyOccurrenceUnavailable(id));
  json doc = Doc();
  doc["weeklySlot"] = "mon-20";
  doc["players"] = json::array();
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0, {}));
  EXPECT_TRUE(*store().WeeklyOccurrenceUnavailable(id));
  // With no money and no players, the voided record is removed by the void itself, together with
  // its hand tables.
  ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", doc), 1));
  EXPECT_EQ(raw().Int("SELECT count(*) FROM sng_records"), 0);
  EXPECT_EQ(raw().Int("SELECT count(*) FROM tournament_hand_tables"), 0);
  EXPECT_EQ(raw().Int("SELECT number FROM tournament_numbers WHERE tournament_id = '" + id + "'"), 1);
  // With the record gone, this row is what still marks the occurrence as used.
  EXPECT_EQ(raw().Int("SELECT count(*) FROM weekly_tournament_cancellations"), 1);
  EXPECT_TRUE(*store().WeeklyOccurrenceUnavailable(id));
  // An administrator's cancellation alone also keeps an id from coming back.
  raw().Exec("INSERT INTO admin_actions VALUES ('c', 'admin', 'tournament_cancel', 'weekly-x', '{}', '{}', 'x')");
  EXPECT_TRUE(*store().WeeklyOccurrenceUnavailable("weekly-x"));
}

TEST_F(TournamentTest, TablesStayWithTheirFirstTournament) {
  json a = Doc();
  a["name"] = "Alpha";
  a["tables"] = json::array({json{{"id", "shared"}}});
  ASSERT_TRUE(store().SaveTournament(Record("A", "Running", a), 0, {}));
  json b = Doc();
  b["name"] = "Beta";
  // B also names the table A already has. The entry without an id and the bare 7 are skipped
  // rather than refused.
  b["tables"] = json::array({json{{"id", "b1"}}, json{{"id", "shared"}}, json{{"noid", 1}}, 7});
  ASSERT_TRUE(store().SaveTournament(Record("B", "Running", b), 0, {}));
  a["name"] = "Alpha II";
  ASSERT_TRUE(store().SaveTournament(Record("A", "Running", a), 1, {}));
  // Each tournament gets a row of its own id plus "-table" besides those listed. Saving A again
  // renames both its rows, and "shared" stays with A although B listed it later.
  EXPECT_EQ(raw().Query("SELECT table_id, tournament_id, name FROM tournament_hand_tables ORDER BY 1"),
            "A-table|A|Alpha II\nB-table|B|Beta\nb1|B|Beta\nshared|A|Alpha II\n");
}

TEST_F(TournamentTest, CreationAndControlsAreAudited) {
  json doc = Doc();
  doc["createdBy"] = "0xadmin";
  doc["adminRequest"] = "req-1";
  ASSERT_TRUE(store().SaveTournament(Record("c1", "Registering", doc), 0, {}));
  // "createdBy" becomes the actor and "adminRequest" the end of the request id. The final 1 is the
  // result of comparing the audited request with the stored document, so both texts are equal.
  EXPECT_EQ(raw().Query("SELECT actor, action, target, details, request_json = (SELECT data FROM sng_records) "
                        "FROM admin_actions WHERE request_id = 'tournament-req-1'"),
            "0xadmin|create_tournament|c1|{\"number\":1}|1\n");

  // Quotes holding a control character or invalid UTF-8 are stored as JSON
  // that reads back; ordinary text reads back unchanged.
  struct Case {
    std::string key, quote, readBack;
  };
  // The literals are split after \x01 because a hex escape takes in all the hex digits that
  // follow, and the e of "end" is one. Each of the two invalid bytes in the last case reads back
  // as one U+FFFD, the bytes ef bf bd.
  const std::vector<Case> cases = {
      {"k1", "pause \"now\" <ok> & \\ done", "pause \"now\" <ok> & \\ done"},
      {"k2", std::string("bell\x01" "end\x07\x0b"), std::string("bell\x01" "end\x07\x0b")},
      {"k3", std::string("bad \xff\xfe utf"), "bad \xef\xbf\xbd\xef\xbf\xbd utf"},
  };
  int64_t revision = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    json d = Doc();
    d["adminAction"] = {{"Actor", "0xadmin"}, {"Key", c.key}, {"Kind", "pause"}, {"Quote", c.quote}, {"At", "x"}};
    // The raw bytes go into the document's text as they are.
    d["adminAction"]["Quote"] = "@QUOTE@";
    // The placeholder gets the document through serialising, which throws on invalid UTF-8 by
    // default; the quote is then put into the finished text.
    TournamentRecord rec = Record("c1", "Running", d);
    const std::string escaped = json(c.quote).dump(-1, ' ', false, json::error_handler_t::ignore);
    // Valid quotes go in escaped, without the outer quotation marks that `dump` adds; the one with
    // \xff goes in as raw bytes.
    std::string quoted = c.quote.find('\xff') == std::string::npos ? escaped.substr(1, escaped.size() - 2) : c.quote;
    rec.Data.replace(rec.Data.find("@QUOTE@"), 7, quoted);
    // The same control is saved twice, under two revisions. One audit row may come of it, since
    // the query below expects a single line.
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto saved = store().SaveTournament(rec, revision++, {});
      ASSERT_TRUE(saved) << saved.error();
    }
    const std::string requestID = "tournament-control:c1:" + c.key;
    EXPECT_EQ(raw().Query("SELECT actor, action, target, details FROM admin_actions WHERE request_id = '" +
                          requestID + "'"),
              "0xadmin|tournament_pause|c1|{\"status\":\"Running\"}\n");
    auto stored = base::ParseJSON(raw().Query("SELECT request_json FROM admin_actions WHERE request_id = '" +
                                              requestID + "'"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ((*stored)["Kind"], "pause");
    EXPECT_EQ((*stored)["Quote"], c.readBack);
  }
}

TEST_F(TournamentTest, LoadFollowsTheFourRules) {
  const base::Time now = base::Time::Date(2026, 12, 14, 12, 0, 0);
  auto at = [&](base::Duration ago) { return base::FormatRFC3339Nano(now - ago); };
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    std::string id, status;
    // The clock is set this far back for the save. The values fall from row to row, so the order
    // of saving is also the order from oldest to newest.
    base::Duration savedAgo;
    std::string finishedAt;  // empty: absent
    json players;
    bool loaded;
  };
  const json unacked = json::array({json{{"accountId", AccountID(0)}, {"resultAck", false}}});
  // The bot has no "resultAck" and must not hold the tournament in the load.
  const json acked = json::array({json{{"accountId", AccountID(0)}, {"resultAck", true}}, json{{"bot", true}}});
  // Finished 23 hours ago loads and 48 does not; voided 30 minutes ago loads and 2 hours does not,
  // unless a member's result is unacknowledged. The finishing time counts, not the save:
  // "finished-recent" was saved 200 hours ago. When it is absent or the zero time, the save time
  // takes its place, 3 hours and 20 minutes ago in the last two cases.
  const std::vector<Case> cases = {
      {"registering", "Registering", hours(400), "", json::array(), true},
      {"running", "Running", hours(300), "", json::array(), true},
      {"finished-recent", "Finished", hours(200), at(hours(23)), acked, true},
      {"finished-old-unacked", "Finished", hours(100), at(hours(48)), unacked, true},
      {"finished-old-acked", "Finished", hours(90), at(hours(48)), acked, false},
      {"voided-recent", "Voided", hours(80), at(minutes(30)), acked, true},
      {"voided-old", "Voided", hours(70), at(hours(2)), acked, false},
      {"voided-old-unacked", "Voided", hours(60), at(hours(5)), unacked, true},
      {"voided-absent-old", "Voided", hours(3), "", acked, false},
      {"voided-zero-time-recent", "Voided", minutes(20), "0001-01-01T00:00:00Z", acked, true},
  };
  for (const auto& c : cases) {
    clock().Set(now - c.savedAgo);
    json doc = Doc();
    doc["players"] = c.players;
    if (!c.finishedAt.empty()) doc["finishedAt"] = c.finishedAt;
    ASSERT_TRUE(store().SaveTournament(Record(c.id, c.status, doc, {}), 0, {})) << c.id;
  }
  clock().Set(now);
  auto loaded = store().TournamentRecords();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> got, want;
  for (const auto& rec : *loaded) got.push_back(rec.ID);
  for (const auto& c : cases) {
    if (c.loaded) want.push_back(c.id);
  }
  // Oldest save first, which is the table's order too.
  EXPECT_EQ(got, want);
  ASSERT_FALSE(loaded->empty());
  EXPECT_EQ(loaded->front().Number, 1);
  EXPECT_EQ(loaded->front().Revision, 1);
  EXPECT_EQ(loaded->front().UpdatedAt, now - hours(400));

  // Acknowledging the last result takes the old tournament out of the load.
  json doc = Doc();
  doc["players"] = acked;
  doc["finishedAt"] = at(hours(48));
  // Saved just now but finished 48 hours ago, so the fresh save does not keep it loaded.
  ASSERT_TRUE(store().SaveTournament(Record("finished-old-unacked", "Finished", doc), 1, {}));
  loaded = store().TournamentRecords();
  ASSERT_TRUE(loaded);
  for (const auto& rec : *loaded) EXPECT_NE(rec.ID, "finished-old-unacked");

  // One unreadable time fails the whole load; the record is not quietly left out.
  raw().Exec("UPDATE sng_records SET updated_at = 'yesterday' WHERE id = 'running'");
  EXPECT_FALSE(store().TournamentRecords());
}

TEST_F(TournamentTest, PruneRemovesOnlyEmptyCancelledRecordsInBatches) {
  // Rows as a store of an earlier version left them: voided, never pruned.
  raw().Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1203) "
      "INSERT INTO sng_records(id, game, status, revision, data, updated_at) "
      "SELECT 'e' || i, 'nlhe', 'Voided', 2, CASE i % 3 WHEN 0 THEN '{}' WHEN 1 THEN '{\"players\":null}' "
      "ELSE '{\"players\":[]}' END, '2026-01-01T00:00:00Z' FROM n;"
      "INSERT INTO tournament_numbers(tournament_id) SELECT id FROM sng_records;"
      "INSERT INTO tournament_hand_tables SELECT id || '-table', id, '' FROM sng_records;");
  struct Keep {
    std::string id, status, data, extra;
  };
  // Each record differs from a removable one in a single point. Even slight traces count: a
  // movement of 0, a registration no longer active, or a hand played at its table. Text that
  // cannot be parsed is kept as well.
  const std::vector<Keep> keeps = {
      {"k-players", "Voided", R"({"players":[{"name":"a"}]})", ""},
      {"k-running", "Running", "{}", ""},
      {"k-unreadable", "Voided", "{not json", ""},
      {"k-money", "Voided", "{}",
       "INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) "
       "VALUES ('k-money', '', 0, 'sng_bot_entry', 'm', 'x')"},
      {"k-registered", "Voided", "{}",
       "INSERT INTO sng_registrations VALUES ('k-registered', 'acc_0', 'Player0', 0, 0, 0, 'x')"},
      {"k-hands", "Voided", "{}",
       "INSERT INTO hands(id, table_id, number, variant_id, button, seats, pot, events, settled_at) "
       "VALUES ('h1', 'k-hands-table', 1, 'nlhe', 0, '[]', 0, '[]', 'x')"},
  };
  for (const auto& k : keeps) {
    raw().Exec(fmt::format("INSERT INTO sng_records VALUES ('{0}', 'nlhe', '{1}', 1, '{2}', 'x');"
                           "INSERT INTO tournament_numbers(tournament_id) VALUES ('{0}');"
                           "INSERT INTO tournament_hand_tables VALUES ('{0}-table', '{0}', '');",
                           k.id, k.status, k.data));
    if (!k.extra.empty()) raw().Exec(k.extra);
  }
  auto pruned = store().PruneEmptyCancelledTournaments();
  ASSERT_TRUE(pruned) << pruned.error();
  // 401 rows each have no players key, null players and an empty list; all three count as empty.
  EXPECT_EQ(*pruned, 1203);
  EXPECT_EQ(raw().Query("SELECT id FROM sng_records ORDER BY id"),
            "k-hands\nk-money\nk-players\nk-registered\nk-running\nk-unreadable\n");
  EXPECT_EQ(raw().Int("SELECT count(*) FROM tournament_hand_tables"), 6);
  // Numbers of removed tournaments stay, so they are not used again.
  EXPECT_EQ(raw().Int("SELECT count(*) FROM tournament_numbers"), 1203 + 6);
  EXPECT_EQ(*store().PruneEmptyCancelledTournaments(), 0);
}

}  // namespace
}  // namespace cardora::store
