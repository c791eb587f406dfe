/*
 * Reads one block header from both endpoints and hands it on only when the two copies are equal.
 */
#include "payments/rpc_pair.h"

namespace cardora::payments {

base::Result<BlockHeader> AgreedBlock(const RPCClients& clients, const store::Context& ctx, uint64_t number) {
  const std::string tag = QuantityText(number);
  auto pair = RPCPair(
      [&](const RPCClient& client) -> base::Result<BlockHeader> {
        auto block = client.Block(ctx, tag);
        if (!block) return base::Fail(block.error());
        // Without this test, two endpoints that both answered with the same wrong block would pass
        // the comparison below.
        if (block->Number != number) return base::Fail(kWrongBlockHeight);
        return std::move(block->Header);
      },
      clients);
  if (!pair) return base::Fail(pair.error());
  if (pair->First != pair->Second) return base::Fail(kBlocksDisagree);
  return std::move(pair->First);
}

}  // namespace cardora::payments
