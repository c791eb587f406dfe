// A keystore file is read from disk before anything else is known about it:
// its parameter reader never crashes on any bytes, and what it accepts is
// within the bounds that keep scrypt's time and memory small enough for
// start-up (n a power of two up to 2^20, n * r up to 2^23, p up to 16).
#include "fuzz/check.h"
#include "payments/keystore.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto params = payments::KeystoreParams(fuzz::AsText(data, size));
  if (!params) {
    FUZZ_CHECK(base::Is(params.error(), payments::kKeystoreParameters));
    return 0;
  }
  const uint64_t n = params->N;
  FUZZ_CHECK(n >= 2 && n <= (uint64_t{1} << 20) && (n & (n - 1)) == 0);
  FUZZ_CHECK(params->R >= 1 && params->R <= 32 && params->P >= 1 && params->P <= 16);
  FUZZ_CHECK(n * params->R <= (uint64_t{1} << 23));
  FUZZ_CHECK(params->DKLen == 32);
  return 0;
}
