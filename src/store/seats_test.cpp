#include <gtest/gtest.h>

#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using base::Time;
using testing::RawDB;
using testing::TempDir;

TEST(Seats, SnapshotIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const std::string file = dir.File("club.db");
  base::ManualClock clock(Time::Date(2026, 3, 1, 12, 0, 0, 123'400'000));
  auto store = Store::Open(file, clock);
  ASSERT_TRUE(store.has_value()) << store.error();
  RawDB(file).Exec(
      "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
      "('acc_a', 'Ann', 'a@x', '', '', 1, 'x'), ('acc_b', 'Bob', 'b@x', '', '', 1, 'x')");
  const std::vector<SeatRecord> first = {
      {"t2", 0, "acc_b", 300, true},
      {"t1", 5, "acc_a", 150, false},
      {"t1", 1, "acc_b", 90, false},
  };
  ASSERT_TRUE((*store)->ReplaceSeats(first));
  auto seats = (*store)->Seats();
  ASSERT_TRUE(seats.has_value()) << seats.error();
  EXPECT_EQ(*seats, (std::vector<SeatRecord>{first[2], first[1], first[0]}));  // by table, then seat
  EXPECT_EQ(RawDB(file).Query("SELECT DISTINCT updated_at FROM table_seats"), "2026-03-01T12:00:00.1234Z\n");

  // Two records for one seat: refused at the insert, the earlier snapshot whole.
  clock.Advance(std::chrono::seconds(1));
  const std::vector<SeatRecord> clash = {{"t9", 0, "acc_a", 1, false}, {"t1", 1, "acc_a", 5, false},
                                         {"t1", 1, "acc_b", 6, false}};
  auto refused = (*store)->ReplaceSeats(clash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("store: seat t1/1: UNIQUE constraint failed")) << refused.error();
  EXPECT_EQ((*store)->Seats().value(), *seats);
  EXPECT_EQ(RawDB(file).Query("SELECT DISTINCT updated_at FROM table_seats"), "2026-03-01T12:00:00.1234Z\n");

  // An empty list clears.
  ASSERT_TRUE((*store)->ReplaceSeats({}));
  EXPECT_TRUE((*store)->Seats().value().empty());
  ASSERT_TRUE((*store)->ReplaceSeats(first));
  ASSERT_TRUE((*store)->DeleteSeats());
  EXPECT_TRUE((*store)->Seats().value().empty());
}

}  // namespace
}  // namespace cardora::store
