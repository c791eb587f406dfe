/*
 * Runs tables of cases through the functions that size and time the listeners: text settings into
 * deadlines and limits, limits into socket and body budgets, a descriptor limit into a connection
 * cap. Two further tests cover what is decided from a request's header alone: whether it can be
 * answered at once, and which client it counts toward. Those two build their requests with Head
 * and share a lookup that knows the administrator session "LIVE". A loop walks each table and adds
 * the row's input to failure messages, so a new case is usually just a new row.
 */
#include "server/listener_bounds.h"

#include <unistd.h>

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "admin/admin_settings.h"
#include "server/auth.h"
#include "store/store.h"
#include "web/json_io.h"

namespace cardora::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A text is accepted or refused as a whole, and a key it leaves out keeps its default. Pong has to
// exceed ping once defaults are filled in: "pong=20s" fails although it names no ping, because
// ping stays at 30 s. The accepted rows give each number a unit, s or ms; zero and negative times
// are refused.
TEST(ListenerBoundsTest, DeadlinesFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    std::chrono::nanoseconds header, body, write;
    // Defaults here let a row stop after write and still expect 30 s, 60 s and 5 s. A row that
    // changes stall alone has to spell out ping and pong before it.
    std::chrono::nanoseconds ping = seconds(30), pong = seconds(60), stall = seconds(5);
  };
  // 99999999999s is about 10^20 ns, beyond the 9.2 * 10^18 that a signed 64-bit count can hold, so
  // that row expects a refusal and not a wrapped value.
  const std::vector<Case> cases = {
      {"", true, seconds(10), seconds(30), seconds(60)},
      {"body=2s,write=500ms", true, seconds(10), seconds(2), milliseconds(500)},
      {"header=1s", true, seconds(1), seconds(30), seconds(60)},
      {"body=0s", false, {}, {}, {}},
      {"body=2", false, {}, {}, {}},
      {"body=2m", false, {}, {}, {}},
      {"body=-1s", false, {}, {}, {}},
      {"read=2s", false, {}, {}, {}},
      {"body", false, {}, {}, {}},
      {"body=99999999999s", false, {}, {}, {}},
      {"ping=200ms,pong=1s", true, seconds(10), seconds(30), seconds(60), milliseconds(200), seconds(1)},
      {"pong=90s", true, seconds(10), seconds(30), seconds(60), seconds(30), seconds(90)},
      {"ping=1s,pong=1s", false, {}, {}, {}},
      {"pong=20s", false, {}, {}, {}},
      {"stall=800ms,write=2s", true, seconds(10), seconds(30), seconds(2), seconds(30), seconds(60), milliseconds(800)},
      {"stall=0ms", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseListenerDeadlines(c.text);
    // ASSERT ends the test on a mismatch, so the lines below cannot read through an empty result.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got->header, c.header) << c.text;
    EXPECT_EQ(got->body, c.body) << c.text;
    EXPECT_EQ(got->write, c.write) << c.text;
    EXPECT_EQ(got->ping, c.ping) << c.text;
    EXPECT_EQ(got->pong, c.pong) << c.text;
    EXPECT_EQ(got->stall, c.stall) << c.text;
  }
}

// Builds just enough of a request for the header decisions; no body is set. An empty cookie
// argument means no Cookie header at all, which differs from a header whose cookie has an empty
// value, such as "orvik_admin_session=".
web::Request Head(std::string path, std::string cookie) {
  web::Request r;
  r.method = "POST";
  r.path = std::move(path);
  // The port is there to be dropped: the client key expected further down is the address alone.
  r.remoteAddr = "192.0.2.7:40000";
  if (!cookie.empty()) r.headers.set("Cookie", cookie);
  return r;
}

// The administrator sessions open in memory: only "LIVE".
const LiveAdminSession kLiveAdmin = [](std::string_view id) { return id == "LIVE"; };
// The player sessions live in the store's index: only "LIVE".
const LivePlayerSession kLivePlayer = [](const web::Request& head) {
  // An absent cookie gives an empty optional, which is unequal to one holding "LIVE", so it needs
  // no check of its own.
  return head.Cookie("cardora_session") == std::optional<std::string>("LIVE");
};

// True means the reply can be given without reading the body. The path has to match exactly, so
// "/api/sit/" is not treated as "/api/sit", while an unknown route under /api/admin/ still counts
// as one that needs a session.
TEST(ListenerBoundsTest, OnlySessionFirstRoutesWithoutALiveSessionAreAnsweredFromTheHeader) {
  struct Case {
    std::string path, cookie;
    bool fromHeader;
  };
  const std::vector<Case> cases = {
      {"/api/sit", "", true},
      {"/api/sit", "other=1", true},
      {"/api/sit", "cardora_session=LIVE", false},
      // A cookie that names no live session (forged, ended) is no session.
      {"/api/sit", "cardora_session=abc", true},
      {"/api/sit", "cardora_session=", true},
      {"/api/lobby", "cardora_session=abc; other=LIVE", true},
      // These read the body before they look at the session.
      {"/api/login", "", false},
      {"/api/table-close", "", false},
      {"/api/sit/", "", false},
      // The admin routes read a body only for a live administrator session,
      // the one the router reads (the first cookie of that name); the wallet
      // sign-in's own routes read theirs without one.
      {"/api/admin/settings", "", true},
      {"/api/admin/settings", "cardora_session=abc; orvik_admin_challenge=c", true},
      {"/api/admin/no-such-route", "", true},
      {"/api/admin/settings", "orvik_admin_session=LIVE", false},
      {"/api/admin/settings", "orvik_admin_session=abc", true},
      {"/api/admin/settings", "orvik_admin_session=", true},
      {"/api/admin/settings", "orvik_admin_session=abc; orvik_admin_session=LIVE", true},
      {"/api/admin/settings", "orvik_admin_session=LIVE; orvik_admin_session=abc", false},
      {"/api/admin/user", "cardora_session=abc; orvik_admin_session=abc", true},
      {"/api/admin/challenge", "", false},
      {"/api/admin/login", "orvik_admin_session=abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerBeforeBody(Head(c.path, c.cookie), kLivePlayer, kLiveAdmin), c.fromHeader)
        << c.path << " " << c.cookie;
  }
  // Without a lookup no session is live.
  EXPECT_TRUE(AnswerBeforeBody(Head("/api/admin/settings", "orvik_admin_session=LIVE"), kLivePlayer, nullptr));
  // The same path and cookie gave false in the table; taking away the player lookup alone turns
  // the answer to true.
  EXPECT_TRUE(AnswerBeforeBody(Head("/api/sit", "cardora_session=LIVE"), nullptr, kLiveAdmin));
}

// The cookie decides signedIn and leaves the key alone: requests with a live, a forged or no
// session all map to the same address. A challenge cookie holding "LIVE" does not count, since the
// cookie's name matters as well as its value.
TEST(ListenerBoundsTest, AnAdministratorCookieCountsAsSignedInOnlyForALiveSession) {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/cardora-bounds-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    // The inner block destroys the store and what refers to it before the directory is removed.
    // Within it, auth is declared after the store, clock and throttles it is given, and so is
    // destroyed before them.
    auto store = store::Store::Open(dir + "/cardora.db");
    ASSERT_TRUE(store.has_value()) << store.error().message();
    base::ManualClock clock(base::Time::Date(2026, 3, 1, 12, 0, 0));
    web::LoginThrottle t1(8, std::chrono::minutes(5), clock), t2(20, std::chrono::hours(1), clock);
    Authn auth(**store, 0, t1, t2, clock);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"orvik_admin_session=LIVE", true},
        {"orvik_admin_session=forged", false},
        {"orvik_admin_challenge=LIVE", false},
    };
    for (const auto& [cookie, signedIn] : cases) {
      const auto who = ClientOf(auth, kLiveAdmin, Head("/api/admin/challenge", cookie));
      EXPECT_EQ(who.signedIn, signedIn) << cookie;
      EXPECT_EQ(who.key, "192.0.2.7") << cookie;
    }
  }
  std::filesystem::remove_all(dir);
}

// Sizes take plain bytes, KiB or MiB; counts take a bare number. Some rules span two settings and
// are checked on the combined result: client-bodies may equal bodies (8 and 8 MiB) but not exceed
// it (2 over 1 MiB), and sockets must stay below connections (199 of 200 passes, 500 of the base's
// 500 does not).
TEST(ListenerBoundsTest, LimitsFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    size_t connections, perClient;
    uint64_t bodies;
    // From here on the members have defaults, and rows are filled by position. A row that changes
    // clientWorkers must therefore repeat 0, 16, 0, 128 for the four members before it, and a new
    // member belongs at the end.
    uint64_t clientBodies = 0;
    size_t clientDownloads = 16;
    size_t sockets = 0, clientSockets = 128;
    size_t clientWorkers = 16, clientPasswordWorkers = 8;
    size_t clientReplies = 16, ioThreads = 0;
  };
  // 99999999 MiB is about 10^14 bytes, which 64 bits would hold, yet it is refused: fitting the
  // type is not enough.
  const std::vector<Case> cases = {
      {"", true, 500, 32, 64 << 20},
      {"connections=200,per-client=4,bodies=1MiB", true, 200, 4, 1 << 20},
      {"bodies=300KiB", true, 500, 32, 300 << 10},
      {"bodies=4096", true, 500, 32, 4096},
      {"client-bodies=3MiB,client-downloads=4", true, 500, 32, 64 << 20, 3 << 20, 4},
      {"bodies=8MiB,client-bodies=8MiB", true, 500, 32, 8 << 20, 8 << 20},
      {"client-bodies=700KiB", true, 500, 32, 64 << 20, 700 << 10},
      {"bodies=1MiB,client-bodies=2MiB", false, 0, 0, 0},
      {"client-downloads=0", false, 0, 0, 0},
      {"client-downloads=1KiB", false, 0, 0, 0},
      {"per-client=0", false, 0, 0, 0},
      {"connections=10k", false, 0, 0, 0},
      {"connections=5MiB", false, 0, 0, 0},
      {"bodies=1GB", false, 0, 0, 0},
      {"bodies=-1", false, 0, 0, 0},
      {"sockets=300,client-sockets=8", true, 500, 32, 64 << 20, 0, 16, 300, 8},
      {"connections=200,sockets=199", true, 200, 32, 64 << 20, 0, 16, 199},
      // The sockets count toward the connection cap: all of it leaves no
      // room for the sign-in that opens one.
      {"sockets=500", false, 0, 0, 0},
      {"connections=100,sockets=300", false, 0, 0, 0},
      {"client-sockets=0", false, 0, 0, 0},
      {"sockets=1KiB", false, 0, 0, 0},
      {"websockets=5", false, 0, 0, 0},
      {"connections", false, 0, 0, 0},
      {"bodies=99999999MiB", false, 0, 0, 0},
      // A client group's share of each pool of request workers, at most
      // the pool.
      {"client-workers=8,client-password-workers=2", true, 500, 32, 64 << 20, 0, 16, 0, 128, 8, 2},
      {"client-workers=64,client-password-workers=32", true, 500, 32, 64 << 20, 0, 16, 0, 128, 64, 32},
      {"client-workers=65", false, 0, 0, 0},
      {"client-password-workers=33", false, 0, 0, 0},
      {"client-workers=0", false, 0, 0, 0},
      {"client-workers=1KiB", false, 0, 0, 0},
      // A client's large replies; the public listener's I/O threads, at
      // most the cap (0, unset: one per core).
      {"client-replies=4,io-threads=3", true, 500, 32, 64 << 20, 0, 16, 0, 128, 16, 8, 4, 3},
      {"io-threads=16", true, 500, 32, 64 << 20, 0, 16, 0, 128, 16, 8, 16, 16},
      {"io-threads=17", false, 0, 0, 0},
      {"io-threads=0", false, 0, 0, 0},
      {"client-replies=0", false, 0, 0, 0},
  };
  // Parsing starts from this base, so the 500 set here is what comes back from a text that does
  // not mention connections.
  ListenerLimits base;
  base.connections = 500;
  for (const auto& c : cases) {
    auto got = ParseListenerLimits(c.text, base);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got->connections, c.connections) << c.text;
    EXPECT_EQ(got->perClient, c.perClient) << c.text;
    EXPECT_EQ(got->bodies, c.bodies) << c.text;
    EXPECT_EQ(got->clientBodies, c.clientBodies) << c.text;
    EXPECT_EQ(got->clientDownloads, c.clientDownloads) << c.text;
    EXPECT_EQ(got->sockets, c.sockets) << c.text;
    EXPECT_EQ(got->clientSockets, c.clientSockets) << c.text;
    EXPECT_EQ(got->clientWorkers, c.clientWorkers) << c.text;
    EXPECT_EQ(got->clientPasswordWorkers, c.clientPasswordWorkers) << c.text;
    EXPECT_EQ(got->clientReplies, c.clientReplies) << c.text;
    EXPECT_EQ(got->ioThreads, c.ioThreads) << c.text;
  }
}

// An unset total (0) becomes half the cap, 768 / 2 = 384, while a set one is taken as it is. With
// no connection cap the total stays 0, meaning unbounded and not "no sockets". The per-client
// figure passes through unchanged.
TEST(ListenerBoundsTest, TableSocketsTakeHalfTheConnectionCapUnlessSet) {
  struct Case {
    size_t connections, sockets, clientSockets;
    size_t total, perClient;
  };
  const std::vector<Case> cases = {
      {768, 0, 128, 384, 128},    // a descriptor limit of 1,024
      {64512, 0, 128, 32256, 128},  // of 65,536
      {768, 100, 4, 100, 4},
      {0, 0, 128, 0, 128},  // no cap: no total but the descriptors
  };
  for (const auto& c : cases) {
    ListenerLimits limits;
    limits.connections = c.connections;
    limits.sockets = c.sockets;
    limits.clientSockets = c.clientSockets;
    const web::SocketSlotLimits b = TableSocketBounds(limits);
    EXPECT_EQ(b.total, c.total) << c.connections << " " << c.sockets;
    EXPECT_EQ(b.perClient, c.perClient) << c.connections << " " << c.sockets;
  }
}

// An unset share is a sixteenth of the budget: 64 MiB gives 4 MiB. For 16 MiB that would be 1 MiB,
// so it is raised to the settings document's limit, and for a 1 MiB budget it is held down to the
// whole budget. A share set by hand is not raised, as the 512 KiB row shows.
TEST(ListenerBoundsTest, TheBodyBudgetSharesOutByClient) {
  // (bodies, client-bodies, the share per client); an eighth is the reserve
  // for bodies up to a JSON body's size.
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> cases = {
      {64 << 20, 0, 4 << 20},
      {256 << 20, 0, 16 << 20},
      // A client may always send the settings document, within the budget.
      {16 << 20, 0, admin::kSettingsBodyLimit},
      {1 << 20, 0, 1 << 20},
      {64 << 20, 512 << 10, 512 << 10},
  };
  for (const auto& [bodies, clientBodies, share] : cases) {
    ListenerLimits limits;
    limits.bodies = bodies;
    limits.clientBodies = clientBodies;
    const web::BodyBudgetLimits b = PublicBodyBudget(limits);
    EXPECT_EQ(b.total, bodies);
    EXPECT_EQ(b.perClient, share) << bodies << " " << clientBodies;
    EXPECT_EQ(b.reserve, bodies / 8);
    EXPECT_EQ(b.smallBody, web::kMaxJSONBody);
  }
}

// The rows fit a reserve of a quarter of the limit, at least 64 and at most 1,024, but never over
// half. So 1024 keeps back 256, 129 keeps back 64, 20000 keeps back 1,024, and 16 keeps back just
// 8.
TEST(ListenerBoundsTest, TheConnectionCapLeavesDescriptorsToTheRest) {
  // (descriptor limit, connections)
  const std::vector<std::pair<uint64_t, size_t>> cases = {
      {16, 8}, {64, 32}, {128, 64}, {129, 65}, {256, 192}, {1024, 768}, {20000, 18976}, {1 << 20, (1 << 20) - 1024},
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(ConnectionCap(limit), cap) << limit;
}

// 192 with 8 threads loses 8 * 3 + 3 = 27 and leaves 165. For 32 with 16 threads the deduction
// would be 51, more than the cap itself and a wrap in unsigned arithmetic, so half the cap, 16, is
// kept.
TEST(ListenerBoundsTest, TheCapLeavesEachIoThreadItsDescriptors) {
  struct Case {
    size_t cap, threads, want;
  };
  // Three descriptors for each public I/O thread and the control listener's
  // one; never more than half the cap.
  for (const Case& c : {Case{192, 8, 165}, Case{768, 8, 741}, Case{768, 2, 759}, Case{64512, 16, 64461},
                        Case{32, 16, 16}}) {
    EXPECT_EQ(CapLessIoThreads(c.cap, c.threads), c.want) << c.cap << " " << c.threads;
  }
}

}  // namespace
}  // namespace cardora::server
