// The stop machine, the control socket, the throttle and presence, on a
// manual clock with a timer fired by hand.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "server/control.h"
#include "server/presence.h"
#include "server/stop.h"
#include "web/http_test_support.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
using web::testing::Client;
using web::testing::LoopbackServer;

// Timers that fire only when the test says so.
struct ManualTimers {
  // Outlives the timer, so a test can look at a timer the code has dropped.
  struct State {
    // The callback the code under test handed over. A test calls it directly; nothing here stops
    // it from being called after a cancel, which lets a test play a timer that fires too late.
    std::function<void()> fire;
    bool cancelled = false;
  };
  // Shares its State with the test. Dropping the timer counts as cancelling it, so a test sees
  // cancelled set whether the code calls Cancel or just destroys the timer.
  struct Timer : StopTimer {
    explicit Timer(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~Timer() override { state->cancelled = true; }
    void Cancel() override { state->cancelled = true; }
    std::shared_ptr<State> state;
  };
  // The returned factory keeps a pointer to this ManualTimers, which must therefore outlive the
  // StopControl that uses it.
  TimerFactory Factory() {
    return [this](base::Duration d, std::function<void()> fn) {
      // Replaces the previous state, so a test that wants to look at an earlier timer must copy
      // last before the next one is made.
      last = std::make_shared<State>(State{std::move(fn)});
      delays.push_back(d);
      return std::make_unique<Timer>(last);
    };
  }
  std::shared_ptr<State> last;
  // Grows by one for each timer made, so its size also tells whether a request started a timer.
  std::vector<base::Duration> delays;
};

// A manager whose busy tables are set by the test.
struct FakeTables : floor::Tables {
  // BusyTables returns one of these two by its humanOnly argument. They are set separately, so a
  // test can have bot hands running and no human ones.
  int busyHuman = 0;
  int busyAny = 0;
  int shutdownSteps = 0;
  std::vector<std::string> announced;
  int BusyTables(bool humanOnly) override { return humanOnly ? busyHuman : busyAny; }
  void ShutdownStep() override { ++shutdownSteps; }
  void AnnounceStop(base::Time, const std::string& notice) override { announced.push_back(notice); }
};

// A delay too long for the clock must end at its last instant. A plain addition would overflow and
// give a deadline in the past, and the timer would fire at once.
TEST(TimerDeadlineTest, HeldAtTheClocksLastInstant) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point boot{};
  // An uptime of 1000 s is what makes a huge delay overflow: 9223372036 s fits when counted from
  // boot, with under a second to spare, but not when counted from here.
  const Steady::time_point up = boot + 1000s;
  const Steady::time_point last = Steady::time_point::max();
  struct Case {
    Steady::time_point now;
    base::Duration delay;
    Steady::time_point want;
  };
  // Zero and negative delays both give now, so such a timer is due immediately and not earlier
  // than its start.
  const std::vector<Case> cases = {
      {up, 90s, up + 90s},
      {up, 0s, up},
      {up, -5s, up},
      {boot, 9223372036s, boot + 9223372036s},     // fits exactly
      {up, 9223372036s, last},                     // would wrap into the past
      {up, base::Duration::max(), last},
      {last - 1s, 2s, last},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimerDeadline(c.now, c.delay), c.want)
        << (c.now - boot).count() << " + " << c.delay.count();
  }
}

// Times are rounded up, so the notice does not promise less time than there is: 58.5 s reads as 59
// seconds and 61 s as 2 minutes. From 60 s on the notice counts in minutes, and one second or one
// minute takes the singular.
TEST(StopNoticeTest, Wording) {
  const std::vector<std::pair<base::Duration, std::string>> cases = {
      {1s, "The server will begin shutting down in 1 second."},
      {500ms, "The server will begin shutting down in 1 second."},
      {59s, "The server will begin shutting down in 59 seconds."},
      {58500ms, "The server will begin shutting down in 59 seconds."},
      {60s, "The server will begin shutting down in 1 minute."},
      {61s, "The server will begin shutting down in 2 minutes."},
      {120s, "The server will begin shutting down in 2 minutes."},
      {121s, "The server will begin shutting down in 3 minutes."},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(StopNotice(d), want) << d.count();
}

// An immediate stop overrides a scheduled one: its timer is cancelled, its time is cleared and the
// notice becomes the general stopping notice. A further attempt gets an error and does not disturb
// the stop that is running.
TEST(StopControlTest, SignalClearsScheduleAndSecondStopFails) {
  FakeTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  std::vector<std::string> log;
  StopControl stop(tables, clock, timers.Factory(), [&](const std::string& l) { log.push_back(l); });
  EXPECT_FALSE(stop.ShutdownInfo().has_value());
  const base::Time at = clock.Now() + 90s;
  stop.ScheduleStop(at, 90s, "notice");
  ASSERT_TRUE(stop.ShutdownInfo().has_value());
  EXPECT_EQ(stop.ShutdownInfo()->atMs, at.UnixMilli());
  // Keeps the state alive, so cancelled can still be read once StopControl has dropped the timer.
  auto timer = timers.last;
  ASSERT_TRUE(stop.BeginShutdown().has_value());
  EXPECT_TRUE(timer->cancelled);
  EXPECT_TRUE(stop.ScheduledStop().first.IsZero());
  EXPECT_EQ(stop.ShutdownInfo()->notice, std::string(floor::kStoppingNotice));
  // Zero stands for no set time, since the stop has already begun.
  EXPECT_EQ(stop.ShutdownInfo()->atMs, 0);
  auto again = stop.BeginShutdown();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "a stop is already in progress");
  EXPECT_TRUE(stop.WaitStopped());
  // Still one step after two calls to BeginShutdown: the refused one did not touch the tables.
  EXPECT_EQ(tables.shutdownSteps, 1);
}

// Covers two overlaps: a second schedule takes the place of the first, and a timer goes off when
// another stop is already running.
TEST(StopControlTest, TimerDuringAStopLogsAndSecondScheduleWins) {
  FakeTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  std::vector<std::string> log;
  StopControl stop(tables, clock, timers.Factory(), [&](const std::string& l) { log.push_back(l); });
  stop.ScheduleStop(clock.Now() + 120s, 120s, "two minutes");
  // Copied now because the next ScheduleStop makes a new timer and overwrites last.
  auto first = timers.last;
  stop.ScheduleStop(clock.Now() + 10s, 10s, "ten seconds");
  EXPECT_TRUE(first->cancelled);
  EXPECT_EQ(stop.ScheduledStop().second, "ten seconds");
  auto fire = timers.last->fire;
  // Another stop comes first; the timer's own attempt is then logged.
  ASSERT_TRUE(stop.BeginShutdown().has_value());
  // BeginShutdown has already ended the schedule, so this plays a timer that was firing at that
  // moment. Its attempt must end in a log line and not in a second stop.
  fire();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "scheduled stop: a stop is already in progress");
}

// Every change of a scheduled stop is logged: set, replaced, cancelled, and
// its end, by its own timer or by another stop.
TEST(StopControlTest, ScheduleChangesAreLogged) {
  FakeTables tables;
  // The clock does not advance in this test, so each time below counts from 22:13:20: 300 s gives
  // 22:18:20 and 10 s gives 22:13:30.
  base::ManualClock clock{base::Time::Unix(1'700'000'000)};  // 2023-11-14T22:13:20Z
  ManualTimers timers;
  std::vector<std::string> log;
  {
    StopControl stop(tables, clock, timers.Factory(), [&](const std::string& l) { log.push_back(l); });
    stop.ScheduleStop(clock.Now() + 300s, 300s, "five minutes");
    stop.ScheduleStop(clock.Now() + 10s, 10s, "ten seconds");
    stop.CancelScheduled();
    stop.CancelScheduled();  // nothing pending: nothing to say
    // The two numbers in the log line are rounded differently. The instant 22:13:21.5 is printed
    // without its fraction as 22:13:21, while the delay of 1.5 s is rounded up to 2 s.
    stop.ScheduleStop(clock.Now() + 1500ms, 1500ms, "two seconds");
    timers.last->fire();
    EXPECT_TRUE(stop.WaitStopped());
  }
  EXPECT_EQ(log, (std::vector<std::string>{
                     "stop scheduled for 2023-11-14T22:18:20Z, in 300 s",
                     "scheduled stop for 2023-11-14T22:18:20Z replaced: stop scheduled for 2023-11-14T22:13:30Z, "
                     "in 10 s",
                     "scheduled stop for 2023-11-14T22:13:30Z cancelled",
                     "stop scheduled for 2023-11-14T22:13:21Z, in 2 s",
                     "scheduled stop for 2023-11-14T22:13:21Z: the stop begins",
                 }));
  // The second half ends a schedule by another stop instead of its own timer. It needs a new
  // StopControl because the first has already stopped.
  log.clear();
  StopControl signalled(tables, clock, timers.Factory(), [&](const std::string& l) { log.push_back(l); });
  signalled.ScheduleStop(clock.Now() + 90s, 90s, "notice");
  ASSERT_TRUE(signalled.BeginShutdown().has_value());
  EXPECT_TRUE(signalled.WaitStopped());
  // The line names the cause, which tells this case from a plain cancel.
  EXPECT_EQ(log, (std::vector<std::string>{"stop scheduled for 2023-11-14T22:14:50Z, in 90 s",
                                           "scheduled stop for 2023-11-14T22:14:50Z cancelled: a stop has begun"}));
}

// Before a stop the count takes in bot hands, here 3. Once stopping, only hands with humans count,
// so hands among bots alone do not show up as something to wait for.
TEST(StopControlTest, BusyHandsCountsOnlyHumanHandsWhileStopping) {
  FakeTables tables;
  tables.busyAny = 3;
  tables.busyHuman = 0;  // bot-only hands
  base::ManualClock clock;
  ManualTimers timers;
  StopControl stop(tables, clock, timers.Factory(), {});
  EXPECT_EQ(stop.BusyHands(), 3);
  ASSERT_TRUE(stop.BeginShutdown().has_value());
  EXPECT_EQ(stop.BusyHands(), 0);
  EXPECT_TRUE(stop.WaitStopped());
}

// A manager whose stop waits until the test lets it settle.
struct HeldTables : floor::Tables {
  // The wait has a limit, so a test that forgets to call Settle, or never gets to it, fails with a
  // message and does not hang.
  void WaitIdle(const std::function<void(const std::string&)>&) override {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, base::testing::kTestWait, [this] { return settled; })) {
      ADD_FAILURE() << "the stop was not let settle within " << base::testing::kTestWait.count() << " s";
    }
  }
  // The flag is set under the same mutex the waiter checks it with, so the wakeup cannot fall
  // between its check and its sleep.
  void Settle() {
    std::lock_guard lock(mu);
    settled = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
};

// BeginShutdown has to return while the tables are still unsettled. AwaitStop then sees a signal,
// finds the stop already running and waits for that one instead of failing. If BeginShutdown
// itself waited, Settle would not be reached and WaitIdle would report a failure.
TEST(StopControlTest, SignalDuringAControlStopWaitsForTheSameStop) {
  HeldTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  std::mutex logMu;
  std::vector<std::string> log;
  // Passed to both StopControl and AwaitStop, so it may be called from more than one thread. The
  // inner block releases logMu before Settle takes the tables' own mutex, and the two are not held
  // together.
  auto logger = [&](const std::string& line) {
    {
      std::lock_guard lock(logMu);
      log.push_back(line);
    }
    // The stop settles only once the signal has been turned away.
    if (line == "a stop is already in progress") tables.Settle();
  };
  StopControl stop(tables, clock, timers.Factory(), logger);
  ASSERT_TRUE(stop.BeginShutdown().has_value());  // from the control socket
  AwaitStop(stop, [] { return true; }, logger);
  // The log is read below without logMu, which relies on the stop being over by then.
  stop.Join();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "stopping on signal; waiting for real-money tournaments and active hands to finish",
                     "a stop is already in progress",
                 }));
}

// The signal check returns false throughout, so AwaitStop can return only because the stop begun
// by the timer has finished. Its message names the control program and not a signal.
TEST(StopControlTest, ControlStopSettlesWithoutASignal) {
  FakeTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  std::vector<std::string> log;
  StopControl stop(tables, clock, timers.Factory(), {});
  stop.ScheduleStop(clock.Now() + 90s, 90s, "notice");
  timers.last->fire();  // the scheduled stop begins
  AwaitStop(stop, [] { return false; }, [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log, (std::vector<std::string>{
                     "real-money tournaments and active hands have settled; stopping at the control program's "
                     "request"}));
  // A schedule is cleared when its own timer begins the stop, not only when something else cancels
  // it.
  EXPECT_TRUE(stop.ScheduledStop().first.IsZero());
}

// No stop is running here, so AwaitStop has to begin it when it sees the signal. StopControl gets
// no logger, so the lines collected are the ones AwaitStop writes itself.
TEST(StopControlTest, SignalBeginsTheStop) {
  FakeTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  std::vector<std::string> log;
  StopControl stop(tables, clock, timers.Factory(), {});
  AwaitStop(stop, [] { return true; }, [&](const std::string& line) { log.push_back(line); });
  EXPECT_TRUE(stop.Stopping());
  EXPECT_EQ(tables.shutdownSteps, 1);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "stopping on signal; waiting for real-money tournaments and active hands to finish"}));
}

// The one StopControl test that uses real time and a real thread. The counter is atomic because
// the callback runs on the timer's thread, and it is declared before both timers, so it outlives
// them.
TEST(StopControlTest, RealTimerFiresAndCancels) {
  std::atomic<int> fired{0};
  auto t = StartRealTimer(1ms, [&] { ++fired; });
  // The timer's thread may be slow to run on a loaded machine: wait long.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (fired == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Exactly one: the timer fires once and does not repeat.
  EXPECT_EQ(fired, 1);
  auto never = StartRealTimer(1h, [&] { ++fired; });
  // Destroying the timer cancels it. The reset must also return without waiting out the hour, or
  // the test would hang here.
  never.reset();
  EXPECT_EQ(fired, 1);
}

// Runs the control socket's routes over HTTP, with tables, clock and timers that the test
// controls.
class ControlTest : public ::testing::Test {
 protected:
  // Uses members declared before stop and control, so those must stay above them. The start time
  // lies 5 s before the clock's, which is the uptimeSeconds of 5 that StopRequests expects, and 42
  // is the pid.
  ControlTest()
      : stop(tables, clock, timers.Factory(), {}),
        control(stop, tables, clock, StatusSource{42, clock.Now() - 5s, ":9009", {}, {}, {}, {}}) {
    control.Register(mux, {});
    server = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux.Serve(q, r); },
                                              web::HttpServerOptions{.headerTimeout = 5s, .name = "control"});
  }
  // Shuts the server down before the mux and the control socket its requests run through are
  // destroyed.
  ~ControlTest() override { server.reset(); }
  web::testing::Reply Stop(const std::string& body, const std::string& type = "application/json") {
    Client c(server->Port());
    return c.Post("/stop", body, type);
  }
  FakeTables tables;
  // Fixed at 2023-11-14T22:13:20Z, so the stopAt texts in the replies can be written out: 90 s
  // later is 22:14:50.
  base::ManualClock clock{base::Time::Unix(1'700'000'000)};
  ManualTimers timers;
  StopControl stop;
  ControlSocket control;
  web::Mux mux;
  std::unique_ptr<LoopbackServer> server;
};

// Sends its requests to one running control socket, so the state carries over from one to the
// next: refusals and schedules first, then an immediate stop, then a force during that stop.
TEST_F(ControlTest, StopRequests) {
  struct Case {
    std::string type;
    std::string body;
    int status;
    std::string reply;
  };
  // The rows run in this order, and an accepted one replaces the schedule before it. The checks
  // after the loop expect the 90 s row to be the last one accepted. In the row with the largest
  // grace, 9223372036 s is 153722867 minutes and 16 s, which the notice rounds up to 153722868.
  const std::vector<Case> cases = {
      {"Application/JSON", "{}", 415, "{\"error\":\"send a JSON body\"}\n"},
      {"application/json", "x", 400, "{\"error\":\"send {\\\"graceSeconds\\\": n} or an empty body\"}\n"},
      {"application/json", "{\"graceSeconds\":-1}", 400, "{\"error\":\"graceSeconds cannot be negative\"}\n"},
      {"application/json", "{\"graceSeconds\":1.5}", 400,
       "{\"error\":\"send {\\\"graceSeconds\\\": n} or an empty body\"}\n"},
      {"application/json", "{\"graceSeconds\":9300000000000}", 400, "{\"error\":\"graceSeconds is too large\"}\n"},
      // The largest grace whose nanoseconds fit in 64 bits, and the first that does not.
      {"application/json", "{\"graceSeconds\":9223372036}", 202,
       "{\"forceBotDeals\":false,\"notice\":\"The server will begin shutting down in 153722868 minutes.\","
       "\"scheduled\":true,\"stopAt\":\"2316-02-24T22:00:36Z\"}\n"},
      {"application/json", "{\"graceSeconds\":9223372037}", 400, "{\"error\":\"graceSeconds is too large\"}\n"},
      // A key the request does not know refuses it whole: a misspelt grace
      // must not stop the club now, nor a forcing one change anything.
      {"application/json", "{\"graceSeconds\":90,\"other\":1}", 400,
       "{\"error\":\"unknown key \\\"other\\\": use graceSeconds or force\"}\n"},
      {"application/json", "{\"grace_seconds\":300}", 400,
       "{\"error\":\"unknown key \\\"grace_seconds\\\": use graceSeconds or force\"}\n"},
      {"application/json", "{\"force\":true,\"grace\":null}", 400,
       "{\"error\":\"unknown key \\\"grace\\\": use graceSeconds or force\"}\n"},
      {"application/json", "{\"\\u003cb\\u003e\":1}", 400,
       "{\"error\":\"unknown key \\\"\\u003cb\\u003e\\\": use graceSeconds or force\"}\n"},
      // The two keys in another letter case are the same keys.
      {"application/json", "{\"GraceSeconds\":90,\"FORCE\":false}", 202,
       "{\"forceBotDeals\":false,\"notice\":\"The server will begin shutting down in 2 minutes.\","
       "\"scheduled\":true,\"stopAt\":\"2023-11-14T22:14:50Z\"}\n"},
  };
  for (const auto& c : cases) {
    // Refused requests must leave no trace: no new timer, no stop and no change to forceBotDeals.
    // Comparing the number of delays catches a timer that was started and then dropped.
    const size_t timersBefore = timers.delays.size();
    auto r = Stop(c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
    if (c.status != 202) {
      EXPECT_EQ(timers.delays.size(), timersBefore) << c.body;
      EXPECT_FALSE(stop.Stopping()) << c.body;
      EXPECT_FALSE(tables.forceBotDeals.load()) << c.body;
    }
  }
  // Shows that the accepted request reached the timer and the tables, not just the reply.
  EXPECT_EQ(timers.delays.back(), 90s);
  EXPECT_EQ(tables.announced.back(), "The server will begin shutting down in 2 minutes.");
  Client c(server->Port());
  auto status = nlohmann::json::parse(c.Get("/status").body);
  EXPECT_EQ(status["stopAt"], "2023-11-14T22:14:50Z");
  EXPECT_EQ(status["stopInSeconds"], 90);
  EXPECT_EQ(status["pid"], 42);
  EXPECT_EQ(status["uptimeSeconds"], 5);
  // The fixture gives no source for deposits or withdrawals, so their keys are left out, while
  // depositsEnabled is still reported as false.
  EXPECT_FALSE(status.contains("deposits"));
  EXPECT_FALSE(status.contains("withdrawals"));
  EXPECT_EQ(status["depositsEnabled"], false);
  // An empty body stops now.
  auto now = Stop("");
  EXPECT_EQ(now.status, 202);
  EXPECT_EQ(now.body,
            "{\"forceBotDeals\":false,\"handsPlaying\":0,\"realMoneyTournaments\":0,\"stopping\":true,"
            "\"tournamentRefunds\":0}\n");
  // The timer of the 90 s schedule is cancelled, so it cannot try to stop a second time.
  EXPECT_TRUE(timers.last->cancelled);
  // Forcing while stopping still takes effect.
  auto forced = Stop("{\"force\":true}");
  EXPECT_EQ(forced.status, 202);
  // A repeated stop request is no error here: it is accepted, sets the flag and leaves the running
  // stop as it is.
  EXPECT_EQ(forced.body, "{\"forceBotDeals\":true,\"stopping\":true}\n");
  EXPECT_TRUE(stop.WaitStopped());
}

TEST_F(ControlTest, StatusKeysInOrderAndMethods) {
  Client c(server->Port());
  auto r = c.Get("/status");
  ASSERT_EQ(r.status, 200);
  // Parsed as ordered_json because plain json would sort the keys and hide their real order.
  auto status = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (const auto& [k, _] : status.items()) keys.push_back(k);
  // With nothing scheduled there is no stopAt, yet stopInSeconds is present.
  const std::vector<std::string> want = {"pid", "version", "started", "uptimeSeconds", "addr", "database",
                                         "databaseBytes", "tables", "humans", "bots", "hands", "stopping",
                                         "handsPlaying", "realMoneyTournaments", "tournamentRefunds",
                                         "pendingCredits", "pendingCreditChips",
                                         "forceBotDealsSupported", "forceBotDeals", "unseatAfterSeconds",
                                         "ratholeOrbits", "stopInSeconds", "depositsEnabled"};
  EXPECT_EQ(keys, want);
  // A wrong method gets a JSON error from the control socket, while an unknown path gets the plain
  // text 404.
  EXPECT_EQ(c.Post("/status", "{}").body, "{\"error\":\"use GET\"}\n");
  EXPECT_EQ(c.Get("/stop").body, "{\"error\":\"use POST\"}\n");
  EXPECT_EQ(c.Get("/seats").body, "{\"tables\":[]}\n");
  EXPECT_EQ(c.Get("/unknown").body, "404 page not found\n");
}

// Calls the handler directly, since a client of the loopback server could only connect from this
// machine. PUT is refused with the same 403 as GET, so the peer's address is checked before the
// method and a remote caller does not learn which methods are valid.
TEST(ControlLoopbackTest, RemotePeersAreRefusedFirst) {
  FakeTables tables;
  base::ManualClock clock;
  ManualTimers timers;
  StopControl stop(tables, clock, timers.Factory(), {});
  ControlSocket control(stop, tables, clock, {});
  for (std::string method : {"GET", "PUT"}) {
    web::Request req;
    req.method = method;
    req.remoteAddr = "192.168.1.5:4000";
    web::Response res;
    control.HandleStatus(req, res);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "{\"error\":\"the admin socket is for this machine only\"}\n");
  }
}

TEST(PresenceTest, StaleAfterFortyFiveSeconds) {
  base::ManualClock clock;
  Presence p(clock);
  p.SeenOnline("a", std::string("bob"));
  p.SeenOnline("b", std::string("Alice"));
  // Seen without a name, so this account counts as online but is missing from the names: 3 online,
  // 2 listed. The names come back sorted although bob was seen before Alice.
  p.SeenOnline("c");
  clock.Advance(44s);
  EXPECT_EQ(p.OnlineCount(), 3u);
  EXPECT_EQ(p.OnlineNames(), (std::vector<std::string>{"Alice", "bob"}));
  clock.Advance(1s);
  EXPECT_EQ(p.OnlineCount(), 3u);  // exactly 45 s still counts
  // 46 s after the last sighting, the first whole second past the limit.
  clock.Advance(1s);
  EXPECT_EQ(p.OnlineCount(), 0u);
}

// WatchOnline returns a function that ends the watch. While one is open the account stays online
// however long ago it was seen.
TEST(PresenceTest, SocketsKeepAnAccountOnline) {
  base::ManualClock clock;
  Presence p(clock);
  auto r1 = p.WatchOnline("a");
  auto r2 = p.WatchOnline("a");
  r1();
  // If each call were counted, this one would use up the release that belongs to r2, and the
  // account would go offline with a socket still open.
  r1();  // a second release of the same connection changes nothing
  clock.Advance(10min);
  EXPECT_EQ(p.OnlineCount(), 1u);
  r2();
  // With the last watch released, the 45 s limit applies again.
  clock.Advance(46s);
  EXPECT_EQ(p.OnlineCount(), 0u);
}

}  // namespace
}  // namespace cardora::server
