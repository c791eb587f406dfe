// The front door on a real loopback socket: routing, middleware, the JSON
// helpers and the client's static files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "server/catch_all.h"
#include "server/client_version.h"
#include "web/http_test_support.h"
#include "web/json_io.h"
#include "web/middleware.h"
#include "web/routes.h"
#include "web/static_files.h"

namespace cardora::server {
namespace {

using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

// A fresh directory for one test, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cardora-front-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Makes the parent directories as needed and replaces a file already there. The stream is a
  // temporary that closes at the end of its statement, so the text is written out before the next
  // request.
  void Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// Answers 200 with its own name, so the body of a reply tells which route was chosen.
web::Handler Named(std::string name) {
  return [name](const web::Request&, web::Response& res) { res.Write(200, name); };
}

void ExpectSecurityHeaders(const Reply& r, const std::string& what) {
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(r.Header("x-frame-options"), "DENY") << what;
  EXPECT_EQ(r.Header("referrer-policy"), "no-referrer") << what;
}

// A mux of named routes behind the version check and the security headers. The handlers capture
// `this`, so the fixture must stay where it is and outlive the server that uses it; the tests
// declare the server after it for that reason.
struct PublicFixture {
  explicit PublicFixture(bool debugView, std::string dir = "")
      : gate{std::move(dir), [debugView] { return debugView; }} {
    mux.Handle("/api/client-version", [this](const web::Request& q, web::Response& r) { HandleClientVersion(gate, q, r); });
    mux.Handle("/api/me", Named("me"));
    mux.Handle("/api/sit", Named("sit"));
    mux.Handle("/api/cashier", Named("cashier"));
    mux.Handle("/api/admin/", Named("admin"));
    mux.Handle("/api/hands", Named("hands"));
    mux.Handle("/api/hands/", Named("hand"));
    // Without this route "/api/view" falls through to "/" and answers "static", which the routing
    // cases rely on.
    if (debugView) mux.Handle("/api/view", Named("view"));
    mux.Handle("/", Named("static"));
    // The security headers are the outermost layer, so replies that never reach the mux, such as
    // the 426 of the version check, carry them too.
    handler = web::WithSecurityHeaders(WithClientVersion(&gate, [this](const web::Request& q, web::Response& r) { mux.Serve(q, r); }));
  }
  ClientVersionGate gate;
  web::Mux mux;
  web::Handler handler;
};

TEST(FrontDoorTest, RoutesByLongestMatchAndRedirectsToCleanPaths) {
  struct Case {
    bool debugView;
    std::string target;
    int status;
    std::string body;      // for 200
    std::string location;  // for 301
  };
  // The longest pattern wins: "/api/hands" is matched exactly, while "/api/hands/42" falls to
  // "/api/hands/". "/api/admin" has only the pattern with a slash, so it is redirected there.
  // Paths with "//", "." or ".." are redirected to their clean form, and the query goes along:
  // "/api/x/../me?a=b" becomes "/api/me?a=b".
  const std::vector<Case> cases = {
      {false, "/api/hands", 200, "hands", ""},
      {false, "/api/hands/42", 200, "hand", ""},
      {false, "/api/hands/", 200, "hand", ""},
      {false, "/api/admin", 301, "", "/api/admin/"},
      {false, "/api/admin/users", 200, "admin", ""},
      {false, "/api/admin?x=1", 301, "", "/api/admin/?x=1"},
      {false, "/api//me", 301, "", "/api/me"},
      {false, "/api/./me", 301, "", "/api/me"},
      {false, "/api/x/../me?a=b", 301, "", "/api/me?a=b"},
      {false, "/api/x", 200, "static", ""},
      {false, "/", 200, "static", ""},
      {false, "/api/view", 200, "static", ""},
      {true, "/api/view", 200, "view", ""},
      {false, "/api/me", 200, "me", ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since the debug route is added or left out in the constructor.
    PublicFixture fx(c.debugView);
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    Reply r = client.Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    if (c.status == 301) {
      EXPECT_EQ(r.Header("location"), c.location) << c.target;
    }
    ExpectSecurityHeaders(r, c.target);
  }
}

// Three set-ups in turn: a build id without the debug view, the same with it, and a directory that
// does not exist, where the check lets every client through.
TEST(FrontDoorTest, ClientVersionGate) {
  TempDir dir;
  dir.Write("client-version.json", R"({"buildId":"abc","other":1})");
  const std::string outdated =
      "{\"buildId\":\"abc\",\"code\":\"client_outdated\",\"error\":\"This client is out of date. Exit and reopen "
      "the client to continue.\"}\n";
  {
    PublicFixture fx(false, dir.path());
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    Reply sit = client.Post("/api/sit", "{}");
    EXPECT_EQ(sit.status, 426);
    EXPECT_EQ(sit.body, outdated);
    ExpectSecurityHeaders(sit, "426");
    // No client header here either, yet this request is answered: the reply names the current
    // build instead of refusing.
    Reply cashier = client.Get("/api/cashier");
    EXPECT_EQ(cashier.status, 200);
    EXPECT_EQ(cashier.Header("x-cardora-client"), "abc");
    EXPECT_EQ(cashier.Header("cache-control"), "no-store");
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "abc"}}).status, 200);
    // The development client needs both loopback and debug_view.
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "development"}}).status, 426);
    Reply version = client.Get("/api/client-version");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "{\"buildId\":\"abc\"}\n");
    // Outside "/api/" neither no-store nor the check.
    Reply site = client.Get("/about");
    EXPECT_EQ(site.Header("cache-control"), "");
    EXPECT_EQ(site.Header("x-cardora-client"), "");
    // The file is read afresh on every request.
    dir.Write("client-version.json", R"({"buildId":"def"})");
    EXPECT_EQ(client.Get("/api/cashier").Header("x-cardora-client"), "def");
    // A build id that is not a string counts as none, so the bare request that got 426 above now
    // gets 200.
    dir.Write("client-version.json", R"({"buildId":7})");
    EXPECT_EQ(client.Post("/api/sit", "{}").status, 200);
  }
  {
    // The block before left a number as the build id; without this rewrite there would be nothing
    // to check against.
    dir.Write("client-version.json", R"({"buildId":"abc"})");
    PublicFixture fx(true, dir.path());
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "development"}}).status, 200);
    // The debug view admits the name "development" and not just any name that differs from the
    // build.
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "other"}}).status, 426);
  }
  {
    PublicFixture fx(false, dir.path() + "/missing");
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    Reply sit = client.Post("/api/sit", "{}");
    EXPECT_EQ(sit.status, 200);
    // Counted rather than compared with "", so a header sent with an empty value would fail as
    // well.
    EXPECT_EQ(sit.Count("x-cardora-client"), 0u);
  }
}

// Calls ClientMatches directly with an address set by hand, because a client of the loopback
// server cannot come from anywhere else.
TEST(FrontDoorTest, ClientMatchesDevelopmentOnlyFromLoopback) {
  ClientVersionGate gate{"", [] { return true; }};
  web::Request req;
  req.remoteAddr = "127.0.0.1:5000";
  EXPECT_TRUE(ClientMatches(gate, req, "development", "abc"));
  req.remoteAddr = "192.168.1.5:5000";
  EXPECT_FALSE(ClientMatches(gate, req, "development", "abc"));
  // With no build id any name matches, even from the address outside loopback that is still set
  // here.
  EXPECT_TRUE(ClientMatches(gate, req, "anything", ""));
  EXPECT_TRUE(ClientMatches(gate, req, "abc", "abc"));
}

// Serves a client build from the "client" directory inside a temporary one, with named handlers
// standing in for the other sites.
class StaticFilesTest : public ::testing::Test {
 protected:
  // Must run before Desktop or Browser, which use `server` unchecked. The routes are filled in
  // first, as requests read them through `this`.
  void Start(bool withIndex) {
    // Same name as the client's script but other text, one level above the served directory: a
    // body of "console.log(2)" proves which of the two was sent.
    dir.Write("assets/app.js", "console.log(1)");
    dir.Write("secret.txt", "no");
    if (withIndex) dir.Write("client/index.html", "<html>client</html>");
    dir.Write("client/assets/app.js", "console.log(2)");
    routes.dir = dir.path() + "/client";
    routes.website = Named("site");
    routes.walletAdmin = Named("wallet-admin");
    routes.walletDeposit = Named("wallet-deposit");
    routes.downloads = Named("downloads");
    server = std::make_unique<LoopbackServer>(
        web::WithSecurityHeaders([this](const web::Request& q, web::Response& r) { HandleStatic(routes, q, r); }));
  }
  // The Electron part of the user agent is what sets these requests apart from Browser's, and it
  // decides whether "/" gives the client or the site.
  Reply Desktop(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("User-Agent", "Mozilla/5.0 Cardora/1.0 Electron/30.0.0");
    Client client(server->Port());
    return client.Get(target, headers);
  }
  Reply Browser(const std::string& target) {
    Client client(server->Port());
    return client.Get(target, {{"User-Agent", "Mozilla/5.0"}});
  }
  TempDir dir;
  StaticRoutes routes;
  // Declared last so that it is destroyed first, before the routes and the directory its handler
  // reads.
  std::unique_ptr<LoopbackServer> server;
};

TEST_F(StaticFilesTest, DispatchOrder) {
  Start(true);
  struct Case {
    bool desktop;
    std::string target;
    int status;
    std::string body;
  };
  // The desktop client gets its index for "/learn" but the site for "/learn/x", and its index
  // again for an unknown "/api/" path. A browser gets the site wherever no other handler claims
  // the path.
  const std::vector<Case> cases = {
      {false, "/", 200, "site"},
      {true, "/", 200, "<html>client</html>"},
      {true, "/about", 200, "site"},
      {true, "/learn", 200, "<html>client</html>"},
      {true, "/learn/x", 200, "site"},
      {true, "/assets/app.js", 200, "console.log(2)"},
      {true, "/api/unknown", 200, "<html>client</html>"},
      {false, "/admin/x", 200, "wallet-admin"},
      {false, "/deposit", 200, "wallet-deposit"},
      {false, "/downloads/a.dmg", 200, "downloads"},
      {false, "/anything", 200, "site"},
  };
  for (const auto& c : cases) {
    Reply r = c.desktop ? Desktop(c.target) : Browser(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    ExpectSecurityHeaders(r, c.target);
  }
  // The index is sent with no-store and the content policy, while a script asked for by name
  // carries no cache header.
  Reply fallback = Desktop("/");
  EXPECT_EQ(fallback.Header("cache-control"), "no-store");
  EXPECT_EQ(fallback.Header("content-security-policy"), std::string(kClientCSP));
  Reply file = Desktop("/assets/app.js");
  EXPECT_EQ(file.Header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(file.Header("cache-control"), "");
  // The old prefix is swapped and the rest kept, query included. A 308 also keeps the request's
  // method, which a 301 need not.
  Reply moved = Browser("/treasury-admin/x?y=1");
  EXPECT_EQ(moved.status, 308);
  EXPECT_EQ(moved.Header("location"), "/admin/x?y=1");
  EXPECT_EQ(Browser("/treasury-admin").Header("location"), "/admin");
}

TEST_F(StaticFilesTest, RangesConditionalsAndIndexRedirect) {
  Start(true);
  Reply part = Desktop("/assets/app.js", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "cons");
  // Both ends of a range count, so 0-3 is four bytes, "cons", out of the 14 in "console.log(2)".
  EXPECT_EQ(part.Header("content-range"), "bytes 0-3/14");
  Reply full = Desktop("/assets/app.js");
  ASSERT_FALSE(full.Header("last-modified").empty());
  Reply same = Desktop("/assets/app.js", {{"If-Modified-Since", full.Header("last-modified")}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  Reply index = Desktop("/index.html");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.Header("location"), "/");
  // The file has 14 bytes, so a range starting at 100 holds none of it.
  EXPECT_EQ(Desktop("/assets/app.js", {{"Range", "bytes=100-"}}).status, 416);
}

TEST_F(StaticFilesTest, TraversalNeverLeavesTheDirectory) {
  Start(true);
  for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/%2e%2e/%2e%2e/secret.txt",
                             "/..%2fsecret.txt", "/a%00b"}) {
    // The status is left open, since only the secret's text must not come back.
    Reply r = Desktop(target);
    EXPECT_NE(r.body, "no") << target;
  }
  // The joined path stays under the directory whatever the request says.
  EXPECT_EQ(web::JoinClean("/srv/client", "/../../etc/passwd"), "/srv/client/etc/passwd");
  // The first ".." cancels "a", and the second has nothing left to climb and is dropped, leaving
  // "/x".
  EXPECT_EQ(web::JoinClean("/srv/client", "a/../../x"), "/srv/client/x");
  // The length is given because a plain literal would end at the NUL; a path holding one joins to
  // nothing.
  EXPECT_EQ(web::JoinClean("/srv/client", std::string("a\0b", 3)), "");
}

TEST_F(StaticFilesTest, NoClientBuildAnswersTheInstructions) {
  Start(false);
  Reply r = Desktop("/");
  EXPECT_EQ(r.status, 404);
  // Comparing with the constant alone would follow any edit to it; the size also pins its length.
  EXPECT_EQ(r.body.size(), 179u);
  EXPECT_EQ(r.body, std::string(kClientNotBuilt));
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
}

TEST(ResolveStaticTest, FirstDirectoryWithAnIndexWins) {
  TempDir dir;
  std::vector<std::string> lines;
  auto log = [&](std::string line) { lines.push_back(std::move(line)); };
  auto none = ResolveStatic(dir.path() + "/nope", log);
  // With no index to be found, the directory asked for is still the one reported.
  EXPECT_EQ(none.dir, dir.path() + "/nope");
  dir.Write("built/index.html", "x");
  auto found = ResolveStatic(dir.path() + "/built", log);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.dir, dir.path() + "/built");
  EXPECT_EQ(lines.back(), "serving the client from " + dir.path() + "/built");
}

}  // namespace
}  // namespace cardora::server
