// gzip streams (RFC 1952): replay records and built-in data.
//
// GzipCompress writes one gzip member at the given zlib level. GzipDecompress
// reads concatenated members and returns at most `max_bytes` of the
// decompressed data: it stops reading once it has that many, so a caller that
// passes its limit plus one can tell an oversized stream without inflating it
// all. Errors use the texts of the gzip reader ("gzip: invalid header",
// "gzip: invalid checksum", "unexpected EOF", ...).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::base {

inline const Error kGzipInvalidHeader = Error::Fixed("gzip: invalid header");
inline const Error kGzipInvalidChecksum = Error::Fixed("gzip: invalid checksum");
inline const Error kGzipUnexpectedEOF = Error::Fixed("unexpected EOF");

Result<std::string> GzipCompress(std::string_view data, int level);
// Appends the gzip stream of data to out.
Result<void> GzipAppend(std::string& out, std::string_view data, int level);
Result<std::string> GzipDecompress(std::string_view data, size_t max_bytes);

}  // namespace cardora::base
