// The password hash: PBKDF2 with HMAC-SHA256.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::account {

// Derives keyLength bytes from password with salt and iterations rounds.
// Counts one derivation (DerivationCountForTesting).
base::Result<std::vector<uint8_t>> DeriveKey(std::string_view password, std::span<const uint8_t> salt,
                                             int64_t iterations, size_t keyLength);

// Compares every byte whatever the position of the first difference; sizes
// are compared first (they are not secret).
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace cardora::account
