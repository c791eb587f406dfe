/*
 * Runs a table of lists through ForEachKeyValue with a taker that records each pair and refuses
 * the key "stop". The pairs taken and the error text are both compared, so a case shows how far
 * the reading got as well as why it ended.
 */
#include "server/env_settings.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

TEST(EnvSettingsTest, KeyValueListsAreReadInOrderUpToTheFirstError) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Pairs taken;
    std::string error;  // empty: read whole
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}, ""},
      {"a=1,a=2", {{"a", "1"}, {"a", "2"}}, ""},
      {"a=1,", {{"a", "1"}}, ""},
      {"a=", {{"a", ""}}, ""},
      {"=1", {{"", "1"}}, ""},
      {"a=b=c", {{"a", "b=c"}}, ""},
      {",a=1", {}, "V: \"\" is not key=number"},
      {"a=1,,b=2", {{"a", "1"}}, "V: \"\" is not key=number"},
      {"a=1,b,c=3", {{"a", "1"}}, "V: \"b\" is not key=number"},
      // The taker's own refusal ends the list too.
      {"a=1,stop=2,c=3", {{"a", "1"}, {"stop", "2"}}, "stopped at \"2\""},
  };
  for (const auto& c : cases) {
    Pairs taken;
    const auto take = [&taken](std::string_view key, std::string_view value) -> base::Result<void> {
      // Recorded before the refusal, so "stop" itself is among the taken pairs, while "c=3" after
      // it never reaches the taker.
      taken.emplace_back(key, value);
      if (key == "stop") return base::Fail("stopped at \"" + std::string(value) + "\"");
      return {};
    };
    auto read = ForEachKeyValue("V", c.text, "number", take);
    EXPECT_EQ(taken, c.taken) << c.text;
    EXPECT_EQ(read ? "" : read.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace cardora::server
