/*
 * Answers each request by reading the armed mode once under a mutex, then either replying on the
 * spot or posting the body upstream and altering what comes back. The arming methods write the
 * same shared state under that mutex, so a change applies to requests that arrive after it and
 * stays armed until another arming call replaces it. One condition variable links held requests
 * with the test: a request signals that it is held, and Release or the destructor wakes it.
 */
#include "payments/testchain/fault_proxy.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/abort.h"
#include "base/json.h"
#include "base/json_integer.h"
#include "web/http_server.h"

namespace cardora::payments::testchain {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

enum class Mode { Forward, Rewrite, Drop, Hold, Redirect, Oversize, ReplayID, Status };

// POSTs body to the upstream on a connection of its own; 502 on failure.
ProxiedCall Upstream(uint16_t port, const std::string& body) {
  // Blocks until the whole reply has been read. A refused connection, a broken reply and an
  // oversized one all throw, and each ends as status 502 with an empty body.
  ProxiedCall call;
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    bhttp::write(socket, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // 64 << 20 is 67,108,864 bytes, above Beast's default limit for responses, so large replies
    // pass through.
    parser.body_limit(64 << 20);
    bhttp::read(socket, buffer, parser);
    call.status = static_cast<int>(parser.get().result_int());
    call.body = std::move(parser.get().body());
    // The reply is complete by now. With an error code, a failed shutdown cannot throw and turn a
    // good reply into a 502.
    beast::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    call.status = 502;
    call.body.clear();
  }
  return call;
}

}  // namespace

// mu guards the mode, its parameters, the counters and hits. upstream is read without it, because
// it is set before the server starts and never changes afterwards.
struct FaultProxy::State {
  uint16_t upstream = 0;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  Mode mode = Mode::Forward;
  std::function<void(ProxiedCall&)> rewrite;
  std::string location;
  size_t size = 0;
  int status = 200;
  std::string statusBody;
  uint64_t releases = 0;  // Release() calls so far
  bool closing = false;
  int held = 0;
  std::optional<uint64_t> previousID;
  // std::less<> lets Hits look up a string_view without building a string.
  std::map<std::string, int, std::less<>> hits;

  web::IoThreads io{2};
  asio::thread_pool workers{8};
  std::optional<web::HttpServer> server;

  void Serve(const web::Request& req, web::Response& res);
};

void FaultProxy::State::Serve(const web::Request& req, web::Response& res) {
  ProxiedCall call;
  // A body that is not a JSON object leaves method empty and id 0, but is still counted and
  // handled like the rest.
  if (auto parsed = base::ParseJSON(req.body); parsed && parsed->is_object()) {
    if (auto m = parsed->find("method"); m != parsed->end() && m->is_string()) call.method = m->get<std::string>();
    if (auto i = parsed->find("id"); i != parsed->end()) call.id = base::JSONInteger<uint64_t>(*i).value_or(0);
  }

  std::unique_lock lock(mu);
  ++hits[req.path];
  const Mode m = mode;
  // Updated in every mode, so ReplayID has an id to use even if the earlier request came before it
  // was armed. With ids 7 then 8, the reply to 8 carries 7; the very first request gets 0.
  const std::optional<uint64_t> previous = previousID;
  previousID = call.id;
  switch (m) {
    case Mode::Drop:
      res.takeover = [](beast::tcp_stream stream, bhttp::request<bhttp::string_body>) {
        beast::error_code ec;
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        stream.socket().close(ec);
      };
      return;
    case Mode::Redirect:
      res.Set("Location", location);
      res.Write(302, "");
      return;
    case Mode::Status:
      res.Set("Content-Type", "application/json");
      res.Write(status, statusBody);
      return;
    case Mode::Hold: {
      ++held;
      changed.notify_all();
      // Waiting for the count to change, not for the mode, frees this request even if Hold is
      // armed again before it wakes. If releases is 2 here, the move to 3 lets it go.
      const uint64_t seen = releases;
      changed.wait(lock, [&] { return closing || releases != seen; });
      --held;
      break;
    }
    default:
      break;
  }
  // Copied so that the lock can be dropped before the network call; otherwise one slow upstream
  // reply would stall other requests and arming calls. The callback therefore runs unlocked,
  // possibly for several requests at once.
  auto rewrite = this->rewrite;
  const size_t size = this->size;
  lock.unlock();

  ProxiedCall reply = Upstream(upstream, req.body);
  call.status = reply.status;
  call.body = std::move(reply.body);
  if (m == Mode::Rewrite && rewrite) rewrite(call);
  if (m == Mode::ReplayID) {
    // The ordered parse keeps the reply's keys in their original order when the id is replaced.
    auto parsed = base::ParseOrderedJSON(call.body);
    if (!parsed) base::Abort("fault proxy: the upstream reply is not JSON");
    (*parsed)["id"] = previous.value_or(0);
    call.body = base::DumpJSON(*parsed);
  }
  if (m == Mode::Oversize) {
    // Checked first because the unsigned subtraction below would wrap. A 100-byte reply with size
    // 1,000 gains 900 spaces, which JSON permits after a value.
    if (call.body.size() > size) base::Abort("fault proxy: the reply is already over the size asked");
    call.body.append(size - call.body.size(), ' ');
  }
  res.Set("Content-Type", "application/json");
  res.Write(call.status, std::move(call.body));
}

FaultProxy::FaultProxy(uint16_t upstreamPort) : state_(std::make_unique<State>()) {
  state_->upstream = upstreamPort;
  web::HttpServerOptions options;
  options.name = "fault proxy";
  state_->server.emplace(state_->io.Context(), state_->workers,
                         [s = state_.get()](const web::Request& req, web::Response& res) { s->Serve(req, res); },
                         options);
  // Port 0 lets the system pick a free port, which URL reads back from the server.
  if (auto listening = state_->server->Listen("127.0.0.1:0"); !listening) {
    base::Abort("fault proxy: " + listening.error().message());
  }
  state_->server->Serve();
}

FaultProxy::~FaultProxy() {
  {
    // Closing is set and signalled before the join, since a request still held would otherwise
    // keep its thread waiting and the join might never return.
    std::lock_guard lock(state_->mu);
    state_->closing = true;
  }
  state_->changed.notify_all();
  state_->server->Close();
  state_->workers.join();
  state_->io.Stop();
  state_->server.reset();
}

std::string FaultProxy::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->server->Port(), path);
}

namespace {
template <class F>
void Set(std::mutex& mu, F change) {
  std::lock_guard lock(mu);
  change();
}
}  // namespace

// Does not free requests already held; they wait for Release or destruction. Hit counts and the
// previous id are kept too.
void FaultProxy::Forward() {
  Set(state_->mu, [&] {
    state_->mode = Mode::Forward;
    state_->rewrite = nullptr;
  });
}

void FaultProxy::Rewrite(std::function<void(ProxiedCall&)> change) {
  Set(state_->mu, [&] {
    state_->mode = Mode::Rewrite;
    state_->rewrite = std::move(change);
  });
}

void FaultProxy::Drop() {
  Set(state_->mu, [&] { state_->mode = Mode::Drop; });
}

void FaultProxy::Hold() {
  Set(state_->mu, [&] { state_->mode = Mode::Hold; });
}

// Both changes happen under one lock, so no request can arrive between them and be held again. A
// release with nothing held is not saved up: a later held request starts from the new count.
void FaultProxy::Release() {
  Set(state_->mu, [&] {
    ++state_->releases;
    state_->mode = Mode::Forward;
  });
  state_->changed.notify_all();
}

bool FaultProxy::WaitHeld(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held >= n; });
}

void FaultProxy::Redirect(std::string location) {
  Set(state_->mu, [&] {
    state_->mode = Mode::Redirect;
    state_->location = std::move(location);
  });
}

void FaultProxy::Oversize(size_t bytes) {
  Set(state_->mu, [&] {
    state_->mode = Mode::Oversize;
    state_->size = bytes;
  });
}

void FaultProxy::ReplayID() {
  Set(state_->mu, [&] { state_->mode = Mode::ReplayID; });
}

void FaultProxy::Status(int status, std::string body) {
  Set(state_->mu, [&] {
    state_->mode = Mode::Status;
    state_->status = status;
    state_->statusBody = std::move(body);
  });
}

// Counts requests in every mode, including dropped ones, as the hit is recorded before the mode is
// acted on.
int FaultProxy::Hits(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->hits.find(path);
  return it == state_->hits.end() ? 0 : it->second;
}

}  // namespace cardora::payments::testchain
