// IP addresses and prefixes as the location checks use them: parsed without
// name resolution, IPv4 kept apart from IPv6 (an IPv4-mapped IPv6 address is
// IPv6 until Unmap), compared by value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cardora::location {

class IPAddr {
 public:
  // The invalid address.
  IPAddr() = default;
  static IPAddr V4(std::array<uint8_t, 4> bytes);
  static IPAddr V6(const std::array<uint8_t, 16>& bytes);

  // Dotted IPv4 or textual IPv6 (no zone); the invalid address when it does not parse.
  static IPAddr Parse(std::string_view text);

  bool IsValid() const { return family_ != 0; }
  bool Is4() const { return family_ == 4; }
  bool Is6() const { return family_ == 6; }
  bool Is4In6() const;
  // The plain IPv4 address of an IPv4-mapped IPv6 address; others unchanged.
  IPAddr Unmap() const;

  // Standard forms as the address families print them; empty when invalid.
  std::string String() const;

  bool IsUnspecified() const;
  bool IsLoopback() const;          // 127.0.0.0/8, ::1
  bool IsMulticast() const;         // 224.0.0.0/4, ff00::/8
  bool IsLinkLocalUnicast() const;  // 169.254.0.0/16, fe80::/10
  bool IsPrivate() const;           // 10/8, 172.16/12, 192.168/16, fc00::/7
  // Not unspecified, loopback, multicast, link-local or the IPv4 broadcast address.
  bool IsGlobalUnicast() const;

  // 4 or 16 bytes, network order.
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return family_ == 4 ? 4 : family_ == 6 ? 16 : 0; }

  bool operator==(const IPAddr&) const = default;

 private:
  int family_ = 0;  // 0 invalid, 4, 6
  std::array<uint8_t, 16> bytes_{};
};

class IPPrefix {
 public:
  // "address/bits", bits in decimal without leading zeros and within the
  // family's length; a bare address is refused.
  static std::optional<IPPrefix> Parse(std::string_view text);

  // Same family and the first Bits() bits equal.
  bool Contains(const IPAddr& addr) const;
  const IPAddr& Addr() const { return addr_; }
  int Bits() const { return bits_; }

 private:
  IPAddr addr_;
  int bits_ = 0;
};

}  // namespace cardora::location
