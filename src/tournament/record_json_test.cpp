/*
 * Pins the stored text of a tournament record and checks that writing, reading, storing and
 * cloning agree on it. fullRecord supplies one richly filled record from which the golden, store
 * and clone tests start; the tests of defaults and malformed input use small documents of their
 * own. Records are often compared by encoding them again, so that a difference shows as differing
 * text. The golden test takes its expected bytes from the test data directory, and the store test
 * works on a temporary database file.
 */
#include "tournament/record_json.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::tournament {
namespace {

// A file that cannot be opened yields an empty string rather than an error, so the caller has to
// check for that. Binary mode keeps the line ends as they are in the file, which a byte-for-byte
// comparison needs.
std::string readFile(const std::string& name) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Minutes past 12:00 on one fixed day, so the written times do not depend on the clock; at(2,
// 500000000) is half a second past 12:02.
base::Time at(int minute, int64_t nanos = 0) { return base::Time::Date(2026, 12, 1, 12, minute, 0, nanos); }

// A record with every nested record set, a member and a bot.
SNGTournament fullRecord() {
  SNGTournament t;
  t.WeeklySlot = "sun-20";
  t.OfferingKey = "sng|nlhe|6|100";
  t.SeatsPerTable = 6;
  t.LateRegClosed = true;
  TournamentNegotiation n;
  n.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  n.Leader = "acc_0";
  n.StartedAt = at(1);
  n.Until = at(3);
  n.Draft = 25;
  n.Proposed = 20;
  n.Proposal = 1;
  n.VoteOpen = true;
  n.Votes = {{"acc_0", "accept"}, {"bot:k1", "reject"}};
  n.Chat = {{"Player0", "deal?", 1796126460000}};
  // Both members get their own copy of n, so the clone test can add a vote to Negotiation without
  // touching DealAgreement.
  t.Negotiation = n;
  t.DealAgreement = n;
  t.DealEpoch = 2;
  t.DealRequests = {{"acc_0:key", "f00d"}};
  t.PlayerDeal = true;
  t.DealSummary = {"Player0 takes 600", "Robo takes 400"};
  t.AdminPaused = true;
  // The half second puts a fractional time into the document; the other times set here fall on
  // whole minutes.
  t.AdminPausedAt = at(2, 500000000);
  t.AdminAction = TournamentAdminAction{"0xabc", "k", "pause", "", at(2)};
  t.AdminDeal = true;
  t.PurchaseRound = TournamentPurchaseRound{1500, "ROUND", "rebuy", at(4), at(5), 1500};
  t.AddonDone = true;
  t.LevelPauseMs = 61000;
  t.CreatedBy = "0xabc";
  t.AllowUnderfunded = true;
  // Angle brackets and the ampersand are characters that some JSON writers escape, so the golden
  // file also settles how they are written.
  t.CustomName = "Sunday <Special> & Co";
  t.Guarantee = 5000;
  t.HouseOverlay = 4800;
  t.Treasury = "0x1111111111111111111111111111111111111111";
  t.AdminRequest = "req-1";
  t.Number = 1;
  t.RealMoney = false;
  t.StartingAnnounced = true;
  t.ID = "golden";
  t.Name = "Sunday <Special> & Co";
  t.Game = "nlhe";
  t.MaxPlayers = 6;
  t.Payouts = {60, 40};
  t.PaidPlacesFirstTable = 2;
  t.PaidPlacesExtraTable = 1;
  t.Kind = "sng";
  t.ProfileID = "turbo";
  t.ProfileLabel = "Turbo";
  t.PayoutMode = "standard";
  t.ScheduledAt = at(30);
  t.MinPlayers = 2;
  t.Round = 7;
  t.SeatingPending = true;
  TableState table;
  table.ID = "golden-table-1";
  table.Number = 1;
  table.Snapshot.HandNumber = 12;
  table.Snapshot.Button = 1;
  table.Snapshot.Stacks = {1400, 1600};
  table.Snapshot.Banks = {30000, 25000};
  table.Snapshot.Finishers = {{2, 3, 1, 1500}};
  table.Snapshot.Level = 2;
  table.RetiredAt = at(40);
  t.Tables = {table};
  t.Status = std::string(kRunning);
  t.Config.LateRegMinutes = 10;
  t.Config.Purchases = {1, 2, 0, 0, 0, 30};
  t.Config.Offers = {{6, "turbo"}};
  t.Config.MaxRunning = 4;
  t.Config.Enabled = true;
  t.Config.Games = {"nlhe"};
  t.Config.Payouts = {60, 40};
  t.Config.Entry = 100;
  t.Config.StartingChips = 1500;
  t.Config.LevelDuration = std::chrono::minutes(3);
  t.Config.StartDelay = std::chrono::milliseconds(700);
  t.Config.Levels = {{10, 20}, {15, 30}};
  SNGPlayer member;
  member.PendingSeat = true;
  member.DealWish = true;
  member.Rebuys = 1;
  member.ExtraPaid = 100;
  member.AddedChips = 1500;
  member.RebuyHand = 9;
  member.PurchaseOffer = "rebuy";
  member.PurchaseDecision = "accept";
  member.RegistrationIP = "127.0.0.1";
  member.EntrantID = "MEMBERENTRANTIDAAAAAAAAAAA";
  member.TableID = "golden-table-1";
  member.Bank = 30000;
  member.Away = true;
  member.Assignment = 2;
  member.MoveMessage = "moved";
  member.AccountID = "acc_0";
  member.Name = "Player0";
  member.Seat = 0;
  member.Stack = 1400;
  member.EntryPaid = 100;
  member.StartAck = true;
  SNGPlayer bot;
  bot.EntrantID = "BOTENTRANTIDAAAAAAAAAAAAAA";
  bot.PlayerID = "bot:k1";
  bot.Name = "Robo";
  bot.Bot = true;
  bot.Stack = 1600;
  bot.Seat = 1;
  bot.EntryPaid = 100;
  bot.Place = 0;
  t.Players = {member, bot};
  t.StartsAt = at(10);
  t.CreatedAt = at(0);
  t.Snapshot.NextGame = "nlhe";
  t.Snapshot.HandNumber = 3;
  t.Snapshot.Stacks = {1500};
  t.Snapshot.Banks = {30000};
  return t;
}

// Holds both writers to the same file: the direct one and the value tree dumped as text. The file
// is then read and encoded again, so a member of this record that the reader dropped would show up
// as a difference.
TEST(RecordJSON, GoldenRecordByteForByte) {
  const std::string golden = readFile("record_golden.json");
  ASSERT_FALSE(golden.empty());
  // The golden file ends in a newline that the encoder does not write, so one is added before
  // comparing.
  const std::string written = EncodeTournament(fullRecord()) + "\n";
  EXPECT_EQ(written, golden);
  EXPECT_EQ(base::DumpJSON(ToJSON(fullRecord())) + "\n", golden);
  auto read = DecodeTournament(golden);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(EncodeTournament(*read) + "\n", golden);
}

// Sends the record through a real database and reads the column with a raw query, so the test sees
// the text as stored and not as the store would hand it out.
TEST(RecordJSON, StoreReadBackParsesEqual) {
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto db = store::Store::Open(path);
  ASSERT_TRUE(db) << db.error();
  SNGTournament t = fullRecord();
  t.Status = std::string(kRegistering);
  t.Treasury.clear();
  t.Guarantee = 0;
  store::TournamentRecord rec;
  rec.ID = t.ID;
  rec.Game = t.Game;
  rec.Status = t.Status;
  rec.Data = EncodeTournament(t);
  ASSERT_TRUE((*db)->SaveTournament(rec, 0, {}));
  store::testing::RawDB raw(path);
  const std::string stored = raw.Query("SELECT data FROM sng_records WHERE id = 'golden'");
  auto storedDoc = base::ParseJSON(stored);
  auto ownDoc = base::ParseJSON(rec.Data);
  ASSERT_TRUE(storedDoc && ownDoc);
  // The store re-sorts the top-level keys: compared as parsed objects.
  EXPECT_EQ(*storedDoc, *ownDoc);
  auto back = DecodeTournament(stored);
  ASSERT_TRUE(back) << back.error();
  // Byte equality holds again although the stored keys were re-sorted: decoding finds members by
  // key, and encoding puts them back in field order.
  EXPECT_EQ(EncodeTournament(*back), rec.Data);
}

// Writes a nearly empty record with one default player. Unset times and the player's basic members
// appear even at their zero values, while keys such as kind and tables are left out.
TEST(RecordJSON, DefaultsAndOmissions) {
  SNGTournament t;
  t.ID = "d";
  t.Players = {SNGPlayer{}};
  const auto j = ToJSON(t);
  for (const char* key : {"adminPausedAt", "scheduledAt", "startsAt", "finishedAt", "createdAt", "nextBotAt"}) {
    EXPECT_EQ(j.at(key), "0001-01-01T00:00:00Z") << key;
  }
  for (const char* key : {"weeklySlot", "negotiation", "kind", "tables", "realMoney", "payouts", "guarantee"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  EXPECT_EQ(base::DumpJSON(j.at("players")[0]),
            R"({"name":"","bot":false,"seat":-1,"stack":0,"place":0,"prize":0,"entryPaid":0,"feePaid":0,)"
            R"("refund":0,"startAck":false,"resultAck":false})");
  auto back = TournamentFromJSON(j);
  ASSERT_TRUE(back) << back.error();
  // The empty Kind was left out of the document and comes back as "sng", so a round trip does not
  // return this member unchanged.
  EXPECT_EQ(back->Kind, "sng");
  EXPECT_EQ(back->Players.at(0).Seat, -1);
  EXPECT_EQ(back->Revision, 0);
}

// Each document holds one fault: an object or text where an array belongs, text for a number, a
// fraction for a seat, an unreadable time or duration, or an array at the top level. The same
// error value must come back for every one.
TEST(RecordJSON, MalformedMembersFail) {
  for (const char* doc : {R"({"players":{}})", R"({"number":"1"})", R"({"players":[{"seat":1.5}]})",
                          R"({"startsAt":"yesterday"})", R"({"snapshot":{"stacks":"x"}})",
                          R"({"config":{"LevelDuration":"forever"}})", "[]"}) {
    auto t = DecodeTournament(doc);
    ASSERT_FALSE(t) << doc;
    EXPECT_TRUE(base::Is(t.error(), kBadTournamentDocument)) << doc << ": " << t.error();
  }
}

// The member-wise clone equals the JSON round trip, with the revision and
// the live table entries of the source.
TEST(RecordJSON, CloneEqualsTheRoundTrip) {
  SNGTournament t = fullRecord();
  t.Revision = 9;
  t.Table = std::make_shared<floor::TableEntry>();
  t.Tables[0].Entry = std::make_shared<floor::TableEntry>();
  // A clone that merely copied the checkpoints would carry these two flags along and so differ
  // from the round trip, where the writer drops them.
  t.Snapshot.AtBoundary = true;
  t.Tables[0].Snapshot.AwaitingSave = true;
  // This key needs escaping in JSON. Writing and reading must bring it back to exactly the text
  // that the member-wise copy takes over directly.
  t.Negotiation->Votes["a \"quoted\" <key>"] = "accept";
  const SNGTournament copy = CloneSNG(t);
  auto trip = DecodeTournament(EncodeTournament(t));
  ASSERT_TRUE(trip) << trip.error();
  EXPECT_EQ(EncodeTournament(copy), EncodeTournament(*trip));
  EXPECT_EQ(copy.Snapshot, trip->Snapshot);
  EXPECT_EQ(copy.Tables[0].Snapshot, trip->Tables[0].Snapshot);
  EXPECT_EQ(copy.Players, trip->Players);
  EXPECT_EQ(copy.Config, trip->Config);
  EXPECT_EQ(copy.Negotiation, trip->Negotiation);
  // From here on the source is the standard and not the round trip, since decoding leaves Revision
  // at 0 and the entries unset.
  EXPECT_EQ(copy.Revision, 9);
  EXPECT_EQ(copy.Table, t.Table);
  EXPECT_EQ(copy.Tables[0].Entry, t.Tables[0].Entry);
}

}  // namespace
}  // namespace cardora::tournament
