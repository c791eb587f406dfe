/*
 * Builds, parses, prints and classifies IP addresses and matches them against prefixes. An address
 * is a family tag plus 16 bytes in network order, of which IPv4 uses the first four; the tag
 * decides how the tests read them. Failed parsing yields family 0, or nullopt for a prefix.
 * IPPrefix::Parse relies on IPAddr::Parse for the address part.
 */
#include "location/ip.h"

#include <arpa/inet.h>

#include <cstring>

namespace cardora::location {

IPAddr IPAddr::V4(std::array<uint8_t, 4> bytes) {
  IPAddr a;
  a.family_ = 4;
  // The other 12 bytes stay zero, which the defaulted equality needs because it compares the whole
  // array.
  std::memcpy(a.bytes_.data(), bytes.data(), 4);
  return a;
}

IPAddr IPAddr::V6(const std::array<uint8_t, 16>& bytes) {
  IPAddr a;
  a.family_ = 6;
  a.bytes_ = bytes;
  return a;
}

IPAddr IPAddr::Parse(std::string_view text) {
  // inet_pton needs a terminated string; the limit of 64 leaves room for the zero in buf.
  if (text.empty() || text.size() > 64) return {};
  char buf[65];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  IPAddr a;
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, buf, a.bytes_.data()) != 1) return {};
    a.family_ = 4;
  } else {
    if (inet_pton(AF_INET6, buf, a.bytes_.data()) != 1) return {};
    a.family_ = 6;
  }
  return a;
}

bool IPAddr::Is4In6() const {
  if (family_ != 6) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN];
  if (family_ == 4) return inet_ntop(AF_INET, bytes_.data(), buf, sizeof buf) ? buf : "";
  if (family_ == 6) return inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf) ? buf : "";
  return "";
}

bool IPAddr::IsUnspecified() const {
  if (!IsValid()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if (bytes_[i] != 0) return false;
  }
  return true;
}

bool IPAddr::IsLoopback() const {
  if (family_ == 4) return bytes_[0] == 127;
  if (family_ == 6) {
    for (int i = 0; i < 15; ++i) {
      if (bytes_[i] != 0) return false;
    }
    return bytes_[15] == 1;
  }
  return false;
}

bool IPAddr::IsMulticast() const {
  if (family_ == 4) return (bytes_[0] & 0xf0) == 0xe0;
  if (family_ == 6) return bytes_[0] == 0xff;
  return false;
}

bool IPAddr::IsLinkLocalUnicast() const {
  if (family_ == 4) return bytes_[0] == 169 && bytes_[1] == 254;
  if (family_ == 6) return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
  return false;
}

bool IPAddr::IsPrivate() const {
  if (family_ == 4) {
    // Masking keeps the second byte's top four bits: 172.20 gives 20 & 0xf0 = 16 and matches,
    // 172.32 gives 32 and does not.
    return bytes_[0] == 10 || (bytes_[0] == 172 && (bytes_[1] & 0xf0) == 16) ||
           (bytes_[0] == 192 && bytes_[1] == 168);
  }
  if (family_ == 6) return (bytes_[0] & 0xfe) == 0xfc;
  return false;
}

bool IPAddr::IsGlobalUnicast() const {
  if (!IsValid()) return false;
  const IPAddr a = Unmap();
  if (a.family_ == 4 && a.bytes_[0] == 255 && a.bytes_[1] == 255 && a.bytes_[2] == 255 && a.bytes_[3] == 255) {
    return false;
  }
  return !a.IsUnspecified() && !a.IsLoopback() && !a.IsMulticast() && !a.IsLinkLocalUnicast();
}

std::optional<IPPrefix> IPPrefix::Parse(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const IPAddr addr = IPAddr::Parse(text.substr(0, slash));
  if (!addr.IsValid()) return std::nullopt;
  const std::string_view bits = text.substr(slash + 1);
  // Three digits at most keep n below 1000, so it cannot overflow; "0" is accepted, "08" is not.
  if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > static_cast<int>(addr.size()) * 8) return std::nullopt;
  IPPrefix p;
  p.addr_ = addr;
  p.bits_ = n;
  return p;
}

bool IPPrefix::Contains(const IPAddr& addr) const {
  if (!addr.IsValid() || addr.Is4() != addr_.Is4()) return false;
  const int full = bits_ / 8, rest = bits_ % 8;
  if (std::memcmp(addr.data(), addr_.data(), full) != 0) return false;
  // Returning here also keeps a /128 from reading byte 16, past the end of the array.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (addr.data()[full] & mask) == (addr_.data()[full] & mask);
}

}  // namespace cardora::location
