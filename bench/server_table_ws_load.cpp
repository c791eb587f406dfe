// The table WebSocket under load: 100 play-money hold'em tables, each with
// its two seated players and six watchers connected over loopback (800 real
// WebSocket connections through /ws and the public listener, their frames
// and pushes on the table workers as the server sizes them (all from one
// client group, so its frames take at most kTableFramesPerClient of them at
// once), tables on the shared ticker in wall time), and one action per table
// per second.
//
// BM_TableSocketLoad/100tables/8conns: the latency from sending an "act"
// frame to the moment the last of the table's eight connections has received
// a view published after it (a "seq" above the one a watcher had when the
// action went out; without bots and with decision clocks far away, nothing
// else publishes while a hand waits on a player). Target: p99 at most 5 ms on 2 cores; run it with
//   taskset -c 0,1 build/bench/bench_server_table_ws_load
// (its database lives under TMPDIR, /tmp when unset)
// (client and server then share the two cores). push_hold_p99_us is the
// 99th percentile of how long a push job held the table entry's mutex (the
// views of every connection of the table it served; pushes counts the jobs);
// missed counts actions that gave no such view on
// all eight connections within 5 s (the table skips its ticks while one is
// out), errors the error frames that came instead, write_errors the actions
// that could not be sent (a connection the server ended). The server's
// maintenance worker runs its pass every second throughout, as it does in
// the real server. server_cpu_us_per_act is the process's CPU time (user and
// system) during the measurement less the client's (it runs on the calling
// thread), divided by the actions sent; client_cpu_us_per_act is the client's.
// views_per_act counts the view frames received per action (all
// connections), view_kb their mean size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include "floor/table_manager.h"
#include "harness/ticker.h"
#include "location/checker.h"
#include "server/auth.h"
#include "server/location_access.h"
#include "server/maintenance.h"
#include "server/startup.h"
#include "server/table_ws.h"
#include "store/store.h"
#include "variant/builtin.h"
#include "web/http_test_support.h"
#include "web/open_sockets.h"
#include "web/routes.h"
#include "web/throttle.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using WsClock = std::chrono::steady_clock;

constexpr int kWsLoadTables = 100;
constexpr int kWsLoadConns = 8;  // the two seated players, then six watchers
constexpr auto kWsLoadWarmUp = 5s;
constexpr auto kWsLoadMeasure = 30s;
// An action still without its views after this is missed; until then its
// table sends no other.
constexpr auto kWsLoadGiveUp = 5s;

// Entry-mutex holds of pushes, written by the table workers.
struct WsHoldLog {
  static constexpr size_t kMax = 1 << 22;
  std::vector<int64_t> ns = std::vector<int64_t>(kMax);
  std::atomic<size_t> used{0};
  std::atomic<bool> on{false};
  void Add(std::chrono::nanoseconds d) {
    if (!on.load(std::memory_order_relaxed)) return;
    const size_t i = used.fetch_add(1, std::memory_order_relaxed);
    if (i < kMax) ns[i] = d.count();
  }
};

// The server side: the store, the table manager on its ticker, the table
// sockets on the public listener, three signed-in members.
struct WsLoadServer {
  explicit WsLoadServer(WsHoldLog& holds) {
    // Under TMPDIR when set (e.g. /dev/shm to take the disk out), else /tmp.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cardora-wsload-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    auto opened = cardora::store::Store::Open(dir + "/cardora.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    for (const char* name : {"alice", "bob", "carol"}) {
      auto account = store->CreateAccount(name, fmt::format("{}@example.com", name), "correct horse 1", 1'000'000);
      if (!account) std::abort();
      auto grant = store->NewSession(account->ID, 24h);
      if (!grant) std::abort();
      ids.push_back(account->ID);
      tokens.push_back(grant->Token);
    }
    cardora::config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.Pacing.DisableBots = true;
    for (int i = 0; i < kWsLoadTables; ++i) {
      cardora::config::TableSettings t;
      t.Game = "nlhe";
      t.Stakes = 1;
      conf.Tables.push_back(t);
    }
    cardora::floor::TableHooks hooks;
    hooks.ticker = &ticker;
    auto built = cardora::floor::newTables(cardora::variant::BuiltinRegistry(), *store, conf, clock,
                                           std::make_unique<cardora::floor::SharedRng>(3, 5), std::move(hooks));
    if (!built) std::abort();
    tables = std::move(*built);
    cardora::location::Config geo;
    geo.Enabled = false;
    checker = cardora::location::Checker::Unavailable(geo);
    auth = std::make_unique<cardora::server::Authn>(*store, 0, throttle, registrations, *clock);
    auth->location = checker.get();
    access = std::make_unique<cardora::server::LocationAccess>(*auth, store.get());
    cardora::server::TableSocketDeps deps;
    deps.auth = auth.get();
    deps.location = access.get();
    deps.tables = tables.get();
    deps.store = store.get();
    deps.sockets = &sockets;
    deps.workers = &workers;
    deps.frames = cardora::server::TableFrameLimits(cardora::server::kTableWorkers);
    deps.stopping = [] { return false; };
    deps.clientBuildID = [] { return std::string(); };
    deps.controls = cardora::server::ManagerTableControls(*tables);
    // The six watchers of every table share one account here (600 sockets).
    deps.maxSocketsPerAccount = 1000;
    // Every socket takes its slot in the listener's ledger, as the server's
    // do; the bounds are set above what the run opens.
    deps.socketSlots = slots;
    deps.log = [](const std::string&) {};
    deps.pushEntryHold = [&holds](std::chrono::nanoseconds d) { holds.Add(d); };
    table_sockets = std::make_unique<cardora::server::TableSockets>(std::move(deps));
    mux.Handle("/ws", [this](const cardora::web::Request& q, cardora::web::Response& r) { table_sockets->Handle(q, r); });
    server = std::make_unique<cardora::web::testing::LoopbackServer>(
        [this](const cardora::web::Request& q, cardora::web::Response& r) { mux.Serve(q, r); },
        ListenerOptions(), "127.0.0.1:0", 4);
    for (const auto& entry : tables->snapshot()) {
      if (table_ids.size() == kWsLoadTables) break;
      std::lock_guard lock(entry->mu);
      for (int i = 0; i < 2; ++i) {
        auto seat = entry->sess->SeatHuman(i == 0 ? "alice" : "bob", entry->cfg.MaxBuyIn);
        if (!seat) std::abort();
        entry->owners[*seat] = ids[static_cast<size_t>(i)];
      }
      table_ids.push_back(entry->id);
    }
    // The table manager's pass every second, as the server runs it: hand
    // flushes, seat saves and spare tables take the locks the pushes take.
    maintenance = std::make_unique<cardora::server::Maintenance>(*tables, *store, *clock, [] {},
                                                                 [](const std::string&) {});
    maintenance->Start();
  }
  ~WsLoadServer() {
    maintenance->Stop();
    sockets.CloseAll();
    server.reset();
    workers.join();
    table_sockets->StopObservations();
    tables.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  std::shared_ptr<cardora::base::SystemClock> clock = std::make_shared<cardora::base::SystemClock>();
  std::unique_ptr<cardora::store::Store> store;
  std::vector<std::string> ids, tokens, table_ids;
  cardora::harness::Ticker ticker;
  std::unique_ptr<cardora::floor::TableManager> tables;
  cardora::web::LoginThrottle throttle{8, 5min, *clock};
  cardora::web::LoginThrottle registrations{20, 1h, *clock};
  std::unique_ptr<cardora::location::Checker> checker;
  std::unique_ptr<cardora::server::Authn> auth;
  std::unique_ptr<cardora::server::LocationAccess> access;
  cardora::web::OpenSockets sockets;
  std::shared_ptr<cardora::web::SocketSlots> slots =
      std::make_shared<cardora::web::SocketSlots>(cardora::web::SocketSlotLimits{.total = 4096, .perClient = 4096});
  cardora::web::HttpServerOptions ListenerOptions() const {
    cardora::web::HttpServerOptions o;
    o.socketSlots = slots;
    return o;
  }
  asio::thread_pool workers{static_cast<size_t>(cardora::server::kTableWorkers)};
  std::unique_ptr<cardora::server::TableSockets> table_sockets;
  cardora::web::Mux mux;
  std::unique_ptr<cardora::web::testing::LoopbackServer> server;
  std::unique_ptr<cardora::server::Maintenance> maintenance;
};

// The view's part of a view frame (the frame's own keys come before it).
std::string_view WsFrameView(std::string_view text) {
  const size_t at = text.find("\"view\":{");
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// The integer after the view's `"key":` (no decoding of the rest).
std::optional<int64_t> WsFrameInt(std::string_view frame, std::string_view key) {
  const std::string_view text = WsFrameView(frame);
  const std::string needle = fmt::format("\"{}\":", key);
  const size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + needle.size();
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t v = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return negative ? -v : v;
}

struct WsLoadTable;

// One client connection, read continuously on the client's io_context.
struct WsLoadConn {
  WsLoadConn(asio::io_context& io, WsLoadTable& t, int i) : ws(io), table(t), index(i) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  WsLoadTable& table;
  int index;
  std::string last_view;  // the latest view frame's text
  bool ready = false;     // a view came
};

struct WsLoadTable {
  std::vector<std::unique_ptr<WsLoadConn>> conns;
  int64_t seats[2] = {-1, -1};  // the seats of conns 0 and 1
  // The action in flight.
  bool pending = false;
  WsClock::time_point sent;
  int64_t seq = -1;  // the watcher's last view when the action went out
  int done = 0;
  bool seen[kWsLoadConns] = {};
};

class WsLoadClient {
 public:
  WsLoadClient(WsLoadServer& server) : server_(server) {}

  // Opens every connection; false when one fails.
  bool Open() {
    const int port = server_.server->Port();
    tables_.resize(server_.table_ids.size());
    for (size_t t = 0; t < tables_.size(); ++t) {
      for (int i = 0; i < kWsLoadConns; ++i) {
        auto c = std::make_unique<WsLoadConn>(io_, tables_[t], i);
        auto& sock = beast::get_lowest_layer(c->ws);
        beast::error_code ec;
        sock.socket().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                      static_cast<unsigned short>(port)),
                              ec);
        if (ec) return false;
        const std::string cookie = "cardora_session=" + server_.tokens[static_cast<size_t>(std::min(i, 2))];
        c->ws.set_option(websocket::stream_base::decorator(
            [cookie](websocket::request_type& req) { req.set(beast::http::field::cookie, cookie); }));
        c->ws.handshake(fmt::format("127.0.0.1:{}", port), "/ws?table=" + server_.table_ids[t], ec);
        if (ec) return false;
        tables_[t].conns.push_back(std::move(c));
      }
      for (auto& c : tables_[t].conns) Read(*c);
    }
    return true;
  }

  // Runs the client until `until`, acting on every table once a second;
  // samples are kept while `measuring`.
  void Run(WsClock::time_point until) {
    for (size_t t = 0; t < tables_.size(); ++t) {
      auto timer = std::make_shared<asio::steady_timer>(io_);
      timer->expires_at(WsClock::now() + std::chrono::milliseconds(10 * static_cast<int>(t)));
      Tick(t, timer, until);
    }
    io_.run_until(until + 1s);
    io_.restart();
  }

  void Close() {
    for (auto& t : tables_) {
      for (auto& c : t.conns) {
        beast::error_code ignored;
        beast::get_lowest_layer(c->ws).socket().close(ignored);
      }
    }
    io_.poll();
    io_.restart();
  }

  bool measuring = false;
  std::vector<int64_t> latencies_ns;
  int64_t missed = 0;
  int64_t acts = 0;
  int64_t errors = 0;
  int64_t write_errors = 0;
  int64_t writes_done = 0;
  int64_t views = 0;       // view frames received while measuring
  int64_t view_bytes = 0;  // their bytes

 private:
  void Read(WsLoadConn& c) {
    c.ws.async_read(c.buffer, [this, &c](beast::error_code ec, size_t) {
      if (ec) return;
      const auto now = WsClock::now();
      std::string text = beast::buffers_to_string(c.buffer.data());
      c.buffer.consume(c.buffer.size());
      if (text.find("\"type\":\"view\"") != std::string::npos) {
        OnView(c, std::move(text), now);
      } else if (text.find("\"type\":\"error\"") != std::string::npos && measuring) {
        ++errors;
      }
      Read(c);
    });
  }

  void OnView(WsLoadConn& c, std::string text, WsClock::time_point now) {
    WsLoadTable& t = c.table;
    if (measuring) {
      ++views;
      view_bytes += static_cast<int64_t>(text.size());
    }
    if (c.index < 2) {
      if (auto you = WsFrameInt(text, "you")) t.seats[c.index] = *you;
    }
    if (t.pending && !t.seen[c.index]) {
      const auto seq = WsFrameInt(text, "seq");
      if (seq && *seq > t.seq) {
        t.seen[c.index] = true;
        if (++t.done == kWsLoadConns) {
          t.pending = false;
          if (measuring) latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t.sent).count());
        }
      }
    }
    c.last_view = std::move(text);
    c.ready = true;
  }

  void Tick(size_t index, const std::shared_ptr<asio::steady_timer>& timer, WsClock::time_point until) {
    timer->async_wait([this, index, timer, until](beast::error_code ec) {
      if (ec || WsClock::now() >= until) return;
      WsLoadTable& t = tables_[index];
      if (t.pending && WsClock::now() - t.sent > kWsLoadGiveUp) {
        if (measuring) ++missed;
        t.pending = false;
      }
      if (!t.pending) Act(t);
      timer->expires_at(timer->expiry() + 1s);
      Tick(index, timer, until);
    });
  }

  // The seated player asked to act checks, or calls.
  void Act(WsLoadTable& t) {
    const WsLoadConn& watcher = *t.conns[2];
    if (!watcher.ready) return;
    const auto toAct = WsFrameInt(watcher.last_view, "toAct");
    if (!toAct || *toAct < 0) return;
    int who = -1;
    for (int i = 0; i < 2; ++i) {
      if (t.seats[i] == *toAct) who = i;
    }
    if (who < 0) return;
    WsLoadConn& actor = *t.conns[static_cast<size_t>(who)];
    const size_t decision = actor.last_view.find("\"decision\"");
    if (decision == std::string::npos) return;  // its view is not there yet
    const bool check = actor.last_view.find("\"canCheck\":true", decision) != std::string::npos;
    t.pending = true;
    t.seq = WsFrameInt(watcher.last_view, "seq").value_or(-1);
    t.done = 0;
    std::fill(std::begin(t.seen), std::end(t.seen), false);
    t.sent = WsClock::now();
    if (measuring) ++acts;
    auto frame = std::make_shared<std::string>(
        fmt::format(R"({{"type":"act","action":{{"name":"{}"}}}})", check ? "check" : "call"));
    actor.ws.async_write(asio::buffer(*frame), [this, frame](beast::error_code ec, size_t) {
      if (ec) ++write_errors;
      ++writes_done;
    });
  }

  WsLoadServer& server_;
  asio::io_context io_;
  std::vector<WsLoadTable> tables_;
};

// CPU time (user and system) of the process or of the calling thread.
int64_t WsCpuNs(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

int64_t WsPercentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void BM_TableSocketLoad(benchmark::State& state) {
  WsHoldLog holds;
  WsLoadServer server(holds);
  if (server.table_ids.size() != kWsLoadTables) {
    state.SkipWithError(fmt::format("{} tables, not {}", server.table_ids.size(), kWsLoadTables).c_str());
    return;
  }
  WsLoadClient client(server);
  int64_t processCpu = 0, clientCpu = 0;
  if (!client.Open()) {
    state.SkipWithError("a connection failed");
    return;
  }
  for (auto _ : state) {
    client.Run(WsClock::now() + kWsLoadWarmUp);
    client.measuring = true;
    holds.on = true;
    const int64_t processFrom = WsCpuNs(RUSAGE_SELF), clientFrom = WsCpuNs(RUSAGE_THREAD);
    client.Run(WsClock::now() + kWsLoadMeasure);
    processCpu += WsCpuNs(RUSAGE_SELF) - processFrom;
    clientCpu += WsCpuNs(RUSAGE_THREAD) - clientFrom;
    holds.on = false;
    client.measuring = false;
  }
  client.Close();
  auto& lat = client.latencies_ns;
  state.counters["samples"] = static_cast<double>(lat.size());
  state.counters["acts"] = static_cast<double>(client.acts);
  state.counters["missed"] = static_cast<double>(client.missed);
  state.counters["errors"] = static_cast<double>(client.errors);
  state.counters["write_errors"] = static_cast<double>(client.write_errors);
  state.counters["writes_done"] = static_cast<double>(client.writes_done);
  state.counters["p50_us"] = static_cast<double>(WsPercentile(lat, 0.50)) / 1e3;
  state.counters["p99_us"] = static_cast<double>(WsPercentile(lat, 0.99)) / 1e3;
  const double acts = static_cast<double>(std::max<int64_t>(client.acts, 1));
  state.counters["server_cpu_us_per_act"] = static_cast<double>(processCpu - clientCpu) / 1e3 / acts;
  state.counters["client_cpu_us_per_act"] = static_cast<double>(clientCpu) / 1e3 / acts;
  state.counters["views_per_act"] = static_cast<double>(client.views) / acts;
  state.counters["view_kb"] = static_cast<double>(client.view_bytes) / 1e3 / static_cast<double>(std::max<int64_t>(client.views, 1));
  state.counters["max_us"] = lat.empty() ? 0 : static_cast<double>(lat.back()) / 1e3;
  std::vector<int64_t> held(holds.ns.begin(),
                            holds.ns.begin() + static_cast<std::ptrdiff_t>(std::min(holds.used.load(), WsHoldLog::kMax)));
  state.counters["pushes"] = static_cast<double>(held.size());
  state.counters["push_hold_p50_us"] = static_cast<double>(WsPercentile(held, 0.50)) / 1e3;
  state.counters["push_hold_p99_us"] = static_cast<double>(WsPercentile(held, 0.99)) / 1e3;
}
BENCHMARK(BM_TableSocketLoad)->Name("BM_TableSocketLoad/100tables/8conns")->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
