/*
 * Turns a message and a wallet's signature text into the signer's address: ParseSignature decodes
 * the text, and RecoverPersonalSigner hashes the message and recovers the key's address.
 */
#include "admin/eip191.h"

#include <array>
#include <charconv>

#include "chain/hex.h"

namespace cardora::admin {

chain::Hash PersonalMessageHash(std::string_view message) {
  // The literal is split because a hex escape takes in every hex digit after it, and the E of
  // "Ethereum" is one.
  static constexpr std::string_view kPrefix = "\x19" "Ethereum Signed Message:\n";
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), message.size());
  (void)ec;  // a size_t always fits in 24 digits
  std::string text;
  text.reserve(kPrefix.size() + static_cast<size_t>(end - digits.data()) + message.size());
  text += kPrefix;
  text.append(digits.data(), end);
  text += message;
  return chain::Keccak256(std::string_view(text));
}

std::optional<chain::Signature> ParseSignature(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  std::array<uint8_t, kSignatureBytes> bytes{};
  if (!chain::DecodeHex(text, bytes)) return std::nullopt;
  int v = bytes[64];
  // 27 becomes 0 and 28 becomes 1; any other value must already be 0 or 1.
  if (v == 27 || v == 28) v -= 27;
  if (v != 0 && v != 1) return std::nullopt;
  chain::Signature sig;
  std::copy(bytes.begin(), bytes.begin() + 32, sig.R.begin());
  std::copy(bytes.begin() + 32, bytes.begin() + 64, sig.S.begin());
  sig.RecoveryID = v;
  return sig;
}

base::Result<std::string> RecoverPersonalSigner(std::string_view message, const chain::Signature& signature) {
  return chain::Recover(PersonalMessageHash(message), signature);
}

}  // namespace cardora::admin
