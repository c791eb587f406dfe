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
// 60 ended: after a lapse, as long as the seat was held, counted up to the
// deadline; after a seat given up early, none.
TEST(ReservationBookTest, ATableRestsAfterALapseAsLongAsItsSeatWasHeld) {
  struct Case {
    const char* name;
    int64_t endedAt;
    bool seated;
    int64_t restsUntil;  // 0: no rest
  } cases[] = {
      {"lapsed, noticed at its deadline", 60, false, 120},
      {"lapsed, noticed later", 75, false, 120},
      {"given up after five seconds", 5, false, 0},
      {"given up a second before its deadline", 59, false, 0},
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

// Seats given up early at one table count together toward the window: a
// player who changes its mind about a seat holds another at once, but
// giving seats up just before their deadline and asking again holds the
// table no longer than one lapse would.
TEST(ReservationBookTest, SeatsGivenUpEarlyCountTogetherTowardTheWindow) {
  struct Case {
    const char* name;
    int64_t secondHeldFor;  // the second seat, held from 6 (deadline 66)
    bool secondLapses;
    int64_t restsFor;  // from the second's end
  } cases[] = {
      {"the next one given up early too", 20, false, 0},
      {"the two together reach the window", 56, false, 60},
      {"the next one lapses", 60, true, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReservationBook book;
    book.open("acc_1", seatAt("t1", 2, 0, 60));
    book.end("acc_1", at(4), false);  // four seconds held, given up
    EXPECT_EQ(book.resting("acc_1", "t1", at(4)), 0s);
    book.open("acc_1", seatAt("t1", 3, 6, 66));
    EXPECT_EQ(book.held("acc_1")->since, at(2));
    const int64_t ended = 6 + c.secondHeldFor;
    book.end("acc_1", at(c.secondLapses ? ended + 5 : ended), false);
    EXPECT_EQ(book.resting("acc_1", "t1", at(ended)), std::chrono::seconds(c.restsFor));
  }
  // What was held is forgotten once as long again has passed.
  ReservationBook book;
  book.open("acc_1", seatAt("t1", 2, 0, 60));
  book.end("acc_1", at(30), false);
  book.open("acc_1", seatAt("t1", 2, 60, 120));
  EXPECT_EQ(book.held("acc_1")->since, at(60));
}

TEST(ReservationBookTest, AskingAgainForTheSameSeatKeepsWhenItWasFirstHeld) {
  ReservationBook book;
  book.open("acc_1", seatAt("t1", 2, 0, 60));
  book.open("acc_1", seatAt("t1", 2, 30, 60));
  EXPECT_EQ(book.held("acc_1")->since, at(0));
  book.end("acc_1", at(60), false);
  EXPECT_EQ(book.resting("acc_1", "t1", at(60)), 60s);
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
  book.open("acc_1", seatAt("t1", 2, 100, 101));
  book.end("acc_1", at(101), false);  // one second held, lapsed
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
