/*
 * Signs hashes with secp256k1 keys and finds the address behind a key or a signature. AddressOf
 * and Recover each obtain a public point and hand it to AddressOfPoint, so both write addresses in
 * the same form. The library calls take their context from Context(), which builds it through
 * MakeContext the first time. A PrivateKey pairs its bytes with held_: FromBytes sets the flag
 * once the library has accepted the bytes, Wipe clears it, and Sign and AddressOf test it before
 * they use the key.
 */
#include "chain/secp256k1_key.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "base/abort.h"
#include "chain/address.h"

namespace cardora::chain {
namespace {

// The order n of the group, big-endian.
constexpr std::array<uint8_t, 32> kGroupOrder = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

// Replaces the library's default handler, so that a broken precondition ends the process through
// base::Abort with the library's message.
void OnIllegalArgument(const char* message, void*) {
  base::Abort(std::string("chain: secp256k1 illegal argument: ") + message);
}

void OnInternalError(const char* message, void*) {
  base::Abort(std::string("chain: secp256k1 internal error: ") + message);
}

// Ownership passes to the static in Context(), which keeps the context until the process ends. Any
// failed step aborts, so callers never see a null or unblinded context.
secp256k1_context* MakeContext() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == nullptr) base::Abort("chain: cannot create the secp256k1 context");
  secp256k1_context_set_illegal_callback(ctx, OnIllegalArgument, nullptr);
  secp256k1_context_set_error_callback(ctx, OnInternalError, nullptr);
  // Blinding of the signing computations against timing and power side
  // channels; the seed is secret only until it is used.
  unsigned char seed[32];
  if (RAND_bytes(seed, sizeof seed) != 1) base::Abort("chain: cannot read randomness for the secp256k1 context");
  const int randomized = secp256k1_context_randomize(ctx, seed);
  // Runs before the result is tested, so the seed is wiped whether or not randomising worked.
  OPENSSL_cleanse(seed, sizeof seed);
  if (randomized != 1) base::Abort("chain: cannot randomise the secp256k1 context");
  return ctx;
}

// Made once, then only read: the library allows concurrent calls on a
// context that nothing changes.
const secp256k1_context* Context() {
  // C++ initialises a local static once even when several threads arrive together, so the changes
  // MakeContext makes to the context are finished before any caller gets it.
  static const secp256k1_context* const ctx = MakeContext();
  return ctx;
}

// 1 <= word < n.
bool InScalarRange(std::span<const uint8_t, 32> word) {
  const bool zero = std::all_of(word.begin(), word.end(), [](uint8_t b) { return b == 0; });
  // Both sides are 32 big-endian bytes, so comparing them byte by byte from the front orders them
  // as numbers. The comparison is strict: a word equal to n is out of range.
  return !zero && std::lexicographical_compare(word.begin(), word.end(), kGroupOrder.begin(), kGroupOrder.end());
}

std::string AddressOfPoint(const secp256k1_pubkey& point) {
  unsigned char uncompressed[65];
  // Input and output: the library reads the buffer's capacity from it and writes back the length
  // used, 65 for this form.
  size_t size = sizeof uncompressed;
  secp256k1_ec_pubkey_serialize(Context(), uncompressed, &size, &point, SECP256K1_EC_UNCOMPRESSED);
  // The first byte is the 0x04 form marker; the address hashes x and y.
  const Hash hash = Keccak256(std::span<const uint8_t>(uncompressed + 1, 64));
  return AddressText(std::span(hash).last<kAddressBytes>());
}

}  // namespace

base::Result<PrivateKey> PrivateKey::FromBytes(std::span<const uint8_t> bytes) {
  // The length test must come first, because the library reads 32 bytes from the pointer whatever
  // the span's size.
  if (bytes.size() != kPrivateKeyBytes || secp256k1_ec_seckey_verify(Context(), bytes.data()) != 1) {
    return base::Fail(kInvalidPrivateKey);
  }
  PrivateKey key;
  std::memcpy(key.key_.data(), bytes.data(), kPrivateKeyBytes);
  key.held_ = true;
  return key;
}

// Moving an array copies its bytes, so the source still holds the secret until Wipe clears it.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : key_(other.key_), held_(other.held_) { other.Wipe(); }

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  // Without this test a self-move would wipe the only copy of the key.
  if (this != &other) {
    key_ = other.key_;
    held_ = other.held_;
    other.Wipe();
  }
  return *this;
}

PrivateKey::~PrivateKey() { Wipe(); }

void PrivateKey::Wipe() {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again, as in the destructor.
  OPENSSL_cleanse(key_.data(), key_.size());
  held_ = false;
}

base::Result<Signature> PrivateKey::Sign(const Hash& hash) const {
  if (!held_) return base::Fail(kKeyWiped);
  secp256k1_ecdsa_recoverable_signature raw;
  // A null nonce function is the library's RFC 6979; it yields the low s.
  if (secp256k1_ecdsa_sign_recoverable(Context(), &raw, hash.data(), key_.data(), nullptr, nullptr) != 1) {
    return base::Fail(kInvalidPrivateKey);
  }
  unsigned char compact[64];
  Signature signature;
  // Writes r and then s, 32 bytes each, into compact and the recovery id straight into the result.
  secp256k1_ecdsa_recoverable_signature_serialize_compact(Context(), compact, &signature.RecoveryID, &raw);
  std::memcpy(signature.R.data(), compact, 32);
  std::memcpy(signature.S.data(), compact + 32, 32);
  return signature;
}

base::Result<std::string> AddressOf(const PrivateKey& key) {
  // After a wipe the bytes are all zero, which is no valid key; this test gives that state its own
  // error instead of kInvalidPrivateKey.
  if (!key.held_) return base::Fail(kKeyWiped);
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_create(Context(), &point, key.key_.data()) != 1) return base::Fail(kInvalidPrivateKey);
  return AddressOfPoint(point);
}

base::Result<std::string> Recover(const Hash& hash, std::span<const uint8_t, 32> r, std::span<const uint8_t, 32> s,
                                  int recoveryID) {
  // An id outside 0..3 would reach the library's argument check, which
  // calls the illegal-argument callback: refuse it here.
  if (recoveryID < 0 || recoveryID > 3 || !InScalarRange(r) || !InScalarRange(s)) {
    return base::Fail(kInvalidSignature);
  }
  unsigned char compact[64];
  // The library's compact form is r followed by s, the same layout that Sign takes apart.
  std::memcpy(compact, r.data(), 32);
  std::memcpy(compact + 32, s.data(), 32);
  secp256k1_ecdsa_recoverable_signature raw;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(Context(), &raw, compact, recoveryID) != 1) {
    return base::Fail(kInvalidSignature);
  }
  secp256k1_pubkey point;
  // Values in range can still fail here, since not every r is the x coordinate of a point on the
  // curve.
  if (secp256k1_ecdsa_recover(Context(), &point, &raw, hash.data()) != 1) return base::Fail(kInvalidSignature);
  return AddressOfPoint(point);
}

base::Result<std::string> Recover(const Hash& hash, const Signature& signature) {
  return Recover(hash, signature.R, signature.S, signature.RecoveryID);
}

}  // namespace cardora::chain
