// The signature text of an administrator's sign-in and the message it signs
// are outside bytes. ParseSignature never crashes; what it accepts is 130
// hexadecimal digits (after an optional "0x") whose r and s are the
// signature's bytes and whose last byte is 0, 1, 27 or 28, the recovery id
// read from it; recovering from any accepted signature gives a lower-case
// address or chain::kInvalidSignature. Any message signed as a personal
// message by a fixed key recovers to that key's address, through the
// signature's own text read back.
#include <array>
#include <string>

#include "admin/eip191.h"
#include "base/text.h"
#include "chain/secp256k1_key.h"
#include "fuzz/check.h"

using namespace cardora;

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool LowerAddress(const std::string& address) {
  return address.size() == 42 && address.starts_with("0x") &&
         address.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

const chain::PrivateKey& SigningKey() {
  static const chain::PrivateKey key = [] {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(0x5a);
    return chain::PrivateKey::FromBytes(bytes).value();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto sig = admin::ParseSignature(text)) {
    std::string_view digits = text;
    if (digits.starts_with("0x")) digits.remove_prefix(2);
    FUZZ_CHECK(digits.size() == 2 * admin::kSignatureBytes);
    const std::string lower = base::ToLowerASCII(digits);
    FUZZ_CHECK(lower.substr(0, 64) == Hex(sig->R) && lower.substr(64, 64) == Hex(sig->S));
    const std::string v = lower.substr(128);
    FUZZ_CHECK(v == "00" || v == "01" || v == "1b" || v == "1c");
    FUZZ_CHECK(sig->RecoveryID == (v == "01" || v == "1c" ? 1 : 0));
    auto signer = admin::RecoverPersonalSigner("Nonce: fuzz", *sig);
    if (signer) {
      FUZZ_CHECK(LowerAddress(*signer));
    } else {
      FUZZ_CHECK(base::Is(signer.error(), chain::kInvalidSignature));
    }
  }

  // The input as the signed message.
  const chain::PrivateKey& key = SigningKey();
  auto made = key.Sign(admin::PersonalMessageHash(text));
  FUZZ_CHECK(made.has_value());
  const std::string written = "0x" + Hex(made->R) + Hex(made->S) + (made->RecoveryID == 1 ? "1c" : "1b");
  auto read = admin::ParseSignature(written);
  FUZZ_CHECK(read && read->R == made->R && read->S == made->S && read->RecoveryID == made->RecoveryID);
  auto signer = admin::RecoverPersonalSigner(text, *read);
  FUZZ_CHECK(signer && *signer == chain::AddressOf(key).value());
  return 0;
}
