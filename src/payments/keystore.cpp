/*
 * Loads the key that signs payouts from a version 3 scrypt keystore file and a password file.
 * LoadPayoutKey calls PayoutKey, which reads both files, checks the cost parameters with
 * KeystoreParams, decrypts with DecryptKeystore and compares the key's address with the configured
 * signer. KeystoreParams must come first: DecryptKeystore uses the cost parameters as given and
 * checks only the key length. Derived keys and plaintext live in buffers that wipe themselves.
 */
#include "payments/keystore.h"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <cryptopp/scrypt.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/text.h"
#include "chain/hex.h"
#include "payments/secret_file.h"

namespace cardora::payments {
namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kMaxScryptN = int64_t{1} << 20;
// Scrypt needs about 128 * N * r bytes, so this bounds its memory near 1 GiB. At the largest N,
// 2^20, r may be at most 8.
constexpr int64_t kMaxScryptNR = int64_t{1} << 23;

// Overwrites a fixed buffer when the scope ends, whichever way it ends.
template <size_t N>
struct WipedArray {
  std::array<uint8_t, N> bytes{};
  WipedArray() = default;
  // Not copyable, as a copy would be a second place holding the secret.
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  // A plain memset of a dying buffer may be optimized away; OPENSSL_cleanse is not.
  ~WipedArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The member of obj named name ignoring case; nothing when obj is no object,
// the member is missing, or two members match.
const Json* Member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!base::EqualFoldASCII(it.key(), name)) continue;
    if (found != nullptr) return nullptr;
    found = &it.value();
  }
  return found;
}

// Accepts a null obj, so a missing parent object shows up as a missing member and callers need not
// test each level.
std::optional<int64_t> IntegerMember(const Json* obj, std::string_view name) {
  if (obj == nullptr) return std::nullopt;
  const Json* v = Member(*obj, name);
  if (v == nullptr) return std::nullopt;
  return base::JSONInteger<int64_t>(*v);
}

// The pointer leads into the parsed document, which must outlive it.
const std::string* TextMember(const Json* obj, std::string_view name) {
  if (obj == nullptr) return nullptr;
  const Json* v = Member(*obj, name);
  if (v == nullptr || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

std::optional<Json> ParseKeystore(std::string_view text) {
  auto parsed = base::ParseOrderedJSON(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Hexadecimal digits (no prefix) of exactly want bytes, or of 1 to 1,024
// bytes when want is 0.
std::optional<std::vector<uint8_t>> HexField(const Json* obj, std::string_view name, size_t want) {
  const std::string* text = TextMember(obj, name);
  if (text == nullptr || text->size() % 2 != 0) return std::nullopt;
  const size_t n = text->size() / 2;
  // Six digits make n 3, which passes with want 0 or 3 only.
  if (want != 0 ? n != want : (n == 0 || n > 1024)) return std::nullopt;
  std::vector<uint8_t> out(n);
  if (!chain::DecodeHex(*text, out)) return std::nullopt;
  return out;
}

// Counter mode has no padding, so output and input have equal length. It also cannot detect a
// wrong key, which is why the MAC is checked before this is called.
bool Aes128CtrDecrypt(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv,
                      std::span<const uint8_t> in, std::span<uint8_t> out) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || in.size() != out.size()) return false;
  int len = 0, tail = 0;
  return EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) == 1 &&
         static_cast<size_t>(len + tail) == in.size();
}

}  // namespace

base::Result<ScryptParams> KeystoreParams(std::string_view keystore) {
  const std::optional<Json> doc = ParseKeystore(keystore);
  if (!doc) return base::Fail(kKeystoreParameters);
  const Json* crypto = Member(*doc, "crypto");
  const Json* kdfParams = crypto != nullptr ? Member(*crypto, "kdfparams") : nullptr;
  const std::string* kdf = TextMember(crypto, "kdf");
  const auto version = IntegerMember(&*doc, "version");
  const auto n = IntegerMember(kdfParams, "n");
  const auto r = IntegerMember(kdfParams, "r");
  const auto p = IntegerMember(kdfParams, "p");
  const auto dklen = IntegerMember(kdfParams, "dklen");
  // Presence is tested here so that the range checks below can dereference freely.
  if (!version || *version != 3 || kdf == nullptr || *kdf != "scrypt" || !n || !r || !p || !dklen) {
    return base::Fail(kKeystoreParameters);
  }
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8.
  const bool powerOfTwo = *n >= 2 && *n <= kMaxScryptN && (*n & (*n - 1)) == 0;
  // The product comes last, when N and r are known to be in range, so it is at most 2^25 and
  // cannot overflow.
  if (!powerOfTwo || *r < 1 || *r > 32 || *p < 1 || *p > 16 || *dklen != 32 || *n * *r > kMaxScryptNR) {
    return base::Fail(kKeystoreParameters);
  }
  return ScryptParams{static_cast<uint64_t>(*n), static_cast<uint64_t>(*r), static_cast<uint64_t>(*p),
                      static_cast<uint64_t>(*dklen)};
}

// Parses the text again, since ScryptParams carries only the numbers. Every failure gives the same
// error, so a wrong password is not told apart from a damaged file.
base::Result<chain::PrivateKey> DecryptKeystore(std::string_view keystore, const ScryptParams& params,
                                                std::span<const uint8_t> password) {
  const std::optional<Json> doc = ParseKeystore(keystore);
  if (!doc) return base::Fail(kKeystoreDecrypt);
  const Json* crypto = Member(*doc, "crypto");
  const Json* kdfParams = crypto != nullptr ? Member(*crypto, "kdfparams") : nullptr;
  const Json* cipherParams = crypto != nullptr ? Member(*crypto, "cipherparams") : nullptr;
  const std::string* cipher = TextMember(crypto, "cipher");
  const auto salt = HexField(kdfParams, "salt", 0);
  const auto iv = HexField(cipherParams, "iv", 16);
  const auto ciphertext = HexField(crypto, "ciphertext", chain::kPrivateKeyBytes);
  const auto mac = HexField(crypto, "mac", 32);
  if (cipher == nullptr || !base::EqualFoldASCII(*cipher, "aes-128-ctr") || !salt || !iv || !ciphertext || !mac ||
      params.DKLen != 32) {
    return base::Fail(kKeystoreDecrypt);
  }

  // The first 16 bytes are the AES key, the last 16 go into the MAC.
  WipedArray<32> derived;
  try {
    CryptoPP::Scrypt scrypt;
    scrypt.DeriveKey(derived.bytes.data(), derived.bytes.size(), password.data(), password.size(), salt->data(),
                     salt->size(), params.N, params.R, params.P);
  } catch (const std::exception&) {  // CryptoPP::Exception, std::bad_alloc
    return base::Fail(kKeystoreDecrypt);
  }

  // MAC = Keccak-256(DK[16..32) || ciphertext).
  WipedArray<16 + chain::kPrivateKeyBytes> macInput;
  std::copy(derived.bytes.begin() + 16, derived.bytes.end(), macInput.bytes.begin());
  std::copy(ciphertext->begin(), ciphertext->end(), macInput.bytes.begin() + 16);
  const chain::Hash want = chain::Keccak256(macInput.bytes);
  // Takes the same time wherever the bytes differ. A wrong password ends here, before anything is
  // decrypted.
  if (CRYPTO_memcmp(want.data(), mac->data(), want.size()) != 0) return base::Fail(kKeystoreDecrypt);

  WipedArray<chain::kPrivateKeyBytes> plain;
  if (!Aes128CtrDecrypt(std::span(derived.bytes).first<16>(), std::span<const uint8_t, 16>(iv->data(), 16),
                        *ciphertext, plain.bytes)) {
    return base::Fail(kKeystoreDecrypt);
  }
  auto key = chain::PrivateKey::FromBytes(plain.bytes);
  if (!key) return base::Fail(kKeystoreDecrypt);
  return key;
}

base::Result<chain::PrivateKey> PayoutKey(const WithdrawalConfig& cfg) {
  auto keystore = SecretFile(cfg.KeyFile, kKeystoreFileLimit);
  if (!keystore) return base::Fail(keystore.error());
  auto password = SecretFile(cfg.PasswordFile, kPasswordFileLimit);
  if (!password) return base::Fail(password.error());
  // From here on the password is wiped by its buffer on every way out.
  if (password->Size() > 0 && password->Bytes().back() == '\n') password->Truncate(password->Size() - 1);
  // Runs after the newline is gone, so "pw\r\n" becomes "pw". Only one line ending is removed;
  // other white space belongs to the password.
  if (password->Size() > 0 && password->Bytes().back() == '\r') password->Truncate(password->Size() - 1);

  // A view into the keystore buffer, not a copy; that buffer must stay alive through decryption.
  const std::string_view text(reinterpret_cast<const char*>(keystore->Bytes().data()), keystore->Size());
  auto params = KeystoreParams(text);
  if (!params) return base::Fail(params.error());
  auto key = DecryptKeystore(text, *params, password->Bytes());
  // Wiped before the result is looked at, so success and failure are both covered.
  password->Wipe();
  if (!key) return base::Fail(key.error());
  auto address = chain::AddressOf(*key);
  // Letter case is ignored because a checksummed address mixes cases. A key that decrypts well but
  // belongs to another account is refused.
  if (!address || !base::EqualFoldASCII(*address, cfg.Signer)) {
    key->Wipe();
    return base::Fail(kKeystoreAddressMismatch);
  }
  return key;
}

// An empty optional means payouts are disabled and no file was read; it is a success, distinct
// from an error.
base::Result<std::optional<chain::PrivateKey>> LoadPayoutKey(const WithdrawalConfig& cfg) {
  if (!cfg.Enabled) return std::optional<chain::PrivateKey>();
  auto key = PayoutKey(cfg);
  if (!key) return base::Fail(key.error());
  return std::optional<chain::PrivateKey>(std::move(*key));
}

}  // namespace cardora::payments
