// The club's side of tournament saves: a guaranteed real-money tournament
// walked through its life with its numbers, a play-money guarantee, and the
// club bots' bookings and refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "store/tournament_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::Doc;
using testing::Record;
using testing::TournamentFixture;
using json = nlohmann::ordered_json;

// Ledger amounts are whole units, a million to one USDC, so 49990000 is 49.99 USDC and no
// fractions arise.
constexpr int64_t kUSDC = 1000000;

// Shared fixture for the club tests. It drives the store through ordinary saves and voids, then
// reads the ledgers back with raw SQL, so the expected figures come from the tables and not from
// the store's own answers.
class ClubMoneyTest : public TournamentFixture {
 protected:
  // Writes the deposit straight into the club ledger as available money only. The counter goes
  // into ref, so that repeated deposits in one test stay distinct rows.
  void FundClub(int64_t units) {
    raw().Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                           "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', {}, 0, 0, 'club_deposit', "
                           "'funding:{}', '0xpayer', '2026-01-01T00:00:00Z')",
                           testing::kTreasury, units, ++fundings_));
  }
  // "available|committed|reserved" of the club.
  std::string Club() {
    // The balance is the sum of the signed deltas over the ledger; coalesce turns an empty ledger
    // into 0|0|0 instead of nulls.
    std::string row = raw().Query(fmt::format(
        "SELECT coalesce(sum(available_delta), 0), coalesce(sum(committed_delta), 0), "
        "coalesce(sum(reserved_delta), 0) FROM treasury_club_ledger WHERE treasury = '{}'",
        testing::kTreasury));
    // Query ends each row with a newline, which is cut here. An aggregate without GROUP BY yields
    // exactly one row, so the string is never empty.
    return row.substr(0, row.size() - 1);
  }
  std::string Units(int64_t a, int64_t c, int64_t r = 0) { return fmt::format("{}|{}|{}", a, c, r); }
  // houseOverlay of the stored document ("" when absent) and the overlay
  // still in the pool.
  std::string Overlay(const std::string& id) {
    // Overlay rows are negative and adjustments positive, so the negated sum is what remains: -30
    // and +10 read as 20. Refund rows are left out of the kinds, so a voided tournament still
    // shows the overlay it had before the void.
    std::string row = raw().Query(
        "SELECT coalesce(json_extract(data, '$.houseOverlay'), ''), "
        "-coalesce((SELECT sum(amount) FROM sng_money WHERE tournament_id = r.id AND kind IN "
        "('sng_house_overlay', 'sng_house_overlay_adjustment')), 0) FROM sng_records r WHERE id = '" +
        id + "'");
    return row.substr(0, row.size() - 1);
  }

  // The stored document, as a manager that keeps the store's copy sends it
  // back with its next save.
  json Stored(const std::string& id) {
    return json::parse(raw().Query("SELECT data FROM sng_records WHERE id = '" + id + "'"));
  }

  // Base document for the guarantee arithmetic: 100 USDC guaranteed, entry 10, at least 5 players.
  // The club's exposure before the start is therefore 100 - 5 x 10 = 50 USDC. Play-money tests
  // replace the guarantee and entry with chip amounts.
  static json Guaranteed(bool real) {
    json doc = real ? RealDoc() : Doc();
    doc["guarantee"] = 100 * kUSDC;
    doc["minPlayers"] = 5;
    doc["maxPlayers"] = 20;
    doc["config"] = {{"Entry", 10 * kUSDC}};
    return doc;
  }

  // Saves and advances the revision kept for id.
  void Save(const std::string& id, const std::string& status, const json& doc, std::vector<TournamentMoney> mv) {
    // An id not seen before reads as revision 0, which is what a first save must pass. A failed
    // assertion here returns from this helper only, not from the calling test.
    auto saved = store().SaveTournament(Record(id, status, doc), revisions_[id], mv);
    ASSERT_TRUE(saved) << id << " " << status << ": " << saved.error();
    ++revisions_[id];
  }
  // For saves that may be refused. The revision moves on only after success, so a later save of
  // the same id can go ahead with the revision that the refused one used.
  base::Result<void> TrySave(const std::string& id, const std::string& status, const json& doc,
                             std::vector<TournamentMoney> mv) {
    auto saved = store().SaveTournament(Record(id, status, doc), revisions_[id], mv);
    if (saved) ++revisions_[id];
    return saved;
  }
  // One movement for each account in the half-open range from..to. Callers pass the positive
  // price; it is negated because a movement is the change of the participant's balance.
  std::vector<TournamentMoney> Entries(int from, int to, int64_t amount, const char* kind = "sng_entry") {
    std::vector<TournamentMoney> mv;
    for (int i = from; i < to; ++i) mv.push_back({AccountID(i), -amount, kind});
    return mv;
  }

  // The next save's expected revision by tournament id. Voids go to the store directly and do not
  // advance it.
  std::map<std::string, int64_t> revisions_;
  int fundings_ = 0;
};

TEST_F(ClubMoneyTest, GuaranteedRealMoneyTournamentThroughItsLife) {
  for (int i = 0; i < kMembers; ++i) Fund(i, 1000 * kUSDC);
  FundClub(49990000);  // 49.99 USDC
  // Creation: the exposure is 100 - 5 x 10 = 50 USDC.
  auto refused = TrySave("g", "Registering", Guaranteed(true), {});
  // 49.99 USDC is one cent short of the 50 USDC exposure. The refusal must also leave no record
  // row behind.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kInsufficientClubFunds)) << refused.error();
  EXPECT_EQ(raw().Int("SELECT count(*) FROM sng_records"), 0);
  json confirmed = Guaranteed(true);
  // The same document with the same club money now passes, because this flag waives the funding
  // check at registration.
  confirmed["allowUnderfunded"] = true;
  Save("confirmed", "Registering", confirmed, {});
  json weekly = Guaranteed(true);
  // A weekly slot gets past the shortfall too, without allowUnderfunded.
  weekly["weeklySlot"] = "mon-20";
  Save("weekly", "Registering", weekly, {});
  // Registering only checks the exposure. Nothing moves to committed until the tournament starts.
  EXPECT_EQ(Club(), Units(49990000, 0));
  // Two registering exposures of 50 now count against the free money.
  ASSERT_TRUE(store().VoidTournament(Record("confirmed", "Voided", confirmed), 1));
  // Both ids were saved once, hence revision 1. Once voided, their exposures no longer weigh on
  // the registration of g below.
  ASSERT_TRUE(store().VoidTournament(Record("weekly", "Voided", weekly), 1));
  FundClub(150010000);  // 200 USDC in all
  Save("g", "Registering", Guaranteed(true), {});
  EXPECT_EQ(Club(), Units(200 * kUSDC, 0));

  // Start with 7 entries: overlay 30.
  json doc = Guaranteed(true);
  Save("g", "Registering", doc, Entries(0, 7, 10 * kUSDC));
  // The start fixes the overlay at 100 - 7 x 10 = 30 and moves that sum from available to
  // committed.
  Save("g", "Running", doc, {});
  EXPECT_EQ(Club(), Units(170 * kUSDC, 30 * kUSDC));
  EXPECT_EQ(Overlay("g"), fmt::format("{0}|{0}", 30 * kUSDC));
  EXPECT_EQ(raw().Query("SELECT amount, ref FROM sng_money WHERE kind = 'sng_house_overlay'"),
            fmt::format("{}|g/house-overlay\n", -30 * kUSDC));
  // A rebuy of 10: overlay 20, 10 back to available.
  doc = Stored("g");
  // Purchases after the start replace club money one for one while overlay is left: 30 - 10 = 20.
  Save("g", "Running", doc, Entries(0, 1, 10 * kUSDC, "sng_rebuy"));
  EXPECT_EQ(Club(), Units(180 * kUSDC, 20 * kUSDC));
  EXPECT_EQ(Overlay("g"), fmt::format("{0}|{0}", 20 * kUSDC));
  // The 4 at the end of the ref is the revision this save produces, the fourth save of g, which
  // keeps the refs of successive purchases apart.
  EXPECT_EQ(raw().Query("SELECT kind, ref FROM treasury_club_ledger WHERE kind = 'guarantee_replaced'"),
            "guarantee_replaced|g/purchase-overlay/4\n");
  // Finish: prizes pay the whole pool of 100; the remaining overlay is consumed.
  doc = Stored("g");
  doc["players"] = json::array({Player(0, 1), Player(1, 2)});
  for (int i = 2; i < 7; ++i) doc["players"].push_back(Player(i, i + 1));
  // The prizes must equal the pool: 70 from entries, 10 from the rebuy and 20 of overlay make 100.
  Save("g", "Finished", doc, {{AccountID(0), 60 * kUSDC, "sng_prize"}, {AccountID(1), 40 * kUSDC, "sng_prize"}});
  // The last 20 leave committed without returning to available, so the guarantee has cost the club
  // 20 of its 200.
  EXPECT_EQ(Club(), Units(180 * kUSDC, 0));
  EXPECT_EQ(Overlay("g"), fmt::format("{0}|{0}", 20 * kUSDC));
  // Saving Finished again must book nothing more. The colon in the pattern below leaves out the
  // rebuy's row, whose ref has a slash.
  Save("g", "Finished", doc, {});
  EXPECT_EQ(raw().Int("SELECT count(*) FROM treasury_club_ledger WHERE ref LIKE 'g:%'"), 2);
  EXPECT_EQ(Club(), Units(180 * kUSDC, 0));

  // Twelve entries cover the guarantee: overlay 0 and nothing booked.
  Save("full", "Registering", Guaranteed(true), Entries(0, 10, 10 * kUSDC));
  json two = Guaranteed(true);
  // Accounts 0 and 1 enter a second time, bringing the pool to 120, above the guarantee of 100.
  Save("full", "Registering", two, {{AccountID(0), -10 * kUSDC, "sng_entry"}, {AccountID(1), -10 * kUSDC, "sng_entry"}});
  Save("full", "Running", two, {});
  // The overlay is stored as an explicit 0; an absent member would read as an empty string before
  // the bar.
  EXPECT_EQ(Overlay("full"), "0|0");
  EXPECT_EQ(Club(), Units(180 * kUSDC, 0));

  // Void after a start and a rebuy beyond the overlay: the rest goes back.
  json v = Guaranteed(true);
  Save("v", "Registering", v, Entries(0, 7, 10 * kUSDC));
  Save("v", "Running", v, {});
  EXPECT_EQ(Club(), Units(150 * kUSDC, 30 * kUSDC));
  // The add-on of 25 takes the overlay from 30 to 5.
  Save("v", "Running", Stored("v"), Entries(1, 2, 25 * kUSDC, "sng_addon"));
  EXPECT_EQ(Overlay("v"), fmt::format("{0}|{0}", 5 * kUSDC));
  // Only 5 of this 25 can replace club money, so the adjustment is capped at what is left and the
  // overlay never goes below 0.
  Save("v", "Running", Stored("v"), Entries(2, 3, 25 * kUSDC, "sng_rebuy"));
  EXPECT_EQ(Overlay("v"), "0|0");
  EXPECT_EQ(Club(), Units(180 * kUSDC, 0));
  Save("v", "Running", Stored("v"), Entries(3, 4, 10 * kUSDC, "sng_rebuy"));
  EXPECT_EQ(Overlay("v"), "0|0");
  // The overlay itself and the adjustments of 25 and 5. The last rebuy found no overlay and added
  // no row.
  EXPECT_EQ(raw().Int("SELECT count(*) FROM sng_money WHERE tournament_id = 'v' AND kind LIKE 'sng_house%'"), 3);

  json w = Guaranteed(true);
  Save("w", "Registering", w, Entries(0, 6, 10 * kUSDC));
  Save("w", "Running", w, {});
  EXPECT_EQ(Club(), Units(140 * kUSDC, 40 * kUSDC));
  // Six entries left an overlay of 40. The void has to return it to the club and the entries to
  // the members in one step.
  ASSERT_TRUE(store().VoidTournament(Record("w", "Voided", Stored("w")), revisions_["w"]));
  EXPECT_EQ(Overlay("w"), fmt::format("{0}|{0}", 40 * kUSDC));
  EXPECT_EQ(Club(), Units(180 * kUSDC, 0));
  EXPECT_EQ(raw().Query("SELECT amount, ref FROM sng_money WHERE kind = 'sng_house_overlay_refund'"),
            fmt::format("{}|w/house-overlay-refund\n", 40 * kUSDC));
  EXPECT_EQ(raw().Query("SELECT kind, available_delta, committed_delta FROM treasury_club_ledger "
                        "WHERE ref = 'w:overlay-release'"),
            fmt::format("guarantee_Voided|{0}|{1}\n", 40 * kUSDC, -40 * kUSDC));
  // Summed over all kinds, the journal of w comes to zero: 60 of entries and 40 of overlay went
  // in, and the same went out.
  EXPECT_EQ(raw().Int("SELECT -sum(amount) FROM sng_money WHERE tournament_id = 'w'"), 0);
  // Lists accounts with money still committed to w; an empty result means that every member's
  // escrow was released.
  EXPECT_EQ(raw().Query("SELECT account_id FROM usdc_ledger WHERE ref LIKE 'w/%' GROUP BY account_id "
                        "HAVING sum(committed_delta) <> 0"),
            "");
  EXPECT_EQ(raw().Int("SELECT count(*) FROM treasury_club_ledger WHERE actor <> 'tournament' AND "
                      "kind NOT IN ('club_deposit')"),
            0);
}

// Play money follows the same overlay steps in the tournament's journal, 500 - 3 x 100 = 200 and
// then 150 after a rebuy of 50, but the club ledger must stay empty.
TEST_F(ClubMoneyTest, PlayMoneyGuaranteeHasOverlayRowsButNoClubEntries) {
  for (int i = 0; i < kMembers; ++i) SetChips(i, 1000);
  json doc = Guaranteed(false);
  doc["guarantee"] = 500;
  doc["config"] = {{"Entry", 100}};
  Save("p", "Registering", doc, Entries(0, 3, 100));
  Save("p", "Running", doc, {});
  EXPECT_EQ(Overlay("p"), "200|200");
  Save("p", "Running", Stored("p"), Entries(0, 1, 50, "sng_rebuy"));
  EXPECT_EQ(Overlay("p"), "150|150");
  ASSERT_TRUE(store().VoidTournament(Record("p", "Voided", Stored("p")), revisions_["p"]));
  EXPECT_EQ(raw().Query("SELECT kind, amount FROM sng_money WHERE kind LIKE 'sng_house%' ORDER BY id"),
            "sng_house_overlay|-200\nsng_house_overlay_adjustment|50\nsng_house_overlay_refund|150\n");
  EXPECT_EQ(raw().Int("SELECT count(*) FROM treasury_club_ledger"), 0);
  // Account 0 paid 100 and 50, and the void gave back both.
  EXPECT_EQ(*store().Balance(AccountID(0)), 1000);
  // The stored document keeps its members in sorted order after the overlay was set.
  std::string data = raw().Query("SELECT data FROM sng_records WHERE id = 'p'");
  // The ordered json type keeps the members as stored. The default type would sort them while
  // parsing, and the check below could not fail.
  auto parsed = json::parse(data);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "houseOverlay"), keys.end());
}

TEST_F(ClubMoneyTest, GuaranteeRefusals) {
  json negative = Guaranteed(false);
  negative["guarantee"] = -1;
  auto saved = TrySave("n", "Registering", negative, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "invalid tournament guarantee");
  json noTreasury = Guaranteed(true);
  // The member is filled in, yet this value is refused with the same message as a guarantee
  // lacking a treasury.
  noTreasury["treasury"] = "0xABC";
  saved = TrySave("n", "Registering", noTreasury, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "guaranteed real-money tournament needs a treasury");
  // Starting needs the overlay in the club's available money.
  FundClub(60 * kUSDC);
  Fund(0, 100 * kUSDC);
  json doc = Guaranteed(true);
  // With no minimum the exposure is the full 100 against 60 in the club, so registration needs the
  // flag on the next line.
  doc["minPlayers"] = 0;
  doc["allowUnderfunded"] = true;
  Save("s", "Registering", doc, Entries(0, 1, 10 * kUSDC));
  const std::string before = testing::TournamentSnapshot(raw());
  // The start needs 100 - 10 = 90 of overlay and the club has 60. allowUnderfunded does not carry
  // over to the start, and the refused save must leave the snapshot as it was.
  saved = TrySave("s", "Running", doc, {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), kInsufficientClubFunds));
  EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
}

// The club's bots in a real-money sit-and-go.
class ClubBotTest : public ClubMoneyTest {
 protected:
  // Adds four known bot identities, 100 USDC for each member and 1 USDC for the club. The names
  // are stored with a capital while Bot() writes them in lower case, so accepted saves rely on a
  // match that ignores case.
  void SetUp() override {
    ClubMoneyTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      raw().Exec(fmt::format("INSERT INTO bot_transfer_recipients VALUES ('Robo{0}', 'bot:k{0}', 'x')", i));
    }
    for (int i = 0; i < kMembers; ++i) Fund(i, 100 * kUSDC);
    FundClub(1 * kUSDC);
  }
  static json Bot(int i) { return json{{"accountId", ""}, {"name", fmt::format("robo{}", i)}, {"playerId", fmt::format("bot:k{}", i)}, {"bot", true}}; }
  // A document that passes the bot checks by default: six seats, an entry of 0.05 USDC, no rebuys
  // or add-ons. The refusal cases each alter it.
  static json SixMax(int bots, int64_t entry = 50000) {
    json doc = RealDoc();
    doc["maxPlayers"] = 6;
    doc["payouts"] = {65, 35};
    doc["config"] = {{"Entry", entry}, {"Purchases", {{"rebuys", 0}, {"addonAfterLevel", 0}}}};
    for (int i = 0; i < bots; ++i) doc["players"].push_back(Bot(i));
    return doc;
  }
  // One movement per bot, with no account, since the stake comes out of the club's money. The
  // count has to agree with the bots listed in the document.
  static std::vector<TournamentMoney> BotEntries(int n, int64_t entry = 50000) {
    return std::vector<TournamentMoney>(n, TournamentMoney{"", -entry, "sng_bot_entry"});
  }
};

TEST_F(ClubBotTest, BotsEnterWinAndAreReleasedOnce) {
  Save("b", "Registering", SixMax(2), BotEntries(2));
  EXPECT_EQ(Club(), Units(kUSDC - 100000, 100000));
  // A ref is the tournament id, the revision produced by the save, and the movement's index within
  // it.
  EXPECT_EQ(raw().Query("SELECT ref, actor FROM treasury_club_ledger WHERE kind = 'sng_bot_entry' ORDER BY ref"),
            "b/1/0|tournament\nb/1/1|tournament\n");
  json doc = SixMax(2);
  doc["players"].push_back(Player(0, 0));
  Save("b", "Registering", doc, {{AccountID(0), -50000, "sng_entry"}});
  Save("b", "Running", doc, {});
  // Player 0 is a bot and player 2 the member appended after the two bots; the second bot gets no
  // place.
  doc["players"][0]["place"] = 1;
  doc["players"][2]["place"] = 2;
  // The pool is 3 x 50000 = 150000, split 65 to 35 into 97500 and 52500.
  Save("b", "Finished", doc, {{"", 97500, "sng_bot_prize"}, {AccountID(0), 52500, "sng_prize"}});
  // Both stakes have left committed, the losing bot's included, and the prize is added to
  // available.
  EXPECT_EQ(Club(), Units(kUSDC - 100000 + 97500, 0));
  Save("b", "Finished", doc, {});
  // One release row covers both bots, and the repeated Finished save added no second one.
  EXPECT_EQ(raw().Int("SELECT count(*) FROM treasury_club_ledger WHERE kind = 'sng_bot_release'"), 1);
  // The member paid 50000 and won 52500, a gain of 2500 with nothing left in escrow.
  EXPECT_EQ(Buckets(0), fmt::format("{}|0|0", 100 * kUSDC + 2500));
}

TEST_F(ClubBotTest, VoidRefundsTheBotsTogether) {
  Save("b", "Registering", SixMax(3), BotEntries(3));
  ASSERT_TRUE(store().VoidTournament(Record("b", "Voided", SixMax(3)), 1));
  EXPECT_EQ(Club(), Units(kUSDC, 0));
  // Three stakes of 50000 come back as a single row, at index 0 of revision 2, which the void
  // produced.
  EXPECT_EQ(raw().Query("SELECT available_delta, ref FROM treasury_club_ledger WHERE kind = 'sng_bot_refund'"),
            "150000|b/2/0\n");
}

TEST_F(ClubBotTest, Refusals) {
  // One refused save. The exact message is compared because it shows which check stopped the save,
  // not merely that one did.
  struct Case {
    std::string name;
    std::vector<std::pair<json, std::vector<TournamentMoney>>> before;  // saves that succeed first
    json doc;
    std::string status;
    std::vector<TournamentMoney> movements;
    std::string want;
  };
  json withAccount = SixMax(0);
  withAccount["players"].push_back(Bot(0));
  withAccount["players"][0]["accountId"] = AccountID(1);
  json unclaimed = SixMax(0);
  unclaimed["players"].push_back(Bot(0));
  unclaimed["players"][0]["name"] = "Nobody";
  json stolen = SixMax(0);
  stolen["players"].push_back(Bot(0));
  // Both the name and the id exist, but they belong to different bots, so the pair must match as a
  // whole.
  stolen["players"][0]["playerId"] = "bot:k1";
  // Four bots for three seats, with entries supplied for all four so that roster and escrow agree.
  json sevenSeats = SixMax(4);
  sevenSeats["maxPlayers"] = 3;
  json mtt = SixMax(1);
  mtt["kind"] = "mtt";
  const std::vector<Case> cases = {
      {"entry one unit off", {}, SixMax(1), "Registering", BotEntries(1, 50001), "invalid club bot entry"},
      {"refund while running", {{SixMax(1), BotEntries(1)}}, SixMax(1), "Running", {{"", 50000, "sng_bot_refund"}},
       "invalid club bot refund"},
      {"three bots, escrow for two", {}, SixMax(3), "Registering", BotEntries(2),
       "club bot roster and entry escrow disagree"},
      {"bot with an account", {}, withAccount, "Registering", BotEntries(1), "club bots cannot own member accounts"},
      {"unclaimed name", {}, unclaimed, "Registering", BotEntries(1), "unrecognized club bot identity"},
      {"another bot's player id", {}, stolen, "Registering", BotEntries(1), "unrecognized club bot identity"},
      {"bot movement at a member", {}, SixMax(0), "Registering", {{AccountID(0), -50000, "sng_bot_entry"}},
       "club bot movement cannot target a member"},
      {"more bots than seats", {}, sevenSeats, "Registering", BotEntries(4), "too many club bots"},
      {"ineligible kind", {}, mtt, "Registering", BotEntries(1), "ineligible real-money bot tournament"},
      {"legacy entry while registering", {}, SixMax(1, 1000000), "Registering", BotEntries(1, 1000000),
       "ineligible real-money bot tournament"},
      {"bot fee", {}, SixMax(1), "Registering", {{"", -50000, "sng_bot_entry"}, {"", -1, "sng_bot_fee"}},
       "unsupported club bot movement"},
      {"club cannot pay", {}, SixMax(3, 400000), "Registering", BotEntries(3, 400000),
       "insufficient club promotional funds"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, hence the separate ids. The second case leaves 50000 in
    // escrow, so the last one asks for 3 x 400000 = 1200000 with 950000 available.
    const std::string id = fmt::format("x{}", n++);
    for (const auto& [doc, mv] : c.before) Save(id, "Registering", doc, mv);
    // Taken after the preparatory saves, so that only effects of the refused save would show.
    const std::string before = testing::TournamentSnapshot(raw());
    auto saved = TrySave(id, c.status, c.doc, c.movements);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.want);
    EXPECT_EQ(testing::TournamentSnapshot(raw()), before);
  }
}

TEST_F(ClubBotTest, LegacyEntryMayStillFinish) {
  // Entered under the older rule, which a raw row stands in for.
  json doc = SixMax(1, 1000000);
  doc["players"].push_back(Player(0, 0));
  // The rows have to agree with each other and with the two ledger rows below: a bot and a member
  // with 1000000 each in escrow at revision 3. The document is pasted between single quotes and so
  // must contain none.
  raw().Exec(
      "INSERT INTO sng_records VALUES ('L', 'nlhe', 'Running', 3, '" + doc.dump() + "', '2026-01-01T00:00:00Z');"
      "INSERT INTO tournament_numbers(tournament_id) VALUES ('L');"
      "INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) VALUES "
      "('L', '', -1000000, 'sng_bot_entry', 'L/1/0', 'x'), ('L', 'acc_0', -1000000, 'sng_entry', 'L/2/0', 'x');");
  FundClub(1000000);
  // Moves the bot's stake to committed. With the 1 USDC from SetUp and the deposit above, the club
  // then has 1000000 available and 1000000 committed.
  raw().Exec(fmt::format("INSERT INTO treasury_club_ledger VALUES (NULL, '{}', -1000000, 1000000, 0, "
                         "'sng_bot_entry', 'L/1/0', 'tournament', 'x')",
                         testing::kTreasury));
  raw().Exec("INSERT INTO usdc_ledger VALUES (NULL, 'acc_0', -1000000, 1000000, 0, 'sng_entry', 'L/2/0', 'x')");
  // Must equal the revision in the raw row, as the store did not save this tournament itself.
  revisions_["L"] = 3;
  doc["players"][0]["place"] = 1;
  doc["players"][1]["place"] = 2;
  // The same entry size is refused while registering, but a tournament already entered may pay
  // out. The prize is the whole pool of 2000000.
  Save("L", "Finished", doc, {{"", 2000000, "sng_bot_prize"}});
  EXPECT_EQ(Club(), Units(kUSDC + 2000000, 0));
}

}  // namespace
}  // namespace cardora::store
