// SHA-256 of a text, through OpenSSL, written as 64 lower-case hexadecimal
// characters: the one digest helper behind the catalogue's offering keys,
// the weekly schedule's keys and the tournament deal quotes.
#pragma once

#include <string>
#include <string_view>

namespace cardora::base {

// The lower-case hex SHA-256 of text. Aborts when the digest is unavailable
// (a broken OpenSSL installation is no state the process can run in).
std::string Sha256Hex(std::string_view text);

}  // namespace cardora::base
