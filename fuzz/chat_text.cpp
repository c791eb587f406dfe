// Chat messages from players: Text never crashes on any bytes; what it
// accepts is a non-empty text of at most 1,200 bytes taken from the input,
// and accepting it again changes nothing; a refusal is one of the three
// sentences for the player.
#include <string>
#include <string_view>

#include "chat/chat.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto out = chat::Text(text);
  if (out) {
    FUZZ_CHECK(!out->empty() && out->size() <= chat::kMaxBytes);
    FUZZ_CHECK(text.find(*out) != std::string_view::npos);
    auto again = chat::Text(*out);
    FUZZ_CHECK(again && *again == *out);
  } else {
    const std::string& m = out.error().message();
    FUZZ_CHECK(m == chat::kLengthMessage || m == chat::kSingleLineMessage || m == chat::kMarkupMessage);
  }
  return 0;
}
