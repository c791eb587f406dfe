/*
 * Puts one mutex around a base::Pcg so that threads can share it: each draw takes the lock,
 * forwards to the generator and returns its result.
 */
#include "floor/shared_rng.h"

#include <array>
#include <cstring>
#include <numeric>
#include <span>

#include "base/random.h"

namespace cardora::floor {

namespace {

base::Pcg randomPcg() {
  std::array<uint8_t, 16> seed{};
  base::RandomBytes(seed);
  uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, seed.data(), 8);
  std::memcpy(&lo, seed.data() + 8, 8);
  return base::Pcg(hi, lo);
}

}  // namespace

SharedRng::SharedRng() : pcg_(randomPcg()) {}

uint64_t SharedRng::Below(uint64_t n) {
  std::lock_guard lock(mu_);
  return pcg_.Below(n);
}

int64_t SharedRng::IntBelow(int64_t n) {
  std::lock_guard lock(mu_);
  return pcg_.IntBelow(n);
}

double SharedRng::Float64() {
  std::lock_guard lock(mu_);
  return pcg_.Float64();
}

std::vector<size_t> SharedRng::Perm(size_t n) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  // The identity order is local and needs no lock; the shuffle's draws run under one hold, so no
  // other draw falls between them.
  std::lock_guard lock(mu_);
  pcg_.Shuffle(std::span<size_t>(order));
  return order;
}

}  // namespace cardora::floor
