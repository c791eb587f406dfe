#include "base/sha256.h"

#include <string>

#include "base/random.h"

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

TEST(Sha256Hex, KnownDigests) {
  // FIPS 180-2 examples and the empty text.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PrefixAndTextAreOneMessage) {
  // The raw digest of the prefix and text together, wherever they split.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, text.size()}) {
    const Sha256Digest d = Sha256(std::string_view(text).substr(0, cut), std::string_view(text).substr(cut));
    EXPECT_EQ(HexEncode(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << cut;
  }
}

}  // namespace
}  // namespace cardora::base
