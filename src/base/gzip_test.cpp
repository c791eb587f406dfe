/*
 * Round-trips data through GzipCompress and GzipDecompress, then damages a good stream in several
 * ways and checks which fixed error each one yields.
 */
#include "base/gzip.h"

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

std::string Gz(std::string_view text) {
  auto out = GzipCompress(text, 1);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

TEST(Gzip, ReadsConcatenatedMembersUpToTheLimit) {
  std::string both = Gz("hello, ") + Gz("world");
  auto whole = GzipDecompress(both, 100);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(*whole, "hello, world");
  // The first member gives 7 bytes, so a limit of 9 takes 2 from the second.
  auto cut = GzipDecompress(both, 9);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, "hello, wo");

  std::string big(1 << 20, 'a');
  auto capped = GzipDecompress(Gz(big), 1000);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), 1000u);
}

TEST(Gzip, ReportsDamage) {
  const std::string good = Gz("some text that compresses");
  struct Case {
    std::string name;
    std::string data;
    const Error* error;
  };
  std::string bad_crc = good;
  // The 8-byte trailer starts with the checksum, so this flips one of its bits.
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string lying_size = good;
  // The size is little-endian, so the last byte is its highest.
  lying_size[lying_size.size() - 1] = '\x7f';  // the size field claims far more
  // Without the three magic bytes, input under 10 bytes counts as cut short and longer input as a
  // bad header.
  const Case cases[] = {
      {"empty", "", &kGzipUnexpectedEOF},
      {"not gzip", "plain text, long enough", &kGzipInvalidHeader},
      {"short", "\x1f\x8b", &kGzipUnexpectedEOF},
      {"cut", good.substr(0, good.size() - 3), &kGzipUnexpectedEOF},
      {"checksum", bad_crc, &kGzipInvalidChecksum},
      {"size field", lying_size, &kGzipInvalidChecksum},
      {"garbage after", good + "garbage after the member", &kGzipInvalidHeader},
  };
  for (const Case& c : cases) {
    auto out = GzipDecompress(c.data, 1 << 20);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_TRUE(base::Is(out.error(), *c.error)) << c.name << ": " << out.error();
  }
}

}  // namespace
}  // namespace cardora::base
