// The cost of one password key derivation (PBKDF2-HMAC-SHA256, 210,000
// rounds): every sign-up, sign-in attempt and password check spends one.
// Target: at most 100 ms per derivation on one core.
#include <benchmark/benchmark.h>

#include "account/account.h"

namespace cardora::account {
namespace {

Account sample() {
  Account a;
  a.Name = "Ann";
  a.Email = "ann@example.com";
  return a;
}

void BM_PasswordDerivation_WithPassword(benchmark::State& state) {
  const Account a = sample();
  for (auto _ : state) {
    auto hashed = a.WithPassword("correct horse battery");
    benchmark::DoNotOptimize(hashed);
  }
  state.SetLabel("one derivation per iteration");
}
BENCHMARK(BM_PasswordDerivation_WithPassword)->Unit(benchmark::kMillisecond);

void BM_PasswordDerivation_CheckPassword(benchmark::State& state) {
  const Account a = *sample().WithPassword("correct horse battery");
  for (auto _ : state) benchmark::DoNotOptimize(a.CheckPassword("correct horse battery"));
  state.SetLabel("one derivation per iteration");
}
BENCHMARK(BM_PasswordDerivation_CheckPassword)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardora::account
