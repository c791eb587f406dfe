// secp256k1 keys and signatures as Ethereum uses them: recoverable ECDSA
// over a 32-byte hash, with the signer named by its address (the last 20
// bytes of Keccak-256 of the 64-byte public point).
//
// All calls share one library context, made on first use, randomised from
// OpenSSL's RAND_bytes against side channels and then only read, so any
// thread may sign and recover at once. Inputs the library would answer with
// its illegal-argument callback (which aborts) are refused before it is
// called.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "chain/keccak.h"

namespace cardora::chain {

inline const base::Error kInvalidPrivateKey = base::Error::Fixed("chain: invalid secp256k1 private key");
inline const base::Error kKeyWiped = base::Error::Fixed("chain: the private key has been wiped");
inline const base::Error kInvalidSignature = base::Error::Fixed("chain: invalid signature");

inline constexpr size_t kPrivateKeyBytes = 32;

// A recoverable ECDSA signature: r and s as 32-byte big-endian words and the
// recovery id 0 to 3 (Ethereum's v is 27 + id in signed messages).
struct Signature {
  std::array<uint8_t, 32> R{};
  std::array<uint8_t, 32> S{};
  int RecoveryID = 0;
};

// A secret key in memory. Move-only; the bytes are wiped (OPENSSL_cleanse)
// by Wipe(), by the destructor and from a moved-from key, and never leave
// the object other than into the library's own calls.
class PrivateKey {
 public:
  // 32 bytes that secp256k1_ec_seckey_verify accepts (1 to n - 1), else
  // kInvalidPrivateKey.
  static base::Result<PrivateKey> FromBytes(std::span<const uint8_t> bytes);

  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  // Overwrites the key; afterwards Sign and AddressOf answer kKeyWiped.
  void Wipe();
  bool Wiped() const { return !held_; }

  // Signs hash with the library's RFC 6979 nonce; s is always the low one
  // (at most n / 2). kKeyWiped after Wipe.
  base::Result<Signature> Sign(const Hash& hash) const;

 private:
  friend base::Result<std::string> AddressOf(const PrivateKey& key);
  PrivateKey() = default;

  std::array<uint8_t, kPrivateKeyBytes> key_{};
  bool held_ = false;
};

// The key's address, lower-case "0x" hex; kKeyWiped after Wipe.
base::Result<std::string> AddressOf(const PrivateKey& key);

// The address, lower-case "0x" hex, of the key that made the signature
// (r, s, id) over hash. kInvalidSignature for an id outside 0 to 3, r or s
// of 0 or at least the group order n, or a signature no point answers.
// A high s is accepted: whether it is allowed is the caller's rule.
base::Result<std::string> Recover(const Hash& hash, std::span<const uint8_t, 32> r, std::span<const uint8_t, 32> s,
                                  int recoveryID);
base::Result<std::string> Recover(const Hash& hash, const Signature& signature);

}  // namespace cardora::chain
