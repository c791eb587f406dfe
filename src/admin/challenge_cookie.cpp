/*
 * Turns a sign-in challenge into a sealed cookie value and back, keeping no record of the
 * challenge itself. Seal and Open both get the mac from Mac, so a value opens only where key,
 * fields and origin all agree. Open works in a fixed order: split off the mac, compare it, then
 * check the form of each field. The key is the only state, set at construction and wiped at
 * destruction.
 */
#include "admin/challenge_cookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <span>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/random.h"

namespace cardora::admin {

namespace {

constexpr std::string_view kLabel = "orvik admin challenge";
constexpr size_t kNonceLength = 26;
constexpr size_t kAdminLength = 42;
// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr size_t kMacLength = 64;
constexpr size_t kMostIssuedDigits = 19;  // int64_t's

// Empty text passes here and in LowerHexText, so callers check the length as well.
bool Base32Text(std::string_view text) {
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

bool LowerHexText(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The issue time's field: decimal digits without a leading zero, within
// int64_t, after 1970.
std::optional<int64_t> IssuedNanos(std::string_view text) {
  if (text.empty() || text.size() > kMostIssuedDigits || text[0] == '0') return std::nullopt;
  int64_t nanos = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nanos);
  // from_chars stops at the first character that is no digit, so "12x" leaves end short. Nineteen
  // digits can still overflow: 9999999999999999999 is refused through ec.
  if (ec != std::errc() || end != text.data() + text.size() || nanos <= 0) return std::nullopt;
  return nanos;
}

}  // namespace

ChallengeSeal::ChallengeSeal() { base::RandomBytes(key_); }

// OPENSSL_cleanse is used because a plain memset of memory about to die may be optimized away.
ChallengeSeal::~ChallengeSeal() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string ChallengeSeal::Mac(std::string_view fields, std::string_view origin) const {
  std::string message(kLabel);
  // The NUL bytes mark where each part ends; without them, bytes moved from the fields to the
  // origin would give the same message.
  message.push_back('\0');
  message.append(fields);
  message.push_back('\0');
  message.append(origin);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &macLen) == nullptr) {
    base::Abort("cannot compute the admin challenge's seal");
  }
  return base::HexEncode(std::span<const uint8_t>(mac, macLen));
}

// The forms are not checked here: a malformed challenge still gets a seal, and Open refuses it.
std::string ChallengeSeal::Seal(const Challenge& challenge, std::string_view origin) const {
  const std::string fields = fmt::format("{}.{}.{}", challenge.nonce, challenge.issued.UnixNano(), challenge.admin);
  return fields + "." + Mac(fields, origin);
}

std::optional<Challenge> ChallengeSeal::Open(std::string_view cookie, std::string_view origin) const {
  const size_t lastDot = cookie.rfind('.');
  if (lastDot == std::string_view::npos) return std::nullopt;
  const std::string_view fields = cookie.substr(0, lastDot), mac = cookie.substr(lastDot + 1);
  // The length must be settled before the comparison below, which reads kMacLength bytes from both
  // sides.
  if (mac.size() != kMacLength || !LowerHexText(mac)) return std::nullopt;
  // The seal first, in time independent of where a forged value differs;
  // the fields are read only from a value this seal made.
  const std::string expected = Mac(fields, origin);
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMacLength) != 0) return std::nullopt;
  const size_t first = fields.find('.');
  // A missing first dot makes second npos too, so one test covers both. A third dot would land in
  // admin, whose form refuses it.
  const size_t second = first == std::string_view::npos ? first : fields.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view nonce = fields.substr(0, first), issued = fields.substr(first + 1, second - first - 1),
                         admin = fields.substr(second + 1);
  if (nonce.size() != kNonceLength || !Base32Text(nonce)) return std::nullopt;
  if (admin.size() != kAdminLength || !admin.starts_with("0x") || !LowerHexText(admin.substr(2))) return std::nullopt;
  const auto nanos = IssuedNanos(issued);
  if (!nanos) return std::nullopt;
  return Challenge{std::string(nonce), base::Time::UnixNano(*nanos), std::string(admin)};
}

}  // namespace cardora::admin
