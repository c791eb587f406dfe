// Bounded waits for tests. Every wait a test makes on another thread or on a
// forked child has a bound: when the code under test hangs, the test fails
// naming what it waited for, instead of holding its program until CTest's
// timeout. The bound, kTestWait, is far above anything a healthy wait takes
// on a loaded machine under the sanitizers (milliseconds to a few seconds),
// and well below the test programs' own watchdog (cmake/test_watchdog.cpp).
//
// Each returns an AssertionResult that says what was awaited:
//   ASSERT_TRUE(base::testing::WaitUntil(mu, cv, [&] { return done; }, "the worker's report"));
//   ASSERT_TRUE(base::testing::ReadFromChild(child, fd, &rec, sizeof rec, "the child's next report"));
// A child that does not report in time is killed and reaped, so that a
// failing test leaves no process behind.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cardora::base::testing {

inline constexpr std::chrono::seconds kTestWait{60};

namespace detail {
inline std::string Seconds(std::chrono::milliseconds d) { return fmt::format("{:g}", d.count() / 1000.0); }
}  // namespace detail

// Until `done()` holds, notified through `cv` under `mu`.
template <class Pred>
::testing::AssertionResult WaitUntil(std::mutex& mu, std::condition_variable& cv, Pred done, std::string_view what,
                                     std::chrono::milliseconds limit = kTestWait) {
  std::unique_lock lock(mu);
  if (cv.wait_for(lock, limit, done)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << detail::Seconds(limit) << " s for " << what;
}

// Until `done()` holds, polled (for flags another thread sets without a
// condition variable).
template <class Pred>
::testing::AssertionResult Eventually(Pred done, std::string_view what, std::chrono::milliseconds limit = kTestWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "waited " << detail::Seconds(limit) << " s for " << what;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ::testing::AssertionSuccess();
}

// Until `future` (a std::future or std::shared_future) is ready; its value
// is then taken with get() as usual.
template <class Future>
::testing::AssertionResult Ready(const Future& future, std::string_view what,
                                 std::chrono::milliseconds limit = kTestWait) {
  if (future.wait_for(limit) == std::future_status::ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << detail::Seconds(limit) << " s for " << what;
}

// Up to `size` bytes from `fd` within `limit`: the count read (0 at the end
// of the pipe), or -1 when the time passed first.
inline ssize_t ReadWithin(int fd, void* buf, size_t size, std::chrono::milliseconds limit = kTestWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return -1;
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

namespace detail {

// Kills and reaps `child`; how it had ended, for the failure's text.
inline std::string StopChild(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != child) return "not reaped";
  if (WIFEXITED(status)) return fmt::format("it had exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) return fmt::format("it had ended on signal {}", WTERMSIG(status));
  return "it was killed";
}

// Reads `size` bytes from `child`'s pipe into `out`, or up to `stop` when
// `stop` is not -1 (`out` then holds what came before it): the failure
// names `what`, and the child is killed and reaped.
inline ::testing::AssertionResult ReadChild(pid_t child, int fd, std::string& out, size_t size, int stop,
                                            std::string_view what, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < size) {
    char c[512];
    const size_t want = stop == -1 ? std::min(sizeof c, size - out.size()) : 1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const ssize_t n = ReadWithin(fd, c, want, left);
    if (n > 0) {
      if (stop != -1 && c[0] == static_cast<char>(stop)) return ::testing::AssertionSuccess();
      out.append(c, static_cast<size_t>(n));
      continue;
    }
    const std::string ended = StopChild(child);
    const std::string sent = stop == -1 ? "" : fmt::format("; it had sent \"{}\"", out);
    if (n < 0) {
      return ::testing::AssertionFailure() << "waited " << detail::Seconds(limit) << " s for " << what
                                           << " from the child (" << ended << ")" << sent;
    }
    return ::testing::AssertionFailure() << "the child's pipe ended before " << what << " (" << ended << ")" << sent;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace detail

// Exactly `size` bytes into `buf` from `fd`, the pipe `child` writes its
// reports to. On failure (the pipe ended, or nothing came within `limit`)
// the child is killed and reaped.
inline ::testing::AssertionResult ReadFromChild(pid_t child, int fd, void* buf, size_t size, std::string_view what,
                                                std::chrono::milliseconds limit = kTestWait) {
  std::string got;
  ::testing::AssertionResult read = detail::ReadChild(child, fd, got, size, -1, what, limit);
  if (read) std::memcpy(buf, got.data(), size);
  return read;
}

// One line (without its '\n') from `child`'s pipe, as ReadFromChild.
inline ::testing::AssertionResult ReadLineFromChild(pid_t child, int fd, std::string& line, std::string_view what,
                                                    std::chrono::milliseconds limit = kTestWait) {
  line.clear();
  return detail::ReadChild(child, fd, line, std::string::npos, '\n', what, limit);
}

}  // namespace cardora::base::testing
