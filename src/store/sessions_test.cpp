#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::TempDir;

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    RawDB(file_).Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 210000, '2026-01-01T00:00:00Z'),"
        "('acc_b', 'Bob', 'bob@example.com', '', '', 210000, '2026-01-01T00:00:00Z')");
  }

  int64_t rows() { return RawDB(file_).Int("SELECT count(*) FROM sessions"); }

  TempDir dir_;
  std::string file_;
  base::ManualClock clock_{Time::Date(2026, 3, 1, 12, 0, 0, 250'000'000)};
  std::unique_ptr<Store> store_;
};

TEST(TokenHash, KnownValue) {
  // The token of 32 zero bytes.
  EXPECT_EQ(tokenHash(std::string(43, 'A')), "DwBzhbb51LfusnSGBa/hqYSgo7+j8BTQnip4TOnlzRo");
}

TEST_F(SessionsTest, ExpiryIsTheStoredWholeSecond) {
  auto s = store_->NewSession("acc_a", std::chrono::seconds(30));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->Token.size(), 43u);
  EXPECT_EQ(s->Expiry, Time::Date(2026, 3, 1, 12, 0, 30, 250'000'000));
  RawDB raw(file_);
  // Only the hash is stored.
  EXPECT_EQ(raw.Query("SELECT token_hash, expires_at, created_at FROM sessions"),
            tokenHash(s->Token) + "|2026-03-01T12:00:30Z|2026-03-01T12:00:00Z\n");

  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 30));
  EXPECT_EQ(store_->SessionAccount(s->Token), "acc_a");
  EXPECT_EQ(rows(), 1);
  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 30, 1));
  EXPECT_EQ(store_->SessionAccount(s->Token), std::nullopt);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionsTest, UnreadableExpiryIsDeleted) {
  auto s = store_->NewSession("acc_a", std::chrono::hours(1));
  ASSERT_TRUE(s.has_value());
  RawDB(file_).Exec("UPDATE sessions SET expires_at = 'soon'");
  EXPECT_EQ(store_->SessionAccount(s->Token), std::nullopt);
  EXPECT_EQ(rows(), 0);
}

TEST_F(SessionsTest, SweepKeepsTheCurrentSecond) {
  auto early = store_->NewSession("acc_a", std::chrono::seconds(10));
  auto atSweep = store_->NewSession("acc_a", std::chrono::seconds(20));
  auto later = store_->NewSession("acc_b", std::chrono::hours(1));
  ASSERT_TRUE(early && atSweep && later);
  clock_.Set(Time::Date(2026, 3, 1, 12, 0, 20, 900'000'000));
  store_->SweepSessions();
  EXPECT_EQ(RawDB(file_).Query("SELECT expires_at FROM sessions ORDER BY expires_at"),
            "2026-03-01T12:00:20Z\n2026-03-01T13:00:00Z\n");
}

TEST_F(SessionsTest, NotFoundAndIndependentTokens) {
  EXPECT_EQ(store_->SessionAccount(""), std::nullopt);
  EXPECT_EQ(store_->SessionAccount("never-issued"), std::nullopt);
  auto a = store_->NewSession("acc_a", std::chrono::hours(1));
  auto b = store_->NewSession("acc_a", std::chrono::hours(1));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Token, b->Token);
  store_->DeleteSession(a->Token);
  store_->DeleteSession(a->Token);  // no row: no error
  EXPECT_EQ(store_->SessionAccount(a->Token), std::nullopt);
  EXPECT_EQ(store_->SessionAccount(b->Token), "acc_a");

  auto unknown = store_->NewSession("acc_nobody", std::chrono::hours(1));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message().rfind("store: new session: ", 0), 0u) << unknown.error();
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace cardora::store
