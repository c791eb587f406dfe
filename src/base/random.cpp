/*
 * Fills buffers with bytes from getrandom and writes such bytes out as hex or base-32 text. Each
 * random fill goes through ReadSystemRandom, which looks at one process-wide atomic hook before it
 * turns to the kernel. RandomBytes turns a reported error into an abort, so RandomHex and
 * RandomBase32 have no failure path of their own. The two encoders depend on their input alone.
 */
#include "base/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/abort.h"

namespace cardora::base {
namespace {

std::atomic<RandomSource> g_test_source{nullptr};

Result<void> SystemSource(std::span<uint8_t> out) {
  size_t done = 0;
  // A call may fill only part of the span, so done moves on by each count until the rest is
  // filled. An empty span succeeds without a system call.
  while (done < out.size()) {
    // getrandom returns at most 33554431 bytes per call and may be
    // interrupted by a signal before it returns anything.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::New(std::strerror(errno)));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> ReadSystemRandom(std::span<uint8_t> out) {
  if (RandomSource source = g_test_source.load(std::memory_order_acquire)) return source(out);
  return SystemSource(out);
}

RandomSource SetRandomSourceForTesting(RandomSource source) {
  return g_test_source.exchange(source, std::memory_order_acq_rel);
}

void RandomBytes(std::span<uint8_t> out) {
  if (auto ok = ReadSystemRandom(out); !ok) {
    Abort(Detail(kCannotReadEntropy, ok.error().message()).message());
  }
}

std::string RandomHex(size_t n) {
  std::string bytes(n, '\0');
  auto span = std::span(reinterpret_cast<uint8_t*>(bytes.data()), n);
  RandomBytes(span);
  std::string hex = HexEncode(span);
  std::memset(bytes.data(), 0, n);  // the raw bytes are as secret as the text
  return hex;
}

std::string RandomBase32() {
  uint8_t bytes[16];
  RandomBytes(bytes);
  return Base32Encode(bytes);
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string Base32Encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // Rounds up to whole characters: 16 bytes are 128 bits, and (128 + 4) / 5 = 26.
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    // At most 4 bits wait here from earlier bytes, so 12 are in use at once. Older bits stay in
    // buffer until they shift off the top; the 0x1f mask hides them.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1f]);
    }
  }
  // Left-over bits are filled with zeros on the right: "f" is 01100 110, so 12 gives M and 11000 =
  // 24 gives Y.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
  return out;
}

}  // namespace cardora::base
