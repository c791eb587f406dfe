/*
 * Hashes text through OpenSSL's EVP interface, in one call for a hex result, or through a context
 * when two pieces form one message. Both functions abort unless OpenSSL reports success and a size
 * of 32 bytes, so callers need no error check.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <array>

#include "base/abort.h"

namespace cardora::base {

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    Abort("base: SHA-256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * size, '0');
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

Sha256Digest Sha256(std::string_view prefix, std::string_view text) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first step that fails, and a null context skips them all.
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) == 1 &&
                  EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1 && size == digest.size();
  // Freed before the check, so success and failure share one release; OpenSSL accepts null here.
  EVP_MD_CTX_free(ctx);
  if (!ok) Abort("base: SHA-256 unavailable");
  return digest;
}

}  // namespace cardora::base
