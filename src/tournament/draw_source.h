// Where the seat draw takes its random choices from: the system's
// cryptographic source in production (read in batches, so a draw of a
// thousand players costs a few system calls), a seeded base::Pcg in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/pcg.h"
#include "base/random.h"

namespace cardora::tournament {

class DrawSource {
 public:
  virtual ~DrawSource() = default;
  // A uniform index in [0, n) for n >= 1; the source's error when it fails.
  virtual base::Result<uint64_t> Index(uint64_t n) = 0;
};

// The system's cryptographic source (or `read`, which has its signature),
// drawn 512 bytes at a time. An error of `read` is returned unchanged and
// the unread bytes are dropped. Not thread-safe: one per draw or per owner.
class SystemDrawSource final : public DrawSource {
 public:
  explicit SystemDrawSource(base::RandomSource read = &base::ReadSystemRandom) : read_(read) {}
  base::Result<uint64_t> Index(uint64_t n) override;

 private:
  base::Result<uint64_t> word();

  static constexpr size_t kWords = 64;
  base::RandomSource read_;
  std::array<uint64_t, kWords> words_{};
  size_t next_ = kWords;
};

// A seeded generator: the same seed gives the same draws.
class PcgDrawSource final : public DrawSource {
 public:
  explicit PcgDrawSource(base::Pcg& pcg) : pcg_(pcg) {}
  base::Result<uint64_t> Index(uint64_t n) override;

 private:
  base::Pcg& pcg_;
};

}  // namespace cardora::tournament
