// One connection's life: its header read and checked, its body read into
// the budget, its request routed to a pool (in its group's turn) or run
// inline, its reply written (from memory or a file), and its hand-over to a
// handler that takes it (a WebSocket). The listener (http_listener.cpp)
// books it and closes it for room.
#include "web/http_server.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <limits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "web/client_group.h"
#include "web/http_framing.h"

namespace cardora::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The Date header of a reply sent now, formatted once a second per thread.
const std::string& HttpDateNow() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    text = HttpDate(now);
    last = now;
  }
  return text;
}

// One read of a body takes at most this much.
constexpr size_t kBodyReadWindow = 16 * 1024;

// A client with too much of its own still arriving: requests or body bytes.
constexpr std::string_view kUnfinishedText = "too many unfinished requests";
// A client group with as many requests held and waiting in a pool as its
// turns allow (when they bound them).
constexpr std::string_view kTooManyAtOnceText = "too many requests at once";
// A client group with as many large replies being written or unread as it
// may have.
constexpr std::string_view kTooManyLargeRepliesText = "too many large replies at once";
// One turn of a large reply's writing takes at most this much; its socket
// holds at most kBulkUnsent of it unsent (TCP_NOTSENT_LOWAT).
constexpr int64_t kBulkTurn = 64 * 1024;
constexpr int64_t kBulkUnsent = 128 * 1024;

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

}  // namespace

class HttpServer::Connection : public std::enable_shared_from_this<HttpServer::Connection>,
                               public HttpServer::Standing {
 public:
  Connection(HttpServer& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), roomTimer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(ep);
    buffer_.max_size(kReadBufferMax);
    since.store(SteadyNanos(), std::memory_order_relaxed);
    // Until a header names its client, the connection counts under its
    // peer's group (not yet in the books: no lock needed).
    group = PeerGroup();
  }

  // A connection whose last holder lets it go without closing it (an
  // operation that ended without a further step) leaves the books here.
  ~Connection() {
    if (closed_ || handedOver_) return;
    ForgetClient();
    ReleaseFile();
    ReleaseLarge();
    server_.Unregister(this);
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  // Answers 503 without reading anything and closes: no room at the cap.
  void TurnAway() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->phase.store(kBusy, std::memory_order_relaxed);
      self->Refuse(503, kBusyText, true);
    });
  }

  // From any thread: closes the connection when it waits for a request;
  // otherwise it closes after the current reply.
  void CloseIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closeAfter_ = true;
      if (self->idle_) self->Close();
    });
  }

  void ForceClose() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  void ReadHeader() {
    if (closed_) return;
    if (server_.closing_) {
      Close();
      return;
    }
    idle_ = true;
    named_ = false;
    signedIn.store(false, std::memory_order_relaxed);
    phase.store(served_ ? kIdle : kFresh, std::memory_order_relaxed);
    if (served_) since.store(SteadyNanos(), std::memory_order_relaxed);
    // A large header's buffer is not kept while the connection waits.
    if (buffer_.size() == 0 && buffer_.capacity() > 16 * 1024) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The header's path decides the limit, and an announced length over it
    // is refused once the header is read (OnHeader), with the request known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(server_.options_.headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    NoteBuffer();
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return Refuse(431, "Request Header Fields Too Large");
      }
      if (ec == http::error::body_limit) return Refuse(413, "request body too large");
      if (ec != beast::error::timeout && ec != http::error::end_of_stream &&
          ec != asio::error::operation_aborted && ec != asio::error::eof &&
          ec != asio::error::connection_reset && !closed_) {
        return Refuse(400, "Bad Request");
      }
      return Close();
    }
    idle_ = false;
    phase.store(kBusy, std::memory_order_relaxed);
    if (const std::string_view fault = FramingFault(parser_->get(), parser_->get().version(), parser_->chunked()); !fault.empty()) {
      return Refuse(400, fault);
    }
    if (std::string origin, host; SplitAbsoluteTarget(StdView(parser_->get().target()), origin, host)) {
      // The target's host is the request's (RFC 9112 section 3.2.2): from
      // here on it reads as its origin form with that Host.
      parser_->get().target(BeastView(origin));
      parser_->get().set(http::field::host, BeastView(host));
    }
    const size_t limit = server_.BodyLimit(StdView(parser_->get().target()));
    const auto length = parser_->content_length();
    if (length && *length > limit) {
      // Refused from the header alone: not one byte of the body is read.
      return Refuse(413, "request body too large");
    }
    parser_->body_limit(limit);
    std::chrono::nanoseconds deadline = server_.options_.bodyTimeout;
    if (auto own = server_.BodyReadTimeout(StdView(parser_->get().target())); own && *own < deadline) deadline = *own;
    if (readTimeout_ && *readTimeout_ < deadline) deadline = *readTimeout_;
    readTimeout_.reset();
    stream_.expires_after(deadline);
    if (parser_->is_done()) return Dispatch();
    const Request head = Head();
    if (server_.options_.answerBeforeBody && server_.options_.answerBeforeBody(head)) {
      // The body stays unread on the socket: the connection ends with the reply.
      closeAfter_ = true;
      return Dispatch();
    }
    // A body is to be read: it counts against its client and the budget
    // from here until the request ends.
    HttpServerOptions::Client who;
    if (server_.options_.clientOf) who = server_.options_.clientOf(head);
    NameClient(who);
    if (server_.options_.bodyBudget) {
      BodyBudget& budget = *server_.options_.bodyBudget;
      const uint64_t whole = length ? *length : limit;
      hold_ = budget.Open(group, whole <= budget.Limits().smallBody);
    }
    if (!who.key.empty() && server_.options_.maxUnfinishedPerClient > 0) {
      if (!server_.CountUnfinished(who.key)) return Refuse(429, kUnfinishedText, true);
      clientKey_ = std::move(who.key);
    }
    // Nothing of the body is held yet but what came with the header; a
    // client at its share, or a budget spent, is told before it sends more.
    if (auto took = hold_.GrowTo(std::max<uint64_t>(buffer_.size(), 1)); took != BodyBudget::Take::kTaken) {
      return RefuseBody(took);
    }
    since.store(SteadyNanos(), std::memory_order_relaxed);
    phase.store(kBody, std::memory_order_relaxed);
    chunkLeft_ = 0;
    if (parser_->chunked()) parser_->on_chunk_header(chunkSeen_);
    ReadBody();
  }

  // Parses what the buffer holds and reads on until the body is complete.
  // Body bytes leave the buffer for the request as they are parsed. Between
  // a chunked body's data the parser reads framing: the end of the last
  // chunk with the next chunk-size line and its extensions, or the last
  // chunk's line with the trailer. It is shown at most kFramingLimit bytes
  // of it, so a longer line or trailer is refused however its bytes arrive,
  // and the buffer never holds more of it.
  void ReadBody() {
    // What has arrived of the body (and its framing) is held in the budget
    // before it is parsed.
    if (auto took = hold_.GrowTo(parser_->get().body().size() + buffer_.size()); took != BodyBudget::Take::kTaken) {
      return RefuseBody(took);
    }
    while (!parser_->is_done() && buffer_.size() > 0) {
      const auto data = buffer_.data();
      const bool inData = parser_->chunked() && chunkLeft_ > 0;
      const bool framing = parser_->chunked() && !inData;
      const size_t shown = framing ? std::min(data.size(), kFramingLimit) : data.size();
      const size_t bodyBefore = parser_->get().body().size();
      beast::error_code ec;
      const size_t used = parser_->put(asio::const_buffer(data.data(), shown), ec);
      buffer_.consume(used);
      if (inData) chunkLeft_ -= std::min<uint64_t>(chunkLeft_, parser_->get().body().size() - bodyBefore);
      if (ec == http::error::need_more) {
        if (framing && shown == kFramingLimit) return Refuse(400, "chunk line or trailer too long");
        break;
      }
      if (ec == http::error::body_limit) return Refuse(413, "request body too large");
      if (ec) return Refuse(400, "Bad Request");
      if (used == 0) break;
    }
    if (parser_->is_done()) {
      ForgetClient();
      return Dispatch();
    }
    if (buffer_.size() > kFramingLimit) return Refuse(400, "chunk line or trailer too long");
    // Body bytes pass through the read buffer on their way to the request:
    // a small window keeps what each connection's buffer holds small.
    const size_t room = std::min<size_t>(kReadBufferMax - buffer_.size(), kBodyReadWindow);
    stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      self->NoteBuffer();
      if (ec) return self->Close();  // the deadline, a reset, or the end before the body's
      self->ReadBody();
    });
  }

  void NoteBuffer() {
    if (buffer_.capacity() <= bufferNoted_) return;
    bufferNoted_ = buffer_.capacity();
    server_.NoteReadBuffer(bufferNoted_);
  }

  // A body the budget cannot hold more of: over its client's share, the
  // client is told to slow down; a spent budget is the server's.
  void RefuseBody(BodyBudget::Take took) {
    if (took == BodyBudget::Take::kOverShare) return Refuse(429, kUnfinishedText, true);
    Refuse(503, kBusyText, true);
  }

  // The address group of the peer, for what counts per client when no
  // client key names it.
  const std::string& PeerGroup() {
    if (peerGroup_.empty()) {
      std::string host, port;
      peerGroup_ = ClientGroup(SplitHostPort(remote_, host, port) ? host : remote_);
    }
    return peerGroup_;
  }

  // The client the request's header names (none: its peer): the group
  // its connection counts under from here on, and its place in a pool.
  void NameClient(const HttpServerOptions::Client& who) {
    signedIn.store(who.signedIn, std::memory_order_relaxed);
    const std::string& key = who.key.empty() ? PeerGroup() : who.key;
    if (key != group) server_.Regroup(*this, key);
    named_ = true;
  }

  // The key a request's file reply counts under.
  std::string GroupOf(const Request& req) {
    if (named_) return group;
    if (server_.options_.clientOf) {
      HttpServerOptions::Client who = server_.options_.clientOf(req);
      if (!who.key.empty()) return std::move(who.key);
    }
    return PeerGroup();
  }

  // The request no longer counts as unfinished for its client.
  void ForgetClient() {
    if (clientKey_.empty()) return;
    server_.UncountUnfinished(clientKey_);
    clientKey_.clear();
  }

  // The request line and header fields read so far, without the body.
  Request Head() const {
    Request head;
    if (!parser_ || !parser_->is_header_done()) return head;
    const auto& msg = parser_->get();
    head.method = std::string(msg.method_string());
    head.target = std::string(msg.target());
    std::string_view target = head.target;
    size_t q = target.find('?');
    if (!DecodePath(target.substr(0, q), head.path)) head.path.clear();
    if (q != std::string_view::npos) head.rawQuery = std::string(target.substr(q + 1));
    head.headers = static_cast<const http::fields&>(msg.base());
    head.remoteAddr = remote_;
    head.version = msg.version();
    return head;
  }

  // The listener's own refusal; the connection closes after it. A refusal
  // for want of room asks the client to retry after a second.
  void Refuse(int status, std::string_view text, bool retry = false) {
    phase.store(kBusy, std::memory_order_relaxed);
    ForgetClient();
    hold_.Reset();
    Response res;
    if (server_.options_.refusal) {
      server_.options_.refusal(Head(), res, status, text);
    } else {
      res.Error(status, text);
    }
    if (retry) res.Set("Retry-After", "1");
    res.closeAfter = true;
    Send(std::move(res), false, 11, false);
  }

  void Dispatch() {
    phase.store(kBusy, std::memory_order_relaxed);
    stream_.expires_never();
    auto msg = parser_->release();
    parser_.reset();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    std::string_view target = req->target;
    size_t q = target.find('?');
    std::string_view rawPath = target.substr(0, q);
    if (q != std::string_view::npos) req->rawQuery = std::string(target.substr(q + 1));
    if (rawPath.empty() || rawPath.front() != '/' || !DecodePath(rawPath, req->path)) {
      if (msg.method() != http::verb::options || rawPath != "*") return Refuse(400, "Bad Request");
      req->path = "*";
    }
    const bool keepAlive = msg.keep_alive();
    const bool head = msg.method() == http::verb::head;
    const unsigned version = msg.version();
    req->version = version;
    req->remoteAddr = remote_;
    // The parsed message gives its fields and body up to the request; a
    // takeover, which is rare, rebuilds the message from them.
    req->headers = std::move(static_cast<http::fields&>(msg.base()));
    req->body = std::move(msg.body());
    // The body's share of the budget goes with the request, given back
    // once its reply is under way.
    BodyHold hold = std::move(hold_);
    if (server_.RunsInline(*req)) {
      // Never waits: answered here, without two thread hand-offs.
      return Finish(server_.Run(*req), *req, keepAlive, head, version);
    }
    auto& pool = server_.PoolFor(*req);
    FairTurns* turns = server_.TurnsFor(pool);
    if (turns == nullptr) {
      asio::post(pool, [self = shared_from_this(), req = std::move(req), keepAlive, head, version,
                        hold = std::move(hold)]() mutable {
        Response res = self->server_.Run(*req);
        self->Answer(std::move(res), std::move(req), keepAlive, head, version, std::move(hold));
      });
      return;
    }
    // The request takes a place in the pool under its client group, or
    // waits on its connection for its turn.
    if (!named_) {
      HttpServerOptions::Client who;
      if (server_.options_.clientOf) who = server_.options_.clientOf(*req);
      NameClient(who);
    }
    waitingFor_.reset();
    auto job = std::make_shared<PooledRequest>(
        PooledRequest{shared_from_this(), std::move(req), group, std::move(hold), turns, keepAlive, head, version});
    since.store(SteadyNanos(), std::memory_order_relaxed);
    phase.store(kQueued, std::memory_order_relaxed);
    uint64_t ticket = 0;
    const auto entry = turns->Enter(
        group, [job, &pool] { asio::post(pool, [job] { job->self->RunPooled(*job); }); }, &ticket);
    if (entry == FairTurns::Entry::kRefused) {
      job->hold.Reset();
      Refuse(429, kTooManyAtOnceText, true);
    } else if (entry == FairTurns::Entry::kWaiting) {
      waitingFor_ = WaitingTurn{turns, group, ticket};
    }
  }

  // The turn a request of this connection waits for, so that a connection
  // closed meanwhile withdraws it: the request, its body's hold and the
  // connection itself are let go at once, not when the turn would have
  // come, and what a group has waiting stays bounded by its connections. A
  // turn that has come since is not withdrawn (its job finds the
  // connection closed and gives its place back).
  struct WaitingTurn {
    FairTurns* turns = nullptr;
    std::string group;
    uint64_t ticket = 0;
  };

  // A request with its place in a pool's turns, waiting or running.
  struct PooledRequest {
    std::shared_ptr<Connection> self;
    std::shared_ptr<Request> req;
    std::string group;  // the place's group
    BodyHold hold;
    FairTurns* turns;
    bool keepAlive, head;
    unsigned version;
  };

  // On a worker, once the request's turn has come. A connection closed
  // while it waited (for room at the cap) gives its place back unanswered.
  void RunPooled(PooledRequest& job) {
    if (ended_.load(std::memory_order_acquire)) {
      job.turns->Leave(job.group);
      return;
    }
    phase.store(kBusy, std::memory_order_relaxed);
    Response res = server_.Run(*job.req);
    job.turns->Leave(job.group);
    Answer(std::move(res), std::move(job.req), job.keepAlive, job.head, job.version, std::move(job.hold));
  }

  // Back on the connection's strand with the handler's reply.
  void Answer(Response res, std::shared_ptr<Request> req, bool keepAlive, bool head, unsigned version,
              BodyHold hold) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res), req = std::move(req),
                                        keepAlive, head, version, hold = std::move(hold)]() mutable {
      self->Finish(std::move(res), *req, keepAlive, head, version);
    });
  }

  void Finish(Response res, const Request& req, bool keepAlive, bool head, unsigned version) {
    if (res.takeover) return HandOver(std::move(res), req);
    if (res.file && !head && HasBody(res.status) && !closed_) {
      // A file reply holds a descriptor of its own while it is sent: it
      // counts toward the cap, and toward its client's file replies.
      std::string key = GroupOf(req);
      if (!server_.CountFileReply(key)) {
        FileSent(res.file, false, 0);
        return Refuse(429, "too many downloads at once", true);
      }
      fileKey_ = std::move(key);
      fileCounted_ = true;
    } else if (!res.file && !head && HasBody(res.status) && !closed_ && res.Body().size() > kLargeReply &&
               server_.largeTurns_) {
      return TakeLargePlace(std::move(res), GroupOf(req), keepAlive, head, version);
    }
    Send(std::move(res), keepAlive, version, head);
  }

  // A large reply holds one of its client group's places from the start of
  // its write until all of it has been sent: being written, or waiting in
  // the socket for a client that does not read it. Past the group's places a
  // reply the server holds once for many requests (a shared body) waits on
  // its connection for the group's next free place, holding nothing of its
  // own; another is refused, as is every one while the group's large
  // replies are paused (one of them was closed for room untaken).
  void TakeLargePlace(Response res, std::string key, bool keepAlive, bool head, unsigned version) {
    FairTurns& turns = *server_.largeTurns_;
    if (server_.LargeRepliesPaused(key) ||
        (!res.sharedBody && turns.HeldBy(key) >= server_.options_.maxLargeRepliesPerClient)) {
      return Refuse(429, kTooManyLargeRepliesText, true);
    }
    largeKey_ = std::move(key);
    largeState_ = LargeState::kWaiting;
    parked_ = std::make_unique<Parked>(Parked{std::move(res), keepAlive, head, version});
    since.store(SteadyNanos(), std::memory_order_relaxed);
    phase.store(kQueued, std::memory_order_relaxed);
    uint64_t ticket = 0;
    const auto entry = turns.Enter(
        largeKey_,
        [self = shared_from_this()] { asio::post(self->stream_.get_executor(), [self] { self->SendParked(); }); },
        &ticket);
    if (entry == FairTurns::Entry::kWaiting) largeTicket_ = ticket;
  }

  // The large reply's place has come: it is sent, or given back when the
  // connection closed meanwhile.
  void SendParked() {
    largeState_ = LargeState::kHeld;
    largeTicket_.reset();
    std::unique_ptr<Parked> p = std::move(parked_);
    if (closed_ || !p) return ReleaseLarge();
    Send(std::move(p->res), p->keepAlive, p->version, p->head);
  }

  static bool HasBody(int status) { return status != 304 && status != 204 && (status < 100 || status >= 200); }

  void HandOver(Response res, const Request& req) {
    // The connection leaves the server: no time-out, no shutdown. Its
    // descriptor stays counted through the slot the handler took for it.
    ForgetClient();
    hold_.Reset();
    server_.Unregister(this);
    handedOver_ = true;
    stream_.expires_never();
    http::request<http::string_body> original;
    original.method_string(BeastView(req.method));
    original.target(BeastView(req.target));
    original.version(req.version);
    for (const auto& f : req.headers) original.insert(f.name_string(), f.value());
    original.body() = req.body;
    auto takeover = std::move(res.takeover);
    takeover(std::move(stream_), std::move(original));
  }

  // A large reply in flight, from a file or from memory: its header, then
  // its body in turns (below). A file's bytes the kernel copies from its
  // descriptor to the socket (nothing of it passes through this process's
  // memory).
  struct BulkSend {
    http::response<http::empty_body> msg;
    std::optional<http::response_serializer<http::empty_body>> sr;
    std::shared_ptr<FileBody> file;             // a file's body, or
    std::string owned;                          // a body from memory, owned
    std::shared_ptr<const std::string> shared;  // or shared
    std::string_view bytes;                     // the body from memory
    int64_t length = 0;
    int64_t sent = 0;
    bool close = false;
    // The header's deadline, and a file's for each wait for room (some of
    // it taken within each); a body from memory must all be taken by
    // `deadline`, as a small reply must.
    std::chrono::nanoseconds timeout{};
    std::chrono::steady_clock::time_point deadline{};
    std::string turnGroup;  // the group its turns are taken under
  };

  // Hands the end of a file reply to its callback on a request worker.
  void FileSent(const std::shared_ptr<FileBody>& file, bool ok, int64_t bytes) {
    if (!file || !file->onSent) return;
    asio::post(server_.workers_, [file, ok, bytes] { file->onSent(ok, bytes); });
  }

  // The file reply no longer counts for its client; one closed for room
  // because its client stopped taking it pauses that client's file replies.
  void ReleaseFile() {
    if (!fileCounted_) return;
    fileCounted_ = false;
    server_.UncountFileReply(fileKey_, closed_ && stalledOut.load(std::memory_order_relaxed));
  }

  // A large reply's place goes back (or, still waiting, it leaves the
  // queue: a place granted meanwhile is given back by SendParked). One
  // closed for room because its client stopped taking it pauses that
  // client's large replies.
  void ReleaseLarge() {
    if (largeState_ == LargeState::kNone) return;
    FairTurns& turns = *server_.largeTurns_;
    if (largeState_ == LargeState::kWaiting) {
      if (largeTicket_ && turns.Withdraw(largeKey_, *largeTicket_)) {
        largeState_ = LargeState::kNone;
        largeTicket_.reset();
        parked_.reset();
      }
      return;
    }
    largeState_ = LargeState::kNone;
    turns.Leave(largeKey_);
    if (closed_ && stalledOut.load(std::memory_order_relaxed)) server_.PauseLargeReplies(largeKey_);
  }

  // The bytes the socket's send queue may hold unsent before it says it is
  // full (TCP_NOTSENT_LOWAT; 0: the system's default, no bound).
  void SetNotSentLowWater(int bytes) {
    (void)::setsockopt(stream_.socket().native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
  }

  void SendBulk(std::shared_ptr<BulkSend> bs) {
    bs->sr.emplace(bs->msg);
    bulk_ = bs;
    stream_.expires_after(bs->timeout);
    http::async_write_header(stream_, *bs->sr, [self = shared_from_this(), bs](beast::error_code ec, size_t) {
      if (ec) return self->BulkDone(bs, false);
      self->stream_.expires_never();
      beast::error_code failed;
      // The body's writes must not block the I/O thread: a full socket says so.
      self->stream_.socket().non_blocking(true, failed);
      if (failed) return self->BulkDone(bs, false);
      // What the client leaves unread stays in its own window, not in this
      // host's send queue: the socket holds at most kBulkUnsent unsent.
      self->SetNotSentLowWater(static_cast<int>(kBulkUnsent));
      self->NextTurn(bs);
    });
  }

  // The body's next turn: under the group's turns when the listener has
  // them, posted behind whatever the I/O threads have queued meanwhile.
  void NextTurn(const std::shared_ptr<BulkSend>& bs) {
    if (closed_) return BulkDone(bs, false);
    FairTurns* turns = server_.bulkTurns_.get();
    auto run = [self = shared_from_this(), bs, held = turns != nullptr] {
      asio::post(self->stream_.get_executor(), [self, bs, held] { self->BulkTurn(bs, held); });
    };
    if (turns == nullptr) return run();
    bs->turnGroup = group;
    uint64_t ticket = 0;
    if (turns->Enter(bs->turnGroup, std::move(run), &ticket) == FairTurns::Entry::kWaiting) {
      bulkWaiting_ = WaitingTurn{turns, bs->turnGroup, ticket};
    }
  }

  // One turn: up to kBulkTurn bytes, then the place goes back and the next
  // turn is asked for; a full socket waits for room holding no place.
  void BulkTurn(const std::shared_ptr<BulkSend>& bs, bool held) {
    bulkWaiting_.reset();
    auto leave = [&] {
      if (held) server_.bulkTurns_->Leave(bs->turnGroup);
      held = false;
    };
    if (closed_) {
      leave();
      return BulkDone(bs, false);
    }
    const int socket = stream_.socket().native_handle();
    int64_t turn = 0;
    while (bs->sent < bs->length && turn < kBulkTurn) {
      const auto want = static_cast<size_t>(std::min(kBulkTurn - turn, bs->length - bs->sent));
      ssize_t n = 0;
      if (bs->file) {
        off_t at = static_cast<off_t>(bs->file->offset + bs->sent);
        n = ::sendfile(socket, bs->file->fd, &at, want);
      } else {
        n = ::send(socket, bs->bytes.data() + bs->sent, want, MSG_NOSIGNAL);
      }
      if (n > 0) {
        bs->sent += n;
        turn += n;
        since.store(SteadyNanos(), std::memory_order_relaxed);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      leave();
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AwaitRoom(bs);
      // The file shrank or cannot be read, or the client is gone: the reply
      // cannot be finished.
      return BulkDone(bs, false);
    }
    leave();
    if (bs->sent < bs->length) return NextTurn(bs);
    Drain(bs);
  }

  // All of the body is in the socket: the reply ends once nothing of it is
  // left unsent (so a reply never read counts until it ends at its
  // deadline, and one closed after it leaves nothing behind).
  void Drain(const std::shared_ptr<BulkSend>& bs) {
    const int socket = stream_.socket().native_handle();
    // A connection its client reset is done for: what it had unsent stays
    // counted in the socket, and a wait for room returns at once, again and
    // again.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE) {
      return BulkDone(bs, false);
    }
    int unsent = 0;
    if (::ioctl(socket, SIOCOUTQNSD, &unsent) == 0 && unsent > 0) {
      SetNotSentLowWater(1);  // writable once nothing is left unsent
      return AwaitRoom(bs);
    }
    BulkDone(bs, true);
  }

  // Waits until the socket takes more (or, the body all written, has sent
  // it all); a client that takes nothing within the write time-out (a body
  // from memory: all of it by its deadline) is disconnected.
  void AwaitRoom(const std::shared_ptr<BulkSend>& bs) {
    const uint64_t wait = ++roomWaits_;
    if (bs->file) {
      roomTimer_.expires_after(bs->timeout);
    } else {
      roomTimer_.expires_at(bs->deadline);
    }
    roomTimer_.async_wait([self = shared_from_this(), wait](beast::error_code ec) {
      if (!ec && wait == self->roomWaits_) self->Close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), bs](beast::error_code ec) {
      ++self->roomWaits_;  // a timer that fired meanwhile no longer counts
      self->roomTimer_.cancel();
      if (ec || self->closed_) return self->BulkDone(bs, false);
      if (bs->sent < bs->length) return self->NextTurn(bs);
      self->Drain(bs);
    });
  }

  void BulkDone(const std::shared_ptr<BulkSend>& bs, bool ok) {
    FileSent(bs->file, ok, bs->sent);
    bs->file.reset();
    ReleaseFile();
    ReleaseLarge();
    // A reply cut short is dropped with its connection (Close): its unsent
    // bytes are not left to the kernel.
    if (!ok) return Close();
    bulk_.reset();
    SetNotSentLowWater(0);
    if (bs->close) return Close();
    beast::error_code ignored;
    stream_.socket().non_blocking(false, ignored);
    served_ = true;
    ReadHeader();
  }

  void Send(Response res, bool keepAlive, unsigned version, bool head) {
    if (closed_) {
      FileSent(res.file, false, 0);
      ReleaseFile();
      ReleaseLarge();
      return;
    }
    phase.store(kSending, std::memory_order_relaxed);
    since.store(SteadyNanos(), std::memory_order_relaxed);
    // The header is built on the reply's own fields (moved, not copied); the
    // body is written from where the reply keeps it (owned or shared).
    auto reply = std::make_shared<http::response<http::span_body<const char>>>();
    http::response<http::span_body<const char>>& out = *reply;
    static_cast<http::fields&>(out) = std::move(res.headers);
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    if (out.find(http::field::date) == out.end()) out.set(http::field::date, HttpDateNow());
    if (!res.Body().empty() && out.find(http::field::content_type) == out.end()) {
      out.set(http::field::content_type, "text/plain; charset=utf-8");
    }
    const bool close = res.closeAfter || closeAfter_ || server_.closing_ || !keepAlive;
    out.keep_alive(!close);
    const bool noBody = !HasBody(res.status);
    const std::chrono::nanoseconds writeTimeout = res.writeTimeout.value_or(server_.options_.writeTimeout);
    stream_.expires_after(writeTimeout);
    readTimeout_ = res.readTimeout;
    std::shared_ptr<FileBody> file = std::move(res.file);
    if (!head && !noBody && (file || res.Body().size() > kLargeReply)) {
      // A file, or a large body from memory: written in turns.
      auto bs = std::make_shared<BulkSend>();
      static_cast<http::fields&>(bs->msg) = std::move(static_cast<http::fields&>(out));
      bs->msg.version(version);
      bs->msg.result(static_cast<unsigned>(res.status));
      bs->msg.keep_alive(!close);
      if (file) {
        bs->length = file->length;
        bs->file = std::move(file);
      } else {
        if (res.sharedBody) {
          bs->shared = std::move(res.sharedBody);
          bs->bytes = *bs->shared;
        } else {
          bs->owned = std::move(res.body);
          bs->bytes = bs->owned;
        }
        bs->length = static_cast<int64_t>(bs->bytes.size());
      }
      bs->msg.content_length(static_cast<uint64_t>(bs->length));
      bs->close = close;
      bs->timeout = writeTimeout;
      bs->deadline = std::chrono::steady_clock::now() + writeTimeout;
      return SendBulk(std::move(bs));
    }
    if (file && head && !noBody) out.content_length(static_cast<uint64_t>(file->length));
    // What the write reads stays here until it completes: one reply is in
    // flight per connection.
    outBody_.clear();
    outShared_.reset();
    std::string_view body;
    if (head || noBody) {
      if (!noBody && out.find(http::field::content_length) == out.end()) {
        out.content_length(res.Body().size());
      }
    } else {
      if (res.sharedBody) {
        outShared_ = std::move(res.sharedBody);
        body = *outShared_;
      } else {
        outBody_ = std::move(res.body);
        body = outBody_;
      }
      out.body() = beast::span<const char>(body.data(), body.size());
      out.content_length(body.size());
    }
    http::async_write(stream_, out, [self = shared_from_this(), reply, close, file](beast::error_code ec, size_t) {
      self->outShared_.reset();
      self->FileSent(file, !ec, 0);
      if (ec || close) return self->Close();
      self->served_ = true;
      self->ReadHeader();
    });
  }

  void Close() {
    if (closed_ || handedOver_) return;
    closed_ = true;
    ended_.store(true, std::memory_order_release);
    if (auto waited = std::exchange(waitingFor_, std::nullopt)) waited->turns->Withdraw(waited->group, waited->ticket);
    if (auto waited = std::exchange(bulkWaiting_, std::nullopt)) waited->turns->Withdraw(waited->group, waited->ticket);
    ForgetClient();
    ReleaseFile();
    ReleaseLarge();
    hold_.Reset();
    roomTimer_.cancel();
    // Out of the books before its client can see it closed: a client that
    // has seen its connection end finds it counted no more (at the cap, a
    // connection just closed takes no room from its group's next).
    server_.Unregister(this);
    beast::error_code ec;
    if (auto bs = std::exchange(bulk_, nullptr)) {
      // A large reply cut short (its deadline, or closed for room): what
      // the socket still holds of it is dropped, not left to the kernel to
      // deliver to a client that takes nothing. A file's end is told now:
      // one whose turn was withdrawn above has no write left to tell it.
      stream_.socket().set_option(asio::socket_base::linger(true, 0), ec);
      FileSent(bs->file, false, bs->sent);
      bs->file.reset();
    }
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  HttpServer& server_;
  beast::tcp_stream stream_;
  // A file reply waiting for room in the socket gives up at this time; each
  // wait is numbered, so a timer that fired after its wait ended is ignored.
  asio::steady_timer roomTimer_;
  uint64_t roomWaits_ = 0;
  std::string fileKey_;       // the client a file reply being sent counts for
  bool fileCounted_ = false;  // counted under fileKey_ while set
  // A large reply's place among its client group's: the group, whether it
  // waits for one (with its ticket while it may withdraw) or holds one, and
  // the reply waiting for it.
  enum class LargeState : uint8_t { kNone, kWaiting, kHeld };
  struct Parked {
    Response res;
    bool keepAlive, head;
    unsigned version;
  };
  std::string largeKey_;
  LargeState largeState_ = LargeState::kNone;
  std::optional<uint64_t> largeTicket_;
  std::unique_ptr<Parked> parked_;
  std::shared_ptr<BulkSend> bulk_;  // the large reply or file being written
  std::optional<WaitingTurn> bulkWaiting_;  // its turn, while it waits for one; strand only
  std::string peerGroup_;     // PeerGroup(), once asked
  beast::flat_buffer buffer_;
  size_t bufferNoted_ = 0;  // the buffer's largest capacity told to the server
  // The data still to come of the chunk being read; told by the parser at
  // each chunk-size line.
  uint64_t chunkLeft_ = 0;
  struct ChunkSeen {
    Connection* c;
    void operator()(std::uint64_t size, beast::string_view, beast::error_code&) { c->chunkLeft_ = size; }
  };
  ChunkSeen chunkSeen_{this};
  std::string clientKey_;   // counted as unfinished under this key while set
  BodyHold hold_;           // the body's bytes that arrived, held in the budget
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<std::chrono::nanoseconds> readTimeout_;
  // The body of the reply being written, owned or shared.
  std::string outBody_;
  std::shared_ptr<const std::string> outShared_;
  std::string remote_;
  bool idle_ = true;
  bool named_ = false;  // the request's client is named: `group` is its
  bool closeAfter_ = false;
  bool closed_ = false;
  bool handedOver_ = false;
  bool served_ = false;  // a reply went out: waiting again is being idle
  // Closed: set on the strand, read by a request that waited for its turn.
  std::atomic<bool> ended_{false};
  std::optional<WaitingTurn> waitingFor_;  // strand only
};

std::shared_ptr<HttpServer::Connection> HttpServer::NewConnection(tcp::socket socket, Standing*& standing) {
  auto c = std::make_shared<Connection>(*this, std::move(socket));
  standing = c.get();
  return c;
}

void HttpServer::Start(const std::shared_ptr<Connection>& c) { c->Start(); }
void HttpServer::TurnAway(const std::shared_ptr<Connection>& c) { c->TurnAway(); }
void HttpServer::CloseNow(const std::shared_ptr<Connection>& c) { c->ForceClose(); }
void HttpServer::CloseWhenIdle(const std::shared_ptr<Connection>& c) { c->CloseIdle(); }

}  // namespace cardora::web
