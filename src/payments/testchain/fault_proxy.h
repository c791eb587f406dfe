// A JSON-RPC proxy on a loopback port in front of an upstream endpoint (the
// test chain), built on the club's own HTTP server, that injects the faults a
// test arms: a rewritten reply, a dropped connection, a request held until
// released, a redirect, a reply of an exact size, a reply carrying the
// previous request's id, or any HTTP status. Without a fault it forwards
// each request unchanged. Every path is served, so a URL may carry a path
// token as real endpoints' keys do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cardora::payments::testchain {

// One call as a fault sees it.
struct ProxiedCall {
  std::string method;  // from the request ("" when it did not parse)
  uint64_t id = 0;     // the request's id
  int status = 200;    // the reply, from upstream unless a fault set it
  std::string body;
};

class FaultProxy {
 public:
  // Forwards to http://127.0.0.1:<upstreamPort>/.
  explicit FaultProxy(uint16_t upstreamPort);
  // Releases held requests, then closes the server and joins its threads.
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // "http://127.0.0.1:<port>" + path (path starts with "/").
  std::string URL(std::string_view path = "/") const;

  // Forward unchanged (clears every fault).
  void Forward();
  // Forward, then let change alter the reply (status and body).
  void Rewrite(std::function<void(ProxiedCall&)> change);
  // Close the connection without a reply.
  void Drop();
  // Hold each request until Release() or the proxy closes; then forward.
  void Hold();
  void Release();
  // Block until at least n requests are being held, at most `limit`: false
  // when they were not.
  bool WaitHeld(int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Answer 302 with this Location; nothing is forwarded.
  void Redirect(std::string location);
  // Answer with the upstream's reply padded with spaces to exactly `bytes`.
  void Oversize(size_t bytes);
  // Answer with the upstream's reply carrying the previous request's id.
  void ReplayID();
  // Answer with this status and body; nothing is forwarded.
  void Status(int status, std::string body = "");

  // Requests that arrived on path.
  int Hits(std::string_view path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace cardora::payments::testchain
