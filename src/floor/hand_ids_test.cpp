#include "floor/hand_ids.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::floor {
namespace {

std::string handIDAt(int64_t n) { return std::to_string(10000000000LL + n); }

// An empty pool draws from the store; a refill draws twice what was taken
// since the last one plus the minimum, in one step, and hands them out in
// order before going back to the store; a failed refill changes nothing and
// the next one makes up for what it missed.
TEST(HandIDPoolRefill, DrawsAheadInOrderAndFallsBack) {
  store::testing::TempDir dir;
  auto opened = store::Store::Open(dir.File("club.db"));
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<store::Store> db = std::move(*opened);
  store::testing::RawDB raw(dir.File("club.db"));
  HandIDPool pool(*db);

  EXPECT_EQ(*pool.next(), handIDAt(0));
  ASSERT_TRUE(pool.refill());
  ASSERT_EQ(pool.size(), size_t(2 + HandIDPool::kMinimum));
  EXPECT_EQ(raw.Int("SELECT next_id FROM hand_id_counter"), 10000000019LL);
  for (int64_t i = 1; i <= 18; ++i) EXPECT_EQ(*pool.next(), handIDAt(i));
  EXPECT_EQ(*pool.next(), handIDAt(19));  // dry: from the store

  raw.Exec("CREATE TRIGGER refuse_ids BEFORE UPDATE ON hand_id_counter "
           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  EXPECT_FALSE(pool.refill());
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(pool.next());
  raw.Exec("DROP TRIGGER refuse_ids");
  ASSERT_TRUE(pool.refill());
  // 18 pooled, 1 from the store and 1 refused since the last refill.
  EXPECT_EQ(pool.size(), size_t(2 * 20 + HandIDPool::kMinimum));
  EXPECT_EQ(*pool.next(), handIDAt(20));
  // A full pool draws nothing.
  ASSERT_TRUE(pool.refill());
  EXPECT_EQ(raw.Int("SELECT next_id FROM hand_id_counter"), 10000000020LL + 2 * 20 + HandIDPool::kMinimum);
}

}  // namespace
}  // namespace cardora::floor
