#include "server/table_ws.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "floor/table_manager.h"
#include "hand/events.h"
#include "server/hand_routes.h"
#include "server/player_routes.h"
#include "variant/builtin.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace cardora::server {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

constexpr std::string_view kWsPassword = "correct horse 1";

config::TableSettings wsTableRow(std::string game, int64_t stakes, bool real = false) {
  config::TableSettings t;
  t.Game = std::move(game);
  t.Stakes = stakes;
  t.RealMoney = real;
  return t;
}

// Play money and real money at stakes 1: mercury-i, real-mercury-i, mercury-ii.
config::Config wsClub() {
  config::Config c;
  c.Provisioning.Games = {"nlhe"};
  c.Provisioning.Stakes = {1};
  c.Provisioning.RealMoney = true;
  c.Tables = {wsTableRow("nlhe", 1)};
  return c;
}

// Passes every call to the store, except that while `refundFailures` is
// above 0 each refund fails before reaching it.
class RefundFailingLedger final : public floor::CashLedger {
 public:
  explicit RefundFailingLedger(std::unique_ptr<floor::CashLedger> inner) : inner_(std::move(inner)) {}
  std::atomic<int> refundFailures{0};
  // "kind amount" of every play-chip movement.
  std::vector<std::string> Moves() {
    std::lock_guard lock(mu_);
    return moves_;
  }

  base::Result<int64_t> Balance(std::string_view a) override { return inner_->Balance(a); }
  base::Result<int64_t> CashAvailableCents(std::string_view a) override { return inner_->CashAvailableCents(a); }
  base::Result<int64_t> Adjust(std::string_view a, int64_t amount, std::string_view kind, std::string_view ref,
                               const store::LedgerTable* label) override {
    return book(kind, amount, [&] { return inner_->Adjust(a, amount, kind, ref, label); });
  }
  bool KeepsSeats() const override { return inner_->KeepsSeats(); }
  base::Result<int64_t> AdjustWithSeats(std::string_view a, int64_t amount, std::string_view kind,
                                        std::string_view ref, const store::LedgerTable* label,
                                        std::span<const store::SeatRecord> seats) override {
    return book(kind, amount, [&] { return inner_->AdjustWithSeats(a, amount, kind, ref, label, seats); });
  }
  base::Result<void> FundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool n,
                                  const store::LedgerTable& l) override {
    return inner_->FundCashUSDC(t, a, c, ref, n, l);
  }
  base::Result<void> RefundCashUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref, bool r,
                                    const store::LedgerTable& l) override {
    return inner_->RefundCashUSDC(t, a, c, ref, r, l);
  }
  base::Result<void> CashOutUSDC(std::string_view t, std::string_view a, int64_t c, std::string_view ref,
                                 const store::LedgerTable& l) override {
    return inner_->CashOutUSDC(t, a, c, ref, l);
  }

 private:
  template <class F>
  base::Result<int64_t> book(std::string_view kind, int64_t amount, F call) {
    {
      std::lock_guard lock(mu_);
      moves_.push_back(fmt::format("{} {}", kind, amount));
    }
    if (kind == "refund" && refundFailures.load() > 0) {
      --refundFailures;
      return base::Fail("store: disk I/O error");
    }
    return call();
  }

  std::unique_ptr<floor::CashLedger> inner_;
  std::mutex mu_;
  std::vector<std::string> moves_;
};

// A Beast WebSocket client with bounded reads.
class WsClient {
 public:
  // The handshake's reply status (101 on success); from `source` (a
  // loopback address) when given.
  int Open(int port, const std::string& target, const std::string& cookie, const std::string& origin = "",
           const std::string& source = "") {
    auto& sock = beast::get_lowest_layer(ws_);
    if (!source.empty()) {
      sock.socket().open(boost::asio::ip::tcp::v4());
      sock.socket().bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(source), 0));
    }
    sock.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)));
    ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
      if (!cookie.empty()) req.set(beast::http::field::cookie, "cardora_session=" + cookie);
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    sock.expires_after(10s);
    bool done = false;
    ws_.async_handshake(res, fmt::format("127.0.0.1:{}", port), target, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    io_.run_for(10s);
    io_.restart();
    sock.expires_never();
    if (!done) return 0;
    return static_cast<int>(res.result_int());
  }

  // The next text message; nullopt on time-out or error (ec holds it).
  std::optional<std::string> Read(std::chrono::milliseconds wait = 10s) {
    bool done = false;
    beast::error_code ec;
    ws_.async_read(buf_, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    io_.run_for(wait);
    io_.restart();
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      io_.run_for(5s);
      io_.restart();
      // The message may have completed while the cancel was on its way: it
      // is this read's, or it would stay in the buffer in front of the next.
      if (!done || ec) {
        buf_.consume(buf_.size());
        lastError = beast::error::timeout;
        return std::nullopt;
      }
    }
    lastError = ec;
    if (ec) {
      buf_.consume(buf_.size());
      return std::nullopt;
    }
    std::string out = beast::buffers_to_string(buf_.data());
    buf_.consume(buf_.size());
    return out;
  }
  nlohmann::json Json(std::chrono::milliseconds wait = 10s) {
    auto text = Read(wait);
    EXPECT_TRUE(text) << lastError.message();
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }
  // The next frame that is not a view.
  nlohmann::json NextNotView() {
    for (int i = 0; i < 50; ++i) {
      auto j = Json();
      if (j.is_null() || j["type"] != "view") return j;
    }
    return nullptr;
  }
  // The views that arrive until `wait` passes without one.
  std::vector<nlohmann::json> DrainViews(std::chrono::milliseconds wait) {
    std::vector<nlohmann::json> out;
    while (auto text = Read(wait)) out.push_back(nlohmann::json::parse(*text));
    return out;
  }
  bool Send(const std::string& text) {
    beast::error_code ec;
    bool done = false;
    ws_.async_write(boost::asio::buffer(text), [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    io_.run_for(10s);
    io_.restart();
    return done && !ec;
  }
  void Close() {
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    io_.run_for(10s);
    io_.restart();
  }
  websocket::close_reason Reason() const { return ws_.reason(); }
  // Drops the TCP connection without a closing handshake.
  void Drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  beast::error_code lastError;

 private:
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buf_;
};

class TableSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(wsClub(), false); }

  void Build(config::Config conf, bool disableBots) {
    char tmpl[] = "/tmp/cardora-ws-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto opened = storeOnTestClock_ ? store::Store::Open(dir_ + "/cardora.db", *clock_)
                                    : store::Store::Open(dir_ + "/cardora.db");
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    for (const char* name : {"alice", "bob"}) {
      auto acct = store_->CreateAccount(name, fmt::format("{}@example.com", name), kWsPassword, 10000);
      ASSERT_TRUE(acct) << acct.error();
      ids_.push_back(acct->ID);
      auto grant = store_->NewSession(acct->ID, 24h);
      ASSERT_TRUE(grant);
      tokens_.push_back(grant->Token);
    }
    ledger_ = new RefundFailingLedger(floor::storeCashLedger(*store_));
    ownedLedger_.reset(ledger_);
    floor::TableHooks hooks;
    hooks.ticker = &ticker_;
    hooks.ledger = ledger_;
    hooks.log = [this](const std::string& line) { Log(line); };
    auto built = floor::newTables(variant::BuiltinRegistry(), *store_, conf, clock_,
                                  std::make_unique<floor::SharedRng>(3, 5), std::move(hooks));
    ASSERT_TRUE(built) << built.error();
    tables_ = std::move(*built);
    location::Config geo;
    geo.Enabled = false;
    checker_ = location::Checker::Unavailable(geo);
    auth_ = std::make_unique<Authn>(*store_, 0, throttle_, register_, *clock_);
    auth_->location = checker_.get();
    access_ = std::make_unique<LocationAccess>(*auth_, store_.get());
    controls_.setSitOutAllMode = [this](const std::string& account, bool all, bool bb) -> base::Result<void> {
      std::lock_guard lock(controlMu_);
      sitOutAllCalls_.push_back({account, all, bb});
      return {};
    };
    controls_.isSitOutAll = [this](const std::string& account) {
      std::lock_guard lock(controlMu_);
      return sitOutAllAccounts_.contains(account);
    };
    controls_.isSitOutAllNextBB = [](const std::string&) { return false; };
    controls_.ensureSpare = [](const floor::TableEntryPtr&) {};
    TableSocketDeps deps;
    deps.auth = auth_.get();
    deps.location = access_.get();
    deps.tables = tables_.get();
    deps.store = store_.get();
    deps.sockets = &sockets_;
    deps.workers = &workers_;
    deps.frames = frames_;
    deps.stopping = [this] { return stopping_.load(); };
    deps.clientBuildID = [] { return std::string(); };
    deps.disableBots = disableBots;
    deps.controls = controls_;
    deps.log = [this](const std::string& line) { Log(line); };
    deps.socketSlots = slots_;
    sockets = std::make_unique<TableSockets>(std::move(deps));
    mux_.Handle("/ws", [this](const web::Request& q, web::Response& r) { sockets->Handle(q, r); });
    mux_.Handle(std::string(kViewPath), [this](const web::Request& q, web::Response& r) {
      HandleDebugView(*auth_, *tables_, controls_, q, r);
    });
    mux_.Handle(std::string(kHandPrefix), [this](const web::Request& q, web::Response& r) {
      HandleHand(*auth_, *store_, q, r);
    });
    mux_.Handle("/api/replays", [this](const web::Request& q, web::Response& r) { HandleReplays(*auth_, *store_, q, r); });
    server_ = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux_.Serve(q, r); });
  }

  void TearDown() override {
    sockets_.CloseAll();
    // A connection's jobs on workers_ post to the server's I/O context and
    // may hold the connection's last reference, whose socket belongs to that
    // context: they end before the context goes, as in the server's own
    // closing sequence (workers joined, then the I/O threads stopped).
    workers_.join();
    // The observations' writer uses the store: it ends first.
    sockets->StopObservations();
    server_.reset();
    tables_.reset();
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Log(const std::string& line) {
    std::lock_guard lock(logMu_);
    logs_.push_back(line);
  }
  std::vector<std::string> Logs() {
    std::lock_guard lock(logMu_);
    return logs_;
  }

  // Seats account i at the table with the minimum buy-in, as seating does.
  int64_t Seat(const std::string& table, int i) {
    auto entry = tables_->get(table);
    std::lock_guard lock(entry->mu);
    auto seat = entry->sess->SeatHuman(i == 0 ? "alice" : "bob", entry->cfg.MinBuyIn);
    EXPECT_TRUE(seat) << seat.error();
    if (!seat) return -1;
    entry->owners[*seat] = ids_[i];
    return *seat;
  }

  int64_t SeatOfBob() {
    auto entry = tables_->get("mercury-i");
    std::lock_guard lock(entry->mu);
    return SeatOfLocked(*entry, ids_[1]);
  }

  std::string Target(const std::string& table, const std::string& seat = "") {
    return seat.empty() ? "/ws?table=" + table : "/ws?table=" + table + "&seat=" + seat;
  }

  // A connection that has read its welcome and first view.
  std::unique_ptr<WsClient> Connect(const std::string& table, int who, const std::string& seat = "") {
    auto c = std::make_unique<WsClient>();
    EXPECT_EQ(c->Open(server_->Port(), Target(table, seat), tokens_[who]), 101);
    auto welcome = c->Json();
    EXPECT_EQ(welcome["type"], "welcome");
    auto view = c->Json();
    EXPECT_EQ(view["type"], "view");
    return c;
  }

  // A six-seat no-limit tournament table, registered with the manager and
  // empty (moves and seating are the test's to set).
  floor::TableEntryPtr TournamentTable(const std::string& id, const std::string& name) {
    harness::Config hc;
    hc.Table.ID = id;
    hc.Table.Layout = 6;
    hc.Table.Tournament = true;
    hc.Table.CurrencyID = "TOURNAMENT";
    hc.Table.Stakes = hand::Stakes{.SmallBlind = 5, .BigBlind = 10};
    for (const auto& spec : variant::Starting()) {
      if (spec.ID == "nlhe") hc.Table.Spec = spec;
    }
    hc.OpenHumanSeat = true;
    hc.Seed = 7;
    auto entry = std::make_shared<floor::TableEntry>();
    entry->id = id;
    entry->name = name;
    entry->cfg = hc.Table;
    auto sess = harness::New(hc, clock_);
    EXPECT_TRUE(sess) << sess.error();
    if (!sess) return nullptr;
    entry->sess = std::move(*sess);
    EXPECT_TRUE(tables_->registerTable(entry));
    return entry;
  }

  // The store reads the test's clock too (login sessions expire by it);
  // else the system's.
  bool storeOnTestClock_ = false;
  std::string dir_;
  std::unique_ptr<store::Store> store_;
  std::vector<std::string> ids_, tokens_;
  RefundFailingLedger* ledger_ = nullptr;
  std::unique_ptr<floor::CashLedger> ownedLedger_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  harness::Ticker ticker_{harness::Ticker::Options{.Clock = clock_, .Threads = false}};
  web::LoginThrottle throttle_{8, 5min, *clock_};
  web::LoginThrottle register_{20, 1h, *clock_};
  std::unique_ptr<location::Checker> checker_;
  std::unique_ptr<Authn> auth_;
  std::unique_ptr<LocationAccess> access_;
  web::OpenSockets sockets_;
  // The listener's ledger of taken-over sockets, without bounds.
  std::shared_ptr<web::SocketSlots> slots_ = std::make_shared<web::SocketSlots>(web::SocketSlotLimits{});
  boost::asio::thread_pool workers_{4};
  web::FairTurnsLimits frames_ = TableFrameLimits(4);
  std::atomic<bool> stopping_{false};
  struct SitOutAllCall {
    std::string account;
    bool all = false;
    bool bb = false;
    bool operator==(const SitOutAllCall&) const = default;
  };
  std::mutex controlMu_;
  std::vector<SitOutAllCall> sitOutAllCalls_;
  std::set<std::string> sitOutAllAccounts_;  // accounts isSitOutAll reports
  TableControls controls_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
  std::unique_ptr<floor::TableManager> tables_;
  std::unique_ptr<TableSockets> sockets;
  web::Mux mux_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(TableSocketTest, HandshakeRefusalsAndAccepts) {
  const int64_t aliceSeat = Seat("mercury-i", 0);
  const int port = server_->Port();
  const std::string own = "http://127.0.0.1";  // the test client's Host
  struct Case {
    std::string name;
    std::string target;
    int who;  // -1: no cookie
    std::string origin;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no cookie", Target("mercury-i"), -1, "", 401, "sign in first"},
      {"no table", Target("nowhere"), 0, "", 404, "no such table"},
      {"empty table", "/ws", 0, "", 404, "no such table"},
      {"negative seat", Target("mercury-i", "-1"), 0, "", 400, "bad seat"},
      {"letters", Target("mercury-i", "x"), 0, "", 400, "bad seat"},
      {"20 digits", Target("mercury-i", "99999999999999999999"), 0, "", 400, "bad seat"},
      {"another's seat", Target("mercury-i", std::to_string(aliceSeat)), 1, "", 403, "that seat is not yours"},
      {"empty seat number", Target("mercury-i", std::to_string(aliceSeat + 1)), 0, "", 403, "that seat is not yours"},
      {"foreign origin", Target("mercury-i"), 0, "http://evil.example", 403, "request origin not allowed"},
      {"other port", Target("mercury-i"), 0, fmt::format("http://127.0.0.1:{}", port), 403,
       "request origin not allowed"},
      {"null origin", Target("mercury-i"), 0, "null", 403, "request origin not allowed"},
      {"other scheme", Target("mercury-i"), 0, "https://127.0.0.1", 403, "request origin not allowed"},
      {"no scheme", Target("mercury-i"), 0, "127.0.0.1", 403, "request origin not allowed"},
      {"own seat", Target("mercury-i", std::to_string(aliceSeat)), 0, "", 101, ""},
      {"same origin", Target("mercury-i"), 0, own, 101, ""},
      {"same origin, other case", Target("mercury-i"), 1, "HTTP://127.0.0.1/lobby", 101, ""},
      {"no origin", Target("mercury-i"), 1, "", 101, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::pair<std::string, std::string>> headers = {{"Upgrade", "websocket"},
                                                                {"Connection", "Upgrade"},
                                                                {"Sec-WebSocket-Version", "13"},
                                                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    if (k.who >= 0) headers.emplace_back("Cookie", "cardora_session=" + tokens_[k.who]);
    if (!k.origin.empty()) headers.emplace_back("Origin", k.origin);
    Client c(port);
    Reply r = c.Do("GET", k.target, headers);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (!k.error.empty()) {
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"error", k.error}}));
    }
  }
  // A request that is not a GET passes the handler's checks and is refused
  // by the upgrade itself.
  Client post(port);
  Reply refused = post.Do("POST", Target("mercury-i"),
                          {{"Upgrade", "websocket"},
                           {"Connection", "Upgrade"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Cookie", "cardora_session=" + tokens_[0]}});
  EXPECT_EQ(refused.status, 400);
}

TEST_F(TableSocketTest, ObserverWelcomeViewsAndRefusals) {
  WsClient c;
  ASSERT_EQ(c.Open(server_->Port(), Target("mercury-i"), tokens_[0]), 101);
  EXPECT_EQ(c.Read(), R"({"type":"welcome","you":-1,"layout":6})");
  auto view = c.Json();
  EXPECT_EQ(view["type"], "view");
  EXPECT_FALSE(view.contains("controlId"));
  EXPECT_EQ(view["you"], 0);
  EXPECT_EQ(view["layout"], 0);
  EXPECT_EQ(view["view"]["you"], -1);
  // An observer acts: refused. An observer's chat is fine (no reply).
  ASSERT_TRUE(c.Send(R"({"type":"act","action":{"name":"fold"}})"));
  EXPECT_EQ(c.NextNotView(), nlohmann::json({{"type", "error"}, {"you", 0}, {"layout", 0},
                                             {"message", "take a seat before playing"}}));
  ASSERT_TRUE(c.Send(R"({"type":"chat","text":"hello from the rail"})"));
  // Undecodable data and a wrong-typed key are dropped without reply; the
  // next refusal is the only frame that is not a view.
  ASSERT_TRUE(c.Send("not json"));
  ASSERT_TRUE(c.Send(R"({"type":7})"));
  ASSERT_TRUE(c.Send(R"({"type":"sitout"})"));
  EXPECT_EQ(c.NextNotView()["message"], "take a seat before playing");
  auto lines = tables_->get("mercury-i")->sess->LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("hello from the rail") != std::string::npos; }));
  // ".botfill" at a real-money table, seated or not, is refused as a chat error.
  auto real = Connect("real-mercury-i", 0);
  ASSERT_TRUE(real->Send(R"({"type":"chat","text":" .botfill "})"));
  EXPECT_EQ(real->NextNotView(), nlohmann::json({{"type", "chat_error"}, {"you", 0}, {"layout", 0},
                                                 {"message", ".botfill is available only at play-money cash tables"}}));
  // A normal close is answered with 1000.
  c.Close();
  EXPECT_EQ(c.Reason().code, websocket::close_code::normal);
}

// A WebSocket frame as it crossed the wire (server frames are not masked).
struct RawWsFrame {
  bool fin = false;
  int opcode = 0;
  std::string payload;
};

// A connection that reads the server's bytes itself: the upgrade by hand,
// then one frame at a time, so the frames a message was cut into show.
class RawWsClient {
 public:
  // The upgrade's status line; the reply's headers are read to their end.
  std::string Open(int port, const std::string& target, const std::string& cookie) {
    sock_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                 static_cast<unsigned short>(port)));
    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Cookie: cardora_session={}\r\n\r\n",
        target, port, cookie);
    boost::asio::write(sock_, boost::asio::buffer(request));
    std::string head;
    char c = 0;
    // One byte at a time: nothing after the headers is taken from a frame.
    while (head.find("\r\n\r\n") == std::string::npos) {
      boost::asio::read(sock_, boost::asio::buffer(&c, 1));
      head.push_back(c);
    }
    return head.substr(0, head.find("\r\n"));
  }

  RawWsFrame Next() {
    unsigned char h[2];
    boost::asio::read(sock_, boost::asio::buffer(h, 2));
    RawWsFrame f;
    f.fin = (h[0] & 0x80) != 0;
    f.opcode = h[0] & 0x0F;
    uint64_t n = h[1] & 0x7F;
    if (n >= 126) {
      unsigned char ext[8];
      const size_t width = n == 126 ? 2 : 8;
      boost::asio::read(sock_, boost::asio::buffer(ext, width));
      n = 0;
      for (size_t i = 0; i < width; ++i) n = (n << 8) | ext[i];
    }
    f.payload.resize(n);
    boost::asio::read(sock_, boost::asio::buffer(f.payload));
    return f;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_{io_};
};

// A view larger than Beast's 4 KB write buffer still goes out as one final
// frame (one write): cut into frames, the socket held the second one back
// until the client had acknowledged the first.
TEST_F(TableSocketTest, ALargeViewIsSentAsOneFrame) {
  auto entry = tables_->get("mercury-i");
  ASSERT_TRUE(entry);
  // A chat log of some 8 KB in the table's log window (each line its own
  // speaker, so no chat allowance runs out).
  const std::string text(250, 'x');
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(entry->sess->Chat(fmt::format("talker-{}", i), fmt::format("talker{}", i), text, true));
  }
  RawWsClient c;
  ASSERT_EQ(c.Open(server_->Port(), Target("mercury-i"), tokens_[0]), "HTTP/1.1 101 Switching Protocols");
  const RawWsFrame welcome = c.Next();
  EXPECT_EQ(welcome.payload, R"({"type":"welcome","you":-1,"layout":6})");
  const RawWsFrame view = c.Next();
  EXPECT_TRUE(view.fin);
  EXPECT_EQ(view.opcode, 1);  // text, not a continuation
  EXPECT_GT(view.payload.size(), 4096u);
  const auto parsed = nlohmann::json::parse(view.payload, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << view.payload.substr(0, 200);
  EXPECT_EQ(parsed["type"], "view");
  EXPECT_NE(view.payload.find(text), std::string::npos);
}

TEST_F(TableSocketTest, SeatedControlNumbersAndChoices) {
  const int64_t seat = Seat("mercury-i", 0);
  auto c = Connect("mercury-i", 0);
  struct Step {
    std::string frame;
    int64_t control;  // the control number of the views that follow; 0: none
    std::string error;
  };
  const std::vector<Step> steps = {
      {R"({"type":"sitout","controlId":7})", 7, ""},
      {R"({"type":"sitout","enabled":false,"controlId":0})", 7, ""},
      {R"({"type":"sitout","controlId":-5})", 7, ""},
      {R"({"type":"sitout","enabled":false,"controlId":9007199254740992})", 7, ""},
      {R"({"type":"sitout","enabled":true,"controlId":5})", 7, ""},
      {R"({"type":"sitout","enabled":false,"controlId":8})", 8, ""},
      {R"({"type":"automuck","controlId":20})", 8, "choose whether to Auto Muck"},
      {R"({"type":"automuck","enabled":null})", 8, "choose whether to Auto Muck"},
      {R"({"type":"sitoutbb","controlId":9007199254740991})", 9007199254740991,
       "choose whether to sit out the next big blind"},
      {R"({"type":"blind","option":"maybe"})", 9007199254740991, "choose post or sit out"},
      {R"({"type":"sit"})", 9007199254740991, "sit through POST /api/sit, then open the table with its seat"},
      {R"({"type":"sitoutall","controlId":1})", 9007199254740991, "choose whether to sit out all tables"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    ASSERT_TRUE(c->Send(s.frame));
    if (!s.error.empty()) {
      EXPECT_EQ(c->NextNotView()["message"], s.error);
    }
    // A marker whose refusal shows that everything before it was handled.
    ASSERT_TRUE(c->Send(R"({"type":"showcards"})"));
    std::optional<nlohmann::json> lastView;
    for (int frames = 0;; ++frames) {
      ASSERT_LT(frames, 50) << "50 views and no reply to the marker";
      auto j = c->Json();
      if (j["type"] == "view") {
        lastView = j;
        continue;
      }
      EXPECT_EQ(j["message"], "choose Show or Don't Show");
      break;
    }
    // The view after the marker carries the number.
    auto after = c->Json();
    ASSERT_EQ(after["type"], "view");
    if (s.control == 0) {
      EXPECT_FALSE(after.contains("controlId"));
    } else {
      EXPECT_EQ(after["controlId"], s.control);
    }
  }
  EXPECT_EQ(tables_->get("mercury-i")->sess->View(seat).You, seat);
  // A seated "act" without an action is dropped: the next reply is the marker's.
  ASSERT_TRUE(c->Send(R"({"type":"act"})"));
  ASSERT_TRUE(c->Send(R"({"type":"automuck"})"));
  EXPECT_EQ(c->NextNotView()["message"], "choose whether to Auto Muck");
  // The all-table sit-out reaches the manager's control with its pair.
  ASSERT_TRUE(c->Send(R"({"type":"sitoutallbb","enabled":true})"));
  ASSERT_TRUE(c->Send(R"({"type":"automuck"})"));
  EXPECT_EQ(c->NextNotView()["message"], "choose whether to Auto Muck");
  {
    std::lock_guard lock(controlMu_);
    EXPECT_EQ(sitOutAllCalls_, (std::vector<SitOutAllCall>{{ids_[0], false, true}}));
  }
  // Views name the seat's owner.
  auto view = c->DrainViews(300ms);
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view.back()["view"]["seats"][seat]["playerId"], "account:" + ids_[0]);
}

// One publication reaches every connection of the table as its own viewer's
// view: a seated player sees its own hole cards and no one else's, observers
// see none, the all-table flags are each account's own, a control number
// stays with its connection, and observers with the same view get the same
// bytes.
TEST_F(TableSocketTest, EachConnectionGetsItsOwnViewOfAPublication) {
  for (const char* name : {"carol", "dave"}) {
    auto acct = store_->CreateAccount(name, fmt::format("{}@example.com", name), kWsPassword, 10000);
    ASSERT_TRUE(acct) << acct.error();
    ids_.push_back(acct->ID);
    auto grant = store_->NewSession(acct->ID, 24h);
    ASSERT_TRUE(grant);
    tokens_.push_back(grant->Token);
  }
  {
    std::lock_guard lock(controlMu_);
    sitOutAllAccounts_.insert(ids_[3]);  // dave
  }
  const int64_t seats[2] = {Seat("mercury-i", 0), Seat("mercury-i", 1)};
  auto entry = tables_->get("mercury-i");
  struct Conn {
    int who = 0;
    WsClient ws;
    uint64_t seq = 0;
    std::string text;  // the latest view frame as sent
    nlohmann::json last;
  };
  std::vector<std::unique_ptr<Conn>> conns;  // alice, bob, carol twice, dave
  for (int who : {0, 1, 2, 2, 3}) {
    auto c = std::make_unique<Conn>();
    c->who = who;
    ASSERT_EQ(c->ws.Open(server_->Port(), Target("mercury-i"), tokens_[who]), 101);
    ASSERT_EQ(c->ws.Json()["type"], "welcome");
    conns.push_back(std::move(c));
  }
  // Reads until a view of sequence `target` or later has come (other frames
  // are skipped).
  auto sync = [&](Conn& c, uint64_t target) {
    while (c.seq < target || c.last.is_null()) {
      auto text = c.ws.Read();
      ASSERT_TRUE(text) << c.ws.lastError.message();
      auto frame = nlohmann::json::parse(*text);
      if (frame["type"] != "view") continue;
      c.seq = frame["view"]["seq"];
      c.last = std::move(frame);
      c.text = std::move(*text);
    }
  };
  auto syncAll = [&] {
    const uint64_t target = entry->sess->Seq();
    for (auto& c : conns) sync(*c, target);
  };
  auto holeOf = [](const nlohmann::json& frame, int64_t seat) {
    return frame["view"]["seats"][seat].value("hole", nlohmann::json::array());
  };
  // Alice's control number; her "sitout" is refused or not, it records, and
  // its push carries the number.
  ASSERT_TRUE(conns[0]->ws.Send(R"({"type":"sitout","enabled":false,"controlId":7})"));
  for (int frames = 0;; ++frames) {
    ASSERT_LT(frames, 50) << "50 frames and no view with control number 7";
    auto frame = conns[0]->ws.Json();
    ASSERT_FALSE(frame.is_null());
    if (frame["type"] == "view" && frame.value("controlId", 0) == 7) break;
  }
  // Deal: blinds posted as offered, until both players hold their cards.
  bool dealt = false;
  for (int step = 0; step < 600 && !dealt && !HasFailure(); ++step) {
    clock_->Advance(1s);
    ticker_.RunDue();
    syncAll();
    for (int i = 0; i < 2; ++i) {
      const nlohmann::json& v = conns[i]->last["view"];
      if (v.contains("blindPost")) {
        const uint64_t before = entry->sess->Seq();
        ASSERT_TRUE(conns[i]->ws.Send(
            nlohmann::json{{"type", "blind"}, {"option", "post"}, {"token", v["blindPost"]["token"]}}.dump()));
        sync(*conns[i], before + 1);
        syncAll();
      }
    }
    dealt = holeOf(conns[0]->last, seats[0]).size() == 2 && holeOf(conns[1]->last, seats[1]).size() == 2;
  }
  ASSERT_TRUE(dealt);
  // Everyone at the same publication.
  syncAll();
  const uint64_t seq = entry->sess->Seq();
  for (auto& c : conns) ASSERT_EQ(c->seq, seq) << c->who;

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& f = conns[i]->last;
    EXPECT_EQ(f["view"]["you"], seats[i]);
    EXPECT_EQ(holeOf(f, seats[i]).size(), 2u);
    EXPECT_TRUE(holeOf(f, seats[1 - i]).empty()) << conns[i]->text;
  }
  EXPECT_NE(holeOf(conns[0]->last, seats[0]), holeOf(conns[1]->last, seats[1]));
  EXPECT_EQ(conns[0]->last["controlId"], 7) << conns[0]->text;
  for (size_t i = 1; i < conns.size(); ++i) EXPECT_FALSE(conns[i]->last.contains("controlId")) << conns[i]->who;
  for (size_t i = 2; i < conns.size(); ++i) {
    const nlohmann::json& f = conns[i]->last;
    EXPECT_EQ(f["view"]["you"], -1);
    EXPECT_TRUE(holeOf(f, seats[0]).empty()) << conns[i]->text;
    EXPECT_TRUE(holeOf(f, seats[1]).empty()) << conns[i]->text;
  }
  // Carol's two connections: the same bytes. Dave's differs by his flag only.
  EXPECT_EQ(conns[2]->text, conns[3]->text);
  EXPECT_EQ(conns[2]->last["view"]["sitOutAllTables"], false);
  EXPECT_EQ(conns[4]->last["view"]["sitOutAllTables"], true);
  nlohmann::json dave = conns[4]->last;
  dave["view"]["sitOutAllTables"] = false;
  EXPECT_EQ(dave, conns[2]->last);
}

TEST_F(TableSocketTest, ReadLimitEndsTheConnection) {
  auto c = Connect("mercury-i", 0);
  // 8,192 bytes are read (and dropped: not JSON); the connection lives.
  ASSERT_TRUE(c->Send(std::string(8192, ' ')));
  ASSERT_TRUE(c->Send(R"({"type":"act","action":{"name":"fold"}})"));
  EXPECT_EQ(c->NextNotView()["message"], "take a seat before playing");
  // One byte more ends it.
  ASSERT_TRUE(c->Send(std::string(8193, ' ')));
  for (int i = 0; i < 20 && c->Read(); ++i) {
  }
  EXPECT_TRUE(c->lastError == websocket::error::closed || c->lastError == beast::http::error::end_of_stream ||
              c->lastError == boost::asio::error::connection_reset)
      << c->lastError.message();
  EXPECT_EQ(c->Reason().code, websocket::close_code::too_big);
}

TEST_F(TableSocketTest, StopClosesEveryConnectionWithGoingAway) {
  Seat("mercury-i", 0);
  auto seated = Connect("mercury-i", 0);
  auto observer = Connect("real-mercury-i", 1);
  EXPECT_EQ(sockets_.Open(), 2u);
  std::thread closer([this] { sockets_.CloseAll(); });
  for (WsClient* c : {seated.get(), observer.get()}) {
    for (int i = 0; i < 20 && c->Read(); ++i) {
    }
    EXPECT_EQ(c->lastError, websocket::error::closed);
    EXPECT_EQ(c->Reason().code, websocket::close_code::going_away);
  }
  closer.join();
  EXPECT_EQ(sockets_.Open(), 0u);
  // A newcomer after the stop began is closed at once with 1001.
  WsClient late;
  ASSERT_EQ(late.Open(server_->Port(), Target("mercury-i"), tokens_[1]), 101);
  EXPECT_FALSE(late.Read());
  EXPECT_EQ(late.Reason().code, websocket::close_code::going_away);
}

// A connection ends with the login session it was opened with: at once when
// the session is deleted or swept after its expiry, and at its next frame
// when it expired and no sweep has run yet. A frame that comes after the end
// does not act; another connection of the account, opened with a live
// session, goes on acting for the same seat.
class SessionEndTableSocketTest : public TableSocketTest {
 protected:
  void SetUp() override {
    storeOnTestClock_ = true;
    TableSocketTest::SetUp();
  }
};

TEST_F(SessionEndTableSocketTest, AnEndedSessionClosesItsConnectionsAndTheirFramesDoNotAct) {
  const int64_t seat = Seat("mercury-i", 0);
  const std::string target = Target("mercury-i", std::to_string(seat));
  auto other = Connect("mercury-i", 0, std::to_string(seat));
  const auto nextBigBlind = [&] {
    auto entry = tables_->get("mercury-i");
    std::lock_guard lock(entry->mu);
    return entry->sess->View(seat).Seats[static_cast<size_t>(seat)].SitOutNextBigBlind;
  };
  // Each frame is answered by the marker's refusal once the one before it
  // was handled.
  const auto handled = [](WsClient& c, const std::string& frame) {
    ASSERT_TRUE(c.Send(frame));
    ASSERT_TRUE(c.Send(R"({"type":"automuck"})"));
    EXPECT_EQ(c.NextNotView()["message"], "choose whether to Auto Muck");
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& token)> end;
  };
  const Case cases[] = {
      {"sign-out", [this](const std::string& token) { store_->DeleteSession(token); }},
      {"expiry and the sweep",
       [this](const std::string&) {
         clock_->Set(clock_->Now() + 1h + 1s);
         store_->SweepExpiredSessions();
       }},
      {"expiry before the sweep", [this](const std::string&) { clock_->Set(clock_->Now() + 1h + 1s); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto grant = store_->NewSession(ids_[0], 1h);
    ASSERT_TRUE(grant);
    WsClient ended;
    ASSERT_EQ(ended.Open(server_->Port(), target, grant->Token), 101);
    ASSERT_EQ(ended.Json()["type"], "welcome");
    handled(ended, R"({"type":"sitoutbb","enabled":false})");
    ASSERT_FALSE(nextBigBlind());

    k.end(grant->Token);
    (void)ended.Send(R"({"type":"sitoutbb","enabled":true})");  // may find the socket closing
    for (int i = 0; i < 50 && ended.Read(); ++i) {
    }
    EXPECT_EQ(ended.lastError, websocket::error::closed);
    EXPECT_EQ(ended.Reason().code, kSessionEndedCloseCode);
    EXPECT_EQ(std::string_view(ended.Reason().reason), kSessionEndedReason);
    // The frame after the end did nothing; the same frame from the other
    // connection does.
    handled(*other, R"({"type":"automuck","enabled":true})");
    EXPECT_FALSE(nextBigBlind());
    handled(*other, R"({"type":"sitoutbb","enabled":true})");
    EXPECT_TRUE(nextBigBlind());
    handled(*other, R"({"type":"sitoutbb","enabled":false})");
    // The other connection's session outlives the hours that pass here.
    ASSERT_TRUE(store_->SessionLive(tokens_[0]));
  }
}

// Holds every request worker of the test's listener at /hold until released.
class HeldRequestWorkers {
 public:
  explicit HeldRequestWorkers(web::Mux& mux) {
    mux.Handle("/hold", [this](const web::Request&, web::Response& r) {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      r.Write(200, "released\n");
    });
  }
  ~HeldRequestWorkers() { Release(); }
  // Sends `n` requests and waits until each holds a worker; false when they
  // did not within 10 s.
  bool Hold(int port, int n) {
    for (int i = 0; i < n; ++i) {
      clients_.emplace_back([port] {
        Client client(port);
        (void)client.Do("GET", "/hold");
      });
    }
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return held_ >= n; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (auto& t : clients_) t.join();
    clients_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
  std::vector<std::thread> clients_;
};

TEST_F(TableSocketTest, PushesAndAnswersArriveWhileEveryRequestWorkerIsHeld) {
  const int64_t seat = Seat("mercury-i", 0);
  auto player = Connect("mercury-i", 0, std::to_string(seat));
  auto watcher = Connect("mercury-i", 1);
  HeldRequestWorkers held(mux_);
  // The listener's four workers, each held by a request.
  ASSERT_TRUE(held.Hold(server_->Port(), 4)) << "the requests did not reach the workers";
  // A chat, a frame's answer and a publication of the table's own (as its
  // step makes on the ticker's thread), each pushed.
  ASSERT_TRUE(player->Send(R"({"type":"chat","text":"still here"})"));
  bool chatShown = false;
  for (int i = 0; i < 20 && !chatShown; ++i) {
    auto view = watcher->Json();
    ASSERT_EQ(view["type"], "view") << view.dump();
    chatShown = view.dump().find("still here") != std::string::npos;
  }
  EXPECT_TRUE(chatShown) << "the watcher never saw the chat";
  ASSERT_TRUE(player->Send(R"({"type":"automuck"})"));
  EXPECT_EQ(player->NextNotView()["message"], "choose whether to Auto Muck");
  auto entry = tables_->get("mercury-i");
  std::thread step([&] {
    std::lock_guard lock(entry->mu);
    entry->sess->Announce("the table moved on");
  });
  step.join();
  bool announced = false;
  for (int i = 0; i < 20 && !announced; ++i) {
    auto view = watcher->Json();
    ASSERT_EQ(view["type"], "view") << view.dump();
    announced = view.dump().find("the table moved on") != std::string::npos;
  }
  EXPECT_TRUE(announced);
  held.Release();
}

// One place per client group among three: a group whose frames are all
// held up waits its turn for its others, and another group's frame runs.
class FrameTurnsTableSocketTest : public TableSocketTest {
 protected:
  void SetUp() override {
    frames_ = web::FairTurnsLimits{.capacity = 3, .groupRunning = 1};
    TableSocketTest::SetUp();
  }
};

TEST_F(FrameTurnsTableSocketTest, OneClientsHeldFramesLeaveTheOthersAWorker) {
  // Four sockets of one client group at mercury-i, one of another at
  // mercury-ii: as many of the first group's as the pool has workers.
  std::vector<std::unique_ptr<WsClient>> crowd;
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<WsClient>();
    ASSERT_EQ(c->Open(server_->Port(), Target("mercury-i"), tokens_[0], "", "127.0.0.2"), 101);
    ASSERT_EQ(c->Json()["type"], "welcome");
    ASSERT_EQ(c->Json()["type"], "view");
    crowd.push_back(std::move(c));
  }
  WsClient other;
  ASSERT_EQ(other.Open(server_->Port(), Target("mercury-ii"), tokens_[1], "", "127.0.0.3"), 101);
  ASSERT_EQ(other.Json()["type"], "welcome");
  ASSERT_EQ(other.Json()["type"], "view");
  auto busy = tables_->get("mercury-i");
  {
    // The crowd's frames wait for mercury-i's entry, each holding its place.
    std::unique_lock lock(busy->mu);
    for (auto& c : crowd) ASSERT_TRUE(c->Send(R"({"type":"chat","text":"crowd"})"));
    ASSERT_TRUE(other.Send(R"({"type":"chat","text":"through"})"));
    bool through = false;
    for (int i = 0; i < 20 && !through; ++i) {
      auto frame = other.Json();
      ASSERT_FALSE(frame.is_null()) << "the other group's frame waited behind the crowd's";
      through = frame.dump().find("through") != std::string::npos;
    }
    EXPECT_TRUE(through);
  }
  // Released, every frame of the crowd is handled: each socket hears of it.
  for (auto& c : crowd) {
    auto frame = c->Json();
    EXPECT_FALSE(frame.is_null()) << "a frame of the crowd was never handled";
  }
}

TEST_F(TableSocketTest, PublicationsBetweenPushesCoalesce) {
  auto c = Connect("mercury-i", 1);
  auto entry = tables_->get("mercury-i");
  {
    // The push builder waits for the entry's mutex: every publication lands
    // while at most one push is being built.
    std::lock_guard lock(entry->mu);
    for (int i = 0; i < 100; ++i) entry->sess->Announce(fmt::format("notice {}", i));
  }
  // However long the workers take, the last publication arrives within two
  // views, and anything after it shows no other.
  const uint64_t last = entry->sess->Seq();
  std::vector<nlohmann::json> views;
  while (views.empty() || views.back()["view"]["seq"].get<uint64_t>() != last) {
    auto view = c->Json();
    ASSERT_EQ(view["type"], "view") << view.dump();
    views.push_back(std::move(view));
    ASSERT_LE(views.size(), 2u);
  }
  for (auto& more : c->DrainViews(300ms)) {
    EXPECT_EQ(more["view"]["seq"].get<uint64_t>(), last);
    views.push_back(std::move(more));
  }
  EXPECT_LE(views.size(), 2u);
}

TEST_F(TableSocketTest, RebuyBuysTheDefaultAndRefundsARefusal) {
  Seat("mercury-i", 0);
  auto entry = tables_->get("mercury-i");
  const int64_t before = *store_->Balance(ids_[0]);
  auto c = Connect("mercury-i", 0);
  // While stopping: refused with its own text, nothing moves.
  stopping_ = true;
  ASSERT_TRUE(c->Send(R"({"type":"rebuy","to":0})"));
  EXPECT_EQ(c->NextNotView()["message"], "the server is stopping; buy in again when it is back");
  stopping_ = false;
  EXPECT_TRUE(ledger_->Moves().empty());
  // More than the balance: the funding fails with the fixed text.
  ASSERT_TRUE(c->Send(R"({"type":"rebuy","to":100000000})"));
  EXPECT_EQ(c->NextNotView()["message"], "not enough chips to buy in again");
  // To 0: the table's default moves in; the seat still has chips, so the
  // session refuses and the same amount goes back.
  const int64_t deflt = entry->sess->Table().DefaultBuyIn();
  ASSERT_GT(deflt, 0);
  clock_->Advance(1ms);
  ASSERT_TRUE(c->Send(R"({"type":"rebuy","to":0})"));
  EXPECT_EQ(c->NextNotView()["message"], harness::ErrUseGetChips.message());
  EXPECT_EQ(ledger_->Moves(), (std::vector<std::string>{"buyin -100000000", fmt::format("buyin {}", -deflt),
                                                        fmt::format("refund {}", deflt)}));
  EXPECT_EQ(*store_->Balance(ids_[0]), before);
  // A refund the store fails is logged and kept as a pending credit under
  // the buy-in's reference; the manager's retry books it once.
  ledger_->refundFailures = 1;
  clock_->Advance(1ms);  // a new reference
  ASSERT_TRUE(c->Send(R"({"type":"rebuy","to":50})"));
  EXPECT_EQ(c->NextNotView()["message"], harness::ErrUseGetChips.message());
  EXPECT_EQ(*store_->Balance(ids_[0]), before - 50);
  auto logs = Logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
    return l.starts_with(fmt::format("account {}: could not refund a refused buy-in of 50: ", ids_[0]));
  }));
  ASSERT_EQ(tables_->money().pendingCredits().size(), 1u);
  EXPECT_TRUE(tables_->money().pendingCredits()[0].ref.starts_with("mercury-i/" + ids_[0] + "/"));
  tables_->retryPendingCredits();
  EXPECT_TRUE(tables_->money().pendingCredits().empty());
  EXPECT_EQ(*store_->Balance(ids_[0]), before);
  tables_->retryPendingCredits();
  EXPECT_EQ(*store_->Balance(ids_[0]), before);
}

TEST_F(TableSocketTest, DebugViewIsTheAccountsView) {
  const int64_t seat = Seat("mercury-i", 0);
  Client c(server_->Port());
  struct Case {
    std::string target;
    int who;
    int status;
    int64_t you;
  };
  const std::vector<Case> cases = {
      {"/api/view?table=mercury-i", -1, 401, 0},
      {"/api/view?table=nowhere", 0, 404, 0},
      {"/api/view?table=mercury-i", 0, 200, seat},
      {"/api/view?table=mercury-i&table=nowhere", 1, 200, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    std::vector<std::pair<std::string, std::string>> headers;
    if (k.who >= 0) headers.emplace_back("Cookie", "cardora_session=" + tokens_[k.who]);
    Reply r = c.Do("GET", k.target, headers);
    ASSERT_EQ(r.status, k.status) << r.body;
    if (k.status != 200) continue;
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_TRUE(r.body.starts_with("{\n  \"")) << r.body.substr(0, 20);
    auto view = nlohmann::json::parse(r.body);
    EXPECT_EQ(view["you"], k.you);
    EXPECT_EQ(view["seats"][seat]["playerId"], "account:" + ids_[0]);
  }
}

// A player moved away from a tournament table may open its old seat: as an
// observer whose views carry the move. Anyone else is refused the seat.
TEST_F(TableSocketTest, TournamentMoveOpensTheOldSeatAsAnObserver) {
  auto entry = TournamentTable("sng-1", "Sit'n'Go 1");
  ASSERT_NE(entry, nullptr);
  {
    std::lock_guard lock(entry->mu);
    entry->tournamentMoves[ids_[0]] = harness::TournamentMove{
        .TableID = "sng-2", .TableName = "Sit'n'Go 2", .Message = "you moved", .Seat = 3, .Assignment = 1};
  }

  WsClient moved;
  ASSERT_EQ(moved.Open(server_->Port(), Target("sng-1", "0"), tokens_[0]), 101);
  EXPECT_EQ(moved.Read(), R"({"type":"welcome","you":-1,"layout":6})");
  auto view = moved.Json();
  EXPECT_EQ(view["view"]["you"], -1);
  EXPECT_EQ(view["view"]["tournamentMove"]["tableId"], "sng-2");
  // Without the seat parameter the observer's views carry no move.
  WsClient plain;
  ASSERT_EQ(plain.Open(server_->Port(), Target("sng-1"), tokens_[0]), 101);
  plain.Json();
  EXPECT_FALSE(plain.Json()["view"].contains("tournamentMove"));
  WsClient other;
  EXPECT_EQ(other.Open(server_->Port(), Target("sng-1", "0"), tokens_[1]), 403);
}

// A seat's socket stands for it in the listener's ledger while the seat is
// its account's, the newest socket of the seat alone; once the seat's owner
// is gone, or the move away from a tournament table was taken, its sockets
// stay open as watchers'.
TEST_F(TableSocketTest, ASeatsStandingFollowsTheSeat) {
  // The views until one `want` accepts; false when none came.
  auto until = [](WsClient& c, auto want) {
    for (int i = 0; i < 50; ++i) {
      auto j = c.Json();
      if (j.is_null()) return false;
      if (j["type"] == "view" && want(j["view"])) return true;
    }
    return false;
  };
  const int64_t seat = Seat("mercury-i", 0);
  auto first = Connect("mercury-i", 0, std::to_string(seat));
  EXPECT_EQ(slots_->Seated(), 1u);
  // Without the seat parameter a socket acts for the account's seat too,
  // and takes its standing; a watcher's has none.
  auto second = Connect("mercury-i", 0);
  auto watcher = Connect("mercury-i", 1);
  EXPECT_EQ(slots_->Seated(), 1u);
  EXPECT_EQ(slots_->Held(), 3u);

  // A tournament player moved away stands for its seat at the old table
  // while the table shows the move.
  auto sng = TournamentTable("sng-1", "Sit'n'Go 1");
  ASSERT_NE(sng, nullptr);
  {
    std::lock_guard lock(sng->mu);
    sng->tournamentMoves[ids_[0]] = harness::TournamentMove{
        .TableID = "sng-2", .TableName = "Sit'n'Go 2", .Message = "you moved", .Seat = 3, .Assignment = 1};
  }
  auto moved = Connect("sng-1", 0, "0");
  EXPECT_EQ(slots_->Seated(), 2u);
  // A publication that changes nothing of the seats keeps the standings.
  auto entry = tables_->get("mercury-i");
  entry->sess->WakeWatchers();
  sng->sess->WakeWatchers();
  const uint64_t seq = entry->sess->Seq(), sngSeq = sng->sess->Seq();
  EXPECT_TRUE(until(*second, [&](const nlohmann::json& v) { return v["seq"].get<uint64_t>() >= seq; }));
  EXPECT_TRUE(until(*moved, [&](const nlohmann::json& v) { return v["seq"].get<uint64_t>() >= sngSeq; }));
  EXPECT_EQ(slots_->Seated(), 2u);

  // The move is taken: the old table's socket watches.
  {
    std::lock_guard lock(sng->mu);
    sng->tournamentMoves.clear();
  }
  sng->sess->WakeWatchers();
  EXPECT_TRUE(until(*moved, [](const nlohmann::json& v) { return !v.contains("tournamentMove"); }));
  EXPECT_EQ(slots_->Seated(), 1u);

  // The seat's owner is gone: both of its sockets watch, open.
  {
    std::lock_guard lock(entry->mu);
    entry->owners.erase(seat);
  }
  entry->sess->WakeWatchers();
  EXPECT_TRUE(until(*first, [](const nlohmann::json& v) { return v["you"] == -1; }));
  EXPECT_TRUE(until(*second, [](const nlohmann::json& v) { return v["you"] == -1; }));
  EXPECT_EQ(slots_->Seated(), 0u);
  EXPECT_EQ(slots_->Held(), 4u);
  // The seat taken again, a new socket stands for it; the old ones do not
  // come back.
  {
    std::lock_guard lock(entry->mu);
    entry->owners[seat] = ids_[0];
  }
  auto again = Connect("mercury-i", 0, std::to_string(seat));
  EXPECT_EQ(slots_->Seated(), 1u);
}

// While a tournament plan is applied to a table (its entry's
// tournamentSeating set) the table's connections get no view: its seats are
// half changed. The publication that ends the seating shows it again.
TEST_F(TableSocketTest, NoViewReachesATournamentTableWhileItIsReseated) {
  auto entry = TournamentTable("mtt-1-table-1", "Evening Table 1");
  ASSERT_NE(entry, nullptr);

  WsClient c;
  ASSERT_EQ(c.Open(server_->Port(), Target(entry->id), tokens_[0]), 101);
  EXPECT_EQ(c.Read(), R"({"type":"welcome","you":-1,"layout":6})");
  EXPECT_EQ(c.Json()["type"], "view");
  // A refusal as the marker that everything before it was handled.
  const std::string marker = R"({"type":"act","action":{"name":"fold"}})";
  ASSERT_TRUE(c.Send(marker));
  ASSERT_EQ(c.NextNotView()["message"], "take a seat before playing");
  // The refusal's push ends with a view.
  ASSERT_EQ(c.Json()["type"], "view");
  {
    std::lock_guard lock(entry->mu);
    entry->tournamentSeating = true;
  }
  entry->sess->Announce("The seats are changing.");
  entry->sess->PublishTournamentSeating();
  // Two refusals, each answered before the next is sent (refusals settled
  // before one push is built share it), with no view before or between them
  // (each would otherwise end its push with one).
  ASSERT_TRUE(c.Send(marker));
  EXPECT_EQ(c.Json()["message"], "take a seat before playing");
  ASSERT_TRUE(c.Send(marker));
  EXPECT_EQ(c.Json()["message"], "take a seat before playing");
  {
    std::lock_guard lock(entry->mu);
    entry->tournamentSeating = false;
  }
  entry->sess->PublishTournamentSeating();
  auto view = c.Json();
  ASSERT_EQ(view["type"], "view");
  EXPECT_NE(view.dump().find("The seats are changing."), std::string::npos);
}

// Actions, chat and closes of several connections race the table's own
// publications and each other's pushes (run under ThreadSanitizer too).
TEST_F(TableSocketTest, ConcurrencyFramesClosesAndPushesRace) {
  const int64_t aliceSeat = Seat("mercury-i", 0);
  Seat("mercury-i", 1);
  auto entry = tables_->get("mercury-i");
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int i = 0; i < 300 && !stop.load(); ++i) entry->sess->Announce(fmt::format("notice {}", i));
  });
  const std::vector<std::string> frames = {
      R"({"type":"sitout","controlId":3})", R"({"type":"sitout","enabled":false})", R"({"type":"chat","text":"hi"})",
      R"({"type":"automuck","enabled":true})", R"({"type":"act","action":{"name":"check"}})",
      R"({"type":"runitwice","enabled":true})", R"({"type":"sitoutall","enabled":false})", R"({"type":"rebuy"})"};
  std::vector<std::thread> clients;
  std::atomic<int> opened{0};
  for (int k = 0; k < 6; ++k) {
    clients.emplace_back([&, k] {
      WsClient c;
      const std::string seat = k < 2 ? std::to_string(k == 0 ? aliceSeat : SeatOfBob()) : "";
      if (c.Open(server_->Port(), Target("mercury-i", seat), tokens_[k % 2]) != 101) return;
      ++opened;
      for (int i = 0; i < 40; ++i) {
        if (!c.Send(frames[(i + k) % frames.size()])) break;
        if (i % 4 == 0) (void)c.Read(50ms);
        if (k == 5 && i == 20) return c.Drop();  // gone without a close
      }
      c.DrainViews(100ms);
      c.Close();
    });
  }
  for (auto& t : clients) t.join();
  stop = true;
  publisher.join();
  EXPECT_EQ(opened.load(), 6);
  // Every connection ends, the dropped one too, and undoes its marks before
  // giving its membership back.
  sockets_.CloseAll();
  EXPECT_EQ(sockets_.Open(), 0u);
  for (const harness::SeatWindow& w : entry->sess->SeatWindows()) EXPECT_EQ(w.Windows, 0) << w.Seat;
}

// The repository's own Python recomputation (tools/recompute_deck.py, no C++
// in it) run on a hand reply as a player would run it: its JSON output, or
// null when it fails or the reveal does not verify.
nlohmann::json RecomputeDeckInPython(const std::string& dir, const std::string& reply) {
  const auto root = std::filesystem::path(CARDORA_TESTDATA_DIR).parent_path().parent_path().parent_path();
  const std::string file = dir + "/hand-reply.json";
  std::ofstream(file) << reply;
  const std::string command = "python3 '" + (root / "tools" / "recompute_deck.py").string() + "' '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pclose(pipe) != 0) return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

// Hands against bots over real connections: the player's seat and bob, who
// watches without a seat. Every view of a running hand carries its
// commitment, the same for both; after the hand the player's /api/hands/<id>
// reveals the seed parts, whose commitment is the one shown, and the Python
// recomputation of the deck gives the player's hole cards and the board as
// they were dealt. No view ever held a seed part; bob, not dealt in, gets 404
// for the hand, and the replay he may watch ends with the same reveal. The
// maintenance pass lets the bots sit down and stores the finished hands.
TEST_F(TableSocketTest, EachHandsCommitmentIsRevealedAndItsDeckRecomputes) {
  const int64_t seat = Seat("mercury-i", 0);
  auto entry = tables_->get("mercury-i");
  struct Watch {
    WsClient ws;
    uint64_t seq = 0;
    nlohmann::json last;
  };
  std::map<std::string, std::string> commitments;                   // hand -> commitment shown
  std::map<std::string, std::vector<std::string>> holes, boards;    // hand -> the player's cards, the board
  std::vector<std::string> texts;                                   // every view as sent
  std::set<std::string> watched;                                    // hands bob saw with their commitment
  auto open = [&](Watch& w, int who, const std::string& seatText) {
    ASSERT_EQ(w.ws.Open(server_->Port(), Target("mercury-i", seatText), tokens_[who]), 101);
    ASSERT_EQ(w.ws.Json()["type"], "welcome");
  };
  // Reads until a view of sequence `target` or later has come.
  auto sync = [&](Watch& w, uint64_t target, bool player) {
    while (w.seq < target || w.last.is_null()) {
      auto text = w.ws.Read();
      ASSERT_TRUE(text) << w.ws.lastError.message();
      auto frame = nlohmann::json::parse(*text);
      ASSERT_EQ(frame["type"], "view") << *text;
      const nlohmann::json& v = frame["view"];
      texts.push_back(*text);
      w.seq = v["seq"];
      w.last = v;
      const std::string hand = v["handId"];
      if (hand.empty()) {
        EXPECT_FALSE(v.contains("commitment")) << *text;
        continue;
      }
      ASSERT_TRUE(v.contains("commitment")) << *text;
      EXPECT_EQ(commitments.emplace(hand, v["commitment"]).first->second, v["commitment"]) << hand;
      if (!player) {
        watched.insert(hand);
        continue;
      }
      boards[hand] = v["board"].get<std::vector<std::string>>();
      const auto hole = v["seats"][seat]["hole"].get<std::vector<std::string>>();
      if (hole.size() == 2) holes[hand] = hole;
    }
  };
  Watch player, watcher;
  open(player, 0, std::to_string(seat));
  open(watcher, 1, "");
  auto syncAll = [&] {
    const uint64_t target = entry->sess->Seq();
    sync(player, target, true);
    sync(watcher, target, false);
  };
  syncAll();

  std::vector<std::string> played;
  for (int step = 0; step < 3000 && played.size() < 4 && !HasFailure(); ++step) {
    clock_->Advance(1s);
    ticker_.RunDue();
    syncAll();
    const nlohmann::json& v = player.last;
    std::string reply;
    if (v.contains("blindPost")) {
      reply = nlohmann::json{{"type", "blind"}, {"option", "post"}, {"token", v["blindPost"]["token"]}}.dump();
    } else if (v.contains("decision") && v["toAct"] == seat && v["decision"].contains("bet")) {
      const auto& bet = v["decision"]["bet"];
      const char* name = bet["canCheck"].get<bool>()                                 ? "check"
                         : bet["canCall"].get<bool>() && bet["call"].get<int64_t>() <= 10 ? "call"
                                                                                            : "fold";
      reply = nlohmann::json{{"type", "act"}, {"action", {{"name", name}}}}.dump();
    }
    if (!reply.empty()) {
      const uint64_t before = entry->sess->Seq();
      ASSERT_TRUE(player.ws.Send(reply));
      sync(player, before + 1, true);
      syncAll();
    }
    // The maintenance pass: the table's bot permit, its finished hands stored.
    tables_->Drain();
    for (const auto& dealt : holes) {
      const std::string& hand = dealt.first;
      if (std::find(played.begin(), played.end(), hand) == played.end() && store_->HandFor(ids_[0], hand)) {
        played.push_back(hand);
      }
    }
  }
  ASSERT_GE(played.size(), 4u) << "hands did not run";

  Client http(server_->Port());
  auto get = [&](const std::string& target, int who) {
    return http.Do("GET", target, {{"Cookie", "cardora_session=" + tokens_[who]}});
  };
  for (const std::string& id : played) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(watched.contains(id));
    Reply r = get("/api/hands/" + id, 0);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto reply = nlohmann::json::parse(r.body);
    ASSERT_TRUE(reply.contains("reveal")) << r.body;
    const auto& reveal = reply["reveal"];
    ASSERT_TRUE(commitments.contains(id));
    EXPECT_EQ(reveal["commitment"], commitments[id]);
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find(reveal["serverSeed"].get<std::string>()), std::string::npos);
      EXPECT_EQ(text.find(reveal["tableSalt"].get<std::string>()), std::string::npos);
      for (const auto& entropy : reveal["playerEntropy"]) {
        EXPECT_EQ(text.find(entropy.get<std::string>()), std::string::npos);
      }
    }
    const nlohmann::json python = RecomputeDeckInPython(dir_, r.body);
    ASSERT_TRUE(python.is_object()) << "the Python recomputation failed for " << r.body;
    EXPECT_EQ(python["verified"], true);
    EXPECT_EQ(python["commitment"], commitments[id]);
    ASSERT_TRUE(holes.contains(id));
    EXPECT_EQ(python["holeCards"][std::to_string(seat)], holes[id]);
    const auto& seen = boards[id];
    const auto full = python["board"].get<std::vector<std::string>>();
    ASSERT_LE(seen.size(), full.size());
    EXPECT_EQ(seen, std::vector<std::string>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(seen.size())));
    EXPECT_EQ(get("/api/hands/" + id, 1).status, 404);
    Reply replay = get("/api/replays?table=mercury-i&hand=" + id, 1);
    ASSERT_EQ(replay.status, 200) << replay.body;
    EXPECT_EQ(nlohmann::json::parse(replay.body)["frames"].back()["reveal"], reveal);
  }
}

}  // namespace
}  // namespace cardora::server
