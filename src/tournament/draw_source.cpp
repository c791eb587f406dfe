/*
 * Turns random 64-bit words into indexes below n, taken either from a buffer refilled through
 * read_ or straight from a Pcg. deck::UniformIndex has no way to report an error, so the system
 * path keeps a failure in an adapter and looks at it once the index is back.
 */
#include "tournament/draw_source.h"

#include <cstring>
#include <optional>
#include <span>

#include "deck/index_draw.h"

namespace cardora::tournament {
namespace {

// Feeds deck::UniformIndex from a SystemDrawSource. After a failure it
// returns all ones, which UniformIndex accepts at once, and keeps the error.
struct FallibleWords {
  base::Result<uint64_t> (*draw)(void*);
  void* owner;
  std::optional<base::Error> failure;

  uint64_t Next() {
    if (failure) return ~uint64_t{0};
    auto w = draw(owner);
    if (!w) {
      failure = w.error();
      return ~uint64_t{0};
    }
    return *w;
  }
};

}  // namespace

base::Result<uint64_t> SystemDrawSource::word() {
  if (next_ == kWords) {
    std::array<uint8_t, kWords * sizeof(uint64_t)> bytes;
    // next_ still equals kWords after a failed read, so the next call reads again instead of
    // handing out old words.
    if (auto ok = read_(bytes); !ok) return base::Fail(ok.error());
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    next_ = 0;
  }
  return words_[next_++];
}

base::Result<uint64_t> SystemDrawSource::Index(uint64_t n) {
  if (n <= 1) return uint64_t{0};
  FallibleWords words{[](void* self) { return static_cast<SystemDrawSource*>(self)->word(); }, this, std::nullopt};
  const uint64_t j = deck::UniformIndex(words, n);
  // After a failure j was computed from the all-ones filler, so it must be dropped.
  if (words.failure) return base::Fail(*words.failure);
  return j;
}

base::Result<uint64_t> PcgDrawSource::Index(uint64_t n) {
  if (n <= 1) return uint64_t{0};
  return deck::UniformIndex(pcg_, n);
}

}  // namespace cardora::tournament
