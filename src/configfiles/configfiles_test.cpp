/*
 * Exercises Read and Resolve on real files in a temporary directory. A set is either split over
 * server.toml, games.toml and payments.toml or held in a single cardora.toml. The tests write such
 * files, call Read with a directory or file path, and check the reported Path, the Split flag, the
 * merged Text or the exact error. Most failures must start with the path of the offending file.
 * The last test needs python3 with tomllib, because it compares the merged text with what a second
 * parser makes of the sources.
 */
#include "configfiles/configfiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace cardora::configfiles {
namespace {

namespace fs = std::filesystem;

// Gives every test its own directory, created before the body and deleted with its contents
// afterwards, so files left by one test cannot change what another resolves.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cardora-config-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and pattern holds the real directory name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Replaces a file of the same name and returns its path. The temporary stream closes at the end
  // of its statement, so the bytes are on disk before a caller reads them. Binary mode keeps them
  // exactly as given.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (fs::path(dir) / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Overwrites all three files, which lets a loop start each round from a known set. An empty
  // string gives an empty file, not a missing one.
  void writeSplit(const std::string& server, const std::string& games, const std::string& payments) {
    write("server.toml", server);
    write("games.toml", games);
    write("payments.toml", payments);
  }
  std::string dir;
};

// The bare keys must stay ahead of [storage], since TOML assigns any key after a table header to
// that table.
const char* kServer = "addr = \":8080\"\nstarting_balance = 10000\n[storage]\nreplay_max_rows = 100\n";
// Mixes escaped quotes, an array of tables and an array of differing types, so the merge has to
// carry more than plain values.
const char* kGames =
    "[table]\nseats = 6\n[[tournaments]]\nid = \"daily\"\nname = \"Daily \\\"big\\\" one\"\n"
    "[weekly_schedule]\nmonday = [1, 2.5, true]\n";
const char* kPayments = "[payments]\nrpc_urls = [\"http://a\", \"http://b\"]\n[real_tournaments]\nenabled = false\n";

// Errors name the file by its path beside server.toml, whichever way the
// set was named: its directory, server.toml itself, or a relative path.
TEST_F(Files, SectionsInTheirFiles) {
  // An empty error means Read must succeed. Otherwise file names the culprit and error is the text
  // expected after its path.
  struct Case {
    std::string name, server, games, payments, file, error;
  } cases[] = {
      {"accepted", kServer, kGames, kPayments, "", ""},
      {"weekly schedule in server.toml", std::string(kServer) + "[weekly_schedule]\nx = 1\n", "", "", "server.toml",
       "setting \"weekly_schedule\" belongs in another file or is unknown"},
      {"payments in server.toml", "[payments]\nx = 1\n", "", "", "server.toml",
       "setting \"payments\" belongs in another file or is unknown"},
      {"legacy tournament section", "", "[sng]\nx = 1\n", "", "games.toml",
       "setting \"sng\" belongs in another file or is unknown"},
      {"unknown key", "", "", "nonsense = 1\n", "payments.toml",
       "setting \"nonsense\" belongs in another file or is unknown"},
  };
  const std::string server = (fs::path(dir) / "server.toml").string();
  // Holds only the last component of dir plus the file name, so it resolves only while the working
  // directory is the parent of dir.
  const std::string relative = (fs::path(dir).filename() / "server.toml").string();
  struct Named {
    std::string given, where;  // the path given, the directory errors name
  } names[] = {{dir, dir + "/"}, {server, dir + "/"}, {relative, fs::path(dir).filename().string() + "/"}};
  for (const auto& c : cases) {
    for (const auto& n : names) {
      SCOPED_TRACE(c.name + ", as " + n.given);
      writeSplit(c.server, c.games, c.payments);
      std::error_code ec;
      const fs::path cwd = fs::current_path();
      // The working directory is process-wide, so it is restored right after Read and before the
      // assertions, which may leave the test early.
      fs::current_path(fs::path(dir).parent_path());
      auto read = Read(n.given);
      fs::current_path(cwd, ec);
      if (c.error.empty()) {
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(read->Split);
        // A directory is reported as the server.toml inside it, while a named file keeps the
        // spelling it was given, so a relative path stays relative.
        EXPECT_EQ(read->Path, n.given == dir ? server : n.given);
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), n.where + c.file + ": " + c.error);
      }
    }
  }
}

TEST_F(Files, SyntaxErrorNamesTheFile) {
  writeSplit(kServer, "[table\n", kPayments);
  auto read = Read(dir);
  ASSERT_FALSE(read);
  // rfind with position 0 returns 0 only when the message starts with the prefix. The parser's own
  // wording after it is left open.
  EXPECT_EQ(read.error().message().rfind((fs::path(dir) / "games.toml").string() + ": ", 0), 0u) << read.error();
}

// Bytes toml++ would assert on or reach an unreachable point with, in each
// file of the set: a parse error naming the file.
TEST_F(Files, HostileBytesNameTheFile) {
  const std::string hostile[] = {std::string("[\x01", 2), "\xCA\x99 = 1\n"};
  for (const std::string& bytes : hostile) {
    for (const char* file : {"server.toml", "games.toml", "payments.toml"}) {
      // Restores the two files damaged in earlier rounds, so exactly one file is bad when Read
      // runs.
      writeSplit(kServer, kGames, kPayments);
      write(file, bytes);
      auto read = Read(dir);
      ASSERT_FALSE(read) << file;
      EXPECT_EQ(read.error().message().rfind((fs::path(dir) / file).string() + ": ", 0), 0u) << read.error();
    }
  }
}

TEST_F(Files, MissingFileStaysRecognisable) {
  write("server.toml", kServer);
  write("payments.toml", kPayments);
  auto read = Read(dir);
  ASSERT_FALSE(read);
  // The added path prefix must not hide the error's identity, as callers can still test for
  // kFileNotFound.
  EXPECT_TRUE(base::Is(read.error(), kFileNotFound));
  EXPECT_EQ(read.error().message(),
            (fs::path(dir) / "games.toml").string() + ": open " + (fs::path(dir) / "games.toml").string() +
                ": No such file or directory");
  // Nothing at all: the resolved server.toml is missing.
  fs::remove_all(dir);
  fs::create_directory(dir);
  EXPECT_TRUE(base::Is(Read(dir).error(), kFileNotFound));
}

TEST_F(Files, LegacyFileAlone) {
  std::string legacy = write("cardora.toml", "[sng]\nx = 1\n");
  EXPECT_EQ(Resolve(dir), legacy);
  // Naming server.toml explicitly also falls back to cardora.toml beside it when server.toml does
  // not exist.
  EXPECT_EQ(Resolve((fs::path(dir) / "server.toml").string()), legacy);
  auto read = Read(dir);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->Split);
  EXPECT_EQ(read->Path, legacy);
  // The sng section is refused in a split set but passes here, and the text comes back unchanged.
  EXPECT_EQ(read->Text, "[sng]\nx = 1\n");
  // Once server.toml exists, it wins.
  write("server.toml", "");
  EXPECT_EQ(Resolve(dir), (fs::path(dir) / "server.toml").string());
  // A named file is taken as it is.
  std::string other = write("other.toml", "a = 1\n");
  EXPECT_EQ(Resolve(other), other);
}

TEST_F(Files, SizeLimit) {
  // Two bytes of prefix, kMaxFileBytes - 4 of filler and one newline make kMaxFileBytes - 1, the
  // largest size accepted. A file of exactly kMaxFileBytes is already refused.
  std::string under = write("under.toml", "# " + std::string(kMaxFileBytes - 4, 'x') + "\n");
  std::string at = write("at.toml", std::string(kMaxFileBytes, '#'));
  std::string over = write("over.toml", std::string(kMaxFileBytes + 1, '#'));
  EXPECT_EQ(read(under)->size(), kMaxFileBytes - 1);
  EXPECT_EQ(read(at).error().message(), "config " + at + " exceeds 2 MiB");
  EXPECT_EQ(read(over).error().message(), "config " + over + " exceeds 2 MiB");
  // In the split set the file's path comes first.
  writeSplit(kServer, std::string(kMaxFileBytes, '#'), kPayments);
  const std::string games = (fs::path(dir) / "games.toml").string();
  EXPECT_EQ(Read(dir).error().message(), games + ": config " + games + " exceeds 2 MiB");
}

// Python's tomllib reads the merged text and the three files; the merged
// document must equal the union of the three.
TEST_F(Files, MergedTextAsAnIndependentReaderSeesIt) {
  writeSplit(kServer, kGames, kPayments);
  auto read = Read(dir);
  ASSERT_TRUE(read) << read.error();
  std::string merged = write("merged.out", read->Text);
  // update replaces whole top-level entries, which equals a union only because the three samples
  // share no top-level key.
  std::string script = write("check.py",
                             "import sys, tomllib\n"
                             "d = sys.argv[1]\n"
                             "want = {}\n"
                             "for f in ('server.toml', 'games.toml', 'payments.toml'):\n"
                             "    want.update(tomllib.load(open(d + '/' + f, 'rb')))\n"
                             "got = tomllib.load(open(d + '/merged.out', 'rb'))\n"
                             "print('same' if got == want else 'differ: %r != %r' % (got, want))\n");
  std::string cmd = "python3 " + script + " " + dir;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  // Only standard output is captured, so a script that fails before printing gives an empty string
  // and fails here too.
  EXPECT_EQ(std::string(buf, n), "same\n") << read->Text;
  (void)merged;
}

}  // namespace
}  // namespace cardora::configfiles
