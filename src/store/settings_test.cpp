/*
 * Tests the settings document through the store and, beside it, through the sqlite command line on
 * the same file. The fixture opens a fresh database under a manual clock for each test, and the
 * tests cover import, saving, the remembered row, history trimming, refusals and the active mark.
 * The last test needs no fixture: it forks a child that saves until it is killed, then checks what
 * the reopened file holds.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/test_waits.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::SqliteCli;
using testing::TempDir;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  // Reads the file past the store, so a check sees what was written and not the row the store
  // remembers.
  std::string cli(const std::string& sql) { return SqliteCli(dir.File("club.db"), sql).out; }

  // Declared first, so destroyed last: the store goes before the clock and the directory it works
  // with.
  TempDir dir;
  // The quarter second shows that the stored time drops fractions: 12:00:00.25 is expected as
  // 12:00:00Z, and 61 seconds later as 12:01:01Z.
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 0, 0, 250'000'000)};
  std::unique_ptr<Store> store;
};

TEST_F(Settings, ImportThenSaves) {
  EXPECT_TRUE(base::Is(store->ServerConfiguration().error(), kNoRows));
  auto first = store->InitializeServerConfiguration(R"({"a":1})", "/etc/cardora/server.toml");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->Revision, 1);
  EXPECT_EQ(first->Actor, "migration");
  EXPECT_EQ(first->UpdatedAt, "2026-03-01T12:00:00Z");
  // A second import returns the stored row unchanged.
  auto again = store->InitializeServerConfiguration(R"({"b":2})", "running settings");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Document, R"({"a":1})");
  EXPECT_EQ(again->Source, "/etc/cardora/server.toml");

  clock.Advance(std::chrono::seconds(61));
  auto saved = store->SaveServerConfiguration(1, R"({"a":2})", "0xadmin");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->Revision, 2);
  EXPECT_EQ(saved->Actor, "0xadmin");
  EXPECT_EQ(saved->Source, "/etc/cardora/server.toml");
  EXPECT_EQ(saved->UpdatedAt, "2026-03-01T12:01:01Z");
  // One line after an import and a save: the import puts nothing in the history, and the save adds
  // the revision it wrote.
  EXPECT_EQ(cli("SELECT revision, document, actor, source FROM server_configuration_history;"),
            "2|{\"a\":2}|0xadmin|/etc/cardora/server.toml\n");
  EXPECT_EQ(base::DumpJSON(ToJson(*saved)),
            R"({"revision":2,"document":"{\"a\":2}","updatedAt":"2026-03-01T12:01:01Z","actor":"0xadmin",)"
            R"("source":"/etc/cardora/server.toml"})");
}

// What the server holds of the stored row is one object per change: read
// again unchanged it is the same object (its users rebuild what they made
// of it only when it changes), and a save gives a new one with the change.
TEST_F(Settings, TheRowHeldIsOneObjectPerChange) {
  // This call makes the store remember that nothing is stored. The import below has to forget
  // that, or the next call would still return null.
  auto none = store->CurrentServerConfiguration();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
  ASSERT_TRUE(store->InitializeServerConfiguration(R"({"a":1})", "file"));
  auto first = store->CurrentServerConfiguration();
  ASSERT_TRUE(first.has_value() && *first);
  ASSERT_TRUE(store->ServerConfiguration());  // a plain read, nothing changed
  // Compares pointers, not contents: the same object has to come back.
  EXPECT_EQ(*store->CurrentServerConfiguration(), *first);
  ASSERT_TRUE(store->SaveServerConfiguration(1, R"({"a":2})", "admin"));
  auto saved = store->CurrentServerConfiguration();
  ASSERT_TRUE(saved.has_value() && *saved);
  EXPECT_NE(*saved, *first);
  EXPECT_EQ((*saved)->Document, R"({"a":2})");
  // The earlier object is replaced, not altered, so a holder of it still sees the old document.
  EXPECT_EQ((*first)->Document, R"({"a":1})");
}

TEST_F(Settings, HistoryKeepsTheTwentyNewest) {
  ASSERT_TRUE(store->InitializeServerConfiguration("{}", "file"));
  // r is the revision being replaced, so the 25 saves write revisions 2 to 26, and the newest 20
  // of these are 7 to 26.
  for (int64_t r = 1; r <= 25; ++r) {
    auto saved = store->SaveServerConfiguration(r, "{\"n\":" + std::to_string(r) + "}", "admin");
    ASSERT_TRUE(saved) << saved.error();
  }
  EXPECT_EQ(cli("SELECT min(revision), max(revision), count(*) FROM server_configuration_history;"), "7|26|20\n");
  EXPECT_EQ(store->ServerConfiguration()->Revision, 26);
}

TEST_F(Settings, RefusedSavesWriteNothing) {
  ASSERT_TRUE(store->InitializeServerConfiguration("{}", "file"));
  // Leaves revision 4 stored, which the cases below count on: 3 is stale and 9 is ahead, while
  // those with 4 fail for their document or actor alone.
  for (int64_t r = 1; r <= 3; ++r) ASSERT_TRUE(store->SaveServerConfiguration(r, "{}", "admin"));
  const std::string before = cli("SELECT * FROM server_configuration; SELECT * FROM server_configuration_history;");

  // The two quotes count as well: limit - 2 letters make a JSON string of exactly the limit, and
  // one letter more goes a byte over.
  std::string atLimit = "\"" + std::string(kMaxConfigurationDocument - 2, 'x') + "\"";
  std::string overLimit = "\"" + std::string(kMaxConfigurationDocument - 1, 'x') + "\"";
  struct Case {
    std::string name;
    int64_t revision;
    std::string document;
    std::string actor;
    std::string error;  // empty: accepted
  } cases[] = {
      {"stale revision", 3, "{}", "admin", "configuration changed; reload before saving"},
      {"future revision", 9, "{}", "admin", "configuration changed; reload before saving"},
      {"not JSON", 4, "{", "admin", "invalid configuration document"},
      {"document over 2 MiB", 4, overLimit, "admin", "invalid configuration document"},
      {"actor of 161 bytes", 4, "{}", std::string(161, 'a'), "invalid configuration document"},
  };
  for (const auto& c : cases) {
    auto saved = store->SaveServerConfiguration(c.revision, c.document, c.actor);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().message(), c.error) << c.name;
  }
  EXPECT_TRUE(base::Is(store->SaveServerConfiguration(3, "{}", "a").error(), kConfigurationChanged));
  // Compares both tables with their dump from before the cases, so a changed row or an added
  // history entry from a refused save would show.
  EXPECT_EQ(cli("SELECT * FROM server_configuration; SELECT * FROM server_configuration_history;"), before);

  // Both limits are inclusive: a document of the full size and an actor of 160 bytes pass. That
  // revision 4 is still accepted shows the refusals did not advance it.
  auto big = store->SaveServerConfiguration(4, atLimit, std::string(160, 'a'));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->Document.size(), kMaxConfigurationDocument);
  EXPECT_EQ(big->Revision, 5);
}

TEST_F(Settings, MarkActive) {
  // Nothing to mark before the import.
  ASSERT_TRUE(store->MarkServerConfigurationActive(1));
  EXPECT_EQ(cli("SELECT count(*) FROM server_configuration_active;"), "0\n");
  ASSERT_TRUE(store->InitializeServerConfiguration("{\"v\":1}", "file"));
  ASSERT_TRUE(store->MarkServerConfigurationActive(1));
  EXPECT_EQ(cli("SELECT * FROM server_configuration_active;"), "1|1|{\"v\":1}\n");
  // Saving over revision r writes revision r + 1 with the same number in v, so the last save
  // leaves revision 6 holding {"v":6}.
  for (int64_t r = 1; r <= 5; ++r) ASSERT_TRUE(store->SaveServerConfiguration(r, "{\"v\":" + std::to_string(r + 1) + "}", "a"));
  // Row 1 holds revision 6: marking 5 writes nothing and is no error.
  ASSERT_TRUE(store->MarkServerConfigurationActive(5));
  EXPECT_EQ(cli("SELECT * FROM server_configuration_active;"), "1|1|{\"v\":1}\n");
  ASSERT_TRUE(store->MarkServerConfigurationActive(6));
  // Still one row with id 1: the second mark took the update branch and replaced both revision and
  // document.
  EXPECT_EQ(cli("SELECT * FROM server_configuration_active;"), "1|6|{\"v\":6}\n");
}

TEST_F(Settings, ImportRefusesBadDocuments) {
  EXPECT_EQ(store->InitializeServerConfiguration("nope", "file").error().message(), "invalid configuration document");
  // The refused document left no row behind, so a later import could still go in.
  EXPECT_TRUE(base::Is(store->ServerConfiguration().error(), kNoRows));
}

// A child saves in a loop and reports each committed revision on a pipe; it
// is killed at a random moment. The reopened file holds at least the last
// reported revision and a contiguous history ending at the stored one.
TEST(SettingsCrash, KilledMidSaveLosesNothingCommitted) {
  TempDir dir;
  const std::string path = dir.File("club.db");
  {
    // Closed again at the end of this block, before the fork: an open SQLite connection must not
    // be carried into a child process.
    auto s = Store::Open(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->InitializeServerConfiguration("{}", "file"));
  }
  // A fixed seed, so the stopping points are repeatable; the exact moment of the kill still
  // varies.
  std::mt19937 rng(20261214);
  // The rounds share one file, so each child goes on from the revision the last one left.
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      auto s = Store::Open(path);
      // _exit skips the destructors and exit handlers inherited from the parent, among them that
      // of the temporary directory. Each failure has its own code.
      if (!s) _exit(3);
      for (;;) {
        auto current = (*s)->ServerConfiguration();
        if (!current) _exit(4);
        auto saved = (*s)->SaveServerConfiguration(current->Revision,
                                                   "{\"rev\":" + std::to_string(current->Revision + 1) + "}", "child");
        if (!saved) _exit(5);
        int64_t rev = saved->Revision;
        // Sent after the save has returned, so a reported revision is a committed one. Eight bytes
        // go into a pipe whole, so the kill leaves no half number.
        if (write(fds[1], &rev, sizeof rev) != sizeof rev) _exit(6);
      }
    }
    // With the parent's write end open, the draining read below would never see the end of the
    // pipe.
    close(fds[1]);
    const int stopAfter = std::uniform_int_distribution<int>(5, 60)(rng);
    int64_t last = 0;
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &last, sizeof last, "a saved revision"));
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so nothing writes to the file or the pipe during the checks.
    waitpid(child, &status, 0);
    // Drain what was reported before the kill landed.
    int64_t more = 0;
    while (read(fds[0], &more, sizeof more) == (ssize_t)sizeof more) last = more;
    close(fds[0]);

    EXPECT_EQ(SqliteCli(path, "PRAGMA integrity_check;").out, "ok\n");
    auto s = Store::Open(path);
    ASSERT_TRUE(s) << s.error();
    auto row = (*s)->ServerConfiguration();
    ASSERT_TRUE(row);
    // Not equality: the kill may land after a commit and before its report, which leaves the file
    // ahead of last.
    EXPECT_GE(row->Revision, last);
    // Revision and document are written by one update, so they have to match after the kill too.
    // At least five saves came first, so the imported {} is gone.
    EXPECT_EQ(row->Document, "{\"rev\":" + std::to_string(row->Revision) + "}");
    auto h = SqliteCli(path, "SELECT min(revision), max(revision), count(*) FROM server_configuration_history;").out;
    int64_t lo = 0, hi = 0, n = 0;
    ASSERT_EQ(sscanf(h.c_str(), "%ld|%ld|%ld", &lo, &hi, &n), 3) << h;
    EXPECT_EQ(hi, row->Revision);
    // Without gaps the span equals the count: 7 to 26 is 26 - 7 + 1 = 20 rows. A missing revision
    // would make the count smaller.
    EXPECT_EQ(hi - lo + 1, n);
    EXPECT_LE(n, 20);
  }
}

}  // namespace
}  // namespace cardora::store
