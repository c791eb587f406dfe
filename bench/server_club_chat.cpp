// Club chat's read path in a full room: the newest 2,000 messages kept and
// 500 viewers present.
//
// BM_ChatPage/2000msgs/500viewers: the room's share of one lobby poll, the
// four calls the GET makes (Page, Visit, Participants, CSRFToken); target at
// most 100 µs. "fresh" is a client without the room's epoch (the newest 200
// messages), "caughtUp" one at the last message (none).
//
// BM_ChatGetLoopback: GET /api/club-chat through the public listener over
// loopback with the server's request workers: the session read from the store
// (in memory), the room and the JSON reply; one client thread, 4 keep-alive
// connections. gets_per_cpu_second is GETs per second of the whole process's
// CPU time (server and client together): the GETs one core serves, aim at
// least 5,000.
#include <time.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor/club_chat.h"
#include "keepalive_client.h"
#include "location/checker.h"
#include "server/auth.h"
#include "server/client_version.h"
#include "server/player_routes.h"
#include "server/startup.h"
#include "web/throttle.h"
#include "store/store.h"
#include "web/http_test_support.h"
#include "web/routes.h"

namespace {

using namespace std::chrono_literals;
using cardora::base::Time;
using cardora::floor::ClubChatRoom;

constexpr int kChatMessages = 2000;
constexpr int kChatViewers = 500;
const Time kChatNow = Time::Unix(1'800'000'000);

// 2,000 messages of lobby-chat length and 500 named viewers seen just now.
void FillChatRoom(ClubChatRoom& room) {
  {
    auto lock = room.Lock();
    for (int i = 0; i < kChatMessages; ++i) {
      room.AppendMessage(i % 50 == 0, "", "", fmt::format("player{}", i % kChatViewers),
                         fmt::format("message {} about the last hand at Mars I: nice river & well played <3", i),
                         "2027-01-15T08:00:00.123456789Z");
    }
  }
  for (int i = 0; i < kChatViewers; ++i) {
    room.Visit(fmt::format("acc_{:06}", i), kChatNow, fmt::format("player{}", i));
  }
}

void ChatPageLoop(benchmark::State& state, bool fresh) {
  ClubChatRoom room;
  FillChatRoom(room);
  auto first = room.Page("", 0);
  if (!first) {
    state.SkipWithError("no first page");
    return;
  }
  const std::string epoch = fresh ? std::string() : first->Epoch;
  const int64_t after = fresh ? 0 : room.Sequence();
  const std::string cookie = "Zq3k9VwR2mXbT7yL0pA5sN8dF1gH4jK6cE2uI9oP7rW";
  int viewer = 0;
  size_t messages = 0;
  for (auto _ : state) {
    auto page = room.Page(epoch, after);
    if (!page) {
      state.SkipWithError("page failed");
      return;
    }
    page->CSRFToken = room.CSRFToken(cookie);
    page->InChat = room.Visit(fmt::format("acc_{:06}", viewer), kChatNow, fmt::format("player{}", viewer));
    page->Users = room.Participants(kChatNow);
    viewer = (viewer + 1) % kChatViewers;
    messages = page->Messages.size();
    benchmark::DoNotOptimize(page->Users.data());
  }
  state.counters["messages"] = static_cast<double>(messages);
}
void BM_ChatPage(benchmark::State& state) { ChatPageLoop(state, true); }
void BM_ChatPageCaughtUp(benchmark::State& state) { ChatPageLoop(state, false); }
BENCHMARK(BM_ChatPage)->Name("BM_ChatPage/2000msgs/500viewers/fresh")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatPageCaughtUp)->Name("BM_ChatPage/2000msgs/500viewers/caughtUp")->Unit(benchmark::kMicrosecond);

// The public listener with the club chat route, as the server mounts it,
// over an in-memory store holding one signed-in member.
struct ChatServer {
  ChatServer() {
    auto opened = cardora::store::Store::Open("");
    if (!opened) std::abort();
    store = std::move(*opened);
    auto account = store->CreateAccount("reader", "reader@example.com", "correct horse 1", 0);
    if (!account) std::abort();
    auto grant = store->NewSession(account->ID, 24h);
    if (!grant) std::abort();
    cookie = "cardora_session=" + grant->Token;
    cardora::location::Config geo;
    geo.Enabled = false;
    checker = cardora::location::Checker::Unavailable(geo);
    auth = std::make_unique<cardora::server::Authn>(*store, 0, throttle, registrations, clock);
    auth->location = checker.get();
    FillChatRoom(room);
    mux.Handle(std::string(cardora::server::kClubChatPath),
               [this](const cardora::web::Request& q, cardora::web::Response& r) {
                 cardora::server::HandleClubChat(*auth, room, clock, q, r);
               });
    cardora::web::HttpServerOptions options;
    options.inlinePaths = cardora::server::NonBlockingPublicPaths();
    options.bodyReadTimeouts = {{std::string(cardora::server::kClubChatPath), cardora::server::kClubChatDeadline}};
    server = std::make_unique<cardora::web::testing::LoopbackServer>(
        [this](const cardora::web::Request& q, cardora::web::Response& r) { mux.Serve(q, r); }, options,
        "127.0.0.1:0", cardora::server::kRequestWorkers);
  }

  cardora::base::ManualClock clock{kChatNow};
  std::unique_ptr<cardora::store::Store> store;
  std::string cookie;
  std::unique_ptr<cardora::location::Checker> checker;
  cardora::web::LoginThrottle throttle{8, 5min, clock};
  cardora::web::LoginThrottle registrations{20, 1h, clock};
  std::unique_ptr<cardora::server::Authn> auth;
  ClubChatRoom room;
  cardora::web::Mux mux;
  std::unique_ptr<cardora::web::testing::LoopbackServer> server;
};

double ProcessCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ChatGetLoop(benchmark::State& state, bool fresh) {
  static ChatServer* shared = new ChatServer();  // left running until the program ends
  std::string target(cardora::server::kClubChatPath);
  if (!fresh) {
    auto page = shared->room.Page("", 0);
    if (!page) {
      state.SkipWithError("no first page");
      return;
    }
    target += fmt::format("?epoch={}&after={}", page->Epoch, shared->room.Sequence());
  }
  constexpr int kChatEach = 25;
  constexpr int kChatConnections = 4;
  cardora::bench::KeepAliveClient client(shared->server->Port(), kChatConnections, target, 200,
                                         {{"Cookie", shared->cookie}}, 4 << 20);
  const double cpuBefore = ProcessCPUSeconds();
  client.Measure(state, kChatEach);
  const double cpu = ProcessCPUSeconds() - cpuBefore;
  const double gets = static_cast<double>(state.iterations()) * kChatEach * kChatConnections;
  state.counters["gets_per_cpu_second"] = cpu > 0 ? gets / cpu : 0;
  state.counters["reply_bytes"] = static_cast<double>(client.bodyBytes()) / gets;
  client.ReportLatency(state);
}
void BM_ChatGetLoopback(benchmark::State& state) { ChatGetLoop(state, true); }
void BM_ChatGetLoopbackCaughtUp(benchmark::State& state) { ChatGetLoop(state, false); }
BENCHMARK(BM_ChatGetLoopback)->Name("BM_ChatGetLoopback/fresh")->Iterations(100)->UseRealTime();
BENCHMARK(BM_ChatGetLoopbackCaughtUp)->Name("BM_ChatGetLoopback/caughtUp")->Iterations(200)->UseRealTime();

}  // namespace
