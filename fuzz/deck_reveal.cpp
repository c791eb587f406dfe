// Reveals as published or stored: ParseReveal never crashes; an accepted
// reveal writes back to JSON that parses to the same reveal; Verify agrees
// with VerifyCommitment of its own commitment; a verifiable version recomputes
// a permutation of the deck it is given and an unverifiable one an empty deck.
#include <algorithm>
#include <string>

#include "base/json.h"
#include "deck/deck.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reveal = deck::ParseReveal(fuzz::AsText(data, size));
  if (!reveal) {
    FUZZ_CHECK(base::Is(reveal.error(), deck::kInvalidReveal));
    return 0;
  }
  const std::string written = base::DumpJSON(deck::RevealToJSON(*reveal));
  auto again = deck::ParseReveal(written);
  FUZZ_CHECK_MSG(again && *again == *reveal, written);
  FUZZ_CHECK(base::DumpJSON(deck::RevealToJSON(*again)) == written);

  const bool verifies = reveal->Verify();
  FUZZ_CHECK(verifies == reveal->VerifyCommitment(reveal->Commitment));
  const bool known = reveal->Version >= 0 && reveal->Version <= 2;
  FUZZ_CHECK(known || !verifies);
  FUZZ_CHECK(known == reveal->RecomputeSeed().has_value());

  const auto fresh = cards::NewDeck();
  auto dealt = reveal->Deck(fresh);
  if (!known) {
    FUZZ_CHECK(dealt.empty());
  } else {
    FUZZ_CHECK(dealt.size() == fresh.size());
    std::sort(dealt.begin(), dealt.end());
    FUZZ_CHECK(dealt == fresh);
    if (verifies) {
      // The recomputed commitment is the published one.
      FUZZ_CHECK(reveal->RecomputeSeed()->Commitment() == reveal->Commitment);
    }
  }
  return 0;
}
