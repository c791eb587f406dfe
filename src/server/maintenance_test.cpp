// The maintenance worker's schedule and failure handling, driven by ticks
// with chosen times, and start-up's storage steps over a database file.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "server/maintenance.h"
#include "store/test_util.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;

// Replaces the table pass with a counter, so a test can tell how many ticks reached it.
class CountingTables : public floor::Tables {
 public:
  void Drain() override { ++drains; }
  int drains = 0;
};

// Each test gets its own database directory, and log lines are collected in lines_ for comparison.
class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-maint-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir_ + "/cardora.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_ = std::move(*opened);
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::function<void(const std::string&)> logger() {
    // The function holds a pointer to the fixture, so it must not be used after the test ends.
    return [this](const std::string& line) { lines_.push_back(line); };
  }

  std::string dir_;
  std::unique_ptr<store::Store> store_;
  std::vector<std::string> lines_;
  // Moves only when a test sets it. SetUp opens store_ without it; a test whose store must follow
  // this clock opens another one.
  base::ManualClock clock_{base::Time::Date(2026, 6, 1, 12, 0, 0)};
};

TEST_F(MaintenanceTest, LongTasksRunOnlyAfterFiveMinutes) {
  CountingTables tables;
  int sweeps = 0;
  Maintenance m(tables, *store_, clock_, [&] { ++sweeps; }, logger());
  int extras = 0;
  m.EveryLongTask([&] { ++extras; });
  // The starting point is arbitrary, since the schedule depends only on differences between tick
  // times.
  const Maintenance::SteadyTime t0{std::chrono::hours(1000)};
  struct Step {
    std::chrono::seconds at;
    int sweeps;
  };
  // The first tick sets the schedule; the long tasks come strictly after it
  // and the next ones five minutes after the pass that ran them.
  for (const Step& s : std::vector<Step>{{0s, 0}, {1s, 0}, {300s, 0}, {301s, 1}, {302s, 1}, {601s, 1}, {602s, 2}}) {
    // The tick at 0s puts the long tasks at 300s. At 300s the time is equal, not later, so nothing
    // runs; 301s runs them and moves the mark to 601s. That is again only reached at 601s, and
    // 602s runs the second round.
    m.Tick(t0 + s.at);
    EXPECT_EQ(sweeps, s.sweeps) << s.at.count();
    EXPECT_EQ(extras, s.sweeps) << s.at.count();
  }
  // The table pass runs on every one of the seven ticks, due long tasks or not.
  EXPECT_EQ(tables.drains, 7);
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(MaintenanceTest, FailuresAreLoggedAndTheRestStillRuns) {
  CountingTables tables;
  int sweeps = 0;
  Maintenance m(tables, *store_, clock_, [&] { ++sweeps; }, logger());
  // Closing the store makes both of its long tasks fail while the throttle sweep can still run.
  ASSERT_TRUE(store_->Close());
  m.LongTasks();
  m.LongTasks();
  // Two rounds with two failing store tasks each give four lines: a failure neither ends the round
  // nor prevents the next try.
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "replay maintenance: store: database is closed");
  EXPECT_EQ(lines_[1], "location retention: store: database is closed");
  EXPECT_EQ(sweeps, 2);
}

TEST_F(MaintenanceTest, WorkerStopsPromptly) {
  CountingTables tables;
  Maintenance m(tables, *store_, clock_, {}, logger());
  m.Start();
  // Comes well before the first tick is due, so the worker has to be woken from its wait.
  m.Stop();
  m.Stop();  // a second stop is harmless
}

TEST_F(MaintenanceTest, StartupStorageStepsOnAFreshDatabase) {
  // The values are rows, days and bytes, in that order.
  config::StorageSettings storage{10000, 7, 268435456};
  ASSERT_TRUE(PrepareStorage(*store_, storage, clock_.Now(), logger()));
  // A fresh store has nothing to convert and no compaction pending, so the retention line is the
  // only one.
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "data retention: pruned 0 empty cancelled tournaments and 0 expired play-money hands"});
  EXPECT_EQ(store_->ReplayPolicy().MaxAge, std::chrono::hours(24 * 7));
  EXPECT_EQ(store_->ReplayPolicy().MaxRows, 10000);
}

TEST_F(MaintenanceTest, StartupPrunesCancelledTournamentsNobodyEntered) {
  // Left by an earlier run: one voided tournament nobody entered, one with a
  // player, one still registering.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/cardora.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES "
                         "('empty', 'nlhe', 'Voided', 1, '{\"players\":[]}', '2026-01-01T00:00:00Z'),"
                         "('entered', 'nlhe', 'Voided', 1, '{\"players\":[{\"name\":\"a\"}]}', "
                         "'2026-01-01T00:00:00Z'),"
                         "('open', 'nlhe', 'Registering', 1, '{}', '2026-01-01T00:00:00Z')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // The second connection is closed before the store starts pruning, so it can't hold a lock on
  // the file.
  sqlite3_close(db);
  ASSERT_TRUE(PrepareStorage(*store_, config::StorageSettings{10000, 7, 268435456}, clock_.Now(), logger()));
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "data retention: pruned 1 empty cancelled tournaments and 0 expired play-money hands"});
  // Read back beside the store.
  ASSERT_EQ(sqlite3_open((dir_ + "/cardora.db").c_str(), &db), SQLITE_OK);
  std::vector<std::string> ids;
  sqlite3_exec(
      db, "SELECT id FROM sng_records ORDER BY id",
      [](void* out, int, char** values, char**) {
        // Called once per row with the id in the first column; returning 0 lets the query go on.
        static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &ids, nullptr);
  sqlite3_close(db);
  // Only the voided tournament with an empty player list is gone. A player keeps a voided one, and
  // one still registering stays though it lists nobody.
  EXPECT_EQ(ids, (std::vector<std::string>{"entered", "open"}));
}

// Each error starts with the name of the step that failed, shown here for the replay step and for
// the first step.
TEST_F(MaintenanceTest, StartupStorageFailuresCarryTheirStep) {
  // The zero byte limit is refused only in the replay step, after the pruning has run and logged
  // its line.
  config::StorageSettings storage{10000, 7, 0};
  auto r = PrepareStorage(*store_, storage, clock_.Now(), logger());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "replay storage: replay retention limits must be positive");
  ASSERT_TRUE(store_->Close());
  // Drops the line logged by the first call, so the final check sees only what the second one
  // logs. That call fails in its first step, before anything is logged.
  lines_.clear();
  r = PrepareStorage(*store_, config::StorageSettings{1, 1, 1}, clock_.Now(), logger());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "empty tournament retention: store: database is closed");
  EXPECT_TRUE(lines_.empty());
}

TEST(ReplayReport, PrintsEveryFieldByName) {
  EXPECT_EQ(FormatReplayReport({3, 0, 1048576, 524288}),
            "{Converted:3 Pruned:0 BeforeBytes:1048576 AfterBytes:524288}");
}

// Expiry follows the store's clock, not the time passed to Tick, so the test advances clock_ and
// the tick times separately.
TEST_F(MaintenanceTest, EveryTickEndsTheSessionsThatExpired) {
  auto opened = store::Store::Open(dir_ + "/sessions.db", clock_);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  store::Store& db = **opened;
  std::vector<std::string> ended;
  db.OnSessionEnded([&](const store::EndedSession& e) { ended.push_back(e.AccountID); });
  auto ann = db.CreateAccount("Ann", "ann@example.com", "a long password", 0);
  ASSERT_TRUE(ann.has_value()) << ann.error();
  auto brief = db.NewSession(ann->ID, 30s);
  auto longer = db.NewSession(ann->ID, 1h);
  ASSERT_TRUE(brief && longer);
  CountingTables tables;
  Maintenance m(tables, db, clock_, nullptr, logger());
  const Maintenance::SteadyTime t0{std::chrono::hours(1000)};
  // Counts the rows in the database file itself, to show that an expired session is deleted and
  // not just treated as dead.
  const auto rows = [&] { return store::testing::SqliteCli(dir_ + "/sessions.db", "SELECT count(*) FROM sessions").out; };
  m.Tick(t0);
  EXPECT_TRUE(ended.empty());
  // Through its stored second the brief one lives; the tick after it ends it.
  clock_.Set(clock_.Now() + 30s);
  m.Tick(t0 + 1s);
  // At exactly 30 seconds the session is still live and both rows remain.
  EXPECT_TRUE(db.SessionLive(brief->Token));
  EXPECT_EQ(rows(), "2\n");
  clock_.Set(clock_.Now() + 1s);
  // One second later the token is already refused, before any tick has removed its row.
  EXPECT_FALSE(db.SessionLive(brief->Token));
  m.Tick(t0 + 2s);
  EXPECT_EQ(ended, std::vector<std::string>{ann->ID});
  EXPECT_EQ(rows(), "1\n");
  EXPECT_TRUE(db.SessionLive(longer->Token));
  m.Tick(t0 + 3s);
  // A later tick doesn't report the same session again, and the one-hour session has not ended.
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(tables.drains, 4);
}

}  // namespace
}  // namespace cardora::server
