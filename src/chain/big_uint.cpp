/*
 * Wraps an OpenSSL BIGNUM as an unsigned integer with value semantics. Each object owns its
 * number; a move leaves a null pointer behind, and reads go through get(), which presents null as
 * zero. Malformed text comes back as kInvalidNumber, whereas a failed OpenSSL call ends in
 * base::Abort, so arithmetic has no error to check. Text is validated before ReadDigits passes it
 * on.
 */
#include "chain/big_uint.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "base/abort.h"
#include "base/random.h"
#include "chain/hex.h"

namespace cardora::chain {
namespace {

// OpenSSL's big-number calls fail only when memory runs out.
BIGNUM* Check(BIGNUM* bn) {
  if (bn == nullptr) base::Abort("chain: out of memory for a big number");
  return bn;
}

void Check(int ok) {
  if (ok != 1) base::Abort("chain: big number operation failed");
}

BIGNUM* NewZero() { return Check(BN_new()); }

// Stands in for the value of moved-from objects. It is shared by all threads and never freed, so
// it must only be read.
const BIGNUM* SharedZero() {
  static const BIGNUM* const zero = NewZero();
  return zero;
}

// A scratch context per thread for multiplication.
BN_CTX* ScratchContext() {
  struct Free {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
  };
  // A BN_CTX must not be used by two threads at once; one per thread avoids both a lock and an
  // allocation per multiplication.
  thread_local std::unique_ptr<BN_CTX, Free> ctx(BN_CTX_new());
  if (!ctx) base::Abort("chain: out of memory for a big number context");
  return ctx.get();
}

std::string OwnedText(char* text) {
  if (text == nullptr) base::Abort("chain: out of memory for a big number's text");
  std::string out(text);
  // The text was allocated by OpenSSL, so it goes back through OPENSSL_free, after the copy is
  // made.
  OPENSSL_free(text);
  return out;
}

bool AllDecimalDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits already checked (no sign, at most kMaxBigUintDigits) through
// BN_hex2bn or BN_dec2bn, which need a terminated text and answer the
// number of characters they read.
BIGNUM* ReadDigits(std::string_view digits, int (*read)(BIGNUM**, const char*)) {
  const std::string terminated(digits);
  BIGNUM* bn = nullptr;
  // A null bn asks OpenSSL to allocate the number. A count short of the full length means that
  // reading failed or stopped early.
  if (read(&bn, terminated.c_str()) != static_cast<int>(digits.size())) {
    BN_free(bn);
    base::Abort("chain: big number from digits failed");
  }
  return bn;
}

}  // namespace

BigUint::BigUint() : bn_(NewZero()) {}

BigUint::BigUint(uint64_t value) : bn_(NewZero()) {
  // BN_set_word takes a BN_ULONG, 64 bits on every platform this builds on.
  static_assert(sizeof(BN_ULONG) >= sizeof(uint64_t));
  Check(BN_set_word(bn_, value));
}

BigUint::BigUint(const BigUint& other) : bn_(Check(BN_dup(other.get()))) {}

BigUint& BigUint::operator=(const BigUint& other) {
  if (this != &other) {
    // Copied through get(), so assigning from a moved-from object gives zero.
    BIGNUM* copy = Check(BN_dup(other.get()));
    BN_free(bn_);
    bn_ = copy;
  }
  return *this;
}

// Taking the pointer allocates nothing, which lets the move be noexcept; the source then reads as
// zero.
BigUint::BigUint(BigUint&& other) noexcept : bn_(other.bn_) { other.bn_ = nullptr; }

BigUint& BigUint::operator=(BigUint&& other) noexcept {
  if (this != &other) {
    BN_free(bn_);
    bn_ = other.bn_;
    other.bn_ = nullptr;
  }
  return *this;
}

// BN_free accepts null, so moved-from objects need no special case.
BigUint::~BigUint() { BN_free(bn_); }

const bignum_st* BigUint::get() const { return bn_ != nullptr ? bn_ : SharedZero(); }

BigUint BigUint::FromBytes(std::span<const uint8_t> bigEndian) {
  // BN_bin2bn takes an int length; a span past that is no chain quantity.
  if (bigEndian.size() > static_cast<size_t>(INT32_MAX)) base::Abort("chain: big number bytes too long");
  return BigUint(Check(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr)));
}

base::Result<BigUint> BigUint::FromHex(std::string_view text) {
  if (!text.starts_with("0x")) return base::Fail(kInvalidNumber);
  const std::string_view digits = text.substr(2);
  // Leading zeros count toward the length limit, and a bare "0x" is refused.
  if (digits.empty() || digits.size() > kMaxBigUintDigits || !AllHexDigits(digits)) {
    return base::Fail(kInvalidNumber);
  }
  return BigUint(ReadDigits(digits, BN_hex2bn));
}

base::Result<BigUint> BigUint::FromDecimal(std::string_view text) {
  if (text.empty() || text.size() > kMaxBigUintDigits || !AllDecimalDigits(text)) return base::Fail(kInvalidNumber);
  return BigUint(ReadDigits(text, BN_dec2bn));
}

std::string BigUint::ToDecimal() const { return OwnedText(BN_bn2dec(get())); }

std::string BigUint::ToHex() const {
  std::string digits = base::HexEncode(ToBytes());
  // HexEncode writes two digits per byte, so 256 arrives as "0100" and leaves as "0x100". Zero has
  // no bytes at all, hence the explicit "0".
  const size_t first = digits.find_first_not_of('0');
  return "0x" + (first == std::string::npos ? std::string("0") : digits.substr(first));
}

std::vector<uint8_t> BigUint::ToBytes() const {
  // Minimal big-endian length without leading zero bytes; zero gives an empty vector.
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(get())));
  BN_bn2bin(get(), out.data());
  return out;
}

bool BigUint::IsZero() const { return BN_is_zero(get()); }

std::optional<uint64_t> BigUint::ToUint64() const {
  // Must come before BN_get_word, which reports an oversized number as an all-ones word, the same
  // as a genuine 2^64 - 1.
  if (BN_num_bits(get()) > 64) return std::nullopt;
  return static_cast<uint64_t>(BN_get_word(get()));
}

BigUint operator+(const BigUint& a, const BigUint& b) {
  BigUint sum;
  Check(BN_add(sum.bn_, a.get(), b.get()));
  return sum;
}

BigUint operator*(const BigUint& a, const BigUint& b) {
  BigUint product;
  Check(BN_mul(product.bn_, a.get(), b.get(), ScratchContext()));
  return product;
}

std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) {
  // Compares values through get(), so a moved-from object equals zero.
  const int c = BN_cmp(a.get(), b.get());
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string SignedDifference(const BigUint& a, const BigUint& b) {
  // A BIGNUM carries a sign, so the difference is exact whichever is larger.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> difference(NewZero(), BN_free);
  Check(BN_sub(difference.get(), a.get(), b.get()));
  // For 5 and 8 this gives "-3". The negative number leaves only as text, never as a BigUint.
  return OwnedText(BN_bn2dec(difference.get()));
}

}  // namespace cardora::chain
