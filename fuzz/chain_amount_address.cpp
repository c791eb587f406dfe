// What players and administrators type as money and payout recipients:
// DecimalUnits and WithdrawalAddress never crash on any bytes. An accepted
// amount is above zero, written back with its decimals it reads as the same
// units, and the text was only digits and at most one point; a refusal is
// one of the two amount messages. An accepted recipient is the input in
// lower case, neither the zero address nor the token, reads again as
// itself, and so does its EIP-55 form; a refusal is one of the two
// recipient messages.
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "chain/address.h"
#include "chain/decimal_units.h"
#include "fuzz/check.h"

using namespace cardora;

namespace {

// units as "whole.fraction" with exactly `decimals` fraction digits.
std::string Written(int64_t units, int decimals) {
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string out = fmt::format("{}", units / scale);
  if (decimals > 0) out += fmt::format(".{:0{}}", units % scale, decimals);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the decimals, -1 to 19 (both ends refused); the
  // rest is the text.
  const int decimals = data[0] % 21 - 1;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  if (auto units = chain::DecimalUnits(text, decimals)) {
    FUZZ_CHECK(*units > 0);
    FUZZ_CHECK(text.find_first_not_of("0123456789.") == std::string_view::npos);
    const std::string written = Written(*units, decimals);
    auto again = chain::DecimalUnits(written, decimals);
    FUZZ_CHECK_MSG(again && *again == *units, written);
  } else {
    FUZZ_CHECK(base::Is(units.error(), chain::kInvalidExactAmount) ||
               base::Is(units.error(), chain::kTooManyDecimalPlaces));
  }

  if (auto address = chain::WithdrawalAddress(text)) {
    FUZZ_CHECK(*address == base::ToLowerASCII(text));
    FUZZ_CHECK(chain::IsHexAddress(*address));
    FUZZ_CHECK(*address != chain::kUSDCTokenContract);
    FUZZ_CHECK(address->find_first_not_of("0x") != std::string::npos);
    auto again = chain::WithdrawalAddress(*address);
    FUZZ_CHECK(again && *again == *address);
    auto checksummed = chain::ChecksumAddress(*address);
    FUZZ_CHECK(checksummed && base::ToLowerASCII(*checksummed) == *address);
    auto fromChecksum = chain::WithdrawalAddress(*checksummed);
    FUZZ_CHECK_MSG(fromChecksum && *fromChecksum == *address, *checksummed);
  } else {
    FUZZ_CHECK(base::Is(address.error(), chain::kInvalidRecipient) ||
               base::Is(address.error(), chain::kInvalidChecksum));
  }
  return 0;
}
