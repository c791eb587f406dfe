// The HTTP/1.1 listener every request enters through.
//
// A few I/O threads run the sockets, one strand per connection; handlers run
// on a bounded pool off the I/O threads, so a slow call (a database, a
// password derivation) in one request stalls no other connection. A listener may name
// paths whose handlers never wait: those run on the I/O thread, which saves
// the two thread wake-ups a crossing to the pool and back costs.
//
// Each pool of request workers may be shared out by client group, by the
// pools' one rule (fair_turns.h): a request takes a place under its client
// group (clientOf's key, else its peer's address group), a group holds at
// most its share of the places, and while a pool is full the requests
// waiting get the places in turn across groups. A request past its group's
// share waits on its connection, holding no worker, and leaves the turns
// if its connection is closed first: what a group can have waiting is
// bounded by its connections, which the cap below bounds. A request its
// handler refuses at once (a 429) holds its place like any other, so
// asking again the moment a refusal arrives gets no more of a pool than
// waiting does.
//
// What a client can hold is bounded: the header must arrive within the
// header time-out, a body within the body time-out, a reply must be taken
// within the write time-out (a file reply must make progress within it),
// and a route's body limit is known from the header, so a Content-Length
// above it is refused before any byte of the body is read. The bytes a
// request makes the listener buffer are capped before they are read: the
// read buffer holds at most kReadBufferMax (the header limit and a framing
// allowance; the body goes to the request, up to the route's limit), and a
// chunk-size line with its extensions, or the trailer, longer than
// kFramingLimit is refused 400. A body budget (body_budget.h) caps the body
// bytes in flight, each request holding the bytes that have arrived and
// each client group at most its share; a body that cannot take what
// arrives is refused (429 over the client's share, 503 when the budget is
// spent). The listener may cap its open connections and the unfinished
// requests (body still arriving) of one client, and the file replies of one
// client being sent. Every descriptor a connection holds counts toward the
// connection cap (a file reply holds two); at the cap the listener makes
// room as shed_order.h says: idle keep-alive connections first, then
// replies the client has stopped taking (stalled), then connections not yet
// being answered of the client group holding the most connections (a
// connection counts under its peer's group until its header names its
// client); it turns a newcomer away only when nothing can go. The accept
// path, the cap and the shedding are http_listener.cpp's.
// When the process runs out of descriptors the accept loop sheds what it
// can, answers and closes every connection waiting in the queue through a
// reserve descriptor, and pauses briefly before accepting again. A handler
// may set read and write deadlines for its own request.
//
// A request's framing is checked before anything else: a Transfer-Encoding
// other than a single "chunked" (HTTP/1.1 only, without Content-Length), an
// HTTP/1.1 request without exactly one Host, or more than one Host, is
// refused 400 and the connection closed. A target in absolute form
// ("http://host/path") is served as the path with that Host.
// Shutdown stops accepting, closes idle
// connections, lets running requests finish until a deadline and then
// closes whatever is left. A handler may take a connection over (a WebSocket
// upgrade): it then leaves the server's books and is neither awaited nor
// closed by a shutdown, but its descriptor stays counted toward the
// connection cap through the socket ledger (socket_slots.h) it holds a slot
// of until it is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/error.h"
#include "web/body_budget.h"
#include "web/fair_turns.h"
#include "web/http_message.h"
#include "web/io_threads.h"
#include "web/socket_slots.h"

namespace cardora::web {

namespace http = boost::beast::http;

// The header of a request may take this many bytes.
inline constexpr size_t kHeaderLimit = 64 * 1024;
// A chunk-size line with its extensions, or a chunked body's trailer, may
// take this many bytes; a longer one is refused 400.
inline constexpr size_t kFramingLimit = 4 * 1024;
// The most a connection's read buffer holds: a header, or the framing of a
// body with what one read brings. Body bytes move on to the request.
inline constexpr size_t kReadBufferMax = kHeaderLimit + 8 * 1024;
// A reply body from memory larger than this is a large reply: counted per
// client and written in turns (HttpServerOptions::maxLargeRepliesPerClient).
inline constexpr size_t kLargeReply = 64 * 1024;
// What a request turned away for want of room is told (503, Retry-After: 1):
// by the listener's refusal once its header is read, else in a fixed reply.
inline constexpr std::string_view kBusyText = "server busy; try again in a moment";

struct HttpServerOptions {
  std::chrono::nanoseconds headerTimeout = std::chrono::seconds(10);
  size_t bodyLimit = 1 << 20;  // larger bodies are refused with 413
  std::string name = "http";   // for log lines
  // Exact paths whose handler, middleware included, never waits on anything
  // (no store, no lock another thread holds long, no network; at most a
  // small local file): they run on the connection's I/O thread instead of
  // crossing to a request worker and back. Requests with a body never do.
  std::vector<std::string> inlinePaths;
  // Exact paths whose handlers run on `ownPool` in place of the request
  // workers: a handler that may wait long for something of its own (a
  // password derivation slot) waits there and holds no worker the other
  // routes need. No pool: every handler runs on the request workers.
  std::vector<std::string> ownPoolPaths;
  boost::asio::thread_pool* ownPool = nullptr;
  // The places of the request workers and of ownPool, and one client
  // group's share of each (fair_turns.h): `capacity` is the pool's threads,
  // `groupRunning` a group's share; a request past its group's share waits
  // on its connection for its turn, holding no thread (`groupTotal` would
  // refuse it instead: 429 "too many requests at once", Retry-After: 1).
  // A capacity of 0: no turns, every request is posted to its pool at once.
  FairTurnsLimits workerTurns{.capacity = 0};
  FairTurnsLimits ownPoolTurns{.capacity = 0};
  // Exact paths whose request body must have arrived within the given time
  // of the header's end; a slower body closes the connection unanswered.
  // The listener reads the body before any handler runs, so a handler cannot
  // set this deadline itself.
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> bodyReadTimeouts;
  // Exact paths with a body limit of their own in place of bodyLimit (a
  // handler that reads larger documents and refuses the too large itself).
  std::vector<std::pair<std::string, size_t>> pathBodyLimits;
  // The whole body must have arrived within this time of the header's end
  // (a path's own deadline above, or a handler's, may be shorter); a slower
  // body closes the connection unanswered.
  std::chrono::nanoseconds bodyTimeout = std::chrono::seconds(30);
  // A reply must be taken by the client within this time, a file reply
  // piece by piece (some of it within each such time); a slower client is
  // disconnected. A handler's Response::writeTimeout replaces it for its
  // reply.
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(60);
  // A reply the client has taken nothing of for this long (its send queue
  // full) is stalled: at the connection cap stalled replies are closed
  // before any unfinished request, and long before a newcomer is turned
  // away. A client whose file reply was closed so starts no other for six
  // times as long (429 "too many downloads at once").
  std::chrono::nanoseconds stalledAfter = std::chrono::seconds(5);
  // Asked on the I/O thread once a header announces a body: true answers the
  // request without reading the body (the handler sees it empty) and closes
  // the connection after the reply. For routes whose handler refuses a
  // request such as this before it looks at the body (no session), so an
  // unknown client cannot make the server wait for and hold its body. Must
  // be quick: it runs on the I/O thread.
  std::function<bool(const Request& head)> answerBeforeBody;
  // Shapes the listener's own refusals (413 and the like), so that they
  // carry what the listener's other replies carry; `head` holds the method,
  // target and path when the header was read. Default: Response::Error.
  std::function<void(const Request& head, Response& res, int status, std::string_view message)> refusal;
  // Who sent a request, asked on the I/O thread once a header announces a
  // body that is to be read, when a request not named so asks for its
  // place in a pool (when its pool has turns), and before a file reply is
  // sent: the key its unfinished requests, its body bytes, its file
  // replies, its places in a pool and its connection count under (empty:
  // its unfinished requests are not counted, and the rest count under the
  // peer's address group, web::ClientGroup) and whether it claims a session
  // (within its group, such connections are closed last when room is
  // needed). Must be quick. Unset: every request counts under its peer's
  // address group and no unfinished request is counted.
  struct Client {
    std::string key;
    bool signedIn = false;
  };
  std::function<Client(const Request& head)> clientOf;
  // Requests of one client key whose body is still arriving; one more is
  // answered 429 from its header. 0: no cap.
  size_t maxUnfinishedPerClient = 0;
  // File replies of one client being sent; one more is answered 429 "too
  // many downloads at once" in place of its file. 0: no cap.
  size_t maxFileRepliesPerClient = 0;
  // Large replies (a body from memory over kLargeReply bytes) of one
  // client, counted as its file replies are (clientOf's key, else its
  // peer's group) from the start of their write until all of the body has
  // left the socket's send queue: one never read counts until its write
  // deadline ends it. Past them, a reply whose body the server holds once
  // for many (Response::WriteShared: the tournament list) waits on its
  // connection for the group's next free place (fair_turns.h), holding
  // nothing of its own; any other is answered 429 "too many large replies
  // at once" (Retry-After: 1) in place of its body, as every one is for six
  // times the stall time after one of the client's was closed for room
  // while it took none of it. 0: no cap.
  size_t maxLargeRepliesPerClient = 0;
  // The turns of the bytes the I/O threads write of large replies and
  // files (fair_turns.h): each turn writes at most 64 KiB of one reply, and
  // the turns go to the client groups writing such replies in turn (the
  // group a connection counts under), so one client's bulk never queues
  // another's reply, nor a table's push, behind more than one turn of each
  // group. `capacity`: the turns at once (the I/O threads); 0: no turns,
  // each reply's turns are taken as they come.
  FairTurnsLimits bulkTurns{.capacity = 0};
  // Open descriptors of the listener's connections (one each, two while a
  // file reply is sent); at the cap room is made as the header comment
  // says. 0: no cap but the process's descriptors.
  size_t maxConnections = 0;
  // The budget of request bodies in flight; none: bodies are not budgeted.
  std::shared_ptr<BodyBudget> bodyBudget;
  // The io_context each new connection runs on (web::IoThreads::Next); none:
  // the server's own.
  std::function<boost::asio::io_context&()> connectionContext;
  // The ledger of the sockets handlers take over (WebSockets): each slot
  // held counts one descriptor toward maxConnections, so a taken-over
  // connection stays counted until it is closed.
  std::shared_ptr<SocketSlots> socketSlots;
};

// The limits of the process's open descriptors as setrlimit sees them.
struct DescriptorLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t after = 0;   // the soft limit now
  uint64_t hard = 0;
};
// Raises the soft limit of open descriptors to the hard limit (a server's
// descriptors are its connections).
base::Result<DescriptorLimit> RaiseDescriptorLimit();

class HttpServer {
 public:
  // `io` runs the sockets; `workers` runs the handlers. Both outlive the server.
  HttpServer(boost::asio::io_context& io, boost::asio::thread_pool& workers, Handler handler,
             HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `addr` ("host:port"; an empty host listens on every address).
  base::Result<void> Listen(const std::string& addr);
  // The bound port (after Listen).
  int Port() const;
  // Starts accepting.
  void Serve();
  // Stops accepting, closes idle connections, waits for running requests up
  // to `deadline`, then closes every connection still open. True when all
  // ended on their own.
  bool Shutdown(std::chrono::nanoseconds deadline);
  // Stops accepting and closes every connection now.
  void Close();

  // What the listener holds now and has held, for its bounds' tests.
  struct Counters {
    size_t open = 0;               // connections in its books
    size_t takenOver = 0;          // taken-over sockets counted toward the cap (their ledger's slots)
    size_t files = 0;              // file replies being sent (a descriptor each)
    size_t unfinishedClients = 0;  // client keys with a body still arriving
    size_t fileClients = 0;        // client keys with a file reply being sent
    size_t largeReplies = 0;       // large replies holding a place (being written or unread)
    size_t largeWaiting = 0;       // large replies waiting for their group's place
    size_t largeClients = 0;       // client keys with a large reply holding or waiting
    size_t largestReadBuffer = 0;  // the largest read buffer any connection had
    uint64_t shed = 0;             // connections closed to make room
    uint64_t turnedAway = 0;       // newcomers answered 503 at the cap or when out of descriptors
    size_t running = 0;            // requests holding a place in a pool's turns
    size_t waiting = 0;            // requests waiting on their connection for a place
  };
  Counters Stats() const;
  // The places `group` holds in the request workers' turns, and its
  // requests waiting there (0 without turns).
  size_t WorkersHeldBy(std::string_view group) const;
  size_t WorkersWaitingOf(std::string_view group) const;

  // Called when accepting fails (the serve loop ended with an error).
  std::function<void(const base::Error&)> onServeError;
  // Told when the accept loop pauses because the process is out of
  // descriptors (once per run of such failures), on an I/O thread.
  std::function<void(const std::string&)> onLog;

  class Connection;

 private:
  friend class Connection;
  // What the books know of a connection, for the choice of what gives way at
  // the cap: written by the connection as it moves on, read under mu_.
  struct Standing {
    enum Phase : uint8_t {
      kFresh,    // accepted, no request read yet
      kIdle,     // kept alive after a reply, waiting for the next request
      kBody,     // a request's body is arriving
      kQueued,   // a request waits for its turn in a pool
      kBusy,     // a request is being answered (or refused)
      kSending,  // a reply is being written
    };
    std::atomic<uint8_t> phase{kFresh};
    // Steady-clock nanoseconds when the phase began; while a reply is
    // written, when the client last took some of it.
    std::atomic<int64_t> since{0};
    std::atomic<bool> signedIn{false};    // its request claims a live session
    std::atomic<bool> stalledOut{false};  // closed for room while its reply stalled
    bool shedding = false;                // marked to close for room; under mu_
    // The client group it counts under: its peer's address group, then the
    // client its header names. Written under mu_, by the connection only.
    std::string group;
  };
  struct Booked {
    std::weak_ptr<Connection> conn;
    Standing* standing;
  };

  // The steady clock in nanoseconds: the books' times.
  static int64_t SteadyNanos();
  // The handler on one request; an escaping exception becomes a 500.
  Response Run(const Request& req) const;
  bool RunsInline(const Request& req) const;
  // The pool the request's handler runs on: ownPool for its paths, else
  // the request workers; and the turns of that pool (null: none).
  boost::asio::thread_pool& PoolFor(const Request& req) const;
  FairTurns* TurnsFor(const boost::asio::thread_pool& pool) const;
  // The body deadline named for the target's path, if any.
  std::optional<std::chrono::nanoseconds> BodyReadTimeout(std::string_view target) const;
  // The body limit of the target's path: its own, else bodyLimit.
  size_t BodyLimit(std::string_view target) const;

  // The listener (http_listener.cpp): accepting, the books, the cap.
  void Accept();
  // Out of descriptors: sheds what it can, answers and closes the queued
  // connections through the reserve descriptor, and accepts again after a
  // pause.
  void AcceptLater(const boost::system::error_code& ec);
  // Books a new connection; false when the listener is at its cap and
  // nothing could be closed to make room.
  bool Register(const std::shared_ptr<Connection>& c, Standing& standing);
  void Unregister(Connection* c);
  // The connection's header names the client group it counts under.
  void Regroup(Standing& standing, const std::string& group);
  // Marks up to `want` connections (at least `need` when there are that
  // many) to close for room, in shed_order.h's order; under mu_. `except`
  // (the newcomer) counts in its group but is never picked.
  void PickToShedLocked(size_t need, size_t want, const Connection* except,
                        std::vector<std::shared_ptr<Connection>>& out);
  void CloseListener();
  // What the listener does to its connections (http_connection.cpp, where a
  // connection's life is): a new one with its standing, started or turned
  // away, closed now or once idle.
  std::shared_ptr<Connection> NewConnection(boost::asio::ip::tcp::socket socket, Standing*& standing);
  static void Start(const std::shared_ptr<Connection>& c);
  static void TurnAway(const std::shared_ptr<Connection>& c);
  static void CloseNow(const std::shared_ptr<Connection>& c);
  static void CloseWhenIdle(const std::shared_ptr<Connection>& c);

  // One more unfinished request for `key`; false at the client's cap.
  bool CountUnfinished(const std::string& key);
  void UncountUnfinished(const std::string& key);
  // One more file reply being sent for `key`; false at the client's cap,
  // or while its file replies are paused.
  bool CountFileReply(const std::string& key);
  // `stalledOut`: the reply was closed for room because its client took
  // nothing of it; the client's file replies pause for six times the
  // stall time.
  void UncountFileReply(const std::string& key, bool stalledOut);
  // Whether `key`'s large replies are paused (one of them was closed for
  // room while its client took none of it), and the pause of six times the
  // stall time.
  bool LargeRepliesPaused(const std::string& key);
  void PauseLargeReplies(const std::string& key);
  void NoteReadBuffer(size_t capacity);

  boost::asio::io_context& io_;
  boost::asio::thread_pool& workers_;
  Handler handler_;
  HttpServerOptions options_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> acceptTimer_;
  std::chrono::milliseconds acceptPause_{0};  // grows while accepts fail
  int reserveFd_ = -1;  // given up to shed one queued connection when full
  std::atomic<bool> closing_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<Connection*, Booked> conns_;
  size_t shedding_ = 0;  // marked to close for room, not yet closed; under mu_
  // What a search for room at the cap frees at least (a sixteenth of the
  // cap, at most 32), so that a burst of newcomers is not a search each.
  size_t ShedBatch() const;
  // Accepting waits while more than this many of those still hold their
  // descriptors: twice the batch a search frees beyond what it needs.
  size_t MostShedding() const;
  std::chrono::steady_clock::time_point fruitless_{};  // the last search for room that found none
  mutable std::mutex clientsMu_;
  std::unordered_map<std::string, size_t> unfinished_;  // under clientsMu_
  // Clients whose replies of one kind (files, large replies) are paused,
  // one of them having been closed for room while its client took none of
  // it, each until a steady-clock time in nanoseconds; under clientsMu_.
  struct ReplyPauses {
    std::unordered_map<std::string, int64_t> until;
    static constexpr size_t kMost = 4096;
    // Whether `key` is paused at `now` (a pause over is dropped).
    bool Active(const std::string& key, int64_t now);
    void Add(const std::string& key, int64_t now, int64_t pauseUntil);
  };
  // File replies counted per client key, at most `cap` each; under
  // clientsMu_.
  struct ReplyCounts {
    size_t cap = 0;  // 0: not counted per client
    std::unordered_map<std::string, size_t> held;
    ReplyPauses paused;
    bool Count(const std::string& key, int64_t now);
    void Uncount(const std::string& key, bool stalledOut, int64_t now, int64_t pauseUntil);
  };
  // The end of a pause that starts at `now`: six times the stall time.
  int64_t PauseEnd(int64_t now) const;
  ReplyCounts fileReplies_;
  ReplyPauses largePauses_;  // the places are largeTurns_
  std::atomic<size_t> files_{0};  // file replies being sent: descriptors beside the connections'
  std::atomic<size_t> largestReadBuffer_{0};
  std::atomic<uint64_t> shed_{0};
  std::atomic<uint64_t> turnedAway_{0};
  // The pools' turns (none without options). Last: requests still waiting
  // for their turn hold their connections, which leave the books above as
  // they go.
  std::unique_ptr<FairTurns> workerTurns_;
  std::unique_ptr<FairTurns> ownPoolTurns_;
  // The turns of large replies' and files' writing, and the large replies'
  // places (none without options).
  std::unique_ptr<FairTurns> bulkTurns_;
  std::unique_ptr<FairTurns> largeTurns_;
};

}  // namespace cardora::web
