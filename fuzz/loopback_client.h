// The client side of the fuzz targets that write raw bytes to a real
// listener on a loopback port: one fresh connection per input, its write
// side closed once the input is out, read until the server closes it.
//
// libFuzzer's watchdog (-timeout) raises SIGALRM every timeout/2 + 1 seconds
// without SA_RESTART, so any blocking call of the fuzzing thread may end with
// EINTR: that is retried, never read as the server's silence. The server's
// silence is measured on the monotonic clock: it must send something or
// close within `silence` of the last bytes it sent.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/check.h"

namespace cardora::fuzz {

// Waits until `fd` is ready for `events` or the deadline passes; false on
// time-out. Signals restart the wait with the time left.
inline bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the call that follows reports the error
  }
}

// Sends `data` to 127.0.0.1:`port` on a fresh connection, closes its write
// side and returns all the server answered before it closed the connection
// (a reset counts as the close). Stops the run, through FUZZ_CHECK, when the
// server stays silent for `silence` or a socket call fails.
inline std::string LoopbackExchange(int port, const uint8_t* data, size_t size, std::chrono::seconds silence) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  // Each connection ends in TIME_WAIT on this side (it closes first). At
  // hundreds of inputs a second one source address would run out of ports
  // within the minute, so the source address turns over 127.0.0.0/8.
  static uint32_t nextSource = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | (1u + (nextSource++ % 0xFFFFFEu)));
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // An interrupted connect goes on in the background: wait for its end.
    FUZZ_CHECK_MSG(errno == EINTR, std::strerror(errno));
    FUZZ_CHECK(WaitReady(fd, POLLOUT, std::chrono::steady_clock::now() + silence));
    int err = 0;
    socklen_t len = sizeof err;
    FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0);
    FUZZ_CHECK_MSG(err == 0, std::strerror(err));
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close early on a refused request
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  for (;;) {
    FUZZ_CHECK_MSG(WaitReady(fd, POLLIN, std::chrono::steady_clock::now() + silence),
                   "no reply and no close within " + std::to_string(silence.count()) + " s of the last bytes (" +
                       std::to_string(reply.size()) + " bytes so far): " + reply.substr(0, 200));
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      FUZZ_CHECK_MSG(n == 0 || errno == ECONNRESET, std::string("recv: ") + std::strerror(errno));
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// True for what a listener may answer: an HTTP/1.x reply, or nothing.
inline bool HttpReplyOrNothing(const std::string& reply) {
  return reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 ");
}

}  // namespace cardora::fuzz
