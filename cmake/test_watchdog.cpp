// Linked into every GoogleTest program (cardora_package in Cardora.cmake):
// a test still running after CARDORA_TEST_WATCHDOG_SECONDS (the build's
// setting, which the environment's variable of that name overrides; 0 turns
// the watchdog off) is named on standard error and the program aborts. A
// hung test then fails within minutes and says which it is, where CTest
// would stop the whole shard at its timeout and name none.
//
// SIGALRM rather than a thread: a test counts the threads of its process,
// and an alarm is not inherited by the children the crash tests fork. The
// handler only writes the line prepared at the test's start and aborts, both
// async-signal-safe.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

constexpr unsigned kDefaultSeconds = CARDORA_WATCHDOG_DEFAULT_SECONDS;

char gLine[1024];
size_t gLineLength = 0;

unsigned WatchdogSeconds() {
  const char* text = std::getenv("CARDORA_TEST_WATCHDOG_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultSeconds;
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(text, &end, 10);
  if (*end != '\0' || seconds > 24 * 3600) return kDefaultSeconds;
  return static_cast<unsigned>(seconds);
}

extern "C" void OnWatchdogAlarm(int) {
  (void)!write(STDERR_FILENO, gLine, gLineLength);
  signal(SIGABRT, SIG_DFL);
  abort();
}

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(unsigned seconds) : seconds_(seconds) {}

  void OnTestStart(const ::testing::TestInfo& test) override {
    alarm(0);
    const int n = std::snprintf(gLine, sizeof gLine,
                                "\n[ WATCHDOG ] %s.%s still running after %u s: aborted here so that the hang is "
                                "named (CARDORA_TEST_WATCHDOG_SECONDS)\n",
                                test.test_suite_name(), test.name(), seconds_);
    gLineLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof gLine - 1);
    alarm(seconds_);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { alarm(0); }

 private:
  unsigned seconds_;
};

[[maybe_unused]] const bool gWatching = [] {
  const unsigned seconds = WatchdogSeconds();
  if (seconds == 0) return false;
  struct sigaction action {};
  action.sa_handler = OnWatchdogAlarm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(seconds));
  return true;
}();

}  // namespace
