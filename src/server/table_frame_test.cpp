/*
 * Feeds the decoder one frame with its keys set, one of nulls and a list it must refuse, comparing
 * whole structs so that a stray change in another field fails too.
 */
#include "server/table_frame.h"

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

TEST(TableFrameDecode, ReadsEveryKeyAndDropsWrongTypes) {
  auto full = DecodeTableFrame(
      R"({"type":"act","controlId":7,"action":{"name":"raise","to":400},"to":12,"option":"o","enabled":true,)"
      R"("token":"t","text":"hi","clientBuildId":"b"})");
  ASSERT_TRUE(full.has_value());
  TableFrame want;
  want.type = "act";
  want.controlID = 7;
  want.action = harness::Command{"raise", 400, {}};
  want.to = 12;
  want.option = "o";
  want.enabled = true;
  want.token = "t";
  want.text = "hi";
  EXPECT_EQ(*full, want);

  auto nulls = DecodeTableFrame(R"({"type":null,"controlId":null,"enabled":null,"action":null,"to":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, TableFrame{});

  // 9223372036854775808 is one past int64's maximum and must be refused, not wrapped. A numeric
  // clientBuildId is refused although the decoder keeps no build id.
  const char* const refused[] = {
      "", "[]", "\"act\"", "{", R"({"type":7})", R"({"clientBuildId":1})", R"({"controlId":"7"})",
      R"({"controlId":1.5})", R"({"to":9223372036854775808})", R"({"enabled":1})", R"({"action":"fold"})",
      R"({"action":{"name":3}})",
  };
  for (const char* data : refused) EXPECT_FALSE(DecodeTableFrame(data).has_value()) << data;
}

}  // namespace
}  // namespace cardora::server
