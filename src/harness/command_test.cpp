/*
 * Pins the JSON form of a command in both directions: which fields the encoder leaves out, and
 * which inputs the decoder answers with kBadCommand.
 */
#include "harness/command.h"

#include <gtest/gtest.h>

namespace cardora::harness {
namespace {

TEST(Command, JSONLeavesOutEmptyFields) {
  EXPECT_EQ(EncodeCommand({.Name = "fold"}), R"({"name":"fold"})");
  EXPECT_EQ(EncodeCommand({.Name = "raise", .To = 60}), R"({"name":"raise","to":60})");
  EXPECT_EQ(EncodeCommand({.Name = "draw", .Discard = {0, 3}}), R"({"name":"draw","discard":[0,3]})");
}

TEST(Command, ReadsBackAndRefusesWrongTypes) {
  // The keys come in another order than the encoder writes them, and an explicit "to":0 must equal
  // a command whose To was not set.
  auto c = DecodeCommand(R"({"discard":[1,2],"to":0,"name":"draw"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (Command{.Name = "draw", .Discard = {1, 2}}));
  // 9223372036854775808 is one past the signed 64-bit maximum; 1e2 and -0.0 are whole in value but
  // refused for their notation.
  for (std::string_view bad : {R"({"name":"bet","to":1.5})", R"({"name":"bet","to":"10"})",
                               R"({"name":"bet","to":9223372036854775808})", R"({"name":"bet","to":1e2})",
                               R"({"name":"draw","discard":[-0.0]})", R"({"name":7})",
                               R"({"name":"draw","discard":[true]})", R"([1])", R"({"name":)"}) {
    auto r = DecodeCommand(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(base::Is(r.error(), kBadCommand)) << bad;
  }
}

}  // namespace
}  // namespace cardora::harness
