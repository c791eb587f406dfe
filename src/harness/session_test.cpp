/*
 * Exercises a Session from construction through dealt hands, refused actions, publication to
 * watchers, settlement failure and the hourly hand rate, then under real threads and on a ticker.
 * The step tests use Rig, whose manual clock moves only when a test advances it, so delays can be
 * checked to the millisecond. Rig's Asked() steps without moving time until a seat must act, and
 * Step(d) advances the clock by d before stepping once. The concurrency tests pass no clock to
 * New() and tick every millisecond on worker threads, so they assert counts and final states, not
 * exact timings.
 */
#include "harness/session.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/random.h"
#include "harness/session_test_util.h"
#include "variant/builtin.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;

// ---- New ----

struct NewCase {
  std::string name;
  // Applied to a fresh BaseConfig(), so a case states just what it changes and nothing carries
  // over to the next one.
  std::function<void(Config&)> edit;
  std::string err;  // empty: accepted
};

TEST(SessionNew, Validation) {
  auto settle = [](const history::Record&, std::span<const hand::Event>) -> base::Result<void> { return {}; };
  std::vector<NewCase> cases = {
      {"usdc with a bot", [&](Config& c) { c.Table.CurrencyID = "USDC"; c.CashSettlement = settle; c.Bots = 1; },
       "real-money cash requires durable settlement and cannot contain bots"},
      {"usdc without settlement", [](Config& c) { c.Table.CurrencyID = "USDC"; },
       "real-money cash requires durable settlement and cannot contain bots"},
      {"usdc with the local player", [&](Config& c) {
         c.Table.CurrencyID = "USDC"; c.CashSettlement = settle; c.OpenHumanSeat = false; },
       "real-money cash cannot seat the local test player"},
      {"usdc managed", [&](Config& c) { c.Table.CurrencyID = "USDC"; c.CashSettlement = settle; }, ""},
      {"play with a bot and no settlement", [](Config& c) { c.Bots = 1; }, ""},
      {"range 2/2/2 without open seat", [](Config& c) {
         // With OpenHumanSeat off the local player occupies a seat, which leaves one of the two
         // for a minimum of two bots. The next case opens that seat and the same range fits.
         c.Table.Layout = 2; c.Bots = 2; c.OpenHumanSeat = false; },
       "harness: bot range 2..2 will not fit in 2 seats"},
      {"range 2/2/2 with open seat", [](Config& c) { c.Table.Layout = 2; c.Bots = 2; }, ""},
      {"start outside range", [](Config& c) { c.Bots = 1; c.BotMax = 4; c.BotStart = 5; },
       "harness: starting bot count is outside the occupancy range"},
      {"table error unchanged", [](Config& c) { c.Table.Layout = 3; },
       "table: layout must be one of [2 4 6] seats, got 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    c.edit(cfg);
    auto s = New(std::move(cfg), std::make_shared<base::ManualClock>());
    if (c.err.empty()) {
      // The streamed error is evaluated only if the expectation fails, so error() is not called on
      // a session that was accepted.
      EXPECT_TRUE(s.has_value()) << s.error();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), c.err);
    }
  }
}

TEST(SessionNew, BustSecondsDefaults) {
  struct Case {
    int64_t bust;
    int64_t action;
    int64_t want;
  };
  // Zero means unset: it becomes 5 seconds with an action clock of 20, but stays 0 when there is
  // no action clock. A negative value gives 0 despite the clock, and an explicit 7 is kept even
  // without one.
  for (auto c : {Case{0, 20, 5}, Case{-1, 20, 0}, Case{0, 0, 0}, Case{7, 0, 7}}) {
    Config cfg = BaseConfig();
    cfg.BustSeconds = c.bust;
    cfg.Table.Clock.ActionSeconds = c.action;
    auto s = New(std::move(cfg), std::make_shared<base::ManualClock>());
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ((*s)->BustSecondsForTest(), c.want) << c.bust << "/" << c.action;
  }
}

TEST(SessionNew, TargetRaisedToTwoAboveBotMax) {
  Config cfg = BaseConfig();
  cfg.Bots = 0;
  cfg.BotMax = 1;
  auto s = New(std::move(cfg), std::make_shared<base::ManualClock>());
  ASSERT_TRUE(s.has_value());
  // The target comes out as 2 even though the configured maximum is 1.
  EXPECT_EQ((*s)->BotTarget(), 2);
}

TEST(SessionNew, LocalPlayerGetsTheSeatStack) {
  Config cfg = BaseConfig();
  cfg.OpenHumanSeat = false;
  cfg.HumanStack = 0;
  auto s = New(std::move(cfg), std::make_shared<base::ManualClock>());
  ASSERT_TRUE(s.has_value());
  auto seat = (*s)->Table().Seat(0);
  ASSERT_TRUE(seat.has_value());
  EXPECT_EQ(seat->AccountID, "You");
  // HumanStack is 0, yet the player sits down with 1000, the DefaultBuyIn set by BaseConfig().
  EXPECT_EQ(seat->Stack, 1000);
}

TEST(SessionNew, SameSeedSameDraws) {
  auto target = [](int64_t seed) {
    Config cfg = BaseConfig();
    cfg.Bots = 0;
    cfg.BotMax = 5;
    cfg.Seed = seed;
    return (*New(std::move(cfg), std::make_shared<base::ManualClock>()))->BotTarget();
  };
  // Compares two separate sessions built from the same seed. It does not require different seeds
  // to give different targets, since two seeds may draw the same number.
  for (int64_t seed : {1, 99, 12345}) EXPECT_EQ(target(seed), target(seed));
}

// ---- A hand through the steps ----

TEST(SessionStep, HoldSettleAndNextHandDelay) {
  Config cfg = BaseConfig();
  cfg.HandDelay = 3s;
  cfg.NextHandDelay = 2s;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
  const hand::Hand* h = r.s->Table().Hand();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->Complete());
  // The fold completes the hand, but the hold is counted from this step and not from the fold.
  // Time then moves 2999 ms and 1 ms, which together make the 3 s HandDelay.
  EXPECT_TRUE(r.Step());            // starts the hold
  EXPECT_FALSE(r.Step(2999ms));     // still held
  EXPECT_NE(r.s->Table().Hand(), nullptr);
  EXPECT_TRUE(r.Step(1ms));         // settled
  // Settling drops the hand but leaves the hand number at 1; the number rises when the next hand
  // is dealt.
  EXPECT_EQ(r.s->Table().Hand(), nullptr);
  EXPECT_EQ(r.s->Table().HandNumber(), 1);
  // NextHandDelay runs from the settlement: 1999 ms is still too early, and one more millisecond
  // reaches the 2 s at which hand 2 starts.
  EXPECT_FALSE(r.Step(1999ms));     // waits for the next hand
  EXPECT_EQ(r.s->Table().Hand(), nullptr);
  EXPECT_TRUE(r.Step(1ms));
  EXPECT_NE(r.s->Table().Hand(), nullptr);
  EXPECT_EQ(r.s->Table().HandNumber(), 2);
  auto hist = r.s->TakeHistory();
  // The second hand is already running, but the history holds just the settled one.
  ASSERT_EQ(hist.size(), 1u);
  ASSERT_NE(hist[0].TextHistory, nullptr);
  EXPECT_EQ(hist[0].TextHistory->Lines.back(), "Hand complete");
}

TEST(SessionAct, RefusalsAndUnknownAction) {
  Config cfg = BaseConfig();
  cfg.HandDelay = 5s;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  // No step has run since the players sat down, so there is no hand to act on yet.
  auto between = r.s->Act(0, {.Name = "fold"});
  ASSERT_FALSE(between.has_value());
  EXPECT_TRUE(base::Is(between.error(), ErrNoHandRunning));
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  // The two players hold seats 0 and 1, so 1 - asked is the one who is not to act.
  auto wrong = r.s->Act(1 - asked, {.Name = "call"});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(base::Is(wrong.error(), ErrNotAsked));
  size_t events = r.s->Table().Hand()->Events().size();
  auto jam = r.s->Act(asked, {.Name = "jam"});
  ASSERT_FALSE(jam.has_value());
  EXPECT_EQ(jam.error().message(), "harness: unknown action \"jam\"");
  // An unknown action name must leave the hand untouched, which the unchanged event count shows.
  EXPECT_EQ(r.s->Table().Hand()->Events().size(), events);
  // The big blind is 10, so a raise to 11 is below the minimum raise. This refusal is the hand's
  // own error, unlike the session errors above.
  auto low = r.s->Act(asked, {.Name = "raise", .To = 11});
  ASSERT_FALSE(low.has_value());
  EXPECT_TRUE(base::Is(low.error(), hand::ErrIllegalAction));
  ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
  EXPECT_TRUE(r.Step());  // the hold begins
  // During the 5 s hold the table still has its completed hand, but Act() answers as if no hand
  // were running.
  auto held = r.s->Act(asked, {.Name = "fold"});
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(base::Is(held.error(), ErrNoHandRunning));
}

// ---- Publication ----

TEST(SessionPublish, UnreadWakeUpsCoalesceAndCancelTwice) {
  Rig r(BaseConfig());
  Watcher w = r.s->Watch();
  EXPECT_FALSE(w.Queue->Pending());  // nothing at registration
  uint64_t before = r.s->Seq();
  for (int i = 0; i < 10; ++i) r.s->Announce("hello");
  // Ten announcements advance Seq by ten, yet they leave a single wake-up in the queue. A watcher
  // must read the current state after waking and not count wake-ups as changes.
  EXPECT_EQ(r.s->Seq(), before + 10);
  EXPECT_TRUE(w.Queue->TryTake());
  EXPECT_FALSE(w.Queue->TryTake());
  w.Cancel();
  // A second Cancel() has to be harmless.
  w.Cancel();
  r.s->Announce("again");
  EXPECT_FALSE(w.Queue->Pending());
}

// A notifier runs once per queued wake-up: 100 publications before the
// wake-up is taken notify once, and taking it re-arms the next call.
TEST(SessionPublish, NotifierCoalescesUntilTheWakeUpIsTaken) {
  Rig r(BaseConfig());
  int notified = 0;
  Watcher w = r.s->Watch([&notified] { ++notified; });
  EXPECT_EQ(notified, 0);
  for (int i = 0; i < 100; ++i) r.s->Announce("hello");
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(w.Queue->TryTake());
  for (int i = 0; i < 100; ++i) r.s->Announce("again");
  EXPECT_EQ(notified, 2);
  w.Cancel();
  // The wake-up queued before Cancel() can still be taken. Taking it would normally re-arm the
  // notifier, so the next announcement shows that a cancelled watcher stays silent.
  EXPECT_TRUE(w.Queue->TryTake());
  r.s->Announce("after");
  EXPECT_EQ(notified, 2);
}

TEST(SessionSticky, FailedSettlementStopsEveryStep) {
  Config cfg = BaseConfig();
  cfg.Table.CurrencyID = "USDC";
  int calls = 0;
  cfg.CashSettlement = [&](const history::Record&, std::span<const hand::Event>) -> base::Result<void> {
    ++calls;
    return base::Fail("store: disk full");
  };
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  int64_t asked = r.Asked();
  ASSERT_GE(asked, 0);
  ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
  // The error is already set when Act() returns, before another step: the settlement callback runs
  // as the fold completes the hand, not when the hold ends.
  ASSERT_TRUE(r.s->Err().has_value());
  EXPECT_EQ(r.s->Err()->message(), "store: disk full");
  EXPECT_EQ(calls, 1);
  uint64_t seq = r.s->Seq();
  // More than a day of clock time passes here. No step reports a change, and the unchanged Seq
  // shows that nothing was published either.
  for (auto d : {0s, 1s, 3600s, 86400s}) EXPECT_FALSE(r.Step(d));
  EXPECT_EQ(r.s->Seq(), seq);
  EXPECT_NE(r.s->Table().Hand(), nullptr);  // never settled
  auto hist = r.s->TakeHistory();
  EXPECT_TRUE(hist.empty());
  EXPECT_EQ(r.s->View(-1).Seq, seq);  // still viewable
}

TEST(SessionSpeed, PerHourWindow) {
  Config cfg = BaseConfig();
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 2000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 2000).has_value());
  base::Time start;
  auto playHand = [&](base::Duration gap) {
    int64_t asked = r.Asked();
    ASSERT_GE(asked, 0);
    // Taken when the first player is asked, before the clock moves, so the first hand's 180 s
    // count towards the rate.
    if (start.IsZero()) start = r.clock->Now();
    r.clock->Advance(gap);
    ASSERT_TRUE(r.s->Act(asked, {.Name = "fold"}).has_value());
    ASSERT_TRUE(r.Step());  // hold
    ASSERT_TRUE(r.Step());  // settle
  };
  for (int i = 0; i < 10; ++i) playHand(180s);
  // Ten hands in 1800 s give 10 * 3600 / 1800 = 20 an hour. At the start itself no time has
  // elapsed, and the rate is 0 instead of a division by zero.
  EXPECT_EQ(r.s->PerHour(start + base::Duration(1800s)), 20);
  EXPECT_EQ(r.s->PerHour(start), 0);
  // Fill to 50 settlements, then the 51st drops the oldest and moves the start.
  for (int i = 10; i < 51; ++i) playHand(1s);
  base::Time t = r.clock->Now();
  // The window starts at the first settlement (1800/10 = 180 s after the start):
  // 50 hands after it, over t - (start + 180 s).
  double len = std::chrono::duration<double>(t - (start + base::Duration(180s))).count();
  // The clock stands at 1800 + 41 = 1841 s after the start, so the window is 1841 - 180 = 1661 s
  // long. 50 * 3600 / 1661 is about 108.4, and adding 0.5 before the cast rounds it to 108.
  int64_t want = static_cast<int64_t>(50 * 3600.0 / len + 0.5);
  EXPECT_EQ(r.s->PerHour(t), want);
}

}  // namespace
}  // namespace cardora::harness

namespace cardora::harness {
namespace {

// Run ticking on its worker while other threads act, view and cancel
// watchers (run under ThreadSanitizer by `make tsan`). No timers are awaited:
// the threads stop after a fixed number of rounds.
TEST(SessionConcurrency, RunWhileActViewAndCancel) {
  Config cfg = harnesstest::BaseConfig();
  cfg.Tick = std::chrono::milliseconds(1);
  auto made = New(std::move(cfg));
  ASSERT_TRUE(made.has_value());
  Session& s = **made;
  ASSERT_TRUE(s.SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(s.SeatHuman("Bob", 1000).has_value());
  s.SetConnected(0, true);
  s.SetConnected(1, true);
  std::jthread worker([&](std::stop_token stop) { s.Run(stop); });
  std::vector<std::jthread> players;
  for (int seat = 0; seat < 2; ++seat) {
    players.emplace_back([&s, seat] {
      // Results are discarded because refusals are expected: a seat often acts when it is not
      // asked, or tries to check when it cannot. The point is contention on the session, not legal
      // play.
      for (int i = 0; i < 60; ++i) {
        (void)s.Act(seat, {.Name = (i % 3 == 0) ? "call" : "check"});
        (void)s.Act(seat, {.Name = "fold"});
        auto v = s.View(seat);
        if (i % 10 == 0) (void)EncodeView(v);  // outside the lock, as the writer does
      }
    });
  }
  std::jthread watchers([&s] {
    for (int i = 0; i < 60; ++i) {
      Watcher w = s.Watch();
      (void)w.Queue->TryTake();
      (void)s.View(-1);
      w.Cancel();
      w.Cancel();
    }
  });
  // Destroying the jthreads joins them, so the players finish their rounds while the worker is
  // still ticking. The worker is stopped last, once nobody else uses the session.
  players.clear();
  watchers.join();
  worker.request_stop();
  worker.join();
  EXPECT_FALSE(s.Err().has_value()) << s.Err()->message();
}

// Several tables of bots playing on the shared ticker while another thread
// watches and views them. Once a table's Run has returned nothing steps it
// any more, though the others play on, and its bot seats went back once.
TEST(SessionConcurrency, SeveralSessionsShareTheTicker) {
  constexpr int kTables = 4;
  struct Budget {
    std::atomic<int> permits{0};
    std::atomic<int> releases{0};
  };
  // Sized once and never grown: the atomics cannot be moved, and the bot callbacks keep pointers
  // to the elements. Declared before the sessions, the budgets also outlive them.
  std::vector<Budget> budgets(kTables);
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < kTables; ++i) {
    Config cfg = BaseConfig();
    cfg.Table.ID = "t" + std::to_string(i);
    cfg.Bots = 3;
    cfg.BotMax = 3;
    cfg.BotAutoTopUp = true;
    cfg.Seed = 100 + i;
    cfg.Tick = std::chrono::milliseconds(1);
    Budget* b = &budgets[i];
    cfg.BotSeatPermit = [b](int64_t) {
      ++b->permits;
      return true;
    };
    cfg.BotSeatRelease = [b](int64_t) { ++b->releases; };
    auto made = New(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    sessions.push_back(std::move(*made));
  }
  std::vector<std::jthread> workers;
  // The reference is to the element in sessions, which no longer grows, and not to a loop-local
  // copy.
  for (auto& s : sessions) workers.emplace_back([&s](std::stop_token stop) { s->Run(stop); });
  // Every table publishes on its own: a watcher of each sees wake-ups.
  auto playsOn = [](Session& s, int wakeUps) {
    // A new watcher starts with no wake-up pending, so each one counted stems from a publication
    // after this point. Wake-ups coalesce, so reaching the count proves at least that many
    // publications.
    Watcher w = s.Watch();
    int got = 0;
    while (got < wakeUps && w.Queue->WaitFor(std::chrono::seconds(10))) ++got;
    w.Cancel();
    return got == wakeUps;
  };
  {
    // Declared inside the block so that its destructor joins it before table 0 is stopped; its 80
    // rounds visit each of the 4 tables 20 times.
    std::jthread viewers([&sessions] {
      for (int i = 0; i < 80; ++i) {
        Session& s = *sessions[i % kTables];
        Watcher w = s.Watch();
        (void)EncodeView(s.View(-1));
        (void)s.Lobby();
        w.Cancel();
      }
    });
    for (auto& s : sessions) EXPECT_TRUE(playsOn(*s, 5));
  }
  workers[0].request_stop();
  workers[0].join();
  // Read after the join, when Run() has returned. The other tables then produce 20 wake-ups each,
  // giving the shared ticker ample chance to step this one by mistake before Seq is compared
  // again.
  const uint64_t stoppedAt = sessions[0]->Seq();
  EXPECT_EQ(budgets[0].releases.load(), budgets[0].permits.load());
  for (int i = 1; i < kTables; ++i) EXPECT_TRUE(playsOn(*sessions[i], 20));
  EXPECT_EQ(sessions[0]->Seq(), stoppedAt);
  // Stop is requested everywhere before clear() joins, so the tables wind down together and not
  // one after another.
  for (auto& w : workers) w.request_stop();
  workers.clear();
  for (int i = 0; i < kTables; ++i) {
    // The three starting bots need a permit each. More may be granted during play, so the exact
    // check is that releases match permits.
    EXPECT_GE(budgets[i].permits.load(), 3);
    EXPECT_EQ(budgets[i].releases.load(), budgets[i].permits.load()) << i;
    EXPECT_FALSE(sessions[i]->Err().has_value()) << sessions[i]->Err()->message();
  }
}

}  // namespace
}  // namespace cardora::harness

namespace cardora::harness {
namespace {

// Start and Stop hold no thread: the ticker steps the session until Stop, a
// session stopped first never starts, and Stop gives the bots' seats back
// whether or not the session ever ran.
TEST(SessionStartStop, TickerRegistrationWithoutAThread) {
  auto clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  // With Threads off, due work runs only when the test calls RunDue(). Ticker and sessions share
  // one clock, so advancing it moves both.
  Ticker ticker(Ticker::Options{.Clock = clock, .Threads = false});
  int released = 0;
  auto make = [&] {
    Config cfg = harnesstest::BaseConfig();
    cfg.Bots = 2;
    cfg.BotSeatPermit = [](int64_t) { return true; };
    cfg.BotSeatRelease = [&released](int64_t) { ++released; };
    cfg.Tick = std::chrono::milliseconds(100);
    auto made = New(std::move(cfg), clock);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  };

  auto never = make();
  never->Stop();
  never->Start(ticker);
  EXPECT_EQ(ticker.Entries(), 0u);
  // Stop() gave back both bot seats of a session that had never started, and the later Start()
  // added no entry.
  EXPECT_EQ(released, 2);

  auto running = make();
  running->Start(ticker);
  running->Start(ticker);
  EXPECT_EQ(ticker.Entries(), 1u);
  int64_t handsBefore = running->Table().HandNumber();
  // 200 rounds of 100 ms advance the clock by 20 s, one tick period per round, enough for at least
  // one further hand to be dealt.
  for (int i = 0; i < 200; ++i) {
    clock->Advance(std::chrono::milliseconds(100));
    ticker.RunDue();
  }
  EXPECT_GT(running->Table().HandNumber(), handsBefore);
  running->Stop();
  running->Stop();
  EXPECT_EQ(ticker.Entries(), 0u);
  // The counter is shared by the sessions: 2 from the first and 2 from this one. The repeated
  // Stop() must not release again, which would make it 6.
  EXPECT_EQ(released, 4);
  int64_t handsAtStop = running->Table().HandNumber();
  clock->Advance(std::chrono::seconds(5));
  EXPECT_EQ(ticker.RunDue(), 0);
  EXPECT_EQ(running->Table().HandNumber(), handsAtStop);

  // Dropped while started, a session leaves the ticker first.
  auto dropped = make();
  dropped->Start(ticker);
  // The destructor has to remove the ticker entry, or the ticker would keep stepping a destroyed
  // session.
  dropped.reset();
  EXPECT_EQ(ticker.Entries(), 0u);
}

}  // namespace
}  // namespace cardora::harness
