// Deposit links with an injected time, and scanned batches committed on a
// real file: the checkpoint's guard, each deposit's checks and statuses, and
// that a refused batch leaves every table as it was.
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/random.h"
#include "base/text.h"
#include "store/hex.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::RawDB;
using testing::TempDir;

// Forty digits after the prefix, none of them a letter, so upper-casing this address changes
// nothing but the "x".
const std::string kDepositTreasury = "0x" + std::string(39, '0') + "7";

// Zero-padded lower-case hex, the form depositHex accepts. Pass a number above 0, since an
// all-zero value is refused.
std::string Hash32(uint64_t n) { return fmt::format("0x{:064x}", n); }
std::string Address(uint64_t n) { return fmt::format("0x{:040x}", n); }
// Members registers numbers 0 to 3; the batch cases use number 9 as a reference that belongs to
// nobody.
std::string Reference(int member) { return fmt::format("0x{:064x}", 0xabc000 + member); }

// The hash the scan saw for a block.
std::string BlockHash(uint64_t block) { return Hash32(0xb10c0000 + block); }

// The transaction hash grows with the tx number, so sorting rows by hash gives the order of these
// small numbers. The block hash follows from the block, so two logs of one block agree on it.
USDCDeposit Log(uint64_t tx, uint64_t logIndex, uint64_t block, std::string reference, std::string amount) {
  return USDCDeposit{Hash32(0x7a000 + tx), logIndex, block, BlockHash(block), std::move(reference), Address(0xfee),
                     std::move(amount)};
}

// Every row a batch may write.
std::string DepositSnapshot(RawDB& raw) {
  // The time columns recorded_at and created_at are left out; RecordedAtAndRefusedTreasury checks
  // those. References and links are absent because a commit does not write them.
  return raw.Query(
      "SELECT * FROM usdc_deposit_scans ORDER BY treasury;"
      "SELECT chain_id, treasury, transaction_hash, log_index, block_number, block_hash, reference, payer, "
      "amount_units, account_id, status FROM usdc_deposits ORDER BY transaction_hash, log_index;"
      "SELECT account_id, available_delta, committed_delta, reserved_delta, kind, ref FROM usdc_ledger ORDER BY id;");
}

// Each test gets its own database file, opened twice: through the store under test and through a
// raw connection that seeds and inspects rows without the store's checks. Members are destroyed in
// reverse order, so both connections close before the directory and the clock go away.
class Deposits : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    auto opened = Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    testing::AddAccounts(*raw, 4);
  }

  // References for members 0..3; member 1 holds 2^63 - 11 units, member 2
  // has a negative available bucket (inconsistent).
  void Members() {
    for (int i = 0; i < 4; ++i) {
      raw->Exec(fmt::format("INSERT INTO usdc_deposit_references VALUES ('{}', '{}')", AccountID(i), Reference(i)));
    }
    // Leaves room for exactly 11 more units below INT64_MAX: the batch cases credit 11 and see 12
    // refused.
    testing::Deposit(*raw, AccountID(1), INT64_MAX - 11, "seed");
    // Any credit to this member makes CommitDepositScan fail the whole batch.
    testing::Deposit(*raw, AccountID(2), -1, "seed");
  }

  // Drives the store's own now(), which CommitDepositScan uses for its timestamps. The link
  // methods take their time as an argument, so the link tests choose times independent of this
  // clock.
  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  TempDir dir;
  std::string path;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

TEST(DepositKeys, HashIsOfTheTokenText) {
  // SHA-256("abc"), the standard's own example.
  EXPECT_EQ(depositKeyHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto key = randomDepositKey();
  ASSERT_TRUE(key) << key.error();
  // The bare key lacks the prefix; with it, the key has the form of a stored reference.
  EXPECT_TRUE(depositHex("0x" + *key, 32));
  EXPECT_NE(*key, *randomDepositKey());
  // Upper-casing changes the text unless the key happens to hold no letter, which for 64 random
  // hex digits has a chance of about one in 10^13.
  EXPECT_NE(depositKeyHash(*key), depositKeyHash(base::ToUpperASCII(*key)));
}

TEST(DepositKeys, HexTest) {
  // The accepted form is "0x" and exactly 2n lower-case hex digits that are not all zero. The
  // cases break one condition at a time: the value, the letter case, the prefix's case, the
  // length, a digit, and the missing prefix.
  struct Case {
    std::string text;
    size_t n;
    bool want;
  } cases[] = {
      {"0x" + std::string(40, 'a'), 20, true},
      {"0x" + std::string(39, '0') + "1", 20, true},
      {"0x" + std::string(40, '0'), 20, false},
      {"0x" + std::string(64, '0'), 32, false},
      {"0x" + std::string(40, 'A'), 20, false},
      {"0X" + std::string(40, 'a'), 20, false},
      {"0x" + std::string(39, 'a'), 20, false},
      {"0x" + std::string(42, 'a'), 20, false},
      {"0x" + std::string(39, 'a') + "g", 20, false},
      {std::string(40, 'a'), 20, false},
      {"", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(depositHex(c.text, c.n), c.want) << c.text;
}

TEST_F(Deposits, LinksLiveAnHourAndOnlyTheirHashIsStored) {
  const base::Time t0 = base::Time::Unix(1'900'000'000);
  auto token = store->CreateDepositLink(AccountID(0), t0);
  ASSERT_TRUE(token) << token.error();
  // The expiry is the creation time plus 3,600 seconds, 1'900'000'000 + 3'600. The hash is
  // recomputed from the returned token, which ties the stored row to it.
  EXPECT_EQ(raw->Query("SELECT token_hash, account_id, expires_at FROM usdc_deposit_links"),
            fmt::format("{}|{}|{}\n", depositKeyHash(*token), AccountID(0), 1'900'003'600));
  EXPECT_EQ(raw->Int(fmt::format("SELECT count(*) FROM usdc_deposit_links WHERE token_hash = '{}'", *token)), 0);
  // Query ends a row with a newline. The next check cuts it off, and the comparison with the
  // resolved reference further down adds it back.
  const std::string reference = raw->Query("SELECT reference FROM usdc_deposit_references");
  EXPECT_TRUE(depositHex(reference.substr(0, reference.size() - 1), 32)) << reference;

  // The times test both sides of the expiry: the link resolves one second before 1'900'003'600 and
  // not in that second. The altered tokens have 63 or 65 characters, a non-hex character, or
  // another letter case; the last passes the shape check and fails at the lookup.
  struct Case {
    std::string token;
    int64_t at;
    bool resolves;
  } cases[] = {
      {*token, 1'900'000'000, true},
      {*token, 1'900'003'599, true},
      {*token, 1'900'003'600, false},
      {base::ToUpperASCII(*token), 1'900'000'000, false},
      {token->substr(1), 1'900'000'000, false},
      {*token + "0", 1'900'000'000, false},
      {"0x" + token->substr(2), 1'900'000'000, false},
      {std::string(64, 'z'), 1'900'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.token, c.at));
    auto got = store->DepositLink(c.token, base::Time::Unix(c.at));
    if (c.resolves) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->Name, testing::AccountName(0));
      EXPECT_EQ(got->Reference + "\n", reference);
      EXPECT_EQ(got->ExpiresAt, 1'900'003'600);
    } else {
      ASSERT_FALSE(got);
      // Expired, unknown and malformed tokens must be indistinguishable by their error.
      EXPECT_TRUE(base::Is(got.error(), kDepositLinkInvalid)) << got.error();
    }
  }
}

TEST_F(Deposits, AnAccountKeepsItsReferenceAndFiveLinks) {
  std::vector<std::string> tokens;
  // The links are made one second apart, so their expiries differ and the trimming order is
  // certain. At the sixth call five links exist; the four that expire last stay and token 0 is
  // dropped.
  for (int i = 0; i < 6; ++i) {
    auto token = store->CreateDepositLink(AccountID(0), base::Time::Unix(1'900'000'000 + i));
    ASSERT_TRUE(token) << token.error();
    tokens.push_back(*token);
  }
  // Another account's link must not push out any of the first account's five.
  ASSERT_TRUE(store->CreateDepositLink(AccountID(1), base::Time::Unix(1'900'000'010)));
  const base::Time now = base::Time::Unix(1'900'000'010);
  // Token 0 would not expire until 1'900'003'600, so its absence comes from the trimming and not
  // from its age.
  EXPECT_FALSE(store->DepositLink(tokens[0], now));
  std::set<std::string> references;
  for (int i = 1; i < 6; ++i) {
    auto got = store->DepositLink(tokens[i], now);
    ASSERT_TRUE(got) << i << ": " << got.error();
    references.insert(got->Reference);
  }
  // Five links of one account lead to a single reference, although each call drew a new candidate.
  EXPECT_EQ(references.size(), 1u);
  EXPECT_EQ(raw->Int("SELECT count(*) FROM usdc_deposit_references"), 2);
  EXPECT_EQ(raw->Int("SELECT count(DISTINCT reference) FROM usdc_deposit_references"), 2);

  // An hour later every earlier link has expired and is deleted by the next
  // link of any account.
  ASSERT_TRUE(store->CreateDepositLink(AccountID(2), base::Time::Unix(1'900'003'610)));
  // The last of the earlier links, member 1's, expires at 1'900'003'610, exactly the time passed
  // above, so this also covers the deletion's inclusive bound.
  EXPECT_EQ(raw->Query("SELECT account_id FROM usdc_deposit_links"), AccountID(2) + "\n");
  // Asks with an earlier time, at which token 5 would still be valid until 1'900'003'605. The
  // refusal therefore shows that the row is gone and not merely filtered out by its expiry.
  auto gone = store->DepositLink(tokens[5], base::Time::Unix(1'900'000'011));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), kDepositLinkInvalid));
}

TEST_F(Deposits, LinkLimitAndRandomFailureWriteNothing) {
  // Fills the table to its limit with links of accounts 1 to 3 that are still valid at the first
  // call's time. Member 0 owns none of them, so neither the expiry deletion nor the trimming makes
  // room.
  raw->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO usdc_deposit_links SELECT printf('%064x', i), 'acc_' || (i % 3 + 1), 2000000000 FROM n");
  // Includes the references because CreateDepositLink inserts one before it counts the links; an
  // unchanged result shows that the insert was rolled back.
  const std::string before = raw->Query(
      "SELECT count(*), sum(expires_at) FROM usdc_deposit_links; SELECT * FROM usdc_deposit_references");
  auto full = store->CreateDepositLink(AccountID(0), base::Time::Unix(1'900'000'000));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "deposit links are temporarily unavailable");
  EXPECT_EQ(raw->Query("SELECT count(*), sum(expires_at) FROM usdc_deposit_links; SELECT * FROM "
                       "usdc_deposit_references"),
            before);
  // Once the others have expired, the limit is no longer reached.
  ASSERT_TRUE(store->CreateDepositLink(AccountID(0), base::Time::Unix(2'000'000'000)));
  // The call's time equals the expiry of the 20,000 links, so the same transaction deletes them
  // before it counts, and the new link is the only row.
  EXPECT_EQ(raw->Int("SELECT count(*) FROM usdc_deposit_links"), 1);

  auto broken = base::SetRandomSourceForTesting(
      [](std::span<uint8_t>) -> base::Result<void> { return base::Fail("no entropy"); });
  auto failed = store->CreateDepositLink(AccountID(3), base::Time::Unix(2'000'000'000));
  // Put back before the assertions, since a failing ASSERT returns from the test at once and would
  // leave the failing source in place.
  base::SetRandomSourceForTesting(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no entropy");
  // Member 3 had no reference before, so a row here would mean that something was written despite
  // the random failure.
  EXPECT_EQ(raw->Int("SELECT count(*) FROM usdc_deposit_references WHERE account_id = 'acc_3'"), 0);
}

TEST_F(Deposits, ScanCheckpoint) {
  // No checkpoint exists yet, hence the empty previous hash; the commit below supplies the hash of
  // block 499 itself.
  auto fresh = store->DepositScan(kDepositTreasury, 500);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, (DepositCursor{500, 500, ""}));
  const DepositCursor cursor{500, 500, BlockHash(499)};
  // An empty batch still records progress: the checkpoint moves from 500 to 520 and takes the hash
  // of block 519, the last block covered.
  ASSERT_TRUE(store->CommitDepositScan(kDepositTreasury, cursor, 520, BlockHash(519), {}));
  auto stored = store->DepositScan(kDepositTreasury, 500);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (DepositCursor{500, 520, BlockHash(519)}));
  DepositCursor seen;
  // A different start block must fail and still hand out the stored cursor, which lets the caller
  // report both.
  auto moved = store->DepositScan(kDepositTreasury, 400, &seen);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(base::Is(moved.error(), kDepositCheckpointChanged));
  EXPECT_EQ(seen, *stored);
  // Another treasury has its own checkpoint.
  EXPECT_EQ(*store->DepositScan(Address(0x99), 400), (DepositCursor{400, 400, ""}));
}

// Each case runs on a file whose treasury already committed blocks
// [100, 110) with one credited deposit of member 0 (tx 1, log 0).
TEST_F(Deposits, Batches) {
  // Needed before the first commit, whose deposit is credited only if member 0's reference is
  // known.
  Members();
  const DepositCursor first{100, 100, BlockHash(99)};
  const std::vector<USDCDeposit> firstBatch = {Log(1, 0, 105, Reference(0), "1000")};
  // Exactly the checkpoint that the first batch leaves behind, so a case using it is refused only
  // for what else it changes.
  const DepositCursor cursor{100, 110, BlockHash(109)};
  // The largest amount accepted and, below it, the first one refused. Both have 78 digits, so the
  // digit comparison decides and not the length.
  const std::string u256max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  const std::string u256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";

  struct Case {
    std::string name;
    DepositCursor cursor;
    uint64_t next = 120;
    std::string nextHash;  // BlockHash(next - 1) when empty
    std::vector<USDCDeposit> deposits;
    std::string error;                 // empty: accepted
    std::vector<std::string> statuses;  // of the rows added, in (tx, log) order
  };
  // Member 1 has room for 11 units. In the repeated-credit case 5 leaves room for 6, so 7
  // overflows and the later 6 still fits: a refused credit must not use up room. The two largest
  // member amounts differ by one unit: 2^63 does not fit an int64, while 2^63 - 1 does but
  // overflows on top of the 1,000 units already credited.
  const std::vector<Case> cases = {
      {"an empty batch moves the checkpoint", cursor, 120, "", {}, "", {}},
      {"a credit", cursor, 120, "", {Log(2, 0, 110, Reference(0), "5")}, "", {"credited"}},
      {"previous hash differs", {100, 110, BlockHash(108)}, 120, "", {Log(2, 0, 110, Reference(0), "5")},
       "deposit scan checkpoint changed or configured start block differs", {}},
      {"start block differs", {99, 110, BlockHash(109)}, 120, "", {}, 
       "deposit scan checkpoint changed or configured start block differs", {}},
      {"the first batch again", first, 110, "", firstBatch,
       "deposit scan checkpoint changed or configured start block differs", {}},
      {"one log twice", cursor, 120, "", {Log(2, 3, 111, Reference(0), "5"), Log(2, 3, 111, Reference(0), "5")}, "",
       {"credited"}},
      {"one log twice with another amount", cursor, 120, "",
       {Log(2, 3, 111, Reference(0), "5"), Log(2, 3, 111, Reference(0), "6")}, "conflicting finalized deposit receipt",
       {}},
      {"a log of an earlier batch", cursor, 120, "", {Log(1, 0, 105, Reference(0), "1000")},
       "invalid verified deposit", {}},
      {"a log beyond the batch", cursor, 120, "", {Log(2, 0, 120, Reference(0), "1")}, "invalid verified deposit", {}},
      {"a zero reference", cursor, 120, "", {Log(2, 0, 110, "0x" + std::string(64, '0'), "1")},
       "invalid verified deposit", {}},
      {"an upper-case payer", cursor, 120, "",
       {[] {
         // Log always writes a valid payer, so this changes that one field and leaves the rest
         // acceptable.
         USDCDeposit d = Log(2, 0, 110, Reference(0), "1");
         d.Payer = "0x" + std::string(40, 'A');
         return d;
       }()},
       "invalid verified deposit", {}},
      {"a log index beyond int64", cursor, 120, "", {Log(2, uint64_t(INT64_MAX) + 1, 110, Reference(0), "1")},
       "invalid verified deposit", {}},
      {"amount 0", cursor, 120, "", {Log(2, 0, 110, Reference(0), "0")}, "invalid verified deposit amount", {}},
      {"amount 01", cursor, 120, "", {Log(2, 0, 110, Reference(0), "01")}, "invalid verified deposit amount", {}},
      {"amount +1", cursor, 120, "", {Log(2, 0, 110, Reference(0), "+1")}, "invalid verified deposit amount", {}},
      {"amount -1", cursor, 120, "", {Log(2, 0, 110, Reference(0), "-1")}, "invalid verified deposit amount", {}},
      {"empty amount", cursor, 120, "", {Log(2, 0, 110, Reference(0), "")}, "invalid verified deposit amount", {}},
      {"amount 2^256", cursor, 120, "", {Log(2, 0, 110, Reference(9), u256)}, "invalid verified deposit amount", {}},
      {"79 digits", cursor, 120, "", {Log(2, 0, 110, Reference(9), "1" + std::string(78, '0'))},
       "invalid verified deposit amount", {}},
      {"amount 2^256-1 for nobody", cursor, 120, "", {Log(2, 0, 110, Reference(9), u256max)}, "", {"unmatched"}},
      {"amount 2^63 for a member", cursor, 120, "", {Log(2, 0, 110, Reference(0), "9223372036854775808")}, "",
       {"amount_out_of_range"}},
      {"amount 2^63-1 for a member", cursor, 120, "", {Log(2, 0, 110, Reference(0), "9223372036854775807")}, "",
       {"balance_overflow"}},
      {"an unknown reference", cursor, 120, "", {Log(2, 0, 110, Reference(9), "7")}, "", {"unmatched"}},
      {"a credit that would overflow", cursor, 120, "",
       {Log(2, 0, 110, Reference(1), "12"), Log(3, 0, 111, Reference(1), "11")}, "",
       {"balance_overflow", "credited"}},
      {"credits to one account count the batch's earlier credits", cursor, 120, "",
       {Log(2, 0, 110, Reference(1), "5"), Log(3, 0, 110, Reference(1), "7"), Log(4, 0, 111, Reference(1), "6")}, "",
       {"credited", "balance_overflow", "credited"}},
      {"references repeated and interleaved in one batch", cursor, 120, "",
       {Log(2, 0, 110, Reference(9), "1"), Log(3, 0, 110, Reference(0), "2"), Log(4, 0, 111, Reference(9), "3"),
        Log(5, 0, 111, Reference(3), "4"), Log(6, 0, 112, Reference(0), "5"), Log(7, 0, 112, Reference(3), "6")},
       "",
       {"unmatched", "credited", "unmatched", "credited", "credited", "credited"}},
      {"an inconsistent account fails the batch", cursor, 120, "",
       {Log(2, 0, 110, Reference(0), "5"), Log(3, 0, 111, Reference(2), "5")},
       "inconsistent USDC liabilities before deposit", {}},
      {"the next block not after the cursor", cursor, 110, "", {}, "invalid deposit scan batch", {}},
      {"the next block beyond int64", cursor, uint64_t(INT64_MAX) + 1, Hash32(5), {}, "invalid deposit scan batch",
       {}},
      {"a zero next hash", cursor, 120, "0x" + std::string(64, '0'), {}, "invalid deposit scan batch", {}},
      {"an empty previous hash", {100, 110, ""}, 120, "", {}, "invalid deposit scan batch", {}},
      {"start block 0", {0, 110, BlockHash(109)}, 120, "", {}, "invalid deposit scan batch", {}},
      {"start block after the next block", {111, 110, BlockHash(109)}, 120, "", {}, "invalid deposit scan batch", {}},
      {"too many deposits", cursor, 120, "",
       std::vector<USDCDeposit>(kMaxDepositBatch + 1, Log(2, 0, 110, Reference(0), "1")),
       "invalid deposit scan batch", {}},
  };
  // Commits the shared starting state through the store itself, so the checkpoint, the deposit row
  // and the posting agree with each other.
  ASSERT_TRUE(store->CommitDepositScan(kDepositTreasury, first, 110, BlockHash(109), firstBatch));
  const std::string base = DepositSnapshot(*raw);
  const std::string saved = dir.File("base.db");
  // Writes a complete copy into a single file, including what may still sit in the write-ahead
  // log, so a plain file copy can restore it for each case.
  raw->Exec("VACUUM INTO '" + saved + "'");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both connections must be closed before the file beneath them is replaced.
    store.reset();
    raw.reset();
    // A log left from the previous case does not belong to the copied file, and SQLite could apply
    // its pages to it on opening.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::filesystem::copy_file(saved, path, std::filesystem::copy_options::overwrite_existing);
    auto opened = Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(path);
    // Confirms that the restore worked, so a later difference can only come from this case's
    // commit.
    ASSERT_EQ(DepositSnapshot(*raw), base);

    // The checkpoint stores the hash of the last block covered, hence next - 1: for 120 it is the
    // hash of block 119.
    const std::string nextHash = c.nextHash.empty() ? BlockHash(c.next - 1) : c.nextHash;
    auto got = store->CommitDepositScan(kDepositTreasury, c.cursor, c.next, nextHash, c.deposits);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // Matters most where the batch fails midway: in the inconsistent-account case member 0's
      // credit of 5 comes first and has to be undone together with everything else.
      EXPECT_EQ(DepositSnapshot(*raw), base);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // The start block remains 100 whatever the batch did.
    EXPECT_EQ(raw->Query("SELECT start_block, next_block, previous_hash FROM usdc_deposit_scans"),
              fmt::format("100|{}|{}\n", c.next, nextHash));
    std::string statuses;
    for (const auto& s : c.statuses) statuses += s + "\n";
    // The block filter leaves out the starting deposit in block 105, so the list holds only this
    // case's rows.
    EXPECT_EQ(raw->Query("SELECT status FROM usdc_deposits WHERE block_number >= 110 ORDER BY transaction_hash, "
                         "log_index"),
              statuses);
    // Every credited row has its one posting of its amount, and no other
    // deposit posting exists.
    EXPECT_EQ(raw->Query("SELECT count(*) FROM usdc_deposits d WHERE status = 'credited' AND 1 <> (SELECT count(*) "
                         "FROM usdc_ledger l WHERE l.kind = 'deposit' AND l.account_id = d.account_id AND l.ref = "
                         "'137:' || d.treasury || ':' || d.transaction_hash || ':' || d.log_index AND "
                         "l.available_delta = CAST(d.amount_units AS INTEGER) AND l.committed_delta = 0 AND "
                         "l.reserved_delta = 0)"),
              "0\n");
    // Together with the query above, equal counts rule out a posting without a credited deposit.
    // The reference pattern leaves out ledger rows that do not carry the chain prefix.
    EXPECT_EQ(raw->Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'deposit' AND ref LIKE '137:%'"),
              raw->Int("SELECT count(*) FROM usdc_deposits WHERE status = 'credited'"));
    // Every row names the account its reference belongs to, or none.
    EXPECT_EQ(raw->Query("SELECT count(*) FROM usdc_deposits d WHERE account_id IS NOT (SELECT account_id FROM "
                         "usdc_deposit_references r WHERE r.reference = d.reference)"),
              "0\n");
    // Uncredited rows keep the account they matched.
    EXPECT_EQ(raw->Query("SELECT count(*) FROM usdc_deposits WHERE (status = 'unmatched') <> (account_id IS NULL)"),
              "0\n");
    EXPECT_EQ(*store->UncreditedDepositCount(kDepositTreasury),
              raw->Int("SELECT count(*) FROM usdc_deposits WHERE status <> 'credited'"));
  }
}

TEST_F(Deposits, RecordedAtAndRefusedTreasury) {
  Members();
  // Set after the store was opened, so the expected times also show that the store reads the clock
  // at the commit. The 120,000,000 nanoseconds appear as ".12", without trailing zeros.
  clock.Set(base::Time::Unix(1'800'000'000, 120000000));
  const DepositCursor cursor{7, 7, BlockHash(6)};
  // The smallest possible range, the single block 7, for a deposit with log index 2.
  ASSERT_TRUE(store->CommitDepositScan(kDepositTreasury, cursor, 8, BlockHash(7), std::vector{Log(1, 2, 7, Reference(3), "42")}));
  // The deposit row and its posting carry the same time, because the commit formats it once. The
  // posting's reference is the chain, treasury, transaction hash and log index joined by colons.
  EXPECT_EQ(raw->Query("SELECT recorded_at FROM usdc_deposits; SELECT ref, created_at FROM usdc_ledger WHERE kind = "
                       "'deposit' AND account_id = 'acc_3'"),
            fmt::format("2027-01-15T08:00:00.12Z\n137:{}:{}:2|2027-01-15T08:00:00.12Z\n", kDepositTreasury, Hash32(0x7a001)));
  // The cursor continues correctly from block 8 and the batch is empty, so the spelling of the
  // treasury is the only ground for refusal.
  auto upper = store->CommitDepositScan(base::ToUpperASCII(kDepositTreasury), {8, 8, BlockHash(7)}, 9, BlockHash(8), {});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message(), "invalid deposit scan batch");
}

}  // namespace
}  // namespace cardora::store
