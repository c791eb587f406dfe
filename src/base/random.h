// Secret randomness from the operating system's cryptographic source
// (getrandom), and the text forms it is handed out in.
//
// ReadSystemRandom reports a failure of the source as an error; the other
// functions treat it as fatal and abort with
// "base: cannot read system entropy: <error>" (callers that need their own
// message, such as deck::RandomHex, use ReadSystemRandom). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace cardora::base {

inline const Error kCannotReadEntropy = Error::Fixed("base: cannot read system entropy");

// Fills out from the system's cryptographic source; the error text is the
// system's ("Function not implemented", ...).
Result<void> ReadSystemRandom(std::span<uint8_t> out);

// Fills out; aborts when the source fails.
void RandomBytes(std::span<uint8_t> out);

// 2n lower-case hex characters from n random bytes.
std::string RandomHex(size_t n);

// 26 characters of the RFC 4648 base-32 alphabet (A-Z, 2-7), unpadded, from
// 16 random bytes: tokens and epochs.
std::string RandomBase32();

// Lower-case hex, high nibble first.
std::string HexEncode(std::span<const uint8_t> bytes);
// RFC 4648 base 32 (A-Z2-7), without padding.
std::string Base32Encode(std::span<const uint8_t> bytes);

// Test hook: replaces the system source (nullptr restores it) and returns the
// previous replacement. Only for tests that exercise source failures.
using RandomSource = Result<void> (*)(std::span<uint8_t> out);
RandomSource SetRandomSourceForTesting(RandomSource source);

}  // namespace cardora::base
