// A transfer request body from outside, as the transfer routes decode it:
// parsing and TransferFromJson never crash; a decoded request's amount
// check either refuses it or gives an amount within the transfer limits, and
// its preview always encodes.
#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "store/store.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;
  auto t = store::TransferFromJson(body);
  if (!t) return 0;
  FUZZ_CHECK(t->ClubTreasury.empty());
  auto amount = store::transferAmount(*t);
  if (!amount) return 0;
  FUZZ_CHECK(*amount >= 1);
  FUZZ_CHECK_MSG(*amount <= (t->Currency == "play" ? 1'000'000'000 : 1'000'000'000'000'000), t->Currency);
  const auto preview = store::ToJson(store::transferResult(*t, t->Recipient, *amount, *amount));
  const std::string out = preview.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  FUZZ_CHECK(!out.empty());
  return 0;
}
