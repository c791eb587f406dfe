// SHA-256 of a text, through OpenSSL, written as 64 lower-case hexadecimal
// characters: the one digest helper behind the catalogue's offering keys,
// the weekly schedule's keys and the tournament deal quotes. The raw digest
// of a salted text keys the login throttles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardora::base {

// The lower-case hex SHA-256 of text. Aborts when the digest is unavailable
// (a broken OpenSSL installation is no state the process can run in).
std::string Sha256Hex(std::string_view text);

using Sha256Digest = std::array<uint8_t, 32>;
// The raw SHA-256 of prefix followed by text (aborts as above).
Sha256Digest Sha256(std::string_view prefix, std::string_view text);

}  // namespace cardora::base
