// The wallet pages behind the real front door (route table, catch-all) on a
// loopback socket: the built-in pages, an operator's own files winning, the
// refused paths, the headers, ranges and the page views counted.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/catch_all.h"
#include "server/real_money_routes.h"
#include "site/site_files.h"
#include "web/http_test_support.h"
#include "web/middleware.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// Builds the whole serving path in a fresh temporary directory: server, security headers, mux,
// HandleStatic, then the wallet handlers. The handlers and lambdas refer back to the fixture's
// members, so nothing may be served once those are gone.
class WalletPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardora-wallet-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array.
    dir = mkdtemp(tmpl);
    pages.staticDir = dir;
    // Runs on the server's threads while the test thread reads hits, hence the lock.
    pages.recordHit = [this](const web::Request& q) {
      std::lock_guard lock(hitsMu);
      hits.push_back(q.method + " " + q.path);
    };
    routes.dir = dir;
    routes.walletDeposit = HandleWalletPage(pages, "/deposit");
    routes.walletAdmin = HandleWalletPage(pages, "/admin");
    mux.Handle("/", [this](const web::Request& q, web::Response& r) { HandleStatic(routes, q, r); });
    server = std::make_unique<LoopbackServer>(
        web::WithSecurityHeaders([this](const web::Request& q, web::Response& r) { mux.Serve(q, r); }));
  }
  void TearDown() override {
    // Must come first. Members are destroyed in reverse order of declaration, so hits and hitsMu
    // would go before a server still running and recording into them.
    server.reset();
    std::filesystem::remove_all(dir);
  }
  // An ofstream does not create directories, so the parents are made first. The temporary stream
  // closes at the end of its statement, so the text is written before the next request.
  void Put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << text;
  }
  Reply Do(const std::string& method, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Client(server->Port()).Do(method, target, headers);
  }
  // Returns as soon as expectedHits views have arrived, so a test sets that number first; left at
  // 0, the call would not wait at all. After the deadline it returns what there is, and the
  // caller's comparison fails.
  std::vector<std::string> Hits() {
    // A file's view is counted on a request worker after its write ends,
    // which a loaded machine may run well after the reply has arrived: wait
    // for the expected count with a generous deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock is released before the sleep, or the recording threads could seldom get in.
        std::lock_guard lock(hitsMu);
        if (hits.size() >= expectedHits) return hits;
      }
      usleep(1000);
    }
    std::lock_guard lock(hitsMu);
    return hits;
  }

  std::string dir;
  WalletPages pages;
  StaticRoutes routes;
  web::Mux mux;
  std::unique_ptr<LoopbackServer> server;
  std::mutex hitsMu;
  std::vector<std::string> hits;
  size_t expectedHits = 0;
};

// value() throws when the build holds no such page, which fails the test instead of comparing with
// empty text.
std::string builtInPage(std::string_view name) { return std::string(site::WalletPageFile(name).value()); }

TEST_F(WalletPagesTest, TheBuiltInDepositPageUnderItsThreeAddresses) {
  const std::string page = builtInPage("deposit/index.html");
  for (const std::string target : {"/deposit", "/deposit/"}) {
    Reply r = Do("GET", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, page) << target;
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(r.Header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r.Header("content-security-policy"),
              "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  }
  // The built-in branch cuts "index.html" off the path and keeps the slash, so the page has one
  // address for relative links.
  Reply r = Do("GET", "/deposit/index.html");
  EXPECT_EQ(std::tuple(r.status, r.Header("location")), std::tuple(301, std::string("/deposit/")));
  r = Do("GET", "/deposit/deposit.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, builtInPage("deposit/deposit.js"));
  EXPECT_EQ(r.Header("content-type"), "text/javascript; charset=utf-8");
  r = Do("GET", "/admin/");
  EXPECT_EQ(std::tuple(r.status, r.body), std::tuple(200, builtInPage("admin/index.html")));
  r = Do("GET", "/admin/admin.css");
  EXPECT_EQ(std::tuple(r.status, r.Header("content-type")), std::tuple(200, std::string("text/css; charset=utf-8")));
  // The same bytes again: 304 on the built-in page's ETag; a range: 206.
  const std::string etag = Do("GET", "/deposit/").Header("etag");
  EXPECT_EQ(Do("GET", "/deposit/", {{"If-None-Match", etag}}).status, 304);
  r = Do("GET", "/deposit/", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(std::tuple(r.status, r.body, r.Header("content-range")),
            std::tuple(206, page.substr(0, 10), "bytes 0-9/" + std::to_string(page.size())));
  // Views: every complete GET with bytes (a tracked page or not is the
  // counter's business), never the 304 or the range.
  expectedHits = 6;
  std::vector<std::string> seen = Hits();
  // The six are "/deposit", "/deposit/" twice (once in the loop, once for its ETag), deposit.js,
  // "/admin/" and admin.css. The 301, the 304 and the 206 add nothing, since only status 200 is
  // recorded.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /deposit"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /deposit/"), 2);  // the two plain GETs of "/deposit/"
}

TEST_F(WalletPagesTest, TheStaticDirectoryWins) {
  Put("deposit/index.html", "<p>operator's page</p>");
  Put("deposit/extra.txt", "hello");
  Reply r = Do("GET", "/deposit");
  EXPECT_EQ(std::tuple(r.status, r.body), std::tuple(200, std::string("<p>operator's page</p>")));
  // Last-Modified marks the reply as a file from disk.
  EXPECT_FALSE(r.Header("last-modified").empty());
  // The policy is set before the handler picks a source, so an operator's page gets it too. The
  // first 19 characters are enough to recognise it.
  EXPECT_EQ(r.Header("content-security-policy").substr(0, 19), "default-src 'none';");
  r = Do("GET", "/deposit/index.html");
  // The file exists this time, so the redirect comes from web::ServeFile and not from the built-in
  // branch.
  EXPECT_EQ(std::tuple(r.status, r.Header("location")), std::tuple(301, std::string("/deposit/")));
  r = Do("GET", "/deposit/extra.txt", {{"Range", "bytes=1-"}});
  // "bytes=1-" skips the first byte of "hello". As a 206 it is not counted as a view.
  EXPECT_EQ(std::tuple(r.status, r.body), std::tuple(206, std::string("ello")));
  // The files the operator did not supply still come from the build.
  EXPECT_EQ(Do("GET", "/deposit/deposit.css").body, builtInPage("deposit/deposit.css"));
  expectedHits = 2;
  std::vector<std::string> seen = Hits();
  // Sorted because the order is not fixed: a disk file's view is recorded after its bytes are
  // sent, a built-in page's inside the handler.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /deposit", "GET /deposit/deposit.css"}));
}

TEST_F(WalletPagesTest, RefusedPathsAndMethods) {
  Put("deposit/sub/file.txt", "x");
  Put("secret.txt", "no");
  // Opening a FIFO for reading blocks until a writer appears. The handler must refuse it from the
  // stat alone, or this request would hang.
  ASSERT_EQ(mkfifo((dir + "/deposit/pipe").c_str(), 0600), 0);
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // "%5c" and "%00" reach the handler decoded, as a backslash and a NUL. "a..b" names no parent
  // directory but is refused too, as the check looks for two dots anywhere. The "%2e%2e" case is a
  // 301 because the path is cleaned and redirected before the handler, which would have answered
  // 404, sees it.
  const std::vector<Case> cases = {
      {"GET", "/deposit/sub", 404, "404 page not found\n"},
      {"GET", "/deposit/sub/", 404, "404 page not found\n"},
      {"GET", "/deposit/pipe", 404, "404 page not found\n"},
      {"GET", "/deposit/a..b", 404, "404 page not found\n"},
      {"GET", "/deposit/%5c..%5csecret.txt", 404, "404 page not found\n"},
      {"GET", "/deposit/a%5cb", 404, "404 page not found\n"},
      {"GET", "/deposit/a%00b", 404, "404 page not found\n"},
      {"GET", "/deposit/missing.js", 404, "404 page not found\n"},
      {"GET", "/admin/%2e%2e/secret.txt", 301, ""},
      {"POST", "/deposit/", 405, "use GET or HEAD\n"},
      {"PUT", "/admin/", 405, "use GET or HEAD\n"},
  };
  for (const Case& c : cases) {
    Reply r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << ": " << r.body;
    if (c.status != 301) {
      EXPECT_EQ(r.body, c.body) << c.target;
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.target;
    }
    if (c.status == 405) {
      EXPECT_EQ(r.Header("allow"), "GET, HEAD");
    }
  }
  // Plain dots are resolved by the same redirect: "/deposit/../x" becomes "/x", outside the wallet
  // prefix.
  Reply r = Do("GET", "/deposit/../x");
  EXPECT_EQ(std::tuple(r.status, r.Header("location")), std::tuple(301, std::string("/x")));
  // The directory itself was refused above, yet a regular file inside it is served.
  EXPECT_EQ(Do("GET", "/deposit/sub/file.txt").body, "x");
}

}  // namespace
}  // namespace cardora::server
