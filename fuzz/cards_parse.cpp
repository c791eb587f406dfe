// Card texts from outside: Parse, ParseList, ParseRank and ParseSuit never
// crash, and whatever they accept writes back to a text that parses to the
// same card(s).
#include <string>

#include "cards/cards.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto card = cards::Parse(text)) {
    FUZZ_CHECK(card->Valid());
    FUZZ_CHECK(card->String().size() == 2);
    auto again = cards::Parse(card->String());
    FUZZ_CHECK(again && *again == *card);
    auto marshalled = card->MarshalText();
    FUZZ_CHECK(marshalled && *marshalled == card->String());
    cards::Card into;
    FUZZ_CHECK(into.UnmarshalText(text).has_value() && into == *card);
  } else {
    cards::Card into(7);
    FUZZ_CHECK(!into.UnmarshalText(text).has_value() && into == cards::Card(7));  // unchanged on failure
  }

  if (auto list = cards::ParseList(text)) {
    for (cards::Card c : *list) FUZZ_CHECK(c.Valid());
    const std::string written = cards::Format(*list);
    auto again = cards::ParseList(written);
    FUZZ_CHECK_MSG(again && *again == *list, written);
    FUZZ_CHECK(cards::Format(*again) == written);
  }

  if (auto rank = cards::ParseRank(text)) {
    FUZZ_CHECK(rank->Valid());
    auto again = cards::ParseRank(rank->String());
    FUZZ_CHECK(again && again->value == rank->value);
  }
  if (auto suit = cards::ParseSuit(text)) {
    FUZZ_CHECK(suit->Valid());
    auto again = cards::ParseSuit(suit->String());
    FUZZ_CHECK(again && again->value == suit->value);
  }
  return 0;
}
