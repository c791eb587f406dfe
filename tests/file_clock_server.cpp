// The server on a clock the whole-process tests set: CARDORA_CLOCK_FILE names
// a file holding Unix milliseconds, read at every Now(); without the file (or
// with unreadable contents) the clock is the system's.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "payments/payment_config.h"
#include "payments/rpc_client.h"
#include "server/cmdline.h"
#include "server/startup.h"

namespace {

class FileClock final : public cardora::base::Clock {
 public:
  explicit FileClock(std::string path) : path_(std::move(path)) {}
  cardora::base::Time Now() const override {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    int64_t millis = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), millis);
    if (!in || ec != std::errc() || end == s.data()) return cardora::base::SystemClock::Get().Now();
    return cardora::base::Time::UnixMilli(millis);
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  // As the real binary does before any thread: libcurl's set-up, and the
  // payment rules the configuration check applies.
  if (!cardora::payments::InitTransport()) return 1;
  cardora::payments::InstallPaymentSettingsRules();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool help = false;
  auto flags = cardora::server::ParseFlags(args, help);
  if (!flags || help) {
    std::cerr << cardora::server::Usage("cardora_file_clock");
    return 2;
  }
  const char* path = std::getenv("CARDORA_CLOCK_FILE");
  FileClock clock(path != nullptr ? path : "");
  return cardora::server::RunServer(*flags, clock);
}
