// A player's command as a client sends it: DecodeCommand never crashes on any
// bytes; what it accepts is either refused with the one command error or
// written back by EncodeCommand as text that reads back to the same command.
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "harness/command.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto command = harness::DecodeCommand(fuzz::AsText(data, size));
  if (!command) {
    FUZZ_CHECK_MSG(base::Is(command.error(), harness::kBadCommand), command.error().message());
    return 0;
  }
  const std::string text = harness::EncodeCommand(*command);
  auto again = harness::DecodeCommand(text);
  FUZZ_CHECK_MSG(again && *again == *command, text);
  return 0;
}
