#include "web/http_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <future>
#include <limits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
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

#include "base/text.h"
#include "web/client_group.h"

namespace cardora::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string_view Request::Header(std::string_view name) const {
  auto it = headers.find(BeastView(name));
  if (it == headers.end()) return {};
  return {it->value().data(), it->value().size()};
}

std::vector<std::string> Request::Cookies(std::string_view name) const {
  std::vector<std::string> out;
  for (auto it = headers.find(http::field::cookie); it != headers.end() && it->name() == http::field::cookie;
       ++it) {
    std::string_view line(it->value().data(), it->value().size());
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = base::TrimSpace(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (base::TrimSpace(part.substr(0, eq)) != name) continue;
      std::string_view value = base::TrimSpace(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      out.emplace_back(value);
    }
  }
  return out;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  auto all = Cookies(name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::string_view Response::Get(std::string_view name) const {
  auto it = headers.find(BeastView(name));
  if (it == headers.end()) return {};
  return {it->value().data(), it->value().size()};
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

void Response::Write(int s, std::string b) {
  status = s;
  body = std::move(b);
  sharedBody.reset();
  file.reset();
  written = true;
}

void Response::WriteShared(int s, std::shared_ptr<const std::string> shared) {
  status = s;
  body.clear();
  sharedBody = std::move(shared);
  file.reset();
  written = true;
}

void Response::WriteFile(int s, std::shared_ptr<FileBody> f) {
  status = s;
  body.clear();
  sharedBody.reset();
  file = std::move(f);
  written = true;
}

void Response::Error(int s, std::string_view message) {
  headers.erase(http::field::content_length);
  Set("Content-Type", "text/plain; charset=utf-8");
  Set("X-Content-Type-Options", "nosniff");
  Write(s, std::string(message) + "\n");
}

void NotFound(const Request&, Response& res) { res.Error(404, "404 page not found"); }

bool SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
    host = std::string(addr.substr(1, close - 1));
    port = std::string(addr.substr(close + 2));
    return port.find(':') == std::string::npos;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return false;  // v6 needs brackets
  host = std::string(addr.substr(0, colon));
  port = std::string(addr.substr(colon + 1));
  return true;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path; false on a malformed escape.
bool DecodePath(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    int hi = HexValue(raw[i + 1]);
    int lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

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

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One read of a body takes at most this much.
constexpr size_t kBodyReadWindow = 16 * 1024;

// What a request turned away for want of room is told: by the listener's
// refusal once its header is read, else in the fixed reply below.
constexpr std::string_view kBusyText = "server busy; try again in a moment";
// A client with too much of its own still arriving: requests or body bytes.
constexpr std::string_view kUnfinishedText = "too many unfinished requests";
constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 1\r\nConnection: close\r\nContent-Length: 35\r\n\r\n"
    "server busy; try again in a moment\n";
// Its body is the refusal's text and a line feed, 35 bytes as its
// Content-Length says.
constexpr size_t kBusyBodyAt = kBusyReply.find("\r\n\r\n") + 4;
static_assert(kBusyReply.substr(kBusyBodyAt, kBusyText.size()) == kBusyText &&
              kBusyReply.size() - kBusyBodyAt == kBusyText.size() + 1 && kBusyText.size() + 1 == 35);

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// The elements of a comma-separated header list, of every line of `field`,
// without the empty ones.
template <class Fields, class Each>
void ForEachListed(const Fields& fields, http::field field, Each each) {
  for (auto [it, end] = fields.equal_range(field); it != end; ++it) {
    std::string_view rest = StdView(it->value());
    for (;;) {
      const size_t comma = rest.find(',');
      if (const std::string_view item = base::TrimSpace(rest.substr(0, comma)); !item.empty()) each(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// A Host value as RFC 3986 writes an authority's host and port: a name or
// an IPv4 address (unreserved, percent escapes, sub-delims) or a bracketed
// IPv6 literal, then ":" and a port. Empty is allowed (a target without an
// authority).
bool ValidHost(std::string_view host) {
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Why a request's framing or host is not to be trusted, or empty (RFC 9112
// sections 3.2 and 6). The server implements no transfer coding but chunked:
// a Transfer-Encoding other than a single "chunked", beside a Content-Length
// or in HTTP/1.0 leaves the body's length to guesswork (a proxy in front
// may have read another length: the rest would be taken for the next
// request). An HTTP/1.1 request names exactly one Host, and no request two.
// `chunked`: the parser reads the body as chunked (it must agree).
template <class Message>
std::string_view FramingFault(const Message& msg, bool chunked) {
  if (msg.find(http::field::transfer_encoding) == msg.end()) {
    if (chunked) return "unsupported Transfer-Encoding";
  } else {
    size_t codings = 0;
    bool onlyChunked = false;
    ForEachListed(msg, http::field::transfer_encoding, [&](std::string_view coding) {
      ++codings;
      onlyChunked = base::EqualFoldASCII(coding, "chunked");
    });
    if (codings != 1 || !onlyChunked || !chunked || msg.version() < 11 ||
        msg.find(http::field::content_length) != msg.end()) {
      return "unsupported Transfer-Encoding";
    }
  }
  const size_t hosts = msg.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) return "one Host header required";
  if (hosts == 1 && !ValidHost(StdView(msg.at(http::field::host)))) return "invalid Host header";
  return {};
}

// A target in absolute form ("http://host:port/path?query") as the origin
// form and the host it names; false when it is not in that form, or names
// no host, or user information. The scheme is compared without case.
bool SplitAbsoluteTarget(std::string_view target, std::string& origin, std::string& host) {
  size_t at = 0;
  if (target.size() >= 7 && base::EqualFoldASCII(target.substr(0, 7), "http://")) {
    at = 7;
  } else if (target.size() >= 8 && base::EqualFoldASCII(target.substr(0, 8), "https://")) {
    at = 8;
  } else {
    return false;
  }
  const std::string_view rest = target.substr(at);
  const size_t end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos || !ValidHost(authority)) return false;
  host = std::string(authority);
  origin = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (origin.front() == '?') origin.insert(origin.begin(), '/');
  return true;
}

}  // namespace

class HttpServer::Connection : public std::enable_shared_from_this<HttpServer::Connection> {
 public:
  Connection(HttpServer& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), roomTimer_(stream_.get_executor()) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(ep);
    buffer_.max_size(kReadBufferMax);
    since.store(SteadyNow(), std::memory_order_relaxed);
  }

  // A connection whose last holder lets it go without closing it (an
  // operation that ended without a further step) leaves the books here.
  ~Connection() {
    if (closed_ || handedOver_) return;
    ForgetClient();
    ReleaseFile();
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

  // Where the connection is, read without a lock when room is needed (the
  // I/O thread writes them as the connection moves on).
  enum Phase : uint8_t {
    kFresh,  // accepted, no request read yet
    kIdle,   // kept alive after a reply, waiting for the next request
    kBody,     // a request's body is arriving
    kBusy,     // a request is being answered (or refused)
    kSending,  // a reply is being written
  };
  std::atomic<uint8_t> phase{kFresh};
  // Steady-clock nanoseconds when the phase began; while a reply is written,
  // when the client last took some of it.
  std::atomic<int64_t> since{0};
  std::atomic<bool> signedIn{false};    // the request in kBody claims a session
  std::atomic<bool> stalledOut{false};  // closed for room while its reply stalled
  bool shedding = false;                // marked to close for room; under the server's mu_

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
    phase.store(served_ ? kIdle : kFresh, std::memory_order_relaxed);
    if (served_) since.store(SteadyNow(), std::memory_order_relaxed);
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
    if (const std::string_view fault = FramingFault(parser_->get(), parser_->chunked()); !fault.empty()) {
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
    signedIn.store(who.signedIn, std::memory_order_relaxed);
    if (server_.options_.bodyBudget) {
      BodyBudget& budget = *server_.options_.bodyBudget;
      const uint64_t whole = length ? *length : limit;
      hold_ = budget.Open(who.key.empty() ? PeerGroup() : who.key, whole <= budget.Limits().smallBody);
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
    since.store(SteadyNow(), std::memory_order_relaxed);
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

  // The key a request's file reply counts under.
  std::string GroupOf(const Request& req) {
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
    asio::post(pool, [self = shared_from_this(), req = std::move(req), keepAlive, head, version,
                      hold = std::move(hold)]() mutable {
      Response res = self->server_.Run(*req);
      asio::post(self->stream_.get_executor(), [self, res = std::move(res), req = std::move(req), keepAlive, head,
                                                version, hold = std::move(hold)]() mutable {
        self->Finish(std::move(res), *req, keepAlive, head, version);
      });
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
    }
    Send(std::move(res), keepAlive, version, head);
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

  // A file reply in flight: its header, then the file, which the kernel
  // copies from its descriptor to the socket (nothing of it passes through
  // this process's memory).
  struct FileSend {
    http::response<http::empty_body> msg;
    std::optional<http::response_serializer<http::empty_body>> sr;
    std::shared_ptr<FileBody> file;
    int64_t sent = 0;
    bool close = false;
    std::chrono::nanoseconds timeout{};  // for the header, and for each wait for room
  };
  // One sendfile call sends at most this much; one turn of a connection on
  // its I/O thread, at most kFileTurn, before others get theirs.
  static constexpr int64_t kFilePiece = 256 * 1024;
  static constexpr int64_t kFileTurn = 1024 * 1024;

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

  void SendFile(Response res, unsigned version, bool close, std::chrono::nanoseconds timeout) {
    auto fs = std::make_shared<FileSend>();
    static_cast<http::fields&>(fs->msg.base()) = std::move(res.headers);
    fs->msg.version(version);
    fs->msg.result(static_cast<unsigned>(res.status));
    fs->msg.keep_alive(!close);
    fs->file = std::move(res.file);
    fs->close = close;
    fs->msg.content_length(static_cast<uint64_t>(fs->file->length));
    fs->sr.emplace(fs->msg);
    fs->timeout = timeout;
    stream_.expires_after(fs->timeout);
    http::async_write_header(stream_, *fs->sr, [self = shared_from_this(), fs](beast::error_code ec, size_t) {
      if (ec) return self->FileDone(fs, false);
      self->stream_.expires_never();
      beast::error_code failed;
      // sendfile must not block the I/O thread: a full socket says so.
      self->stream_.socket().non_blocking(true, failed);
      if (failed) return self->FileDone(fs, false);
      self->PumpFile(fs);
    });
  }

  void PumpFile(const std::shared_ptr<FileSend>& fs) {
    if (closed_) return FileDone(fs, false);
    const FileBody& f = *fs->file;
    const int socket = stream_.socket().native_handle();
    int64_t turn = 0;
    while (fs->sent < f.length) {
      if (turn >= kFileTurn) {
        return asio::post(stream_.get_executor(), [self = shared_from_this(), fs] { self->PumpFile(fs); });
      }
      off_t at = static_cast<off_t>(f.offset + fs->sent);
      const ssize_t n = ::sendfile(socket, f.fd, &at, static_cast<size_t>(std::min(kFilePiece, f.length - fs->sent)));
      if (n > 0) {
        fs->sent += n;
        turn += n;
        since.store(SteadyNow(), std::memory_order_relaxed);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AwaitRoom(fs);
      // The file shrank or cannot be read, or the client is gone: the reply
      // cannot be finished.
      return FileDone(fs, false);
    }
    FileDone(fs, true);
  }

  // Waits until the socket takes more; a client that takes nothing within
  // the write time-out is disconnected.
  void AwaitRoom(const std::shared_ptr<FileSend>& fs) {
    const uint64_t wait = ++roomWaits_;
    roomTimer_.expires_after(fs->timeout);
    roomTimer_.async_wait([self = shared_from_this(), wait](beast::error_code ec) {
      if (!ec && wait == self->roomWaits_) self->Close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), fs](beast::error_code ec) {
      ++self->roomWaits_;  // a timer that fired meanwhile no longer counts
      self->roomTimer_.cancel();
      if (ec) return self->FileDone(fs, false);
      self->PumpFile(fs);
    });
  }

  void FileDone(const std::shared_ptr<FileSend>& fs, bool ok) {
    FileSent(fs->file, ok, fs->sent);
    fs->file.reset();
    ReleaseFile();
    if (!ok || fs->close) return Close();
    beast::error_code ignored;
    stream_.socket().non_blocking(false, ignored);
    served_ = true;
    ReadHeader();
  }

  void Send(Response res, bool keepAlive, unsigned version, bool head) {
    if (closed_) {
      FileSent(res.file, false, 0);
      ReleaseFile();
      return;
    }
    phase.store(kSending, std::memory_order_relaxed);
    since.store(SteadyNow(), std::memory_order_relaxed);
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
    if (file && !head && !noBody) {
      res.file = std::move(file);
      res.headers = std::move(static_cast<http::fields&>(out));
      return SendFile(std::move(res), version, close, writeTimeout);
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
    ForgetClient();
    ReleaseFile();
    hold_.Reset();
    roomTimer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    server_.Unregister(this);
  }

  HttpServer& server_;
  beast::tcp_stream stream_;
  // A file reply waiting for room in the socket gives up at this time; each
  // wait is numbered, so a timer that fired after its wait ended is ignored.
  asio::steady_timer roomTimer_;
  uint64_t roomWaits_ = 0;
  std::string fileKey_;       // the client a file reply being sent counts for
  bool fileCounted_ = false;  // counted under fileKey_ while set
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
  bool closeAfter_ = false;
  bool closed_ = false;
  bool handedOver_ = false;
  bool served_ = false;  // a reply went out: waiting again is being idle
};

HttpServer::HttpServer(asio::io_context& io, asio::thread_pool& workers, Handler handler,
                       HttpServerOptions options)
    : io_(io), workers_(workers), handler_(std::move(handler)), options_(std::move(options)) {}

HttpServer::~HttpServer() { Close(); }

Response HttpServer::Run(const Request& req) const {
  Response res;
  try {
    handler_(req, res);
  } catch (const std::exception&) {
    res = Response{};
    res.Error(500, "Internal Server Error");
    res.closeAfter = true;
  }
  return res;
}

bool HttpServer::RunsInline(const Request& req) const {
  if (!req.body.empty()) return false;
  for (const auto& p : options_.inlinePaths) {
    if (p == req.path) return true;
  }
  return false;
}

asio::thread_pool& HttpServer::PoolFor(const Request& req) const {
  if (options_.ownPool != nullptr) {
    for (const auto& p : options_.ownPoolPaths) {
      if (p == req.path) return *options_.ownPool;
    }
  }
  return workers_;
}

std::optional<std::chrono::nanoseconds> HttpServer::BodyReadTimeout(std::string_view target) const {
  if (options_.bodyReadTimeouts.empty()) return std::nullopt;
  std::string path;
  if (!DecodePath(target.substr(0, target.find('?')), path)) return std::nullopt;
  for (const auto& [p, timeout] : options_.bodyReadTimeouts) {
    if (p == path) return timeout;
  }
  return std::nullopt;
}

size_t HttpServer::BodyLimit(std::string_view target) const {
  if (options_.pathBodyLimits.empty()) return options_.bodyLimit;
  std::string path;
  if (!DecodePath(target.substr(0, target.find('?')), path)) return options_.bodyLimit;
  for (const auto& [p, limit] : options_.pathBodyLimits) {
    if (p == path) return limit;
  }
  return options_.bodyLimit;
}

base::Result<void> HttpServer::Listen(const std::string& addr) {
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) return base::Fail(fmt::format("listen tcp {}: missing port in address", addr));
  beast::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  unsigned long portNumber = 0;
  try {
    size_t used = 0;
    portNumber = std::stoul(port, &used);
    if (used != port.size() || portNumber > 65535) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    return base::Fail(fmt::format("listen tcp {}: unknown port", addr));
  }
  bool dualStack = false;
  if (host.empty()) {
    endpoints.emplace_back(asio::ip::address_v6::any(), static_cast<unsigned short>(portNumber));
    endpoints.emplace_back(asio::ip::address_v4::any(), static_cast<unsigned short>(portNumber));
    dualStack = true;
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoints.emplace_back(ip, static_cast<unsigned short>(portNumber));
    } else {
      tcp::resolver resolver(io_);
      auto results = resolver.resolve(host, port, ec);
      if (ec) return base::Fail(fmt::format("listen tcp {}: lookup {}: {}", addr, host, ec.message()));
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) endpoints.insert(endpoints.begin(), r.endpoint());
        else endpoints.push_back(r.endpoint());
      }
    }
  }
  std::string lastError = "no address";
  for (const auto& ep : endpoints) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    acceptor->open(ep.protocol(), ec);
    if (ec) {
      lastError = ec.message();
      continue;
    }
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6() && dualStack) acceptor->set_option(asio::ip::v6_only(false), ec);
    acceptor->bind(ep, ec);
    if (ec) {
      lastError = ec.message();
      if (dualStack && ec != asio::error::address_in_use) continue;
      return base::Fail(fmt::format("listen tcp {}: bind: {}", addr, lastError));
    }
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = ec.message();
      continue;
    }
    acceptor_ = std::move(acceptor);
    acceptTimer_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
    if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
  }
  return base::Fail(fmt::format("listen tcp {}: {}", addr, lastError));
}

int HttpServer::Port() const {
  if (!acceptor_) return 0;
  beast::error_code ec;
  auto ep = acceptor_->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void HttpServer::Serve() {
  asio::post(acceptor_->get_executor(), [this] { Accept(); });
}

void HttpServer::Accept() {
  if (!acceptor_ || closing_) return;
  acceptor_->async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || closing_) return;
      if (ec == asio::error::connection_aborted) return Accept();  // that client is gone
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        return AcceptLater(ec);  // temporary: keep serving once it passes
      }
      if (onServeError) onServeError(base::Error::New(ec.message()));
      return;
    }
    acceptPause_ = std::chrono::milliseconds(0);
    if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto conn = std::make_shared<Connection>(*this, std::move(socket));
    if (Register(conn)) {
      conn->Start();
    } else {
      turnedAway_.fetch_add(1, std::memory_order_relaxed);
      conn->TurnAway();
    }
    Accept();
  });
}

namespace {

// Tells a connection accepted only to be turned away that the server is
// busy, without waiting on it: what it sent so far is read first, so that
// closing does not reset the connection before the reply is read.
void AnswerBusyAndClose(tcp::socket& socket) {
  const int fd = socket.native_handle();
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  (void)::send(fd, kBusyReply.data(), kBusyReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  beast::error_code ignored;
  socket.close(ignored);
}

}  // namespace

void HttpServer::AcceptLater(const boost::system::error_code& ec) {
  // Retrying at once would spin on the same error while the queue grows.
  // Room is made in the books for the next round, and every connection
  // waiting in the queue now is accepted on the reserve descriptor, told
  // the server is busy and closed: its client learns at once that it should
  // retry, and none waits a pause per connection ahead of it.
  {
    std::vector<std::shared_ptr<Connection>> shed;
    {
      std::lock_guard lock(mu_);
      PickToShedLocked(0, 32, nullptr, shed);
    }
    for (auto& c : shed) c->ForceClose();
    shed_.fetch_add(shed.size(), std::memory_order_relaxed);
  }
  if (reserveFd_ >= 0) {
    ::close(reserveFd_);
    reserveFd_ = -1;
    beast::error_code ignored;
    acceptor_->non_blocking(true, ignored);
    for (int i = 0; i < 1024; ++i) {
      tcp::socket queued(io_);
      beast::error_code failed;
      acceptor_->accept(queued, failed);
      if (failed) break;  // the queue is empty (or the descriptor went elsewhere)
      AnswerBusyAndClose(queued);
      turnedAway_.fetch_add(1, std::memory_order_relaxed);
    }
    reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  constexpr auto kFirstPause = std::chrono::milliseconds(10);
  constexpr auto kLongestPause = std::chrono::milliseconds(250);
  const bool first = acceptPause_.count() == 0;
  acceptPause_ = first ? kFirstPause : std::min(acceptPause_ * 2, kLongestPause);
  if (first && onLog) {
    onLog(fmt::format("{}: accept: {}; pausing accepts while it lasts", options_.name, ec.message()));
  }
  acceptTimer_->expires_after(acceptPause_);
  acceptTimer_->async_wait([this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || closing_) return;
    Accept();
  });
}

bool HttpServer::Register(const std::shared_ptr<Connection>& c) {
  std::vector<std::shared_ptr<Connection>> shed;
  bool room = true;
  {
    std::lock_guard lock(mu_);
    conns_.emplace(c.get(), c);
    const size_t cap = options_.maxConnections;
    // Every descriptor counts: a connection's, a file reply's beside it,
    // and a taken-over socket's.
    const size_t takenOver = options_.socketSlots ? options_.socketSlots->Held() : 0;
    const size_t open = conns_.size() + files_.load(std::memory_order_relaxed) + takenOver - shedding_;
    if (cap > 0 && open > cap) {
      // A search costs a pass over the books: each frees a batch, and one
      // that found nothing is not repeated for a moment.
      const auto now = std::chrono::steady_clock::now();
      if (now - fruitless_ < std::chrono::milliseconds(20)) return false;
      const size_t batch = std::min<size_t>(32, cap / 16 + 1);
      PickToShedLocked(open - cap, std::max(open - cap, batch), c.get(), shed);
      if (shed.empty()) fruitless_ = now;
      room = !shed.empty();
    }
  }
  for (auto& s : shed) s->ForceClose();
  shed_.fetch_add(shed.size(), std::memory_order_relaxed);
  return room;
}

void HttpServer::PickToShedLocked(size_t need, size_t want, const Connection* except,
                                  std::vector<std::shared_ptr<Connection>>& out) {
  // Idle keep-alive connections go first, then replies their client has
  // stopped taking, then the oldest unfinished requests without a session;
  // unfinished requests that claim one go last and only as far as the
  // newcomer needs. Requests being answered, and replies still taken, stay.
  struct Candidate {
    int64_t since;
    Connection* c;
  };
  const int64_t stalledBefore =
      SteadyNow() - std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stalledAfter).count();
  std::vector<Candidate> idle, stalled, anonymous, signedIn;
  for (auto& [c, weak] : conns_) {
    if (c == except || c->shedding) continue;
    const auto phase = c->phase.load(std::memory_order_relaxed);
    const Candidate cand{c->since.load(std::memory_order_relaxed), c};
    if (phase == Connection::kIdle) {
      idle.push_back(cand);
    } else if (phase == Connection::kSending) {
      if (cand.since <= stalledBefore) stalled.push_back(cand);
    } else if (phase == Connection::kFresh || (phase == Connection::kBody && !c->signedIn.load(std::memory_order_relaxed))) {
      anonymous.push_back(cand);
    } else if (phase == Connection::kBody) {
      signedIn.push_back(cand);
    }
  }
  auto take = [&](std::vector<Candidate>& from, size_t upTo, bool stalledOut = false) {
    if (out.size() >= upTo) return;
    const size_t n = std::min(from.size(), upTo - out.size());
    std::partial_sort(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), from.end(),
                      [](const Candidate& a, const Candidate& b) { return a.since < b.since; });
    for (size_t i = 0; i < n; ++i) {
      auto it = conns_.find(from[i].c);
      auto live = it == conns_.end() ? nullptr : it->second.lock();
      if (!live) continue;
      live->shedding = true;
      if (stalledOut) live->stalledOut.store(true, std::memory_order_relaxed);
      ++shedding_;
      out.push_back(std::move(live));
    }
  };
  take(idle, want);
  // A stalled reply goes only as far as a newcomer needs (all that can go
  // when the process is out of descriptors): each one closed pauses its
  // client's file replies, so one newcomer does not close a batch.
  take(stalled, need > 0 ? need : want, true);
  take(anonymous, want);
  take(signedIn, need);
}

void HttpServer::Unregister(Connection* c) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  if (c->shedding) --shedding_;
  conns_.erase(it);
  if (conns_.empty()) cv_.notify_all();
}

bool HttpServer::CountUnfinished(const std::string& key) {
  std::lock_guard lock(clientsMu_);
  auto [it, added] = unfinished_.try_emplace(key, 0);
  if (it->second >= options_.maxUnfinishedPerClient) return false;
  ++it->second;
  return true;
}

void HttpServer::UncountUnfinished(const std::string& key) {
  std::lock_guard lock(clientsMu_);
  auto it = unfinished_.find(key);
  if (it == unfinished_.end()) return;
  if (--it->second == 0) unfinished_.erase(it);
}

bool HttpServer::CountFileReply(const std::string& key) {
  const size_t cap = options_.maxFileRepliesPerClient;
  if (cap > 0) {
    std::lock_guard lock(clientsMu_);
    if (auto paused = pausedFiles_.find(key); paused != pausedFiles_.end()) {
      if (SteadyNow() < paused->second) return false;
      pausedFiles_.erase(paused);
    }
    auto [it, added] = fileReplies_.try_emplace(key, 0);
    if (it->second >= cap) return false;
    ++it->second;
  }
  files_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void HttpServer::UncountFileReply(const std::string& key, bool stalledOut) {
  files_.fetch_sub(1, std::memory_order_relaxed);
  if (options_.maxFileRepliesPerClient == 0) return;
  std::lock_guard lock(clientsMu_);
  auto it = fileReplies_.find(key);
  if (it != fileReplies_.end() && --it->second == 0) fileReplies_.erase(it);
  if (!stalledOut) return;
  // Paused for a while: a client that leaves its downloads unread and
  // starts them again as they are closed would otherwise keep every one
  // young. The pauses are few (one per reply closed for room) and are
  // dropped once over, or when too many are kept.
  const int64_t now = SteadyNow();
  if (pausedFiles_.size() >= kPausedFilesMax) {
    std::erase_if(pausedFiles_, [now](const auto& p) { return p.second <= now; });
  }
  if (pausedFiles_.size() >= kPausedFilesMax) pausedFiles_.clear();
  pausedFiles_[key] = now + std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stalledAfter * 6).count();
}

void HttpServer::NoteReadBuffer(size_t capacity) {
  size_t seen = largestReadBuffer_.load(std::memory_order_relaxed);
  while (capacity > seen && !largestReadBuffer_.compare_exchange_weak(seen, capacity, std::memory_order_relaxed)) {
  }
}

HttpServer::Counters HttpServer::Stats() const {
  Counters out;
  {
    std::lock_guard lock(mu_);
    out.open = conns_.size();
  }
  {
    std::lock_guard lock(clientsMu_);
    out.unfinishedClients = unfinished_.size();
    out.fileClients = fileReplies_.size();
  }
  out.files = files_.load(std::memory_order_relaxed);
  out.takenOver = options_.socketSlots ? options_.socketSlots->Held() : 0;
  out.largestReadBuffer = largestReadBuffer_.load(std::memory_order_relaxed);
  out.shed = shed_.load(std::memory_order_relaxed);
  out.turnedAway = turnedAway_.load(std::memory_order_relaxed);
  return out;
}

void HttpServer::CloseListener() {
  if (closing_.exchange(true)) return;
  if (!acceptor_) return;
  // The acceptor belongs to the I/O threads: close it there and wait.
  std::promise<void> done;
  auto fut = done.get_future();
  asio::post(acceptor_->get_executor(), [this, &done] {
    beast::error_code ec;
    acceptor_->close(ec);
    if (acceptTimer_) acceptTimer_->cancel();
    if (reserveFd_ >= 0) ::close(reserveFd_);
    reserveFd_ = -1;
    done.set_value();
  });
  if (fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
}

bool HttpServer::Shutdown(std::chrono::nanoseconds deadline) {
  CloseListener();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, weak] : conns_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->CloseIdle();
  live.clear();
  std::unique_lock lock(mu_);
  bool clean = cv_.wait_for(lock, deadline, [this] { return conns_.empty(); });
  lock.unlock();
  if (!clean) Close();
  return clean;
}

void HttpServer::Close() {
  CloseListener();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    if (conns_.empty()) return;
    for (auto& [_, weak] : conns_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->ForceClose();
  live.clear();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(2), [this] { return conns_.empty(); });
}

base::Result<DescriptorLimit> RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return base::Fail(fmt::format("getrlimit: {}", std::strerror(errno)));
  DescriptorLimit out{lim.rlim_cur, lim.rlim_cur, lim.rlim_max};
  if (lim.rlim_cur == lim.rlim_max) return out;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return base::Fail(fmt::format("setrlimit: {}", std::strerror(errno)));
  out.after = lim.rlim_cur;
  return out;
}

IoThreads::IoThreads(int threads) {
  guard_.emplace(io_.get_executor());
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A file reply's sendfile to a peer that has gone fails with EPIPE;
      // the signal that comes with it must not end the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      io_.run();
    });
  }
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace cardora::web
