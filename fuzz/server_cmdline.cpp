// The server's command line (arguments separated by NUL): ParseFlags answers
// flags or an error for any arguments, and the usage list always prints.
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "server/cmdline.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= text.size() && args.size() < 64;) {
    const size_t end = text.find('\0', start);
    args.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  bool help = false;
  auto flags = server::ParseFlags(args, help);
  if (!flags) FUZZ_CHECK(!flags.error().message().empty() || help);
  FUZZ_CHECK(!server::Usage("cardora").empty());
  return 0;
}
