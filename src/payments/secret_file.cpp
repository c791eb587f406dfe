/*
 * Reads a secret file into memory that is wiped before it is freed. The reader opens the path
 * once, checks type, size and mode with fstat on that descriptor, and then fills a buffer of
 * exactly the reported size. Every failure returns early, and the destructors close the descriptor
 * and wipe what was already read.
 */
#include "payments/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace cardora::payments {

// Size 0 still allocates one byte, so the pointer is not null, while size_ and capacity_ stay 0.
SecretBytes::SecretBytes(size_t size) : data_(new uint8_t[size == 0 ? 1 : size]()), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Truncate(size_t n) {
  if (n >= size_) return;
  OPENSSL_cleanse(data_.get() + n, size_ - n);
  // capacity_ keeps the allocated length, so a later Wipe still covers the cut tail.
  size_ = n;
}

void SecretBytes::Wipe() {
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

base::Result<SecretBytes> SecretFile(std::string_view path, size_t limit) {
  if (path.empty() || path.front() != '/') return base::Fail(kSecretPathNotAbsolute);
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return base::Fail(kSecretFileInvalid);
  // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK
  // keeps the open of a FIFO from waiting for a writer. Everything else is
  // decided on this descriptor, which is the one read.
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(kSecretFileInvalid);
  const Descriptor file(fd);

  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > limit) {
    return base::Fail(kSecretFileInvalid);
  }
  // 0640 & 077 is 040, so that mode is refused; 0600 and 0400 give 0 and pass.
  if ((st.st_mode & 077) != 0) return base::Fail(kSecretFileMode);

  const size_t size = static_cast<size_t>(st.st_size);
  SecretBytes bytes(size);
  size_t got = 0;
  // read may return fewer bytes than asked, so got moves the target on: after 4 of 6 bytes the
  // next call asks for 2 at offset 4.
  while (got < size) {
    const ssize_t n = ::read(file.get(), bytes.Bytes().data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(kSecretFileUnreadable);  // an error, or the file shrank
    got += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace cardora::payments
