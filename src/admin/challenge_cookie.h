// The administrator's sign-in challenge as its cookie carries it.
//
// A challenge holds no place on the server until it is used: what the
// sign-in needs of it travels in the orvik_admin_challenge cookie, sealed
// with HMAC-SHA256 under a key drawn from the system's random source when
// the seal is made (once per start of the process, held in memory only,
// never logged or stored). The seal covers the challenge's nonce, its issue
// time, the admin address it names and the request origin it was issued
// under (the scheme and the Host), so a cookie the server did not issue, one
// altered in any byte, one sent under another origin and one issued before
// the last start all open as nothing. Whether an opened challenge has
// expired, and whether it was used, is the caller's to test.
//
// The value is nonce "." issued "." admin "." mac:
//   nonce   26 characters of RFC 4648 base 32 (A-Z, 2-7): the challenge's
//           identifier, the Nonce of the signed text;
//   issued  the issue time in Unix nanoseconds, in decimal, without sign or
//           leading zeros;
//   admin   "0x" and 40 lower-case hexadecimal digits;
//   mac     64 lower-case hexadecimal digits: HMAC-SHA256 under the key of
//           "orvik admin challenge", a NUL byte, the first three fields as
//           the value writes them (dots included), a NUL byte and the
//           origin.
// Only those characters (all of them allowed in a cookie value), at most
// 154 in all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace cardora::admin {

struct Challenge {
  std::string nonce;  // 26 characters of base 32
  base::Time issued;
  std::string admin;  // "0x" and 40 lower-case hex digits
};

class ChallengeSeal {
 public:
  using Key = std::array<uint8_t, 32>;
  // A key from the system's random source (aborts when it cannot be read).
  ChallengeSeal();
  explicit ChallengeSeal(const Key& key) : key_(key) {}
  ~ChallengeSeal();
  ChallengeSeal(const ChallengeSeal&) = delete;
  ChallengeSeal& operator=(const ChallengeSeal&) = delete;

  // The cookie value of `challenge`, issued under `origin`. The nonce and
  // the admin must have the forms above, the issue time be after 1970.
  std::string Seal(const Challenge& challenge, std::string_view origin) const;
  // The challenge a cookie value carries when this seal made it under
  // `origin`, unaltered; none otherwise.
  std::optional<Challenge> Open(std::string_view cookie, std::string_view origin) const;

 private:
  // The mac field of `fields` (the value before its last dot) under `origin`.
  std::string Mac(std::string_view fields, std::string_view origin) const;

  Key key_;
};

}  // namespace cardora::admin
