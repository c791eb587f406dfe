// Get Chips requests kept with their charges, on a real database file: a
// request id is charged once per account whatever its table and amount, and
// a file whose requests were charged before they were kept learns them from
// its ledger.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::RawDB;
using testing::TempDir;

constexpr std::string_view kChipK1 = "0b7e4a52-1c1d-4f38-9e55-6f1f6a1e2b3c";
constexpr std::string_view kChipK2 = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const LedgerTable kChipTag{"Mercury I", "1/2"};

std::string chipManualRef(std::string_view table, std::string_view account, std::string_view id) {
  return fmt::format("{}/{}/manual/{}", table, account, id);
}

struct ChipFunded {
  TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

// Two members with chips and, at a real-money table, positions at "t" and
// "u" to top up.
void fundChips(ChipFunded& f, bool realMoney) {
  const std::string file = f.dir.File("club.db");
  auto opened = Store::Open(file);
  ASSERT_TRUE(opened) << opened.error();
  f.store = std::move(*opened);
  f.raw = std::make_unique<RawDB>(file);
  testing::AddAccounts(*f.raw, 2);
  for (int i = 0; i < 2; ++i) {
    const std::string id = AccountID(i);
    ASSERT_TRUE(f.store->Adjust(id, 10'000, "grant", "seed"));
    if (!realMoney) continue;
    testing::Deposit(*f.raw, id, 100'000 * kUnitsPerCent, "deposit-" + id);
    for (const char* table : {"t", "u"}) {
      auto seated = f.store->FundCashUSDC(table, id, 1000, fmt::format("{}/{}/seat", table, id), true, kChipTag);
      ASSERT_TRUE(seated) << seated.error();
    }
  }
}

int64_t chipFunds(ChipFunded& f, bool realMoney, int member) {
  return realMoney ? f.store->CashAvailableCents(AccountID(member)).value()
                   : f.store->Balance(AccountID(member)).value();
}

TEST(ChipRequests, ARequestIdIsChargedOncePerAccountWhateverItsDetails) {
  enum class Want { kCharged, kRepeat, kChanged };
  struct Case {
    std::string name;
    int member;
    std::string table;
    std::string_view id;
    int64_t amount;   // asked
    int64_t charged;  // what the session charges
    Want want;
  };
  const std::vector<Case> cases = {
      {"a first request", 0, "t", kChipK1, 100, 100, Want::kCharged},
      {"its repeat, charged less as the stack grew", 0, "t", kChipK1, 100, 60, Want::kRepeat},
      {"its id with another amount", 0, "t", kChipK1, 99, 99, Want::kChanged},
      {"its id at another table", 0, "u", kChipK1, 100, 100, Want::kChanged},
      {"another id", 0, "t", kChipK2, 100, 40, Want::kCharged},
      {"the id of another member", 1, "u", kChipK1, 7, 7, Want::kCharged},
  };
  for (bool realMoney : {false, true}) {
    SCOPED_TRACE(realMoney ? "USDC" : "play chips");
    ChipFunded f;
    fundChips(f, realMoney);
    int64_t spent[2] = {0, 0};
    const int64_t start[2] = {chipFunds(f, realMoney, 0), chipFunds(f, realMoney, 1)};
    int64_t untaken = 0;  // each movement's own row while the snapshot holds no seat
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const ChipRequestRecord r{AccountID(c.member), std::string(c.id), c.table, c.amount};
      auto before = f.store->ChipRequestCharged(r);
      auto charged = f.store->ChargeChipRequest(r, c.charged, chipManualRef(c.table, r.AccountID, c.id), kChipTag,
                                                realMoney, --untaken);
      auto after = f.store->ChipRequestCharged(r);
      switch (c.want) {
        case Want::kCharged:
          ASSERT_TRUE(before) << before.error();
          EXPECT_FALSE(*before);
          ASSERT_TRUE(charged) << charged.error();
          spent[c.member] += c.charged;
          ASSERT_TRUE(after) << after.error();
          EXPECT_TRUE(*after);
          break;
        case Want::kRepeat:
          ASSERT_TRUE(before) << before.error();
          EXPECT_TRUE(*before);
          ASSERT_FALSE(charged);
          EXPECT_TRUE(base::Is(charged.error(), kLedgerEntryExists)) << charged.error();
          break;
        case Want::kChanged:
          for (const auto* got : {&before, &after}) {
            ASSERT_FALSE(*got);
            EXPECT_TRUE(base::Is(got->error(), kChipRequestChanged)) << got->error();
          }
          ASSERT_FALSE(charged);
          EXPECT_TRUE(base::Is(charged.error(), kChipRequestChanged)) << charged.error();
          break;
      }
      for (int m = 0; m < 2; ++m) EXPECT_EQ(chipFunds(f, realMoney, m), start[m] - spent[m]) << "member " << m;
    }
    EXPECT_EQ(f.raw->Query("SELECT account_id, request_id, table_id, amount FROM chip_requests "
                           "ORDER BY account_id, request_id"),
              fmt::format("acc_0|{0}|t|100\nacc_0|{1}|t|100\nacc_1|{0}|u|7\n", kChipK1, kChipK2));
    if (realMoney) {
      EXPECT_EQ(f.raw->Query("SELECT table_id, account_id, cents FROM cash_usdc_positions ORDER BY 1, 2"),
                "t|acc_0|1140\nt|acc_1|1000\nu|acc_0|1000\nu|acc_1|1007\n");
    } else {
      // The chips went onto the seats the snapshot did not hold yet.
      EXPECT_EQ(f.raw->Query("SELECT table_id, account_id, sum(stack) FROM table_seats GROUP BY 1, 2 ORDER BY 1, 2"),
                "t|acc_0|140\nu|acc_1|7\n");
    }
  }
}

// A file whose requests were charged before the requests were kept: the
// next start keeps each one found in the ledger with its table, and no
// amount, so that its repeat at that table is a repeat whatever amount it
// names, and the id elsewhere is refused.
TEST(ChipRequestsMigration, RequestsChargedBeforeAreLearnedFromTheLedger) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  {
    auto store = Store::Open(file);
    ASSERT_TRUE(store) << store.error();
  }
  {
    RawDB raw(file);
    testing::AddAccounts(raw, 2);
    raw.Exec("DROP TABLE chip_requests; DELETE FROM service_counters WHERE name = 'chip_requests_v1';");
    // Play chips at "mercury-i", USDC at "real-venus-ii"; rows that are no
    // Get Chips charge stay out.
    raw.Exec(fmt::format(
        "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES "
        "('acc_0', -50, 'buyin', '{0}', '2026-01-02T00:00:00Z'), "
        "('acc_0', -100, 'buyin', 'mercury-i/acc_0/1767312000000000000', '2026-01-02T00:00:00Z'), "
        "('acc_0', 50, 'refund', '{1}', '2026-01-02T00:00:00Z'), "
        "('acc_1', -50, 'buyin', '{1}', '2026-01-02T00:00:00Z'), "
        "('acc_1', -50, 'buyin', 'mercury-i/acc_1/manual/', '2026-01-02T00:00:00Z');"
        "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, "
        "created_at) VALUES ('acc_1', -250000, 250000, 0, 'cash_buyin', '{2}', '2026-01-03T00:00:00Z');",
        chipManualRef("mercury-i", "acc_0", kChipK1), chipManualRef("mercury-i", "acc_0", kChipK2),
        chipManualRef("real-venus-ii", "acc_1", kChipK2)));
  }
  auto store = Store::Open(file);
  ASSERT_TRUE(store) << store.error();
  RawDB raw(file);
  EXPECT_EQ(raw.Query("SELECT account_id, request_id, table_id, amount IS NULL, created_at FROM chip_requests "
                      "ORDER BY account_id"),
            fmt::format("acc_0|{}|mercury-i|1|2026-01-02T00:00:00Z\n"
                        "acc_1|{}|real-venus-ii|1|2026-01-03T00:00:00Z\n",
                        kChipK1, kChipK2));
  struct Case {
    std::string name;
    ChipRequestRecord r;
    std::optional<bool> want;  // none: kChipRequestChanged
  };
  const std::vector<Case> cases = {
      {"its table, its amount", {"acc_0", std::string(kChipK1), "mercury-i", 50}, true},
      {"its table, another amount", {"acc_0", std::string(kChipK1), "mercury-i", 20}, true},
      {"another table", {"acc_0", std::string(kChipK1), "mars-i", 50}, std::nullopt},
      {"a USDC request at its table", {"acc_1", std::string(kChipK2), "real-venus-ii", 25}, true},
      {"an id never charged", {"acc_0", std::string(kChipK2), "mercury-i", 50}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = (*store)->ChipRequestCharged(c.r);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(base::Is(got.error(), kChipRequestChanged)) << got.error();
    }
  }
  // Learned once: a request the ledger shows later is not learned again.
  raw.Exec(fmt::format("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES "
                       "('acc_1', -5, 'buyin', '{}', '2026-01-04T00:00:00Z')",
                       chipManualRef("mercury-i", "acc_1", kChipK1)));
  (*store).reset();
  store = Store::Open(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(raw.Int("SELECT count(*) FROM chip_requests"), 2);
  EXPECT_EQ(testing::SqliteCli(file, "PRAGMA integrity_check;").out, "ok\n");
}

}  // namespace
}  // namespace cardora::store
