// EIP-191 personal messages: the hash a wallet's personal_sign signs, the
// 65-byte signature as wallets write it, and the address that signed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "chain/keccak.h"
#include "chain/secp256k1_key.h"

namespace cardora::admin {

inline constexpr size_t kSignatureBytes = 65;

// Keccak-256 of "\x19Ethereum Signed Message:\n", the message's length in
// bytes in decimal, and the message.
chain::Hash PersonalMessageHash(std::string_view message);

// r (32 bytes), s (32 bytes) and v (1 byte) as hexadecimal digits, with or
// without a leading "0x". v of 27 or 28 is read as recovery id 0 or 1, and 0
// or 1 are taken as they are. nullopt for anything but 65 bytes of hex or
// another v.
std::optional<chain::Signature> ParseSignature(std::string_view text);

// The lower-case "0x" address of the key that signed `message` as a personal
// message; chain::kInvalidSignature when no key did.
base::Result<std::string> RecoverPersonalSigner(std::string_view message, const chain::Signature& signature);

}  // namespace cardora::admin
