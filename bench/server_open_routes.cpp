// The store work of every route a stranger or a free account can call, per
// request, on the real executable: a club on an empty database, one free
// account signed in, and each route asked back to back on one keep-alive
// connection from one client address. The control socket's /store counts
// the operations the public requests made on the database's one connection
// (a statement or a transaction each).
//
// BM_OpenRoute/<who>/<method> <path>: store_ops is the route's store
// operations per request (the figure this program is for: what the server
// already holds costs none); the time is the request's round trip on
// loopback. Aim: 0 for every route that needs no account, and for a signed-in
// read only the account's own rows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "free_port.h"

extern char** environ;

// Named apart: the benchmarks compile in unity batches together.
namespace cardora::bench::open_routes {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// One keep-alive connection to a loopback port.
class Conn {
 public:
  explicit Conn(int port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  struct Reply {
    int status = 0;
    std::string body;
    std::string cookie;  // a session cookie it set
  };
  Reply Ask(const std::string& method, const std::string& target, const std::string& body = "",
            const std::string& cookie = "") {
    bhttp::request<bhttp::string_body> req(method == "POST" ? bhttp::verb::post : bhttp::verb::get, target, 11);
    req.set(bhttp::field::host, "club");
    req.set("X-Forwarded-For", "198.51.100.7");
    if (!cookie.empty()) req.set(bhttp::field::cookie, "cardora_session=" + cookie);
    if (method == "POST") {
      req.set(bhttp::field::content_type, "application/json");
      req.body() = body;
      req.prepare_payload();
    }
    bhttp::write(socket_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket_, buffer_, res);
    Reply out{static_cast<int>(res.result_int()), res.body(), ""};
    for (const auto& f : res) {
      if (f.name() != bhttp::field::set_cookie) continue;
      std::string v(f.value());
      if (v.starts_with("cardora_session=")) out.cookie = v.substr(16, v.find(';') - 16);
    }
    return out;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// The club: the real executable on an empty database, started once for the
// program, with a free account signed in.
struct Club {
  std::string dir;
  int port = 0, control = 0;
  pid_t pid = 0;
  std::string cookie;
  bool ok = false;

  Club() {
    dir = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return;
    port = cardora::bench::FreePort();
    control = cardora::bench::FreePort();
    std::ofstream(dir + "/cardora.toml") << fmt::format(
        "addr = \"127.0.0.1:{}\"\n\n[pacing]\ndisable_bots = true\n\n[admin]\naddr = \"127.0.0.1:{}\"\n\n"
        "[geoip]\nenabled = false\ntrusted_proxies = [\"127.0.0.1/32\"]\n\n"
        "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n",
        port, control);
    std::string bin = CARDORA_SERVER_BIN, config = dir + "/cardora.toml", db = "--db=" + dir + "/cardora.db";
    std::string quiet = "/dev/null";
    std::vector<char*> argv = {bin.data(), const_cast<char*>("-config"), config.data(), db.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, quiet.c_str(), O_WRONLY, 0);
    const bool spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      try {
        Conn probe(control);
        Conn front(port);
        break;
      } catch (const std::exception&) {
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    Conn c(port);
    auto policy = nlohmann::json::parse(c.Ask("GET", "/api/signup-policy").body);
    nlohmann::json signup = {{"name", "bench"},
                             {"email", "bench@example.com"},
                             {"password", "correct horse 1"},
                             {"confirmPassword", "correct horse 1"},
                             {"firstName", "Bench"},
                             {"lastName", "Mark"},
                             {"dateOfBirth", "1990-01-02"},
                             {"signupAgreementAccepted", true},
                             {"signupPolicyVersion", policy["version"]},
                             {"country", "GB"}};
    auto made = c.Ask("POST", "/api/register", signup.dump());
    if (made.status != 201) return;
    cookie = made.cookie;
    ok = true;
  }
  ~Club() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // The public requests' store operations so far; nullopt from a server
  // without the count.
  std::optional<int64_t> RequestOperations() const {
    Conn c(control);
    auto r = c.Ask("GET", "/store");
    if (r.status != 200) return std::nullopt;
    return nlohmann::json::parse(r.body)["requestOperations"].get<int64_t>();
  }
};

Club& TheClub() {
  static Club club;
  return club;
}

struct Route {
  bool signedIn;
  std::string method, path, body;
};

void BM_OpenRoute(benchmark::State& state, Route route) {
  Club& club = TheClub();
  if (!club.ok) {
    state.SkipWithError("the club did not start");
    return;
  }
  Conn c(club.port);
  const std::string cookie = route.signedIn ? club.cookie : "";
  (void)c.Ask(route.method, route.path, route.body, cookie);  // the first, which may fill a cache
  const auto before = club.RequestOperations();
  int64_t n = 0;
  int status = 0;
  for (auto _ : state) {
    status = c.Ask(route.method, route.path, route.body, cookie).status;
    ++n;
  }
  const auto after = club.RequestOperations();
  if (before && after && n > 0) {
    state.counters["store_ops"] = static_cast<double>(*after - *before) / static_cast<double>(n);
  }
  state.counters["status"] = status;
}

void Register() {
  const std::vector<Route> routes = {
      {false, "GET", "/", ""},
      {false, "GET", "/api/client-version", ""},
      {false, "GET", "/api/signup-policy", ""},
      {false, "GET", "/api/lobby", ""},
      {false, "GET", "/api/me", ""},
      {false, "POST", "/api/client-exit", "{}"},
      // A sign-in under an unknown name: the first eight are checked, the
      // rest refused by the count (what a flood of them costs).
      {false, "POST", "/api/login", R"({"username":"nobody","password":"wrong"})"},
      {true, "GET", "/api/lobby", ""},
      {true, "GET", "/api/me", ""},
      {true, "GET", "/api/cashier", ""},
      {true, "GET", "/api/tournaments", ""},
      {true, "GET", "/api/tournament-history", ""},
      {true, "GET", "/api/tournament-notices", ""},
      {true, "GET", "/api/hands", ""},
      {true, "GET", "/api/hand-histories", ""},
      {true, "GET", "/api/club-chat", ""},
      {true, "GET", "/api/player-notes", ""},
      {true, "GET", "/api/betting-options", ""},
      {true, "GET", "/api/buyin-options", ""},
      {true, "POST", "/api/client-exit", "{}"},
  };
  for (const Route& r : routes) {
    const std::string name = fmt::format("BM_OpenRoute/{}/{} {}", r.signedIn ? "member" : "stranger", r.method, r.path);
    benchmark::RegisterBenchmark(name.c_str(), BM_OpenRoute, r)->Iterations(r.path == "/api/login" ? 40 : 400);
  }
}

[[maybe_unused]] const bool registered = (Register(), true);

}  // namespace
}  // namespace cardora::bench::open_routes
