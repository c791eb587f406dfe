/*
 * Drives Downloads by calling Handle directly, with no listener, against a temporary directory
 * rebuilt for each test. The local tests put manifests and files on disk and check what is
 * offered. The external test runs a real HTTPS server as a child process and counts its requests,
 * while a manual clock steps through the one-second cache without sleeping. External mode is
 * switched through environment variables, which belong to the whole process, so TearDown clears
 * them.
 */
#include "site/downloads.h"
#include "site/site_files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program; it hands the child process the test's own
// environment.
extern char** environ;

namespace cardora::site {
namespace {

namespace fs = std::filesystem;

// Has the 64 hex digits of a SHA-256 but is not the hash of the files written here: readiness
// compares sizes, not contents.
const std::string kDownloadSha(64, 'c');

void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Returns the response as Handle left it. Nothing is sent, so a file from the directory shows up
// in res.file and its onSent callback does not run.
web::Response Get(Downloads& d, const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                  const std::string& method = "GET") {
  web::Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  for (auto& [k, v] : headers) req.headers.set(k, v);
  web::Response res;
  d.Handle(req, res);
  return res;
}

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / ("site-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv(std::string(kExternalDownloadsEnv).c_str());
    ::unsetenv(std::string(kExternalBaseEnv).c_str());
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Leaves out markMode, so the tests can see it defaulted, and names no installer.
std::string Manifest(const std::string& name, int64_t size) {
  return R"({"schemaVersion":1,"filename":")" + name + R"(","version":"1.2.3","sha256":")" + kDownloadSha +
         R"(","size":)" + std::to_string(size) + "}";
}

TEST_F(DownloadsTest, LocalManifestReadiness) {
  struct Case {
    std::string what;
    std::string manifest;
    std::function<void(const fs::path&)> files;
    bool ready;
  };
  // The last two cases sit on the 131072-byte read limit. In the first, spaces fill all of it and
  // the JSON is never read. In the second, padding plus JSON come to exactly 131072, so the
  // trailing "garbage" is cut off.
  const std::vector<Case> cases = {
      {"a right-sized file", Manifest("a.zip", 10), [](const fs::path& d) { WriteFile(d / "a.zip", "0123456789"); },
       true},
      {"one byte short", Manifest("a.zip", 10), [](const fs::path& d) { WriteFile(d / "a.zip", "012345678"); },
       false},
      {"no file", Manifest("a.zip", 10), [](const fs::path&) {}, false},
      {"a directory", Manifest("a.zip", 10), [](const fs::path& d) { fs::create_directory(d / "a.zip"); }, false},
      {"a symbolic link to a right-sized file", Manifest("a.zip", 10),
       [](const fs::path& d) {
         WriteFile(d / "real.bin", "0123456789");
         fs::create_symlink(d / "real.bin", d / "a.zip");
       },
       false},
      {"the value past 128 KiB", std::string(128 * 1024, ' ') + Manifest("a.zip", 10),
       [](const fs::path& d) { WriteFile(d / "a.zip", "0123456789"); }, false},
      {"the value ending at 128 KiB",
       std::string(128 * 1024 - Manifest("a.zip", 10).size(), ' ') + Manifest("a.zip", 10) + "garbage",
       [](const fs::path& d) { WriteFile(d / "a.zip", "0123456789"); }, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(dir_ / "latest.json", c.manifest);
    c.files(dir_);
    // Built after the files are in place and anew for each case, so no decoded manifest carries
    // over from the one before.
    Downloads d({.dir = dir_.string()});
    auto [release, ready] = d.PublicPlatformRelease("latest.json");
    EXPECT_EQ(ready, c.ready) << c.what;
    if (ready) {
      EXPECT_EQ(release.markMode, "mask") << c.what;
    }
    // The archive's name is served only while its manifest is ready, so the same flag decides
    // between 200 and 404.
    auto res = Get(d, "/downloads/a.zip");
    EXPECT_EQ(res.status, c.ready ? 200 : 404) << c.what;
  }
  // A missing directory must not stop construction: the watch fails, manifests read as absent, and
  // setup.ini answers 503 where a file would answer 404.
  Downloads none({.dir = (dir_ / "missing").string()});
  auto [release, ready] = none.PublicPlatformRelease("latest.json");
  EXPECT_FALSE(ready);
  EXPECT_EQ(release.fileName, "");
  EXPECT_EQ(Get(none, "/downloads/setup.ini").status, 503);
  EXPECT_EQ(Get(none, "/downloads/setup.ini").body, "client download unavailable\n");
}

// The outside host: Python's HTTPS server with a certificate made here.
class ReleaseHost {
 public:
  // Makes a throwaway key and certificate, starts the Python server on them and learns its port
  // from the first line it prints. Any failed step throws, which fails the test.
  explicit ReleaseHost(const fs::path& dir) : root_(dir / "host") {
    fs::create_directories(root_ / "b");
    cert_ = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // The address goes into subjectAltName because the client connects by IP and checks the
    // certificate against it; -nodes leaves the key without a passphrase, so the server can start
    // unattended.
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                             "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                             key + " -out " + cert_ + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(CARDORA_TESTDATA_DIR) + "/release_host.py";
    const std::string rootText = root_.string();
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(rootText.c_str()), const_cast<char*>(cert_.c_str()),
                               const_cast<char*>(key.c_str()), nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn python3");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    // Waits until the server has printed its port. The parent's write end is already closed, so a
    // child that exits early gives end of file and a throw here, not a hang.
    if (!std::fgets(line, sizeof line, f)) throw std::runtime_error("release host did not start");
    std::fclose(f);
    port_ = std::atoi(line);
  }
  // Waiting after the signal reaps the child. The host is local to the test body, so the server is
  // gone before TearDown removes its files.
  ~ReleaseHost() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Ends in a slash because file names are appended to it directly.
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/b/"; }
  const fs::path& Root() const { return root_; }
  const std::string& Cert() const { return cert_; }
  // The requests made so far and the last Cache-Control.
  std::string Seen() const {
    // Uses a fetcher and the system clock of its own, so asking leaves the tested object's cache
    // and manual clock alone. The expected counts do not include these requests.
    CurlReleaseFetcher f(cert_);
    auto r = f.Get("https://127.0.0.1:" + std::to_string(port_) + "/count", 100,
                   base::SystemClock::Get().Now() + std::chrono::seconds(5));
    // The fallback text converts to 0 in the caller's atoi, so a dead server fails the count check
    // and shows up in its message.
    return r ? r->body : "unreachable";
  }

 private:
  fs::path root_;
  std::string cert_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Every page links "/downloads/icon.png": the operator's file when the
// directory holds one, else the site's own; the logo has no stand-in.
TEST_F(DownloadsTest, TheIconHasABuiltInStandIn) {
  // One object serves the whole test, so the later file changes must be noticed without building
  // it again.
  Downloads d({.dir = dir_.string()});
  auto builtIn = Get(d, "/downloads/icon.png");
  ASSERT_EQ(builtIn.status, 200);
  EXPECT_EQ(builtIn.body, std::string(*SiteFile("site/icon.png")));
  // A PNG begins with byte 0x89 followed by these three letters.
  EXPECT_EQ(builtIn.body.substr(1, 3), "PNG");
  EXPECT_EQ(builtIn.Get("Content-Type"), "image/png");
  const std::string etag(builtIn.Get("ETag"));
  EXPECT_EQ(Get(d, "/downloads/icon.png", {{"If-None-Match", etag}}).status, 304);
  EXPECT_EQ(Get(d, "/downloads/logo.svg").status, 404);
  EXPECT_FALSE(d.View().logoReady);
  // A link in the operator's place is refused, not replaced.
  fs::create_symlink(dir_ / "elsewhere.png", dir_ / "icon.png");
  // The link dangles, yet the open fails with ELOOP, not ENOENT, so the built-in icon does not
  // step in.
  EXPECT_EQ(Get(d, "/downloads/icon.png").status, 404);
  fs::remove(dir_ / "icon.png");
  WriteFile(dir_ / "icon.png", "operator's icon");
  WriteFile(dir_ / "logo.svg", "<svg/>");
  auto own = Get(d, "/downloads/icon.png");
  EXPECT_EQ(own.status, 200);
  // Tells the operator's file from the built-in one, whose bytes arrive in the body.
  ASSERT_TRUE(own.file != nullptr);
  EXPECT_EQ(Get(d, "/downloads/logo.svg").status, 200);
  // The view read above said false. Within a second of it, the directory watch is what makes this
  // one true.
  EXPECT_TRUE(d.View().logoReady);
}

TEST_F(DownloadsTest, ExternalManifestFetchesAndCachesForOneSecond) {
  ReleaseHost host(dir_);
  base::ManualClock clock;
  ::setenv(std::string(kExternalDownloadsEnv).c_str(), "true", 1);
  ::setenv(std::string(kExternalBaseEnv).c_str(), host.Base().c_str(), 1);
  // The fetcher shares the manual clock because the deadlines it receives are computed from that
  // clock.
  Downloads d({.dir = dir_.string(), .clock = &clock,
               .fetcher = std::make_shared<CurlReleaseFetcher>(host.Cert(), clock)});
  const fs::path b = host.Root() / "b";
  const std::string archive(1234, 'z');
  WriteFile(b / "client-1.zip", archive);
  struct Case {
    std::string what;
    std::function<void()> prepare;
    int status;
    // Two means the manifest GET and the archive HEAD; one means the manifest was refused before
    // the HEAD.
    int requests;  // outside requests this step made
  };
  const std::string good = Manifest("client-1.zip", 1234);
  // The order matters: each step works on the files the previous one left, and some begin by
  // removing an earlier step's override. The two body sizes lie one byte past kManifestLimit and
  // exactly on it.
  const std::vector<Case> cases = {
      {"a good pair", [&] { WriteFile(b / "latest.json", good); }, 200, 2},
      {"a redirect answer", [&] { WriteFile(b / "latest.json.redirect", host.Base() + "other.json"); }, 503, 1},
      {"a 131,073-byte body",
       [&] {
         fs::remove(b / "latest.json.redirect");
         WriteFile(b / "latest.json", good + std::string(131073 - good.size(), ' '));
       },
       503, 1},
      {"a 131,072-byte body",
       [&] { WriteFile(b / "latest.json", good + std::string(131072 - good.size(), ' ')); }, 200, 2},
      {"a wrong Content-Length", [&] { WriteFile(b / "client-1.zip.length", "1233"); }, 503, 2},
      {"an invalid version", [&] {
         // With the length override gone, the version is the only thing left to refuse.
         fs::remove(b / "client-1.zip.length");
         WriteFile(b / "latest.json", R"({"schemaVersion":1,"filename":"client-1.zip","version":"v1","sha256":")" +
                                          kDownloadSha + R"(","size":1234})");
       },
       503, 1},
  };
  int before = 0;
  for (const auto& c : cases) {
    c.prepare();
    auto res = Get(d, "/downloads/setup.ini");
    EXPECT_EQ(res.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(res.body, "[release]\nfilename=client-1.zip\nsha256=" + kDownloadSha + "\nsize=1234\nversion=1.2.3\n");
      EXPECT_EQ(res.Get("Cache-Control"), "no-store");
    }
    // Within the second the answer is the cached one: no outside request.
    EXPECT_EQ(Get(d, "/downloads/setup.ini").status, c.status) << c.what;
    // At 999 ms the answer must still be the cached one, failures included.
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_EQ(Get(d, "/downloads/setup.ini").status, c.status) << c.what;
    std::string seen = host.Seen();
    int count = std::atoi(seen.c_str());
    EXPECT_EQ(count - before, c.requests) << c.what << ": " << seen;
    EXPECT_NE(seen.find("no-cache"), std::string::npos) << seen;
    before = count;
    // Completes the second. The cache holds strictly before its end, so at exactly 1000 ms the
    // next case fetches again.
    clock.Advance(std::chrono::milliseconds(1));
  }
  // With the last (failed) answer a second old, the next request asks again.
  EXPECT_EQ(Get(d, "/downloads/setup.ini").status, 503);
  // The invalid manifest from the last case is still there, so the attempt stops after its GET.
  EXPECT_EQ(std::atoi(host.Seen().c_str()) - before, 1);
}

TEST_F(DownloadsTest, ExternalModeNeedsExactlyTrueAndAnHttpsBase) {
  // The archive itself is not written: local mode has nothing to serve, while external mode needs
  // just the manifest to accept the name.
  WriteFile(dir_ / "latest.json", Manifest("client-1.zip", 1234));
  Downloads d({.dir = dir_.string()});
  struct Case {
    std::string mode, base;
    int status;
    std::string location;
  };
  // Redirects are built from the base without contacting it, so these hosts need not exist.
  const std::vector<Case> cases = {
      {"TRUE", "https://h/b/", 404, ""},  // off: the local file is missing
      {"true", "http://h/b/", 503, ""},
      {"true", "https://h/b/", 307, "https://h/b/client-1.zip"},
      {"true", "", 307, std::string(kDefaultExternalBase) + "client-1.zip"},
  };
  // The same object is used throughout: the mode and base are looked up on each request, not at
  // construction.
  for (const auto& c : cases) {
    ::setenv(std::string(kExternalDownloadsEnv).c_str(), c.mode.c_str(), 1);
    ::setenv(std::string(kExternalBaseEnv).c_str(), c.base.c_str(), 1);
    auto res = Get(d, "/downloads/client-1.zip");
    EXPECT_EQ(res.status, c.status) << c.mode << " " << c.base;
    EXPECT_EQ(res.Get("Location"), c.location);
    if (c.status == 307) {
      EXPECT_EQ(res.Get("X-Orvik-Download-Redirect"), "1");
      EXPECT_EQ(res.Get("Cache-Control"), "no-store");
    }
  }
  ::setenv(std::string(kExternalBaseEnv).c_str(), "http://h/b/", 1);
  // A base that is not https yields no URL, so the request ends as not ready before anything is
  // fetched.
  EXPECT_EQ(Get(d, "/downloads/setup.ini").status, 503);
}

}  // namespace
}  // namespace cardora::site
