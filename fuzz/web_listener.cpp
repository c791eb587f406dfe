// Raw bytes against a real listener (web::HttpServer on a loopback port),
// checked against what the listener may hold for them: each input is written
// to a fresh connection whose write side is then closed. Whatever comes back
// is an HTTP/1.x reply or nothing; no connection's read buffer ever grew past
// kReadBufferMax (the header limit and the framing allowance: a chunk-size
// line, its extensions or a trailer cannot make it grow); and once the
// connection has ended, the listener holds nothing for it: no body bytes in
// the budget, no unfinished request counted for its client, no connection
// in its books.
//
// The listener has the server's shape with small numbers: a 4 KiB body limit
// (16 KiB on /big), a body budget of 64 KiB, two unfinished requests per
// client, and a handler that answers with the size of the body it got.
// The server must answer or close within kSilence (fuzz/loopback_client.h).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "fuzz/check.h"
#include "fuzz/loopback_client.h"
#include "web/http_server.h"

using namespace cardora;

namespace {

struct Listener {
  Listener() {
    web::HttpServerOptions opts;
    opts.headerTimeout = std::chrono::seconds(2);
    opts.bodyTimeout = std::chrono::seconds(2);
    opts.bodyLimit = 4 * 1024;
    opts.pathBodyLimits = {{"/big", 16 * 1024}};
    opts.inlinePaths = {"/"};
    opts.answerBeforeBody = [](const web::Request& head) { return head.path == "/early"; };
    opts.clientOf = [](const web::Request& head) {
      return web::HttpServerOptions::Client{head.remoteAddr.substr(0, head.remoteAddr.rfind(':')),
                                            !head.Cookies("s").empty()};
    };
    opts.maxUnfinishedPerClient = 2;
    opts.maxConnections = 64;
    opts.bodyBudget = budget;
    http = std::make_unique<web::HttpServer>(
        io.Context(), workers,
        [](const web::Request& q, web::Response& r) { r.Write(200, std::to_string(q.body.size())); }, opts);
    if (!http->Listen("127.0.0.1:0")) std::abort();
    http->Serve();
  }

  std::shared_ptr<web::BodyBudget> budget = std::make_shared<web::BodyBudget>(64 * 1024);
  web::IoThreads io{2};
  boost::asio::thread_pool workers{2};
  std::unique_ptr<web::HttpServer> http;
};

constexpr std::chrono::seconds kSilence{10};

// What the listener still holds, as text for a failed check.
std::string Held(const Listener& l) {
  const auto c = l.http->Stats();
  return "open " + std::to_string(c.open) + ", unfinished clients " + std::to_string(c.unfinishedClients) +
         ", body bytes in flight " + std::to_string(l.budget->InFlight());
}

bool Released(const Listener& l) {
  const auto c = l.http->Stats();
  return c.open == 0 && c.unfinishedClients == 0 && l.budget->InFlight() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener* listener = new Listener();  // lives until the process ends
  const std::string reply = fuzz::LoopbackExchange(listener->http->Port(), data, size, kSilence);
  FUZZ_CHECK_MSG(fuzz::HttpReplyOrNothing(reply), reply.substr(0, 200));
  const size_t largest = listener->http->Stats().largestReadBuffer;
  FUZZ_CHECK_MSG(largest <= web::kReadBufferMax, "a read buffer of " + std::to_string(largest) + " bytes");
  // The connection has ended on both sides; what the listener held for it
  // is given back as its last steps run on the I/O and worker threads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Released(*listener) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  FUZZ_CHECK_MSG(Released(*listener), Held(*listener));
  return 0;
}
