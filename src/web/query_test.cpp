#include "web/query.h"

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

TEST(QueryValueTest, FirstDecodedValue) {
  struct Case {
    std::string query, name, want;
  } cases[] = {
      {"a=1&a=2", "a", "1"},
      {"b=x&a=%41+b%2b", "a", "A b+"},
      {"a", "a", ""},
      {"a=%zz&a=ok", "a", "ok"},     // a malformed value is skipped
      {"a=1;b=2&a=3", "a", "3"},     // a pair with ";" is skipped
      {"%61=decoded", "a", "decoded"},
      {"A=1", "a", ""},
      {"", "a", ""},
      {"a=%", "a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryValue(c.query, c.name), c.want) << c.query;
}

}  // namespace
}  // namespace cardora::web
