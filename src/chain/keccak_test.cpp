#include "chain/keccak.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"

namespace cardora::chain {
namespace {

TEST(KeccakTest, PublishedHashes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Keccak's own padding: SHA3-256 of "" is a7ffc6f8... instead.
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      // The treasury's payout role identifier.
      {"PAYOUT_ROLE", "5612063648f807201ec1c6d4f999a34ed02c6a8b521b7b99e155a6823c568736"},
      // The treasury's deposit event topic.
      {"Deposited(bytes32,address,uint256)", "87d4c0b5e30d6808bc8a94ba1c4d839b29d664151551a31753387ee9ef48429b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::HexEncode(Keccak256(c.text)), c.want) << c.text;
  }
}

TEST(KeccakTest, TextAndBytesAgreeAcrossTheRateBoundary) {
  // 136 bytes is Keccak-256's block: the padding then takes a block of its own.
  for (size_t n : {135u, 136u, 137u, 272u}) {
    const std::string text(n, 'a');
    const std::vector<uint8_t> bytes(n, 'a');
    EXPECT_EQ(Keccak256(text), Keccak256(bytes)) << n;
  }
  EXPECT_NE(Keccak256(std::string(135, 'a')), Keccak256(std::string(136, 'a')));
}

TEST(KeccakTest, TreasurySelectors) {
  EXPECT_EQ(Selector("USDC()"), "0x89a30271");
  EXPECT_EQ(Selector("CHAIN_ID()"), "0x85e1f4d0");
  EXPECT_EQ(Selector("paused()"), "0x5c975abb");
}

}  // namespace
}  // namespace cardora::chain
