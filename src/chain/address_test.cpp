/*
 * Exercises address formatting and recipient checking against known checksummed addresses. One
 * list of vectors feeds both the checksum test and the acceptance test, and the mixed-case ones
 * are then damaged letter by letter to show that the checksum is enforced. The last test lists
 * refusals together with the error each must give.
 */
#include "chain/address.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace cardora::chain {
namespace {

// The test vectors published with EIP-55.
const std::vector<std::string> kAllUpper = {
    "0x52908400098527886E0F7030069857D2E4169EE7",
    "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
};
// Every letter here meets a hash nibble below 8, so the checksummed form happens to be all lower
// case.
const std::vector<std::string> kAllLower = {
    "0xde709f2102306220921060314715629080e2fb77",
    "0x27b1fdb04752bbc536007a920d24acb045561c26",
};
const std::vector<std::string> kMixed = {
    "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
    "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
    "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
};

TEST(AddressTest, ChecksumOfThePublishedVectors) {
  for (const auto& want : kMixed) {
    // Only the digits are upper-cased; an "0X" prefix would be refused by IsHexAddress.
    for (const auto& in : {want, base::ToLowerASCII(want), "0x" + base::ToUpperASCII(want.substr(2))}) {
      auto got = ChecksumAddress(in);
      ASSERT_TRUE(got.has_value()) << in;
      EXPECT_EQ(*got, want) << in;
    }
  }
  // The all-caps and all-lower vectors are their own checksummed forms.
  for (const auto& v : kAllUpper) EXPECT_EQ(ChecksumAddress(v).value(), v);
  for (const auto& v : kAllLower) EXPECT_EQ(ChecksumAddress(v).value(), v);
  EXPECT_EQ(ChecksumAddress(kUSDCTokenContract).value(), "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359");
  // In order: empty, prefix alone, upper-case prefix, no prefix, and a last digit outside the
  // hexadecimal range.
  for (const char* bad : {"", "0x", "0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                          "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg"}) {
    EXPECT_TRUE(base::Is(ChecksumAddress(bad).error(), kNotAnAddress)) << bad;
  }
}

TEST(AddressTest, WithdrawalAddressAcceptsTheVectors) {
  std::vector<std::string> accepted = kAllUpper;
  accepted.insert(accepted.end(), kAllLower.begin(), kAllLower.end());
  accepted.insert(accepted.end(), kMixed.begin(), kMixed.end());
  for (const auto& in : accepted) {
    auto got = WithdrawalAddress(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error();
    EXPECT_EQ(*got, base::ToLowerASCII(in));
  }
  // A literal result, because the loop above computes its expectation with the same lower-casing
  // helper the function uses.
  EXPECT_EQ(WithdrawalAddress("0x52908400098527886E0F7030069857D2E4169EE7").value(),
            "0x52908400098527886e0f7030069857d2e4169ee7");
}

TEST(AddressTest, OneFlippedLetterBreaksTheChecksum) {
  for (const auto& good : kMixed) {
    // Starts past "0x": the 'x' is a letter too, and flipping it would give kInvalidRecipient
    // instead.
    for (size_t i = 2; i < good.size(); ++i) {
      if (!std::isalpha(static_cast<unsigned char>(good[i]))) continue;
      std::string flipped = good;
      flipped[i] = std::islower(static_cast<unsigned char>(good[i])) ? std::toupper(good[i]) : std::tolower(good[i]);
      auto got = WithdrawalAddress(flipped);
      ASSERT_FALSE(got.has_value()) << flipped;
      // Each vector has several letters of both cases, so one flip still leaves a mix and the
      // checksum comparison is reached. The lower-case digits, and so the expected form, stay the
      // same.
      EXPECT_TRUE(base::Is(got.error(), kInvalidChecksum)) << flipped << ": " << got.error();
    }
  }
}

TEST(AddressTest, WithdrawalAddressRefusals) {
  struct Case {
    std::string text;
    const base::Error* error;
  };
  // With "0x" in front this would be accepted, so each case built from it fails only for the
  // change made to it.
  const std::string digits40 = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  // The token cases cover lower, checksummed, upper and wrongly mixed case; the last shows that
  // the token check comes before the checksum check. The leading space case shows that input is
  // not trimmed. The final entry has a single letter in the wrong case.
  const std::vector<Case> cases = {
      {"0x0000000000000000000000000000000000000000", &kInvalidRecipient},
      {std::string(kUSDCTokenContract), &kInvalidRecipient},
      {"0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359", &kInvalidRecipient},  // its checksummed form
      {"0x3C499C542CEF5E3811E1192CE70D8CC03D5C3359", &kInvalidRecipient},
      {"0x3c499C542cef5e3811e1192ce70d8cc03d5c3359", &kInvalidRecipient},  // a wrong checksum of the token
      {"0x" + digits40.substr(1), &kInvalidRecipient},                    // 39 digits
      {"0x" + digits40 + "0", &kInvalidRecipient},                        // 41 digits
      {"0X" + digits40, &kInvalidRecipient},
      {digits40, &kInvalidRecipient},
      {" 0x" + digits40, &kInvalidRecipient},
      {"0x" + digits40.substr(1) + "g", &kInvalidRecipient},
      {"", &kInvalidRecipient},
      {"0x5aaeb6053F3E94C9b9A09f33669435E7Ef1BeAed", &kInvalidChecksum},
  };
  for (const auto& c : cases) {
    auto got = WithdrawalAddress(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_TRUE(base::Is(got.error(), *c.error)) << c.text << ": " << got.error();
  }
}

}  // namespace
}  // namespace cardora::chain
