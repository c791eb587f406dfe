#include "account/password.h"

#include <atomic>
#include <climits>
#include <string>

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <openssl/crypto.h>

#include "account/account.h"

namespace cardora::account {
namespace {

std::atomic<uint64_t> derivations{0};

}  // namespace

base::Result<std::vector<uint8_t>> DeriveKey(std::string_view password, std::span<const uint8_t> salt,
                                             int64_t iterations, size_t keyLength) {
  derivations.fetch_add(1, std::memory_order_relaxed);
  if (iterations <= 0 || iterations > INT_MAX || keyLength == 0 || keyLength > INT_MAX ||
      password.size() > INT_MAX || salt.size() > INT_MAX) {
    return base::Fail("pbkdf2: parameters out of range");
  }
  // Crypto++ rather than OpenSSL's PKCS5_PBKDF2_HMAC: the same bytes, but
  // OpenSSL copies its HMAC context through the heap on every round, which
  // made a 210,000-round hash cost 0.6 s under AddressSanitizer (where every
  // allocation is checked) against 50 ms here, and a fifth more in Release.
  std::vector<uint8_t> key(keyLength);
  try {
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(key.data(), key.size(), 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                  password.size(), salt.data(), salt.size(), static_cast<unsigned int>(iterations));
  } catch (const CryptoPP::Exception& e) {
    return base::Fail(std::string("pbkdf2: ") + e.what());
  }
  return key;
}

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

uint64_t DerivationCountForTesting() { return derivations.load(std::memory_order_relaxed); }

}  // namespace cardora::account
