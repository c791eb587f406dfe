// Files that hold the payout wallet's secrets (its keystore and the
// keystore's password), and the wiping buffer their bytes live in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace cardora::payments {

inline const base::Error kSecretPathNotAbsolute = base::Error::Fixed("payout secret paths must be absolute");
inline const base::Error kSecretFileInvalid = base::Error::Fixed("payout secret file is missing, linked or invalid");
inline const base::Error kSecretFileMode =
    base::Error::Fixed("payout secret files must be readable only by their owner");
inline const base::Error kSecretFileUnreadable = base::Error::Fixed("payout secret file could not be read");

// The keystore's and the password's size limits.
inline constexpr size_t kKeystoreFileLimit = 1'048'576;
inline constexpr size_t kPasswordFileLimit = 1'024;

// Bytes of a secret on the heap, overwritten with zeros (OPENSSL_cleanse)
// when they are cut off or the buffer dies. Move-only: the bytes are never
// copied anywhere the buffer does not wipe.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<uint8_t> Bytes() { return {data_.get(), size_}; }
  std::span<const uint8_t> Bytes() const { return {data_.get(), size_}; }
  size_t Size() const { return size_; }
  // Keeps the first n bytes (n <= Size()) and wipes the rest.
  void Truncate(size_t n);
  // Wipes every byte and empties the buffer.
  void Wipe();

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The whole content of a secret file, checked on the one descriptor that is
// read, so that nothing can be swapped in between the check and the read:
//   kSecretPathNotAbsolute  the path does not begin with "/" (nothing is
//                           touched);
//   kSecretFileInvalid      the open fails (missing, a symbolic link as the
//                           last component), or the descriptor is not a
//                           regular file, is empty or is larger than limit;
//   kSecretFileMode         any permission bit for group or others;
//   kSecretFileUnreadable   the read fails or comes up short.
// The open never waits: a FIFO or device is refused at once.
base::Result<SecretBytes> SecretFile(std::string_view path, size_t limit);

}  // namespace cardora::payments
