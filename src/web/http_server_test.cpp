// The front door on a real loopback socket: routing, middleware, the JSON
// helpers and the client's static files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "web/http_test_support.h"
#include "web/json_io.h"
#include "web/middleware.h"
#include "web/routes.h"

namespace cardora::web {
namespace {

using testing::Client;
using testing::LoopbackServer;
using testing::Reply;

Handler Named(std::string name) {
  return [name](const Request&, Response& res) { res.Write(200, name); };
}

TEST(WebTest, ControlTableAnswersPlainNotFound) {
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

TEST(WebTest, LoopbackUsesThePeerOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:1", true},          {"127.0.0.5:80", true},      {"[::1]:80", true},
      {"[::ffff:127.0.0.1]:80", true}, {"192.168.1.5:80", false},   {"[fe80::1%eth0]:80", false},
      {"garbage", false},             {"127.0.0.1", false},        {"[::1]", false},
      {"localhost:80", false},        {"[::ffff:10.0.0.1]:80", false}, {"", false},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(LoopbackAddr(addr), want) << addr;
}

TEST(WebTest, WriteJSONEscapesAndEndsWithOneLineFeed) {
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

TEST(WebTest, ReadJSON) {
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

TEST(WebTest, OversizedBodyClosesTheConnectionAfterTheReply) {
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

TEST(WebTest, RequireJSON) {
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

// What one raw request brings back, read until the server closes, with the
// Date field's value (the clock's) replaced by "D".
std::string RawExchange(int port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);
  const size_t date = out.find("\r\nDate: ");
  if (date != std::string::npos) out.replace(date + 8, out.find("\r\n", date + 2) - date - 8, "D");
  return out;
}

TEST(HttpServerTest, RepliesGoOutByteForByte) {
  // A shared body as large as this outlasts one send and the handler's own
  // hold on it: the listener keeps it until the write is done.
  const std::string big(3 << 20, 'x');
  LoopbackServer server([&](const Request& q, Response& r) {
    if (q.path == "/shared") {
      r.Set("Cache-Control", "no-store");
      r.Set("Content-Type", "text/html; charset=utf-8");
      return r.WriteShared(200, std::make_shared<const std::string>("<p>page</p>\n"));
    }
    if (q.path == "/big") return r.WriteShared(200, std::make_shared<const std::string>(big));
    if (q.path == "/none") return r.Write(204, "");
    if (q.path == "/same") {
      r.Set("ETag", "\"e\"");
      return r.Write(304, "");
    }
    if (q.path == "/gone") return r.Error(410, "gone");
    r.Write(200, "owned");
  });
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"GET /shared HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/html; charset=utf-8\r\nDate: D\r\n"
       "Connection: close\r\nContent-Length: 12\r\n\r\n<p>page</p>\n"},
      {"HEAD /shared HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/html; charset=utf-8\r\nDate: D\r\n"
       "Connection: close\r\nContent-Length: 12\r\n\r\n"},
      {"GET /owned HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 5\r\n\r\nowned"},
      {"GET /owned HTTP/1.0\r\nHost: x\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nowned"},
      {"GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nDate: D\r\nConnection: close\r\n\r\n"},
      {"GET /same HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\nDate: D\r\nConnection: close\r\n\r\n"},
      {"GET /gone HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 410 Gone\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Date: D\r\nConnection: close\r\nContent-Length: 5\r\n\r\ngone\n"},
      {"GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 3145728\r\n\r\n" + big},
  };
  for (const auto& c : cases) {
    const std::string got = RawExchange(server.Port(), c.request);
    EXPECT_TRUE(got == c.reply) << c.request << "got " << got.substr(0, 300);
  }
  // Kept alive: a shared reply and the next request on one connection.
  Client client(server.Port());
  for (int i = 0; i < 3; ++i) {
    Reply r = client.Get("/shared");
    EXPECT_EQ(r.body, "<p>page</p>\n");
    EXPECT_FALSE(r.closed);
  }
  EXPECT_EQ(client.Get("/big").body.size(), big.size());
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

// A handler of a path on the listener's own pool may wait long (for a
// password derivation slot) without holding a request worker: with the one
// worker free, every other route is answered meanwhile.
TEST(HttpServerTest, HandlersOfOwnPoolPathsWaitWithoutHoldingARequestWorker) {
  boost::asio::thread_pool own(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  HttpServerOptions options;
  options.ownPool = &own;
  options.ownPoolPaths = {"/api/login"};
  std::unique_ptr<LoopbackServer> server;
  server = std::make_unique<LoopbackServer>(
      [&](const Request& q, Response& r) {
        const bool onOwn = own.get_executor().running_in_this_thread();
        const bool onWorker = server->workers().get_executor().running_in_this_thread();
        r.Set("X-Ran-On", onOwn ? "own" : onWorker ? "worker" : "io");
        if (q.path == "/api/login" && q.method == "POST") {
          std::unique_lock lock(mu);
          ++waiting;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        }
        r.Write(200, "ok");
      },
      options, "127.0.0.1:0", 1);
  // Both threads of the own pool wait.
  std::vector<std::thread> waiters;
  std::vector<Reply> waited(2);
  for (size_t i = 0; i < waited.size(); ++i) {
    waiters.emplace_back([&, i] { waited[i] = Client(server->Port()).Post("/api/login", "{}", "application/json"); });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 2; }));
  }
  struct Case {
    std::string method, target, ranOn;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/lobby", "worker"},
      {"GET", "/api/login/", "worker"},
      {"GET", "/api/logins", "worker"},
      {"GET", "/", "worker"},
  };
  Client c(server->Port());
  for (const auto& k : cases) {
    Reply r = c.Do(k.method, k.target);
    EXPECT_EQ(r.status, 200) << k.target;
    EXPECT_EQ(r.Header("x-ran-on"), k.ranOn) << k.target;
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : waiters) t.join();
  for (const Reply& r : waited) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("x-ran-on"), "own");
  }
  server.reset();
  own.join();
}

// The server closes a kept-alive connection idle past its header timeout; the
// test client then sends its next request on a fresh connection, so a slow
// test step cannot turn into a failed request.
TEST(WebTest, ClientReconnectsAfterTheServerClosedAnIdleConnection) {
  HttpServerOptions options;
  options.headerTimeout = std::chrono::milliseconds(200);
  int handled = 0;
  LoopbackServer server(
      [&](const Request&, Response& r) {
        ++handled;
        WriteJSON(r, 200, nlohmann::json{{"n", handled}});
      },
      options);
  Client client(server.Port());
  EXPECT_EQ(client.Get("/a").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Reply second = client.Post("/b", "{}");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "{\"n\":2}\n");
  EXPECT_EQ(handled, 2);
}

// A raw request on a fresh connection; the reply's status line.
std::string StatusLineOf(int port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  std::string got;
  char buf[4096];
  while (got.find("\r\n") == std::string::npos) {
    size_t n = socket.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got.substr(0, got.find("\r\n"));
}

std::string Chunked(const std::string& target, size_t size) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", target,
                     size, std::string(size, 'a'));
}

std::string Sized(const std::string& target, size_t size) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", target, size,
                     std::string(size, 'a'));
}

TEST(HttpServerTest, APathWithABodyLimitOfItsOwn) {
  HttpServerOptions options;
  options.bodyLimit = 16;
  options.pathBodyLimits = {{"/big", 64}};
  LoopbackServer server([](const Request& q, Response& r) { r.Write(200, std::to_string(q.body.size())); },
                        options);
  struct Case {
    std::string request;
    std::string status;
  };
  const std::vector<Case> cases = {
      {Sized("/", 16), "HTTP/1.1 200 OK"},
      {Sized("/", 17), "HTTP/1.1 413 Payload Too Large"},
      {Sized("/big", 64), "HTTP/1.1 200 OK"},
      {Sized("/big?x=1", 64), "HTTP/1.1 200 OK"},
      {Sized("/%62ig", 64), "HTTP/1.1 200 OK"},
      {Sized("/big", 65), "HTTP/1.1 413 Payload Too Large"},
      {Sized("/big/", 17), "HTTP/1.1 413 Payload Too Large"},
      {Sized("/bigger", 64), "HTTP/1.1 413 Payload Too Large"},
      {Chunked("/", 16), "HTTP/1.1 200 OK"},
      {Chunked("/", 17), "HTTP/1.1 413 Payload Too Large"},
      {Chunked("/big", 64), "HTTP/1.1 200 OK"},
      {Chunked("/big", 65), "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusLineOf(server.Port(), c.request), c.status) << c.request.substr(0, c.request.find('\r'));
  }
}

// Everything the server sends on a fresh connection until it closes it (or
// 10 s pass): what a client that sends `request` and then waits sees.
std::string UntilClosed(int port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  // recv(2) itself, which gives up after SO_RCVTIMEO: Asio's read_some on a
  // blocking socket would poll again, without a bound, after the timeout.
  timeval tv{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ECONNRESET) got += fmt::format("<not closed: {}>", std::strerror(errno));
    return got;
  }
}

std::string Announced(const std::string& target, size_t length, const std::string& extra = "") {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n{}\r\n{{\"a\":", target, length, extra);
}

TEST(HttpServerTest, RefusedFromTheHeaderBeforeAnyBodyByte) {
  // Each request announces a body and sends four bytes of it: the answer
  // comes from the header alone, and the connection closes after it.
  HttpServerOptions options;
  options.bodyLimit = 64;
  options.pathBodyLimits = {{"/big", 1024}};
  options.answerBeforeBody = [](const Request& head) { return head.path == "/early" && !head.Cookie("s"); };
  options.refusal = [](const Request& head, Response& res, int status, std::string_view message) {
    res.Set("X-Refused", head.path);
    WriteError(res, status, message);
  };
  std::atomic<int> handled{0};
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        ++handled;
        r.Write(q.body.empty() ? 401 : 200, "body " + std::to_string(q.body.size()));
      },
      options);
  struct Case {
    std::string request;
    std::string want;  // a part of the answer
  };
  const std::vector<Case> cases = {
      {Announced("/", 65), "X-Refused: /\r\n"},
      {Announced("/", 65), "{\"error\":\"request body too large\"}\n"},
      {Announced("/big", 1025), "HTTP/1.1 413 Payload Too Large"},
      {Announced("/big", 1u << 30), "HTTP/1.1 413 Payload Too Large"},
      {Announced("/early", 60), "HTTP/1.1 401 Unauthorized"},
      {Announced("/early", 60), "body 0"},
      {Announced("/early", 60), "Connection: close\r\n"},
  };
  for (const auto& c : cases) {
    std::string got = UntilClosed(server.Port(), c.request);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.request.substr(0, c.request.find('\r')) << "\n" << got;
  }
  EXPECT_EQ(handled, 3);  // the three /early requests; none of the refused
  // With the cookie the body is read (here never completed: the deadline).
  Client client(server.Port());
  EXPECT_EQ(client.Do("POST", "/early", {{"Cookie", "s=1"}}, "{}").body, "body 2");
}

std::string Chunked(const std::string& framing) {
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + framing;
}

TEST(HttpServerTest, ChunkFramingHasALimitOfItsOwn) {
  // A chunk-size line with its extensions, or the trailer, may take 4 KiB;
  // past it the request is refused however the bytes are split.
  HttpServerOptions options;
  options.bodyLimit = 64;
  LoopbackServer server([](const Request& q, Response& r) { r.Write(200, "body " + std::to_string(q.body.size())); },
                        options);
  const std::string near(kFramingLimit - 100, 'e');
  const std::string past(kFramingLimit + 1, 'e');
  struct Case {
    std::string request;
    std::string want;  // a part of the answer
  };
  const std::vector<Case> cases = {
      {Chunked("5;n=v\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"), "body 5"},
      {Chunked("5;" + near + "\r\nhello\r\n0\r\nX-T: " + near + "\r\n\r\n"), "body 5"},
      {Chunked("5;" + past + "\r\nhello\r\n0\r\n\r\n"), "400 Bad Request"},
      {Chunked(std::string(kFramingLimit + 1, '0') + "5\r\nhello\r\n0\r\n\r\n"), "chunk line or trailer too long"},
      {Chunked("5\r\nhello\r\n0\r\nX-T: " + past + "\r\n\r\n"), "chunk line or trailer too long"},
      {Chunked("41\r\n"), "413 Payload Too Large"},
      {Chunked("zz\r\nhello\r\n0\r\n\r\n"), "400 Bad Request"},
  };
  for (const auto& c : cases) {
    std::string got = UntilClosed(server.Port(), c.request);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.request.substr(0, 120) << "\n" << got;
  }
  EXPECT_LE(server.server().Stats().largestReadBuffer, kReadBufferMax);
}

// Polls `done` for up to five seconds: its last answer.
template <class Done>
bool Settled(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A connection that sent `bytes` and is kept open.
struct Held {
  Held(int port, const std::string& bytes) : socket(io) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    boost::asio::write(socket, boost::asio::buffer(bytes));
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket;
};

TEST(HttpServerTest, BodiesHoldWhatArrivedAndAClientAtMostItsShare) {
  // 200 body bytes in all, 120 per client key; one unfinished request per key.
  HttpServerOptions options;
  options.bodyBudget = std::make_shared<BodyBudget>(BodyBudgetLimits{.total = 200, .perClient = 120});
  options.maxUnfinishedPerClient = 1;
  options.clientOf = [](const Request& head) { return HttpServerOptions::Client{std::string(head.Header("K")), false}; };
  LoopbackServer server([](const Request& q, Response& r) { r.Write(200, "body " + std::to_string(q.body.size())); },
                        options);
  const BodyBudget& budget = *options.bodyBudget;
  // A large body announced, five bytes sent: five bytes held.
  Held a(server.Port(), Announced("/", 90000, "K: a\r\n"));
  ASSERT_TRUE(Settled([&] { return budget.HeldBy("a") == 5; })) << budget.HeldBy("a");
  EXPECT_EQ(server.server().Stats().unfinishedClients, 1u);
  const std::string again = UntilClosed(server.Port(), Announced("/", 10, "K: a\r\n"));
  EXPECT_NE(again.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << again;
  EXPECT_NE(again.find("Retry-After: 1\r\n"), std::string::npos) << again;
  // A client whose bytes pass its share is refused, for itself only.
  const std::string over = UntilClosed(server.Port(), "POST / HTTP/1.1\r\nHost: x\r\nK: b\r\nContent-Length: 150\r\n\r\n" +
                                                          std::string(150, 'x'));
  EXPECT_NE(over.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << over;
  EXPECT_NE(over.find("too many unfinished requests"), std::string::npos) << over;
  // Another takes 95 more; then 101 arriving do not fit the 200: 503.
  Held c(server.Port(), Announced("/", 100, "K: c\r\n") + std::string(90, ' '));
  ASSERT_TRUE(Settled([&] { return budget.InFlight() == 100; })) << budget.InFlight();
  const std::string busy = UntilClosed(server.Port(), "POST / HTTP/1.1\r\nHost: x\r\nK: d\r\nContent-Length: 101\r\n\r\n" +
                                                          std::string(101, 'x'));
  EXPECT_NE(busy.find("HTTP/1.1 503 Service Unavailable"), std::string::npos) << busy;
  EXPECT_NE(busy.find("Retry-After: 1\r\n"), std::string::npos) << busy;
  // One that fits is read and answered, and gives its bytes back.
  EXPECT_NE(UntilClosed(server.Port(), "POST / HTTP/1.1\r\nHost: x\r\nK: e\r\nConnection: close\r\n"
                                       "Content-Length: 100\r\n\r\n" + std::string(100, 'x'))
                .find("body 100"),
            std::string::npos);
  a.socket.close();
  c.socket.close();
  EXPECT_TRUE(Settled([&] {
    return budget.InFlight() == 0 && budget.Clients() == 0 && server.server().Stats().unfinishedClients == 0;
  }));
}

TEST(HttpServerTest, FramingAndHostAreCheckedBeforeTheRequestIsRead) {
  // Each request is followed by a pipelined one on the same connection: a
  // refused request closes the connection, so the second is never read
  // (nothing of the first request's body can pass for a request).
  std::atomic<int> handled{0};
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        ++handled;
        r.Write(200, fmt::format("{} {} host={} body={};", q.method, q.target, q.Header("Host"), q.body));
      },
      HttpServerOptions{});
  const std::string next = "GET /next HTTP/1.1\r\nHost: n\r\nConnection: close\r\n\r\n";
  auto post = [](const std::string& lines, const std::string& body) {
    return "POST /p HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n" + body;
  };
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  struct Case {
    std::string request;
    std::vector<std::string> replies;  // a part of each reply, in order; the connection closes after the last
  };
  const std::vector<Case> cases = {
      {post("Transfer-Encoding: chunked\r\n", chunks), {"POST /p host=h body=abc;", "GET /next host=n"}},
      {post("Transfer-Encoding: Chunked \r\n", chunks), {"body=abc;", "GET /next"}},
      {post("Transfer-Encoding: ,chunked,\r\n", chunks), {"body=abc;", "GET /next"}},
      {post("Transfer-Encoding: chunked, identity\r\n", smuggled), {"400 Bad Request"}},
      {post("Transfer-Encoding: identity\r\n", smuggled), {"400 Bad Request"}},
      {post("Transfer-Encoding: xchunked\r\n", smuggled), {"400 Bad Request"}},
      {post("Transfer-Encoding: gzip, chunked\r\n", chunks), {"unsupported Transfer-Encoding"}},
      {post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks), {"400 Bad Request"}},
      {post("Transfer-Encoding: chunked, chunked\r\n", chunks), {"400 Bad Request"}},
      {post("Transfer-Encoding: chunked;x=1\r\n", chunks), {"400 Bad Request"}},
      {post("Transfer-Encoding:\r\n", smuggled), {"400 Bad Request"}},
      {post("Transfer-Encoding: identity\r\nContent-Length: 3\r\n", "abc" + smuggled), {"400 Bad Request"}},
      {post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunks), {"400 Bad Request"}},
      {"POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, {"400 Bad Request"}},
      // The host: exactly one on HTTP/1.1, at most one on HTTP/1.0.
      {"GET /p HTTP/1.1\r\n\r\n", {"400 Bad Request"}},
      {"GET /p HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", {"one Host header required"}},
      {"GET /p HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", {"400 Bad Request"}},
      {"GET /p HTTP/1.1\r\nHost: a b\r\n\r\n", {"invalid Host header"}},
      {"GET /p HTTP/1.0\r\n\r\n", {"GET /p host= body=;"}},
      {"GET /p HTTP/1.1\r\nHost:\r\n\r\n", {"GET /p host= body=;", "GET /next"}},
      {"GET /p HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", {"host=[::1]:80 body=;", "GET /next"}},
      // A target in absolute form is its path with the target's host.
      {"GET http://club.example/a/b?c=d HTTP/1.1\r\nHost: other\r\n\r\n",
       {"GET /a/b?c=d host=club.example body=;", "GET /next"}},
      {"POST HTTPS://club.example:8443 HTTP/1.1\r\nHost: club.example\r\nContent-Length: 2\r\n\r\nhi",
       {"POST / host=club.example:8443 body=hi;", "GET /next"}},
      {"GET http://club.example?x HTTP/1.1\r\nHost: h\r\n\r\n", {"GET /?x host=club.example", "GET /next"}},
      {"GET http://user@club.example/ HTTP/1.1\r\nHost: h\r\n\r\n", {"400 Bad Request"}},
      {"GET http:///a HTTP/1.1\r\nHost: h\r\n\r\n", {"400 Bad Request"}},
      {"GET ftp://club.example/a HTTP/1.1\r\nHost: h\r\n\r\n", {"400 Bad Request"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n\r\n")));
    const int before = handled;
    const std::string got = UntilClosed(server.Port(), c.request + next);
    size_t at = 0;
    for (const auto& want : c.replies) {
      const size_t found = got.find(want, at);
      ASSERT_NE(found, std::string::npos) << "no " << want << " in\n" << got;
      at = found + want.size();
    }
    // As many replies as expected, and no more.
    size_t replies = 0;
    for (size_t p = got.find("HTTP/1."); p != std::string::npos; p = got.find("HTTP/1.", p + 1)) ++replies;
    EXPECT_EQ(replies, c.replies.size()) << got;
    const bool refused = c.replies.front().find("400") != std::string::npos ||
                         c.replies.front().find("Transfer-Encoding") != std::string::npos ||
                         c.replies.front().find("Host header") != std::string::npos;
    if (refused) {
      EXPECT_EQ(handled, before) << "a refused request reached the handler";
      EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    }
  }
}

// A file of `size` bytes (sparse), open for reading; removed at once.
int TempFile(int64_t size) {
  char path[] = "/tmp/web_test_fileXXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client that asks for `target` and reads nothing, its receive buffer small.
struct Unread {
  Unread(int port, const std::string& target, const std::string& headers = "") : socket(io) {
    socket.open(boost::asio::ip::tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    boost::asio::write(socket, boost::asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"));
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket;
};

TEST(HttpServerTest, ATakenOverSocketStaysCountedTowardTheCapUntilItsSlotGoes) {
  // A cap of two descriptors; each taken-over socket keeps its slot in the
  // ledger until its owner closes it. Two such sockets hold the cap: a
  // newcomer is turned away (nothing of theirs can be shed), until one goes.
  auto slots = std::make_shared<SocketSlots>(SocketSlotLimits{});
  HttpServerOptions options;
  options.maxConnections = 2;
  options.socketSlots = slots;
  std::mutex mu;
  struct Taken {
    std::optional<boost::beast::tcp_stream> stream;
    std::shared_ptr<SocketSlot> slot;
  };
  std::vector<Taken> taken;
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        if (q.path != "/ws") return r.Write(200, "plain");
        auto slot = std::make_shared<SocketSlot>();
        ASSERT_EQ(slots->Open("127.0.0.1", SocketSlots::Kind::kWatcher, *slot), SocketSlots::Take::kTaken);
        r.takeover = [&, slot](boost::beast::tcp_stream stream, http::request<http::string_body>) {
          std::lock_guard l(mu);
          taken.push_back(Taken{std::move(stream), slot});
        };
      },
      options);
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> peers;
  // One after the other: between the slot's taking and the hand-over a
  // connection counts twice.
  for (size_t i = 1; i <= 2; ++i) {
    peers.emplace_back(io);
    peers.back().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())});
    boost::asio::write(peers.back(), boost::asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n")));
    ASSERT_TRUE(Settled([&] {
      std::lock_guard l(mu);
      return taken.size() == i && server.server().Stats().open == 0;
    }));
  }
  EXPECT_EQ(server.server().Stats().open, 0u);
  EXPECT_EQ(server.server().Stats().takenOver, 2u);
  const std::string busy = UntilClosed(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(busy.find("HTTP/1.1 503"), std::string::npos) << busy;
  {
    std::lock_guard l(mu);
    taken.pop_back();  // closed by its owner: its slot goes with it
  }
  EXPECT_EQ(server.server().Stats().takenOver, 1u);
  std::string served;
  // The search that found nothing to shed is not repeated for a moment.
  for (int i = 0; i < 50 && served.find("plain") == std::string::npos; ++i) {
    served = UntilClosed(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (served.find("plain") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_NE(served.find("plain"), std::string::npos) << served;
  std::lock_guard l(mu);
  taken.clear();
}

TEST(HttpServerTest, FileRepliesCountPerClientAndAsDescriptors) {
  const int fd = TempFile(64 << 20);
  ASSERT_GE(fd, 0);
  HttpServerOptions options;
  options.maxFileRepliesPerClient = 2;
  options.clientOf = [](const Request& head) { return HttpServerOptions::Client{std::string(head.Header("K")), false}; };
  std::atomic<int> ended{0};
  LoopbackServer server(
      [&](const Request&, Response& r) {
        auto body = std::make_shared<FileBody>(::dup(fd), 0, int64_t{64} << 20);
        body->onSent = [&ended](bool, int64_t) { ++ended; };
        r.WriteFile(200, body);
      },
      options);
  auto a1 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  auto a2 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().files == 2; }));
  // A third for the same client is refused; another client's is sent.
  const std::string third = UntilClosed(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  EXPECT_NE(third.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << third.substr(0, 300);
  EXPECT_NE(third.find("too many downloads at once"), std::string::npos) << third.substr(0, 300);
  auto b = std::make_unique<Unread>(server.Port(), "/", "K: b\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().files == 3; }));
  EXPECT_EQ(server.server().Stats().fileClients, 2u);
  // Ended replies give their places back.
  a1.reset();
  a2.reset();
  b.reset();
  EXPECT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.files == 0 && st.fileClients == 0 && st.open == 0 && ended == 4;
  }));
  ::close(fd);
}

TEST(HttpServerTest, AtTheCapAStalledReplyGoesBeforeANewcomerIsTurnedAway) {
  // Four descriptors: two unread file replies hold them all. A newcomer
  // finds nothing idle and no unfinished request; a reply its client has
  // taken nothing of for 100 ms goes in its place.
  const int fd = TempFile(64 << 20);
  ASSERT_GE(fd, 0);
  HttpServerOptions options;
  options.maxConnections = 4;
  options.maxFileRepliesPerClient = 8;
  options.stalledAfter = std::chrono::milliseconds(200);
  options.writeTimeout = std::chrono::seconds(60);
  std::atomic<int> cut{0};
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        if (q.path != "/file") return r.Write(200, "small");
        auto body = std::make_shared<FileBody>(::dup(fd), 0, int64_t{64} << 20);
        body->onSent = [&cut](bool ok, int64_t) { cut += ok ? 0 : 1; };
        r.WriteFile(200, body);
      },
      options);
  Unread first(server.Port(), "/file");
  Unread second(server.Port(), "/file");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().files == 2; }));
  // Until the replies stall a newcomer may be told to come back; once they
  // have, it is served in place of one of them.
  std::string got;
  auto shedAfter = std::chrono::steady_clock::now();  // the served newcomer's start: the shed came after it
  for (int i = 0; i < 100 && got.find("small") == std::string::npos; ++i) {
    shedAfter = std::chrono::steady_clock::now();
    got = UntilClosed(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (got.find("small") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(got.find("small"), std::string::npos) << got;
  const auto shedBy = std::chrono::steady_clock::now();
  EXPECT_TRUE(Settled([&] { return cut == 1; })) << cut;
  EXPECT_GE(server.server().Stats().shed, 1u);
  EXPECT_EQ(server.server().Stats().files, 1u);
  // Its client (every client is 127.0.0.1 here) starts no file reply for
  // six times the stall time; then it may again.
  const std::string paused = UntilClosed(server.Port(), "GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  if (std::chrono::steady_clock::now() - shedAfter < 6 * options.stalledAfter) {
    EXPECT_NE(paused.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << paused.substr(0, 300);
  }
  std::this_thread::sleep_until(shedBy + 6 * options.stalledAfter);
  Unread resumed(server.Port(), "/file");
  EXPECT_TRUE(Settled([&] { return server.server().Stats().files == 2; }));
  ::close(fd);
}

TEST(HttpServerTest, AnUnfinishedBodyEndsAtTheBodyDeadline) {
  HttpServerOptions options;
  options.bodyTimeout = std::chrono::milliseconds(200);
  std::atomic<int> handled{0};
  LoopbackServer server([&](const Request&, Response& r) { ++handled, r.Write(200, "ok"); }, options);
  // Closed without an answer (not held until the client gives up).
  EXPECT_EQ(UntilClosed(server.Port(), Announced("/", 10)), "");
  EXPECT_EQ(handled, 0);
  // A body that arrives in time is served.
  Client client(server.Port());
  EXPECT_EQ(client.Do("POST", "/", {}, "{}").status, 200);
}

TEST(HttpServerTest, AFileReplyNeverReadEndsAtTheWriteDeadline) {
  char path[] = "/tmp/web_test_fileXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  constexpr int64_t kSize = 64 << 20;  // far more than the socket buffers hold
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  HttpServerOptions options;
  options.writeTimeout = std::chrono::milliseconds(300);
  std::promise<std::pair<bool, int64_t>> sent;
  LoopbackServer server(
      [&](const Request&, Response& r) {
        auto body = std::make_shared<FileBody>(::dup(fd), 0, kSize);
        body->onSent = [&sent](bool ok, int64_t bytes) { sent.set_value({ok, bytes}); };
        r.WriteFile(200, body);
      },
      options);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())});
  boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  // The client reads nothing; the server gives up on it.
  auto result = sent.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [ok, bytes] = result.get();
  EXPECT_FALSE(ok);
  EXPECT_LT(bytes, kSize);
  ::close(fd);
}

// A handler whose "/hold" requests wait until released, counting how many of
// each client group ("K" header) run at once.
struct Holding {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::map<std::string, int> running, most, ran;

  Handler handler() {
    return [this](const Request& q, Response& r) {
      const std::string group(q.Header("K"));
      {
        std::unique_lock lock(mu);
        ++ran[q.path + " " + group];
        most[group] = std::max(most[group], ++running[group]);
        cv.notify_all();
        if (q.path == "/hold") cv.wait(lock, [&] { return released; });
        --running[group];
      }
      // A refusal answered at once, as a bound's is.
      if (q.path == "/refuse") return r.Error(429, "busy");
      r.Write(200, q.path);
    };
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  int Ran(const std::string& what) {
    std::lock_guard lock(mu);
    return ran[what];
  }
};

HttpServerOptions Grouped(HttpServerOptions options = {}) {
  options.clientOf = [](const Request& head) { return HttpServerOptions::Client{std::string(head.Header("K")), false}; };
  return options;
}

TEST(HttpServerTest, AGroupHoldsItsShareOfTheWorkersAndTheOthersAreServedMeanwhile) {
  // Four workers, two per client group. Group a sends ten requests that
  // hold their worker: two run, eight wait on their connections, holding
  // none; b's and c's requests are answered meanwhile. A request of a that
  // would be refused at once waits for a's turn like the others: asking
  // again the moment a refusal comes gets a group no more of the workers.
  HttpServerOptions options = Grouped();
  options.workerTurns = {.capacity = 4, .groupRunning = 2};
  Holding holding;
  LoopbackServer server(holding.handler(), options, "127.0.0.1:0", 4);
  std::vector<std::unique_ptr<Held>> a;
  for (int i = 0; i < 10; ++i) a.push_back(std::make_unique<Held>(server.Port(), "GET /hold HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n"));
  ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == 8; })) << server.server().WorkersWaitingOf("a");
  EXPECT_EQ(server.server().WorkersHeldBy("a"), 2u);
  Held refused(server.Port(), "GET /refuse HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == 9; }));
  for (const std::string group : {"b", "c"}) {
    Reply r = Client(server.Port()).Get("/quick", {{"K", group}});
    EXPECT_EQ(r.status, 200) << group;
    Reply no = Client(server.Port()).Get("/refuse", {{"K", group}});
    EXPECT_EQ(no.status, 429) << group;
  }
  EXPECT_EQ(holding.Ran("/refuse a"), 0);
  EXPECT_EQ(server.server().WorkersWaitingOf("a"), 9u);
  holding.Release();
  for (auto& h : a) {
    boost::asio::streambuf got;
    boost::asio::read_until(h->socket, got, "/hold");
  }
  EXPECT_TRUE(Settled([&] { return holding.Ran("/refuse a") == 1 && server.server().Stats().running == 0; }));
  std::lock_guard lock(holding.mu);
  EXPECT_EQ(holding.most["a"], 2);
  EXPECT_EQ(server.server().Stats().waiting, 0u);
}

TEST(HttpServerTest, TurnsThatBoundAGroupsRequestsRefuseThePastAtOnce) {
  // One worker, and a group may have two requests held or waiting: a
  // third is answered 429 from the listener without waiting, with
  // Retry-After, and the connection closed; another group still waits its turn.
  HttpServerOptions options = Grouped();
  options.workerTurns = {.capacity = 1, .groupRunning = 1, .groupTotal = 2};
  Holding holding;
  LoopbackServer server(holding.handler(), options, "127.0.0.1:0", 1);
  Held first(server.Port(), "GET /hold HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersHeldBy("a") == 1; }));
  Held second(server.Port(), "GET /quick HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == 1; }));
  const std::string third = UntilClosed(server.Port(), "GET /quick HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  EXPECT_NE(third.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << third;
  EXPECT_NE(third.find("Retry-After: 1\r\n"), std::string::npos) << third;
  EXPECT_NE(third.find("too many requests at once"), std::string::npos) << third;
  Held other(server.Port(), "GET /quick HTTP/1.1\r\nHost: x\r\nK: b\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("b") == 1; }));
  holding.Release();
  for (Held* h : {&second, &other}) {
    boost::asio::streambuf got;
    boost::asio::read_until(h->socket, got, "/quick");
  }
  EXPECT_EQ(holding.Ran("/quick a"), 1);
}

TEST(HttpServerTest, AtTheCapTheGroupHoldingTheMostGivesWayNotANewcomer) {
  // A cap of six connections. Group a holds five, each with a live
  // session: a request being answered, three waiting for a worker behind
  // a's share and a body arriving. A newcomer connects and has sent nothing
  // yet. One more connection at the cap closes a's body, then its newest
  // waiting request, never the newcomer's, whose request is answered;
  // a's request closed while it waited gives its place back unanswered.
  HttpServerOptions options;
  options.clientOf = [](const Request& head) {
    return HttpServerOptions::Client{std::string(head.Header("K")), head.Cookie("s").has_value()};
  };
  options.maxConnections = 6;
  options.workerTurns = {.capacity = 2, .groupRunning = 1};
  Holding holding;
  LoopbackServer server(holding.handler(), options, "127.0.0.1:0", 2);
  Held running(server.Port(), "GET /hold HTTP/1.1\r\nHost: x\r\nK: a\r\nCookie: s=1\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersHeldBy("a") == 1; }));
  std::vector<std::unique_ptr<Held>> waiting;
  for (size_t i = 1; i <= 3; ++i) {
    waiting.push_back(std::make_unique<Held>(
        server.Port(), fmt::format("GET /quick{} HTTP/1.1\r\nHost: x\r\nK: a\r\nCookie: s=1\r\n\r\n", i)));
    ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == i; }));
  }
  Held body(server.Port(), Announced("/", 100, "K: a\r\nCookie: s=1\r\n"));
  ASSERT_TRUE(Settled([&] { return server.server().Stats().open == 5; }));
  Held newcomer(server.Port(), "");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().open == 6; }));
  std::vector<std::unique_ptr<Held>> others;
  for (uint64_t shed = 1; shed <= 2; ++shed) {
    others.push_back(std::make_unique<Held>(server.Port(), ""));
    ASSERT_TRUE(Settled([&] { return server.server().Stats().shed == shed; }));
  }
  boost::asio::write(newcomer.socket, boost::asio::buffer(std::string("GET /quick HTTP/1.1\r\nHost: x\r\nK: n\r\n\r\n")));
  boost::asio::streambuf got;
  boost::system::error_code ec;
  boost::asio::read_until(newcomer.socket, got, "/quick", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(server.server().Stats().turnedAway, 0u);
  holding.Release();
  EXPECT_TRUE(Settled([&] { return server.server().Stats().running == 0; }));
  EXPECT_EQ(holding.Ran("/quick1 a"), 1);
  EXPECT_EQ(holding.Ran("/quick2 a"), 1);
  EXPECT_EQ(holding.Ran("/quick3 a"), 0);
  EXPECT_EQ(holding.Ran("/quick n"), 1);
  EXPECT_EQ(server.server().Stats().waiting, 0u);
}

TEST(HttpServerTest, ARequestClosedWhileItWaitsForItsTurnLeavesTheTurnsWithItsConnection) {
  // One worker, one place per group, a cap of four connections. a's first
  // request holds the worker, two more wait for a's turn. At the cap a's
  // newest waiting request gives way to a newcomer: it leaves the turns
  // with its connection, at once, holding nothing until a turn it would
  // never use (what a group has waiting stays bounded by its connections).
  HttpServerOptions options = Grouped();
  options.maxConnections = 4;
  options.workerTurns = {.capacity = 1, .groupRunning = 1};
  Holding holding;
  LoopbackServer server(holding.handler(), options, "127.0.0.1:0", 1);
  Held running(server.Port(), "GET /hold HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().WorkersHeldBy("a") == 1; }));
  std::vector<std::unique_ptr<Held>> waiting;
  for (size_t i = 1; i <= 2; ++i) {
    waiting.push_back(std::make_unique<Held>(
        server.Port(), fmt::format("GET /quick{} HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n", i)));
    ASSERT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == i; }));
  }
  Held newcomer(server.Port(), "");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().open == 4; }));
  Held other(server.Port(), "");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().shed == 1; }));
  EXPECT_TRUE(Settled([&] { return server.server().WorkersWaitingOf("a") == 1; }))
      << server.server().WorkersWaitingOf("a");
  EXPECT_EQ(server.server().Stats().waiting, 1u);
  holding.Release();
  boost::asio::streambuf got;
  boost::asio::read_until(waiting[0]->socket, got, "/quick1");
  EXPECT_TRUE(Settled([&] { return server.server().Stats().running == 0; }));
  EXPECT_EQ(holding.Ran("/quick2 a"), 0);
  EXPECT_EQ(server.server().Stats().waiting, 0u);
}

TEST(HttpServerTest, LargeRepliesHoldTheirClientsPlacesUntilAllOfThemIsSent) {
  // Two large replies per client group. A reply over 64 KiB holds a place
  // from its start until all of it has left the socket: a client that reads
  // none of it keeps the place. Past its places, a group's shared body waits
  // for the next free one and an owned body is refused before any of it;
  // another group's large replies and the group's own small ones are served
  // meanwhile.
  HttpServerOptions options = Grouped();
  options.maxLargeRepliesPerClient = 2;
  const auto large = std::make_shared<const std::string>(size_t{4} << 20, 'x');  // more than the socket buffers hold
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        if (q.path == "/small") return r.Write(200, std::string(kLargeReply, 's'));  // 64 KiB: not a large one
        if (q.path == "/owned") return r.Write(200, std::string(*large));
        r.WriteShared(200, large);
      },
      options);
  auto a1 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  auto a2 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 2; }));
  const std::string owned = UntilClosed(server.Port(), "GET /owned HTTP/1.1\r\nHost: x\r\nK: a\r\n\r\n");
  EXPECT_NE(owned.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << owned.substr(0, 300);
  EXPECT_NE(owned.find("Retry-After: 1"), std::string::npos) << owned.substr(0, 300);
  EXPECT_NE(owned.find("too many large replies at once"), std::string::npos) << owned.substr(0, 300);
  // Queued in this order (each connection may be read by another I/O
  // thread, so the second is sent once the first waits).
  auto a3 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeWaiting == 1; }));
  auto a4 = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeWaiting == 2; }));
  Client own(server.Port());
  Reply small = own.Get("/small", {{"K", "a"}});
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body.size(), kLargeReply);
  // A HEAD of a large reply sends its length only, and takes no place.
  Reply head = own.Do("HEAD", "/", {{"K", "a"}}, "", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), std::to_string(large->size()));
  // Another group's, read through, on one connection: each ends, and the
  // connection goes on to the next request.
  Client other(server.Port());
  for (const std::string path : {"/", "/owned", "/"}) {
    Reply got = other.Get(path, {{"K", "b"}});
    EXPECT_EQ(got.status, 200) << path;
    EXPECT_EQ(got.body, *large) << path;
  }
  EXPECT_EQ(other.Get("/small", {{"K", "b"}}).body.size(), kLargeReply);
  EXPECT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.largeReplies == 2 && st.largeWaiting == 2 && st.largeClients == 1;
  }));
  // An unread reply that goes gives its place to the next waiting; one
  // whose client went while it waited gives it back once it fails.
  a3.reset();
  a1.reset();
  EXPECT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.largeReplies == 2 && st.largeWaiting == 0;
  }));
  a2.reset();
  Reply again = own.Get("/", {{"K", "a"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body.size(), large->size());
  a4.reset();
  EXPECT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.largeReplies == 0 && st.largeWaiting == 0 && st.largeClients == 0;
  }));
}

TEST(HttpServerTest, AtTheCapAStalledLargeReplyGoesAndPausesItsClientsLargeReplies) {
  // As with files: four unread large replies hold the four descriptors; a
  // newcomer is served in place of one once it has stalled, and its client
  // starts no large reply for six times the stall time, refused as past
  // its places; then it may again.
  HttpServerOptions options = Grouped();
  options.maxConnections = 4;
  options.maxLargeRepliesPerClient = 8;
  options.stalledAfter = std::chrono::milliseconds(200);
  options.writeTimeout = std::chrono::seconds(60);
  const auto large = std::make_shared<const std::string>(size_t{16} << 20, 'x');
  LoopbackServer server(
      [&](const Request& q, Response& r) {
        if (q.path != "/large") return r.Write(200, "small");
        r.WriteShared(200, large);
      },
      options);
  std::vector<std::unique_ptr<Unread>> unread;
  for (int i = 0; i < 4; ++i) unread.push_back(std::make_unique<Unread>(server.Port(), "/large", "K: a\r\n"));
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 4; }));
  std::string got;
  auto shedAfter = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && got.find("small") == std::string::npos; ++i) {
    shedAfter = std::chrono::steady_clock::now();
    got = UntilClosed(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nK: b\r\nConnection: close\r\n\r\n");
    if (got.find("small") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(got.find("small"), std::string::npos) << got;
  const auto shedBy = std::chrono::steady_clock::now();
  EXPECT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 3; }));
  EXPECT_GE(server.server().Stats().shed, 1u);
  // Asked while the pause certainly lasts (it began after shedAfter).
  const bool inPause = std::chrono::steady_clock::now() - shedAfter < 6 * options.stalledAfter;
  const std::string paused =
      UntilClosed(server.Port(), "GET /large HTTP/1.1\r\nHost: x\r\nK: a\r\nConnection: close\r\n\r\n");
  if (inPause) {
    EXPECT_NE(paused.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << paused.substr(0, 300);
    EXPECT_NE(paused.find("too many large replies at once"), std::string::npos) << paused.substr(0, 300);
  }
  std::this_thread::sleep_until(shedBy + 6 * options.stalledAfter);
  unread.pop_back();  // room for the next
  EXPECT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 2; }));
  Unread resumed(server.Port(), "/large", "K: a\r\n");
  EXPECT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 3; }));
}

TEST(HttpServerTest, ALargeReplyResetWhileItsLastBytesWaitGivesItsPlaceBack) {
  // All of a 100 KiB reply fits in the socket at once: it waits for its
  // last bytes to go. Its client resets the connection: the place comes
  // back at once (not at the write deadline), and the group's next large
  // reply is served.
  HttpServerOptions options = Grouped();
  options.maxLargeRepliesPerClient = 1;
  options.writeTimeout = std::chrono::seconds(60);
  const auto large = std::make_shared<const std::string>(size_t{100} << 10, 'x');
  LoopbackServer server([&](const Request&, Response& r) { r.WriteShared(200, large); }, options);
  auto unread = std::make_unique<Unread>(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 1; }));
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(unread->socket.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  unread.reset();
  EXPECT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.largeReplies == 0 && st.open == 0;
  }));
  Client next(server.Port());
  Reply got = next.Get("/", {{"K", "a"}});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.size(), large->size());
}

TEST(HttpServerTest, ALargeReplyNeverReadEndsAtItsDeadlineAndLeavesNothingUnsent) {
  // The client reads nothing: the reply ends at the write deadline, and
  // what the socket still held of it is dropped with the connection (a
  // reset), not left for the kernel to deliver.
  HttpServerOptions options = Grouped();
  options.maxLargeRepliesPerClient = 2;
  options.writeTimeout = std::chrono::milliseconds(300);
  const auto large = std::make_shared<const std::string>(size_t{4} << 20, 'x');
  LoopbackServer server([&](const Request&, Response& r) { r.WriteShared(200, large); }, options);
  Unread unread(server.Port(), "/", "K: a\r\n");
  ASSERT_TRUE(Settled([&] { return server.server().Stats().largeReplies == 1; }));
  ASSERT_TRUE(Settled([&] {
    const auto st = server.server().Stats();
    return st.largeReplies == 0 && st.open == 0;
  }));
  size_t read = 0;
  int end = 0;
  timeval tv{10, 0};
  ::setsockopt(unread.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(unread.socket.native_handle(), buf.data(), buf.size(), 0);
    if (n > 0) {
      read += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    end = n < 0 ? errno : 0;
    break;
  }
  EXPECT_EQ(end, ECONNRESET);
  EXPECT_LT(read, large->size());
}

}  // namespace
}  // namespace cardora::web
