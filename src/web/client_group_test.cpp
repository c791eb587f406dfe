/*
 * Checks ClientGroup against a table of inputs, then compares pairs of addresses on either side of
 * a /64 boundary.
 */
#include "web/client_group.h"

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

TEST(ClientGroupTest, IPv6CountsByItsSlash64) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:aa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"[2001:db8:1:3::9]", "2001:db8:1:3::/64"},
      {"::ffff:198.51.100.4", "198.51.100.4"},
      {"::1", "::/64"},
      {"invalid IP", "invalid IP"},
      {"", ""},
  };
  // The streamed input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(ClientGroup(c.in), c.want) << c.in;
  // Two hosts of one /64 are one client; the next /64 is another.
  EXPECT_EQ(ClientGroup("2001:db8::1"), ClientGroup("2001:db8::ffff:2"));
  // The fourth 16-bit field is the last one inside the /64, so 0 against 1 there already separates
  // two groups.
  EXPECT_NE(ClientGroup("2001:db8:0:0::1"), ClientGroup("2001:db8:0:1::1"));
}

}  // namespace
}  // namespace cardora::web
