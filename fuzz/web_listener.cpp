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
// Blocking calls of this thread are retried on EINTR (libFuzzer's watchdog
// raises SIGALRM); the server must answer or close within kSilence.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "fuzz/check.h"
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

bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the call that follows reports the error
  }
}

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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  // Each connection ends in TIME_WAIT on this side: the source address
  // turns over 127.0.0.0/8 so that the ports last.
  static uint32_t nextSource = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | (1u + (nextSource++ % 0xFFFFFEu)));
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listener->http->Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    FUZZ_CHECK_MSG(errno == EINTR, std::strerror(errno));
    FUZZ_CHECK(WaitReady(fd, POLLOUT, std::chrono::steady_clock::now() + kSilence));
    int err = 0;
    socklen_t len = sizeof err;
    FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0);
    FUZZ_CHECK_MSG(err == 0, std::strerror(err));
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the listener may close early on a refused request
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  for (;;) {
    FUZZ_CHECK_MSG(WaitReady(fd, POLLIN, std::chrono::steady_clock::now() + kSilence),
                   "no reply and no close: " + reply.substr(0, 200));
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      FUZZ_CHECK_MSG(n == 0 || errno == ECONNRESET, std::string("recv: ") + std::strerror(errno));
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  FUZZ_CHECK_MSG(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "), reply.substr(0, 200));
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
