#include "deck/chacha8rand.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace cardora::deck {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the output buffer is read as little-endian 64-bit words");

// Four 32-bit lanes, one per block of a group: SSE2 on x86-64, NEON on arm64,
// plain scalar code elsewhere.
typedef uint32_t U32x4 __attribute__((vector_size(16)));

template <int N>
inline U32x4 Rotl(U32x4 x) {
  return (x << N) | (x >> (32 - N));
}

inline void QuarterRound(U32x4& a, U32x4& b, U32x4& c, U32x4& d) {
  a += b; d ^= a; d = Rotl<16>(d);
  c += d; b ^= c; b = Rotl<12>(b);
  a += b; d ^= a; d = Rotl<8>(d);
  c += d; b ^= c; b = Rotl<7>(b);
}

// Runs the four ChaCha8 blocks with counters counter..counter+3 and writes
// them interleaved: word w of block b lands at 32-bit position 4*w + b, which
// is exactly the lane layout of the vectors, so no transposition is needed.
void Group(const std::array<uint32_t, 8>& key, uint32_t counter, uint64_t* out) {
  const U32x4 k0 = U32x4{} + key[0], k1 = U32x4{} + key[1], k2 = U32x4{} + key[2],
              k3 = U32x4{} + key[3], k4 = U32x4{} + key[4], k5 = U32x4{} + key[5],
              k6 = U32x4{} + key[6], k7 = U32x4{} + key[7];
  // "expand 32-byte k"
  U32x4 x0 = U32x4{} + 0x61707865u, x1 = U32x4{} + 0x3320646eu, x2 = U32x4{} + 0x79622d32u,
        x3 = U32x4{} + 0x6b206574u;
  U32x4 x4 = k0, x5 = k1, x6 = k2, x7 = k3, x8 = k4, x9 = k5, x10 = k6, x11 = k7;
  U32x4 x12 = U32x4{counter, counter + 1, counter + 2, counter + 3};
  U32x4 x13 = U32x4{}, x14 = U32x4{}, x15 = U32x4{};

  for (int round = 0; round < 4; ++round) {  // 4 double rounds = 8 rounds
    QuarterRound(x0, x4, x8, x12);
    QuarterRound(x1, x5, x9, x13);
    QuarterRound(x2, x6, x10, x14);
    QuarterRound(x3, x7, x11, x15);
    QuarterRound(x0, x5, x10, x15);
    QuarterRound(x1, x6, x11, x12);
    QuarterRound(x2, x7, x8, x13);
    QuarterRound(x3, x4, x9, x14);
  }
  // Only the key words are added back: the constants, the counter and the
  // zero nonce carry no secret, so adding them would only be undone by the
  // subtraction the scheme specifies.
  x4 += k0; x5 += k1; x6 += k2; x7 += k3;
  x8 += k4; x9 += k5; x10 += k6; x11 += k7;

  const U32x4 words[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  std::memcpy(out, words, sizeof(words));
}

}  // namespace

ChaCha8Rand::ChaCha8Rand(std::span<const uint8_t, 32> seed) {
  for (int i = 0; i < 8; ++i) {
    key_[i] = uint32_t(seed[4 * i]) | uint32_t(seed[4 * i + 1]) << 8 |
              uint32_t(seed[4 * i + 2]) << 16 | uint32_t(seed[4 * i + 3]) << 24;
  }
  Group(key_, 0, buf_.data());
  counter_ = 0;
  i_ = 0;
  n_ = 32;
}

ChaCha8Rand::~ChaCha8Rand() {
  OPENSSL_cleanse(buf_.data(), sizeof(buf_));
  OPENSSL_cleanse(key_.data(), sizeof(key_));
}

void ChaCha8Rand::Refill() {
  counter_ += 4;
  if (counter_ == 16) {
    // The last 32 bytes of the iteration just read are the next key.
    for (int i = 0; i < 4; ++i) {
      key_[2 * i] = static_cast<uint32_t>(buf_[28 + i]);
      key_[2 * i + 1] = static_cast<uint32_t>(buf_[28 + i] >> 32);
    }
    counter_ = 0;
  }
  Group(key_, counter_, buf_.data());
  i_ = 0;
  n_ = counter_ == 12 ? 28 : 32;
}

void ChaCha8Rand::Read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (i_ >= n_) Refill();
    size_t avail = size_t(n_ - i_) * 8;
    size_t take = std::min(avail, out.size() - done);
    std::memcpy(out.data() + done, reinterpret_cast<const uint8_t*>(buf_.data() + i_), take);
    done += take;
    i_ += static_cast<uint32_t>((take + 7) / 8);
  }
}

}  // namespace cardora::deck
