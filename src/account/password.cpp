#include "account/password.h"

#include <atomic>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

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
  std::vector<uint8_t> key(keyLength);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(keyLength), key.data()) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return base::Fail(std::string("pbkdf2: ") + buf);
  }
  return key;
}

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

uint64_t DerivationCountForTesting() { return derivations.load(std::memory_order_relaxed); }

}  // namespace cardora::account
