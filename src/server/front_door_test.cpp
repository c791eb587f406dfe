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

#include "server/http_test_support.h"
#include "server/json_io.h"
#include "server/middleware.h"
#include "server/routes.h"
#include "server/static_files.h"

namespace cardora::server {
namespace {

using testing::Client;
using testing::LoopbackServer;
using testing::Reply;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/cardora-front-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

Handler Named(std::string name) {
  return [name](const Request&, Response& res) { res.Write(200, name); };
}

void ExpectSecurityHeaders(const Reply& r, const std::string& what) {
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(r.Header("x-frame-options"), "DENY") << what;
  EXPECT_EQ(r.Header("referrer-policy"), "no-referrer") << what;
}

struct PublicFixture {
  explicit PublicFixture(bool debugView, std::string dir = "")
      : gate{std::move(dir), [debugView] { return debugView; }} {
    mux.Handle("/api/client-version", [this](const Request& q, Response& r) { HandleClientVersion(gate, q, r); });
    mux.Handle("/api/me", Named("me"));
    mux.Handle("/api/sit", Named("sit"));
    mux.Handle("/api/cashier", Named("cashier"));
    mux.Handle("/api/admin/", Named("admin"));
    mux.Handle("/api/hands", Named("hands"));
    mux.Handle("/api/hands/", Named("hand"));
    if (debugView) mux.Handle("/api/view", Named("view"));
    mux.Handle("/", Named("static"));
    handler = WithSecurityHeaders(WithClientVersion(&gate, [this](const Request& q, Response& r) { mux.Serve(q, r); }));
  }
  ClientVersionGate gate;
  Mux mux;
  Handler handler;
};

TEST(FrontDoorTest, RoutesByLongestMatchAndRedirectsToCleanPaths) {
  struct Case {
    bool debugView;
    std::string target;
    int status;
    std::string body;      // for 200
    std::string location;  // for 301
  };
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

TEST(FrontDoorTest, ControlTableAnswersPlainNotFound) {
  Mux mux;
  mux.Handle("/status", Named("status"));
  LoopbackServer server([&](const Request& q, Response& r) { mux.Serve(q, r); });
  Client client(server.Port());
  Reply r = client.Get("/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(client.Get("/status").body, "status");
}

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
    dir.Write("client-version.json", R"({"buildId":7})");
    EXPECT_EQ(client.Post("/api/sit", "{}").status, 200);
  }
  {
    dir.Write("client-version.json", R"({"buildId":"abc"})");
    PublicFixture fx(true, dir.path());
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "development"}}).status, 200);
    EXPECT_EQ(client.Post("/api/sit", "{}", "application/json", {{"X-Cardora-Client", "other"}}).status, 426);
  }
  {
    PublicFixture fx(false, dir.path() + "/missing");
    LoopbackServer server(fx.handler);
    Client client(server.Port());
    Reply sit = client.Post("/api/sit", "{}");
    EXPECT_EQ(sit.status, 200);
    EXPECT_EQ(sit.Count("x-cardora-client"), 0u);
  }
}

TEST(FrontDoorTest, ClientMatchesDevelopmentOnlyFromLoopback) {
  ClientVersionGate gate{"", [] { return true; }};
  Request req;
  req.remoteAddr = "127.0.0.1:5000";
  EXPECT_TRUE(ClientMatches(gate, req, "development", "abc"));
  req.remoteAddr = "192.168.1.5:5000";
  EXPECT_FALSE(ClientMatches(gate, req, "development", "abc"));
  EXPECT_TRUE(ClientMatches(gate, req, "anything", ""));
  EXPECT_TRUE(ClientMatches(gate, req, "abc", "abc"));
}

TEST(FrontDoorTest, LoopbackUsesThePeerOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:1", true},          {"127.0.0.5:80", true},      {"[::1]:80", true},
      {"[::ffff:127.0.0.1]:80", true}, {"192.168.1.5:80", false},   {"[fe80::1%eth0]:80", false},
      {"garbage", false},             {"127.0.0.1", false},        {"[::1]", false},
      {"localhost:80", false},        {"[::ffff:10.0.0.1]:80", false}, {"", false},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(LoopbackAddr(addr), want) << addr;
}

TEST(FrontDoorTest, WriteJSONEscapesAndEndsWithOneLineFeed) {
  Response res;
  res.Set("X-Keep", "1");
  nlohmann::ordered_json v;
  v["b"] = "a<b>&c\u2028";
  v["a"] = std::string("bad\xff");
  WriteJSON(res, 201, v);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"b\":\"a\\u003cb\\u003e\\u0026c\\u2028\",\"a\":\"bad\xEF\xBF\xBD\"}\n");
  EXPECT_EQ(res.Get("Content-Type"), "application/json");
  EXPECT_EQ(res.Get("Cache-Control"), "no-store");
  EXPECT_EQ(res.Get("X-Keep"), "1");
  nlohmann::json sorted;
  sorted["z"] = 1;
  sorted["a"] = 2;
  WriteJSON(res, 200, sorted);
  EXPECT_EQ(res.body, "{\"a\":2,\"z\":1}\n");
}

TEST(FrontDoorTest, ReadJSON) {
  struct Case {
    std::string body;
    bool ok;
    std::string table;
    int64_t seats;
  };
  std::string big(kMaxJSONBody, ' ');
  std::string exact = big;
  exact.replace(0, 13, "{\"table\":\"t\"}");
  std::string over = exact + " ";
  const std::vector<Case> cases = {
      {R"({"table":"x","seats":6})", true, "x", 6},
      {R"({"TABLE":"y"})", true, "y", 0},
      {R"({"table":"x","extra":1})", false, "", 0},
      {R"({"table":"x"} trailing garbage)", true, "x", 0},
      {"", false, "", 0},
      {"   ", false, "", 0},
      {R"({"seats":1.5})", false, "", 0},
      {R"({"seats":"6"})", false, "", 0},
      {R"({"table":null})", true, "", 0},
      {exact, true, "t", 0},
      {over, false, "", 0},
  };
  for (const auto& c : cases) {
    Request req;
    req.body = c.body;
    Response res;
    std::string table;
    int64_t seats = 0;
    auto r = ReadJSON(req, res, {{"table", &table}, {"seats", &seats}});
    EXPECT_EQ(r.has_value(), c.ok) << c.body.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(table, c.table);
      EXPECT_EQ(seats, c.seats);
    }
    EXPECT_EQ(res.closeAfter, c.body.size() > kMaxJSONBody);
  }
}

TEST(FrontDoorTest, OversizedBodyClosesTheConnectionAfterTheReply) {
  LoopbackServer server([](const Request& q, Response& r) {
    std::string x;
    if (!ReadJSON(q, r, {{"x", &x}})) return WriteError(r, 400, "bad request body");
    WriteJSON(r, 200, nlohmann::json{{"x", x}});
  });
  Client client(server.Port());
  std::string body = "{\"x\":\"" + std::string(kMaxJSONBody, 'a') + "\"}";
  Reply r = client.Post("/", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.closed);
  Reply ok = client.Post("/", R"({"x":"y"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_FALSE(ok.closed);
}

TEST(FrontDoorTest, RequireJSON) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},  {"Application/JSON; charset=UTF-8", true}, {"text/json", false},
      {"", false},                 {"application/jsonx", true},                 {"text/plain", false},
  };
  for (const auto& [type, want] : cases) {
    Request req;
    if (!type.empty()) req.headers.set(http::field::content_type, type);
    EXPECT_EQ(RequireJSON(req), want) << type;
  }
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void Start(bool withIndex) {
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
        WithSecurityHeaders([this](const Request& q, Response& r) { HandleStatic(routes, q, r); }));
  }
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
  Reply fallback = Desktop("/");
  EXPECT_EQ(fallback.Header("cache-control"), "no-store");
  EXPECT_EQ(fallback.Header("content-security-policy"), std::string(kClientCSP));
  Reply file = Desktop("/assets/app.js");
  EXPECT_EQ(file.Header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(file.Header("cache-control"), "");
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
  EXPECT_EQ(part.Header("content-range"), "bytes 0-3/14");
  Reply full = Desktop("/assets/app.js");
  ASSERT_FALSE(full.Header("last-modified").empty());
  Reply same = Desktop("/assets/app.js", {{"If-Modified-Since", full.Header("last-modified")}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  Reply index = Desktop("/index.html");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.Header("location"), "/");
  EXPECT_EQ(Desktop("/assets/app.js", {{"Range", "bytes=100-"}}).status, 416);
}

TEST_F(StaticFilesTest, TraversalNeverLeavesTheDirectory) {
  Start(true);
  for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/%2e%2e/%2e%2e/secret.txt",
                             "/..%2fsecret.txt", "/a%00b"}) {
    Reply r = Desktop(target);
    EXPECT_NE(r.body, "no") << target;
  }
  // The joined path stays under the directory whatever the request says.
  EXPECT_EQ(JoinClean("/srv/client", "/../../etc/passwd"), "/srv/client/etc/passwd");
  EXPECT_EQ(JoinClean("/srv/client", "a/../../x"), "/srv/client/x");
  EXPECT_EQ(JoinClean("/srv/client", std::string("a\0b", 3)), "");
}

TEST_F(StaticFilesTest, NoClientBuildAnswersTheInstructions) {
  Start(false);
  Reply r = Desktop("/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body.size(), 179u);
  EXPECT_EQ(r.body, std::string(kClientNotBuilt));
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
}

TEST(ResolveStaticTest, FirstDirectoryWithAnIndexWins) {
  TempDir dir;
  std::vector<std::string> lines;
  auto log = [&](std::string line) { lines.push_back(std::move(line)); };
  auto none = ResolveStatic(dir.path() + "/nope", log);
  EXPECT_EQ(none.dir, dir.path() + "/nope");
  dir.Write("built/index.html", "x");
  auto found = ResolveStatic(dir.path() + "/built", log);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.dir, dir.path() + "/built");
  EXPECT_EQ(lines.back(), "serving the client from " + dir.path() + "/built");
}

TEST(HttpServerTest, ShutdownWaitsForRunningRequestsAndClosesIdleOnes) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  auto server = std::make_unique<LoopbackServer>([&](const Request& q, Response& r) {
    if (q.path == "/slow") {
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.Write(200, "done");
  });
  Client idle(server->Port());
  EXPECT_EQ(idle.Get("/fast").status, 200);  // now idle on keep-alive
  std::thread slow([&] {
    Client c(server->Port());
    Reply r = c.Get("/slow");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.closed);
  });
  while (!entered) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  EXPECT_TRUE(server->server().Shutdown(std::chrono::seconds(5)));
  slow.join();
  releaser.join();
}

TEST(HttpServerTest, ATakenOverConnectionGetsItsRequestAndLeavesTheBooks) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<boost::beast::tcp_stream> taken;
  http::request<http::string_body> asked;
  auto server = std::make_unique<LoopbackServer>([&](const Request&, Response& r) {
    r.takeover = [&](boost::beast::tcp_stream stream, http::request<http::string_body> request) {
      std::lock_guard l(mu);
      taken.emplace(std::move(stream));
      asked = std::move(request);
      cv.notify_all();
    };
  });
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket peer(io);
  peer.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->Port())});
  const std::string raw =
      "POST /ws?table=t1&seat=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "X-Extra: one\r\nX-Extra: two\r\nContent-Length: 4\r\n\r\nbody";
  boost::asio::write(peer, boost::asio::buffer(raw));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return taken.has_value(); }));
  }
  EXPECT_EQ(asked.method(), http::verb::post);
  EXPECT_EQ(asked.target(), "/ws?table=t1&seat=2");
  EXPECT_EQ(asked.version(), 11u);
  EXPECT_EQ(asked[http::field::upgrade], "websocket");
  EXPECT_EQ(asked.count("X-Extra"), 2u);
  EXPECT_EQ(asked.find("X-Extra")->value(), "one");
  EXPECT_EQ(asked.body(), "body");
  // The server no longer counts it: a shutdown has nothing to wait for and
  // leaves the connection to its new owner.
  EXPECT_TRUE(server->server().Shutdown(std::chrono::seconds(5)));
  boost::asio::write(taken->socket(), boost::asio::buffer(std::string("still open")));
  std::string got(10, '\0');
  boost::asio::read(peer, boost::asio::buffer(got));
  EXPECT_EQ(got, "still open");
  taken.reset();
}

TEST(HttpServerTest, OnlyBodilessRequestsForANonBlockingPathStayOnTheIOThread) {
  HttpServerOptions options;
  options.inlinePaths = {"/api/client-version"};
  std::unique_ptr<LoopbackServer> server;
  server = std::make_unique<LoopbackServer>(
      [&](const Request&, Response& r) {
        r.Set("X-Ran-On", server->workers().get_executor().running_in_this_thread() ? "worker" : "io");
        r.Write(200, "ok");
      },
      options);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string ranOn;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/client-version", "", "io"},
      {"GET", "/api/client-version?x=1", "", "io"},
      {"HEAD", "/api/client-version", "", "io"},
      {"POST", "/api/client-version", "{}", "worker"},
      {"GET", "/api/client-version/", "", "worker"},
      {"GET", "/api/client-versions", "", "worker"},
      {"GET", "/api/me", "", "worker"},
  };
  Client c(server->Port());
  for (const auto& k : cases) {
    Reply r = c.Do(k.method, k.target, {}, k.body, k.method == "HEAD");
    EXPECT_EQ(r.status, 200) << k.method << " " << k.target;
    EXPECT_EQ(r.Header("x-ran-on"), k.ranOn) << k.method << " " << k.target;
  }
}

}  // namespace
}  // namespace cardora::server
