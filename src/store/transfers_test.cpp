// Member transfers and contributions to the club on a real file: the amount
// rules, request ids shared by both ways of moving money, the club bot's
// names, the administrator's transfers and their audit rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/errors.h"
#include "base/text.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::RawDB;
using testing::TempDir;

// "0x" and 40 digits, 42 characters in all. Its only letter is the x, which the upper-case lookup
// in ContributionsReachTheClub relies on.
const std::string kTransferTreasury = "0x" + std::string(39, '0') + "7";
// 42 bytes long, the only actor length AdminTransferUSDC accepts.
const std::string kTransferAdmin = "0x" + std::string(40, 'd');

// A USDC request in units text, with Amount left at zero. The treasury is filled in so that the
// same helper serves members and the club's bot; tests that want whole dollars pass empty units
// and set Amount themselves.
Transfer Real(std::string recipient, std::string units, std::string requestID) {
  Transfer t;
  t.ClubTreasury = kTransferTreasury;
  t.Recipient = std::move(recipient);
  t.AmountUnits = std::move(units);
  t.Currency = "real";
  t.RequestID = std::move(requestID);
  return t;
}

// A play request. AmountUnits stays empty, because any text there would make transferAmount refuse
// it.
Transfer Play(std::string recipient, int64_t chips, std::string requestID) {
  Transfer t;
  t.ClubTreasury = kTransferTreasury;
  t.Recipient = std::move(recipient);
  t.Amount = chips;
  t.Currency = "play";
  t.RequestID = std::move(requestID);
  return t;
}

// Exactly the shortest id transferChips accepts: eight bytes of "request-" and eight digits.
std::string ID(int n) { return fmt::format("request-{:08}", n); }  // 16 bytes

// Every row a transfer or contribution may write.
std::string MoneySnapshot(RawDB& raw) {
  // The ledgers are summed up by row count and highest id, and the transfer tables are listed in
  // full. Two equal snapshots around a call show that it left no new row, so tests compare them
  // after refusals, previews and repeats.
  return raw.Query(
      "SELECT count(*), coalesce(max(id), 0) FROM ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM usdc_ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM treasury_club_ledger;"
      "SELECT * FROM chip_transfers ORDER BY 1, 2; SELECT * FROM club_transfers ORDER BY 1, 2;"
      "SELECT request_id, details FROM admin_actions ORDER BY 1;");
}

// Each test gets its own database file with four members, each holding 5000 chips and 50,000,000
// USDC units, and one bot that has claimed "Maple Bot". The store does the work, and raw reads and
// changes the same file directly, so results are checked as stored and not as the store reports
// them.
class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    testing::AddAccounts(*raw, 4);
    for (int i = 0; i < 4; ++i) {
      // The kind is not a transfer kind, so the queries for 'transfer%' skip these opening rows.
      raw->Exec(fmt::format("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES ('{}', 5000, "
                            "'opening', 'opening', '2026-01-01T00:00:00Z')",
                            AccountID(i)));
      testing::Deposit(*raw, AccountID(i), 50'000'000, "137:seed");
    }
    ASSERT_TRUE(*store->ClaimBotRecipient("Maple Bot", "bot:maple"));
  }

  // 1,800,000,000 is 2027-01-15T08:00:00Z, the time the ledger checks expect. The extra quarter
  // second shows that stored times are cut to whole seconds.
  base::ManualClock clock{base::Time::Unix(1'800'000'000, 250000000)};
  // Members are destroyed in reverse order, so raw and store close the database before the
  // directory object goes. Keep dir and clock above them.
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

// Calls transferAmount directly, with no database. Each limit is tried on both sides:
// 1,000,000,000 dollars passes and 1,000,000,001 does not, and a 64-byte recipient passes where 65
// bytes fail.
TEST(TransferAmount, Cases) {
  struct Case {
    std::string name;
    Transfer t;
    int64_t want;  // 0: refused with error
    std::string error;
  };
  // One million units and one dollar are the same sum, yet giving both is refused: the rule is
  // about the form, not about whether the values agree.
  auto both = Real("Ann", "1000000", ID(1));
  both.Amount = 1;
  auto dollars = Real("Ann", "", ID(1));
  dollars.Amount = 1;
  auto tooManyDollars = dollars;
  tooManyDollars.Amount = 1'000'000'001;
  auto billion = dollars;
  billion.Amount = 1'000'000'000;
  auto euro = Play("Ann", 5, ID(1));
  euro.Currency = "euro";
  auto playUnits = Play("Ann", 5, ID(1));
  playUnits.AmountUnits = "5";
  // The 65-byte recipient also has a bad amount of 0, and the expected message is about the
  // username; this pins the order of the checks.
  const std::vector<Case> cases = {
      {"units", Real("Ann", "1000000", ID(1)), 1'000'000, ""},
      {"whole dollars", dollars, 1'000'000, ""},
      {"a billion dollars", billion, 1'000'000'000'000'000, ""},
      {"both given", both, 0, "Enter a valid USDC amount."},
      {"too many dollars", tooManyDollars, 0, "Enter a valid USDC amount."},
      {"leading zero", Real("Ann", "0100", ID(1)), 0, "Enter a valid USDC amount."},
      {"16 digits at the limit", Real("Ann", "1000000000000000", ID(1)), 1'000'000'000'000'000, ""},
      {"16 digits over the limit", Real("Ann", "1000000000000001", ID(1)), 0, "Enter a valid USDC amount."},
      {"17 digits", Real("Ann", "10000000000000000", ID(1)), 0, "Enter a valid USDC amount."},
      {"a sign", Real("Ann", "+5", ID(1)), 0, "Enter a valid USDC amount."},
      {"zero units", Real("Ann", "0", ID(1)), 0, "Enter a valid USDC amount."},
      {"no amount", Real("Ann", "", ID(1)), 0, "Enter a valid USDC amount."},
      {"play 1", Play("Ann", 1, ID(1)), 1, ""},
      {"play 0", Play("Ann", 0, ID(1)), 0, "enter a whole chip amount from 1 to 1000000000"},
      {"play 1,000,000,001", Play("Ann", 1'000'000'001, ID(1)), 0, "enter a whole chip amount from 1 to 1000000000"},
      {"play with units", playUnits, 0, "enter a whole chip amount from 1 to 1000000000"},
      {"another currency", euro, 0, "choose Play Money or Real Money"},
      {"no recipient", Play("", 5, ID(1)), 0, "enter a username"},
      {"65-byte recipient", Play(std::string(65, 'a'), 0, ID(1)), 0, "enter a username"},
      {"64-byte recipient", Play(std::string(64, 'a'), 5, ID(1)), 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = transferAmount(c.t);
    // An empty error text marks a case that must succeed, and only then is want compared.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Covers both directions of the JSON. The decoded request keeps amount and amountUnits together,
// because refusing that pair is left to transferAmount.
TEST(TransferJson, DecodeAndPreviewKeys) {
  auto t = TransferFromJson(nlohmann::json::parse(
      R"({"recipient":"Ann","amount":3,"amountUnits":"7","currency":"real","requestId":"r","clubTreasury":"0x1"})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->Recipient, "Ann");
  EXPECT_EQ(t->Amount, 3);
  EXPECT_EQ(t->AmountUnits, "7");
  EXPECT_EQ(t->RequestID, "r");
  // The key was present in the input and must be ignored, so a client cannot choose the treasury.
  EXPECT_EQ(t->ClubTreasury, "");
  // A fraction, a number given as text, a number as the name, one more than the largest int64_t,
  // and an array in place of an object.
  for (const char* bad : {R"({"amount":1.5})", R"({"amount":"3"})", R"({"recipient":4})",
                          R"({"amount":9223372036854775808})", "[]"}) {
    EXPECT_FALSE(TransferFromJson(nlohmann::json::parse(bad))) << bad;
  }
  // Zero balance and empty units are dropped for play.
  EXPECT_EQ(ToJson(TransferPreview{"Ann", 5, "", "play", 0, ""}).dump(),
            R"({"recipient":"Ann","amount":5,"currency":"play"})");
  // The USDC balance "0" is text and not empty, so it stays. The name shown is the one passed in,
  // "Ann", not the request's "x".
  EXPECT_EQ(ToJson(transferResult(Real("x", "1", ""), "Ann", 7, 0)).dump(),
            R"({"recipient":"Ann","amountUnits":"7","currency":"real","balanceUnits":"0"})");
}

// Previews of members and of the bot, accepted and refused, between two snapshots that must match.
TEST_F(Transfers, PreviewWritesNothingAndShowsTheStoredName) {
  const std::string before = MoneySnapshot(*raw);
  // The whole balance is allowed. The answer still shows 5000, because a preview does not take the
  // amount off.
  auto play = store->PreviewTransfer(AccountID(0), Play("player1", 5000, ID(1)));
  ASSERT_TRUE(play) << play.error();
  EXPECT_EQ(ToJson(*play).dump(), R"({"recipient":"Player1","amount":5000,"currency":"play","balance":5000})");
  auto real = store->PreviewTransfer(AccountID(0), Real("PLAYER2", "50000000", ID(1)));
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(ToJson(*real).dump(),
            R"({"recipient":"Player2","amountUnits":"50000000","currency":"real","balanceUnits":"50000000"})");
  // The bot is found in lower case and with one trailing star, and the answer gives its claimed
  // name.
  auto club = store->PreviewTransfer(AccountID(0), Real("maple bot*", "1", ID(1)));
  ASSERT_TRUE(club) << club.error();
  EXPECT_EQ(club->Recipient, "Maple Bot");

  // The two amounts over the balance are one chip and one unit too many: 5001 of 5000 and
  // 50,000,001 of 50,000,000. The last one goes through the club's preview and must give the same
  // message as a member transfer.
  struct Case {
    Transfer t;
    std::string error;
  } cases[] = {
      {Play("player0", 1, ID(1)), "you cannot transfer chips to yourself"},
      {Play("Player1", 5001, ID(1)), "account: not enough chips"},
      {Play("Nobody", 1, ID(1)), "account: no such account"},
      {Play("Maple Bot", 1, ID(1)), "Club-funded bot transfers require Real Money and a configured treasury."},
      {Real("Maple Bot", "50000001", ID(1)), "account: not enough chips"},
  };
  for (const auto& c : cases) {
    auto got = store->PreviewTransfer(AccountID(0), c.t);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_EQ(MoneySnapshot(*raw), before);
}

// Sends everything the sender holds in each currency, then reads the ledgers and the transfer
// table to see that both sides were posted under one ref.
TEST_F(Transfers, WholeBalancesMoveAndPostBothSides) {
  auto play = store->TransferChips(AccountID(0), Play("player1", 5000, ID(1)));
  ASSERT_TRUE(play) << play.error();
  // No "balance" key: the sender has 0 chips left and ToJson omits zeros.
  EXPECT_EQ(ToJson(*play).dump(), R"({"recipient":"Player1","amount":5000,"currency":"play"})");
  // Neither units nor dollars, so it fails before anything is stored. ID(2) is therefore still
  // free for the transfer below.
  auto real = store->TransferChips(AccountID(0), Real("Player2", "", ID(2)));
  EXPECT_FALSE(real);
  Transfer fifty = Real("Player2", "", ID(2));
  // Fifty whole dollars become 50,000,000 units, the full seed deposit.
  fifty.Amount = 50;
  real = store->TransferChips(AccountID(0), fifty);
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(real->BalanceUnits, "0");
  EXPECT_EQ(raw->Query("SELECT account_id, amount, kind, ref, created_at FROM ledger WHERE kind LIKE 'transfer%' "
                       "ORDER BY id"),
            fmt::format("acc_0|-5000|transfer_out|acc_0/{0}|2027-01-15T08:00:00Z\n"
                        "acc_1|5000|transfer_in|acc_0/{0}|2027-01-15T08:00:00Z\n",
                        ID(1)));
  // Only the available column moves; committed and reserved stay 0 on both rows.
  EXPECT_EQ(raw->Query("SELECT account_id, available_delta, committed_delta, reserved_delta, kind, ref FROM "
                       "usdc_ledger WHERE kind LIKE 'transfer%' ORDER BY id"),
            fmt::format("acc_0|-50000000|0|0|transfer_out|acc_0/{0}\nacc_2|50000000|0|0|transfer_in|acc_0/{0}\n",
                        ID(2)));
  // The table says "usdc" where the request said "real", and holds the amount in units, not
  // dollars.
  EXPECT_EQ(raw->Query("SELECT * FROM chip_transfers ORDER BY request_id"),
            fmt::format("acc_0|{}|acc_1|play|5000|2027-01-15T08:00:00Z\n"
                        "acc_0|{}|acc_2|usdc|50000000|2027-01-15T08:00:00Z\n",
                        ID(1), ID(2)));
  // The cashier shows the other member of the transfer.
  auto cashier = store->USDCCashier(AccountID(2));
  ASSERT_TRUE(cashier) << cashier.error();
  EXPECT_EQ(cashier->Entries.front().Counterparty, testing::AccountName(0));
}

// One sender's request ids, across member transfers, contributions and an
// administrator's transfers. Each step runs on the state the earlier ones
// left.
TEST_F(Transfers, RequestIDs) {
  // kMember and kClub make the same call; the recipient's name alone decides which way the money
  // goes. The separate values only make the table easier to read.
  enum Way { kMember, kClub, kByAdmin };
  struct Step {
    std::string name;
    Way way;
    Transfer t;
    std::string error;  // empty: accepted
    // False for a repeat: accepted, but the snapshot must not change.
    bool writes = true;
    std::string balanceUnits;  // the answer's balance when accepted
  };
  // Balances start from 49,999,500, because the setup below already spends 500 of the 50,000,000.
  // Then 1000 gives 49,998,500, the contribution of 2000 gives 49,996,500, two single units give
  // 49,996,498 and the administrator's 500 gives 49,995,998. Repeats show the balance at that
  // moment, so repeating the first transfer answers 49,996,500. Adding or moving a step shifts the
  // later figures.
  const std::vector<Step> steps = {
      {"a member transfer", kMember, Real("Player1", "1000", ID(1)), "", true, "49998500"},
      {"a contribution with its id", kClub, Real("Maple Bot", "1000", ID(1)), "transfer reference was already used"},
      {"a contribution", kClub, Real("maple bot*", "2000", ID(2)), "", true, "49996500"},
      {"a member transfer with its id", kMember, Real("Player1", "2000", ID(2)), "transfer reference was already used"},
      {"the member transfer again", kMember, Real("player1", "1000", ID(1)), "", false, "49996500"},
      {"the contribution again", kClub, Real("Maple Bot", "2000", ID(2)), "", false, "49996500"},
      {"the member transfer changed", kMember, Real("Player1", "1001", ID(1)), "transfer reference was already used"},
      {"to another member", kMember, Real("Player2", "1000", ID(1)), "transfer reference was already used"},
      {"as play chips", kMember, Play("Player1", 1000, ID(1)), "transfer reference was already used"},
      {"the contribution changed", kClub, Real("Maple Bot", "2001", ID(2)), "transfer reference was already used"},
      {"15 bytes", kMember, Real("Player1", "1", std::string(15, 'x')), "invalid transfer reference"},
      {"16 bytes", kMember, Real("Player1", "1", std::string(16, 'x')), "", true, "49996499"},
      {"100 bytes", kMember, Real("Player1", "1", std::string(100, 'x')), "", true, "49996498"},
      {"101 bytes", kMember, Real("Player1", "1", std::string(101, 'x')), "invalid transfer reference"},
      {"oneself in other case", kMember, Real("PLAYER0", "1", ID(3)), "you cannot transfer chips to yourself"},
      {"more than the balance", kMember, Real("Player1", "49996499", ID(3)), "account: not enough chips"},
      {"an admin transfer", kByAdmin, Real("Player3", "500", ID(4)), "", true, "49995998"},
      {"the admin transfer again", kByAdmin, Real("Player3", "500", ID(4)), "", false, "49995998"},
      {"the admin transfer changed", kByAdmin, Real("Player3", "501", ID(4)),
       "account changed or request reference was already used; refresh and review again"},
      {"the member's own id", kMember, Real("Player3", "500", "admin-" + ID(4)), "", false, "49995998"},
      {"an audit row without its transfer", kByAdmin, Real("Player3", "500", ID(5)),
       "account changed or request reference was already used; refresh and review again"},
      {"a transfer without its audit row", kByAdmin, Real("Player3", "500", ID(6)),
       "account changed or request reference was already used; refresh and review again"},
  };
  // The audit row of ID(5) without a transfer, and a member transfer under
  // the administrator's id of ID(6) without an audit row.
  raw->Exec(fmt::format("INSERT INTO admin_actions VALUES ('admin-{0}', '{1}', 'transfer_usdc', 'acc_0', "
                        "'acc_3/real/500', '{{}}', '2026-01-01T00:00:00Z')",
                        ID(5), kTransferAdmin));
  // Stored by the member path, so it has no audit row. When the administrator later sends ID(6),
  // the prefix leads to this same id and the missing audit row makes it a conflict.
  ASSERT_TRUE(store->TransferChips(AccountID(0), Real("Player3", "500", "admin-" + ID(6))));
  // Taken after the two prepared rows, so that the first step is compared with the state it really
  // starts from.
  std::string before = MoneySnapshot(*raw);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    base::Result<TransferPreview> got;
    switch (s.way) {
      case kMember: got = store->TransferChips(AccountID(0), s.t); break;
      case kClub: got = store->TransferChips(AccountID(0), s.t); break;
      // The spaces and lower case check that the sender's name is trimmed and matched without
      // regard to case.
      case kByAdmin: got = store->AdminTransferUSDC(kTransferAdmin, " player0 ", s.t); break;
    }
    const std::string after = MoneySnapshot(*raw);
    // A refused step must leave the money tables and audit rows as they were, including refusals
    // raised after the transaction has begun.
    if (!s.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), s.error);
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->BalanceUnits, s.balanceUnits);
    if (s.writes) {
      EXPECT_NE(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
    // Each step is compared with the one before it, not with the start of the test.
    before = after;
  }
  // The request_json column holds the short identifying text, and details holds the audit object.
  // Its keys come out in alphabetical order because nlohmann::json sorts them, whatever order the
  // code lists them in.
  EXPECT_EQ(raw->Query(fmt::format("SELECT actor, action, target, request_json, details FROM admin_actions WHERE "
                                   "request_id = 'admin-{}'",
                                   ID(4))),
            fmt::format("{}|transfer_usdc|acc_0|acc_3/real/500|{{\"amountUnits\":\"500\",\"recipient\":\"acc_3\","
                        "\"sender\":\"acc_0\"}}\n",
                        kTransferAdmin));
  // Each request id moved money once: one transfer_out per (sender, ref).
  EXPECT_EQ(raw->Query("SELECT count(*) FROM (SELECT 1 FROM usdc_ledger WHERE kind = 'transfer_out' GROUP BY "
                       "account_id, ref HAVING count(*) > 1)"),
            "0\n");
  // Only the first contribution counts: the repeat adds nothing, and the changed amount of 2001
  // was refused.
  EXPECT_EQ(raw->Query("SELECT sum(available_delta) FROM treasury_club_ledger WHERE kind = 'member_contribution'"),
            "2000\n");
}

// Arguments refused before any money moves, then one accepted transfer to the bot with the longest
// id.
TEST_F(Transfers, AdminTransferArguments) {
  struct Case {
    std::string name, actor, sender;
    Transfer t;
    std::string error;
  };
  // One whole dollar is fine from a member, but an administrator must give units.
  Transfer dollars = Real("Player1", "", ID(1));
  dollars.Amount = 1;
  Transfer play = Play("Player1", 5, ID(1));
  // The first five fail the opening check and get the bare message. The bad amount and the missing
  // recipient get that far and fail in transferAmount, so its text follows the colon. The unknown
  // sender passes both and fails only at the account lookup.
  const std::vector<Case> cases = {
      {"short actor", "0x12", "Player0", Real("Player1", "5", ID(1)), "account: invalid details"},
      {"15-byte id", kTransferAdmin, "Player0", Real("Player1", "5", std::string(15, 'r')), "account: invalid details"},
      {"81-byte id", kTransferAdmin, "Player0", Real("Player1", "5", std::string(81, 'r')), "account: invalid details"},
      {"play chips", kTransferAdmin, "Player0", play, "account: invalid details"},
      {"whole dollars", kTransferAdmin, "Player0", dollars, "account: invalid details"},
      {"a bad amount", kTransferAdmin, "Player0", Real("Player1", "05", ID(1)),
       "account: invalid details: Enter a valid USDC amount."},
      {"no recipient", kTransferAdmin, "Player0", Real("", "5", ID(1)), "account: invalid details: enter a username"},
      {"an unknown sender", kTransferAdmin, "Nobody", Real("Player1", "5", ID(1)), "account: no such account"},
  };
  const std::string before = MoneySnapshot(*raw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store->AdminTransferUSDC(c.actor, c.sender, c.t);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    // The detailed messages must still match kInvalidDetails through base::Is, so callers can test
    // for the error without reading its text.
    if (c.error.starts_with("account: invalid")) {
      EXPECT_TRUE(base::Is(got.error(), account::kInvalidDetails));
    }
  }
  EXPECT_EQ(MoneySnapshot(*raw), before);
  // 80 bytes is the longest id; to the club's bot with an actor.
  auto club = store->AdminTransferUSDC(kTransferAdmin, "Player0", Real("Maple Bot", "7", std::string(80, 'r')));
  ASSERT_TRUE(club) << club.error();
  // A contribution's identifying text names the bot, the treasury and the amount, where a member
  // transfer has the account id, the currency and the amount.
  EXPECT_EQ(raw->Query("SELECT request_id, request_json, details FROM admin_actions"),
            fmt::format("admin-{0}|Maple Bot/{1}/7|{{\"amountUnits\":\"7\",\"club\":true,\"recipient\":\"Maple "
                        "Bot\"}}\n",
                        std::string(80, 'r'), kTransferTreasury));
}

// Exercises the check of the recipient that transferChips makes after posting both ledger rows.
TEST_F(Transfers, InconsistentRecipientRefusesTheTransfer) {
  // 60,000,000 taken from a seed of 50,000,000 leaves this member 10,000,000 below zero.
  testing::Deposit(*raw, AccountID(1), -60'000'000, "broken");
  const std::string before = MoneySnapshot(*raw);
  // More than the sender's 50,000,000, so it is refused on the sender's side. The amount would
  // have lifted the recipient above zero, so the other check could not be the one to stop it.
  auto got = store->TransferChips(AccountID(0), Real("Player1", "70000000", ID(1)));
  EXPECT_FALSE(got);
  // The sender can afford this one, but the recipient would still stand at -9,999,000, so the
  // transfer is refused with the rows already posted.
  got = store->TransferChips(AccountID(0), Real("Player1", "1000", ID(1)));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "inconsistent USDC liabilities");
  // Shows that those posted rows were rolled back and not merely reported as an error.
  EXPECT_EQ(MoneySnapshot(*raw), before);
}

// A bot has one name and a name has one owner, compared without regard to case and across members
// as well as bots. The rows run in order, starting from the fixture's claim of "Maple Bot":
// BirchBot is first refused to bot:maple, then claimed by bot:birch, and claiming it again is
// still true.
TEST_F(Transfers, BotNames) {
  struct Case {
    std::string name, player;
    bool claimed;
  } cases[] = {
      {"maple bot", "bot:maple", true},    // its own name again, in other case
      {"Maple Bot", "bot:birch", false},   // another bot's name
      {"BirchBot", "bot:maple", false},   // this bot already has a name
      {"player1", "bot:birch", false},     // a member's name
      {"BirchBot", "bot:birch", true},
      {"BirchBot", "bot:birch", true},
  };
  for (const auto& c : cases) {
    auto got = store->ClaimBotRecipient(c.name, c.player);
    // A name that is taken is an ordinary answer of false, not an error.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.claimed) << c.name << " " << c.player;
  }
  // Repeated claims add no rows, and "maple bot" did not replace the spelling first stored.
  EXPECT_EQ(raw->Query("SELECT name, player_id FROM bot_transfer_recipients ORDER BY name"),
            "BirchBot|bot:birch\nMaple Bot|bot:maple\n");
  // Malformed input is an error, unlike a taken name: an empty name, one of 65 bytes, and a player
  // id without "bot:" in front.
  for (auto [name, player] : {std::pair<std::string, std::string>{"", "bot:x"}, {std::string(65, 'b'), "bot:x"},
                              {"Oak", "oak"}}) {
    auto got = store->ClaimBotRecipient(name, player);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid bot identity");
  }
  // A member can no longer register a claimed name.
  auto taken = store->CreateAccount("BIRCHBOT", "b@example.com", "a long password", 0);
  // The claim was made as "BirchBot", so this also shows that registration ignores case when it
  // looks at bot names.
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), account::kNameTaken)) << taken.error();
}

// Follows one contribution through the member's answer, the club's ledger, the contribution table
// and the club's funds, then tries requests that must leave all of it unchanged.
TEST_F(Transfers, ContributionsReachTheClub) {
  auto got = store->TransferChips(AccountID(0), Real("MAPLE BOT*", "2500000", ID(1)));
  ASSERT_TRUE(got) << got.error();
  // 50,000,000 less 2,500,000 leaves 47,500,000. The answer has the same shape as a member
  // transfer.
  EXPECT_EQ(ToJson(*got).dump(),
            R"({"recipient":"Maple Bot","amountUnits":"2500000","currency":"real","balanceUnits":"47500000"})");
  // The club's row names the sender as actor, and its ref is "member-transfer:" followed by the
  // sender and the request id.
  EXPECT_EQ(raw->Query("SELECT treasury, available_delta, committed_delta, reserved_delta, kind, ref, actor FROM "
                       "treasury_club_ledger"),
            fmt::format("{}|2500000|0|0|member_contribution|member-transfer:acc_0/{}|acc_0\n", kTransferTreasury, ID(1)));
  EXPECT_EQ(raw->Query("SELECT sender, request_id, recipient, treasury, amount FROM club_transfers"),
            fmt::format("acc_0|{}|Maple Bot|{}|2500000\n", ID(1), kTransferTreasury));
  // The address was stored with a lower-case x and is looked up with a capital X, so the lookup
  // has to ignore case.
  auto funds = store->ClubFunds(Context(), base::ToUpperASCII(kTransferTreasury));
  ASSERT_TRUE(funds) << funds.error();
  EXPECT_EQ(funds->Available, 2'500'000);

  const std::string before = MoneySnapshot(*raw);
  struct Case {
    std::string name;
    Transfer t;
    std::string error;
  };
  // Only the treasury differs from a valid request, so the refusal can come from nothing else.
  Transfer noTreasury = Real("Maple Bot", "1", ID(2));
  noTreasury.ClubTreasury = "";
  // These use ID(2), which is still unused, or an id that is too short, so none can fail as a
  // reused reference. One trailing star is accepted as part of the bot's name and two are not. The
  // last amount is one unit more than the 47,500,000 left.
  const std::vector<Case> cases = {
      {"play chips", Play("Maple Bot*", 5, ID(2)),
       "Club-funded bot transfers require Real Money and a configured treasury."},
      {"no treasury", noTreasury, "Club-funded bot transfers require Real Money and a configured treasury."},
      {"two stars", Real("Maple Bot**", "1", ID(2)), "account: no such account"},
      {"15-byte id", Real("Maple Bot", "1", std::string(15, 'q')), "invalid transfer reference"},
      {"too much", Real("Maple Bot", "47500001", ID(2)), "account: not enough chips"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = store->TransferChips(AccountID(0), c.t);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.error);
  }
  EXPECT_EQ(MoneySnapshot(*raw), before);
}

}  // namespace
}  // namespace cardora::store
