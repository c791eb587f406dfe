// Stored payout transactions are decoded before they are signed or sent:
// the canonical RLP decoder and the payout transaction decoder never crash
// on any bytes, an accepted RLP item encodes back to exactly the input, and
// an accepted transaction re-encodes to exactly the input.
#include <vector>

#include "fuzz/check.h"
#include "payments/payout_tx.h"
#include "payments/rlp.h"

using namespace cardora;
using namespace cardora::payments;

namespace {

std::vector<uint8_t> Encode(const rlp::Item& item) {
  std::vector<uint8_t> out;
  if (!item.IsList) {
    rlp::AppendBytes(out, item.Bytes);
    return out;
  }
  std::vector<uint8_t> payload;
  for (const auto& child : item.Items) {
    auto bytes = Encode(child);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  rlp::AppendList(out, payload);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (auto item = rlp::Decode(input)) {
    FUZZ_CHECK(Encode(*item) == std::vector<uint8_t>(input.begin(), input.end()));
  } else {
    FUZZ_CHECK(base::Is(item.error(), rlp::kInvalidRLP));
  }
  if (auto tx = DecodePayoutTx(input)) {
    FUZZ_CHECK(EncodePayoutTx(*tx) == std::vector<uint8_t>(input.begin(), input.end()));
    FUZZ_CHECK(tx->YParity <= 1);
  } else {
    FUZZ_CHECK(base::Is(tx.error(), kInvalidPayoutTx) || base::Is(tx.error(), kPayoutTxMismatch));
  }
  return 0;
}
