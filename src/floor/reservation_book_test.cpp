#include "floor/reservation_book.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

base::Time at(int64_t seconds) { return base::Time::Unix(1'800'000'000 + seconds); }

HeldSeat seatAt(std::string table, int64_t seat, int64_t since, int64_t deadline) {
  return HeldSeat{std::move(table), "Player1", seat, at(since), at(deadline)};
}

// How long a table rests after a reservation held from 0 with a deadline of
// 60 ended: as long as the seat was held, counted up to the deadline.
TEST(ReservationBookTest, ATableRestsAsLongAsItsSeatWasHeld) {
  struct Case {
    const char* name;
    int64_t endedAt;
    bool seated;
    int64_t restsUntil;  // 0: no rest
  } cases[] = {
      {"lapsed, noticed at its deadline", 60, false, 120},
      {"lapsed, noticed later", 75, false, 120},
      {"given up after five seconds", 5, false, 10},
      {"given up at once", 0, false, 0},
      {"taken up with a buy-in", 30, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReservationBook book;
    book.open("acc_1", seatAt("t1", 2, 0, 60));
    book.end("acc_1", at(c.endedAt), c.seated);
    EXPECT_EQ(book.held("acc_1"), nullptr);
    const int64_t now = c.endedAt < 60 ? c.endedAt : 60;
    EXPECT_EQ(book.resting("acc_1", "t1", at(now)), std::chrono::seconds(c.restsUntil > now ? c.restsUntil - now : 0));
    if (c.restsUntil > 0) {
      EXPECT_EQ(book.resting("acc_1", "t1", at(c.restsUntil - 1)), 1s);
      EXPECT_EQ(book.resting("acc_1", "t1", at(c.restsUntil)), 0s);
    }
    EXPECT_EQ(book.resting("acc_1", "t2", at(now)), 0s);
    EXPECT_EQ(book.resting("acc_2", "t1", at(now)), 0s);
  }
}

TEST(ReservationBookTest, AskingAgainForTheSameSeatKeepsWhenItWasFirstHeld) {
  ReservationBook book;
  book.open("acc_1", seatAt("t1", 2, 0, 60));
  book.open("acc_1", seatAt("t1", 2, 30, 60));
  EXPECT_EQ(book.held("acc_1")->since, at(0));
  book.end("acc_1", at(40), false);
  EXPECT_EQ(book.resting("acc_1", "t1", at(40)), 40s);
  // Another seat is another reservation.
  book.open("acc_1", seatAt("t2", 1, 0, 60));
  book.open("acc_1", seatAt("t2", 3, 20, 80));
  EXPECT_EQ(book.held("acc_1")->since, at(20));
}

// A shorter rest that follows never cuts a longer one short.
TEST(ReservationBookTest, ALongerRestIsKept) {
  ReservationBook book;
  book.open("acc_1", seatAt("t1", 2, 0, 60));
  book.end("acc_1", at(60), false);  // rests until 120
  book.open("acc_1", seatAt("t1", 2, 100, 160));
  book.end("acc_1", at(101), false);  // one second held
  EXPECT_EQ(book.resting("acc_1", "t1", at(101)), 19s);
}

// The pass ends reservations past their deadline and forgets the rests that
// ran out, and the accounts with them.
TEST(ReservationBookTest, PruneEndsLapsedReservationsAndForgetsRunOutRests) {
  ReservationBook book;
  book.open("acc_1", seatAt("t1", 2, 0, 60));
  book.open("acc_2", seatAt("t1", 3, 50, 110));
  book.prune(at(59));
  EXPECT_NE(book.held("acc_1"), nullptr);
  book.prune(at(60));
  EXPECT_EQ(book.held("acc_1"), nullptr);
  EXPECT_EQ(book.resting("acc_1", "t1", at(60)), 60s);
  EXPECT_EQ(book.size(), 2u);
  book.prune(at(120));
  EXPECT_EQ(book.size(), 1u);
  EXPECT_EQ(book.held("acc_2"), nullptr);
  EXPECT_EQ(book.resting("acc_2", "t1", at(120)), 50s);
  book.prune(at(170));
  EXPECT_EQ(book.size(), 0u);
}

}  // namespace
}  // namespace cardora::floor
