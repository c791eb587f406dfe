/*
 * Checks the in-memory content replies and the method gate by calling them directly on hand-built
 * requests and inspecting the response object, with no server or socket involved. One table drives
 * the conditional and range cases through a shared helper; a loop over methods covers the gate.
 */
#include "web/static_files.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

// The content is 16 bytes whose offsets match their hex digits, so expected ranges can be read off
// directly. An empty `name` sends no extra header.
Response Serve(std::string method, std::string_view name, std::string_view value) {
  Request req;
  req.method = std::move(method);
  if (!name.empty()) req.headers.set(BeastView(name), BeastView(value));
  Response res;
  ServeContent(req, res, "0123456789abcdef", "\"tag\"");
  return res;
}

TEST(ServeContentTest, ConditionsRangesAndHead) {
  struct Case {
    std::string method;
    std::string_view header, value;
    int status;
    std::string_view body, contentRange;
  };
  // For "bytes=-3" the start is 16 - 3 = 13, hence "def" and 13-15. Offset 16 is one past the last
  // byte, so "bytes=16-" is the smallest open range that gets a 416.
  const std::array<Case, 10> cases = {{
      {"GET", "", "", 200, "0123456789abcdef", ""},
      {"HEAD", "", "", 200, "0123456789abcdef", ""},  // the listener drops the body
      {"GET", "If-None-Match", "\"tag\"", 304, "", ""},
      {"GET", "If-None-Match", "\"old\", \"tag\"", 304, "", ""},
      {"GET", "If-None-Match", "*", 304, "", ""},
      {"GET", "If-None-Match", "W/\"tag\"", 200, "0123456789abcdef", ""},  // strong comparison only
      {"GET", "Range", "bytes=0-9", 206, "0123456789", "bytes 0-9/16"},
      {"GET", "Range", "bytes=-3", 206, "def", "bytes 13-15/16"},
      {"GET", "Range", "bytes=0-1,4-5", 200, "0123456789abcdef", ""},  // one range only
      {"GET", "Range", "bytes=16-", 416, "invalid range: failed to overlap\n", "bytes */16"},
  }};
  for (const auto& c : cases) {
    auto res = Serve(c.method, c.header, c.value);
    EXPECT_EQ(res.status, c.status) << c.header << ": " << c.value;
    EXPECT_EQ(res.body, c.body) << c.header << ": " << c.value;
    EXPECT_EQ(res.Get("Content-Range"), c.contentRange) << c.header << ": " << c.value;
    // Checked for every case: memory content has no file date, while the tag must be present even
    // on 304 and 416.
    EXPECT_EQ(res.Get("Last-Modified"), "");
    EXPECT_EQ(res.Get("ETag"), "\"tag\"");
  }
}

TEST(ServeContentTest, ReadOnlyLetsGetAndHeadThrough) {
  for (std::string method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"}) {
    Request req;
    req.method = method;
    Response res;
    const bool open = ReadOnly(req, res);
    EXPECT_EQ(open, method == "GET" || method == "HEAD") << method;
    if (open) {
      // For an allowed method the gate must leave the reply unwritten, because the caller still
      // has to produce it.
      EXPECT_FALSE(res.written);
      continue;
    }
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.Get("Allow"), "GET, HEAD");
    // ReadOnly passes this text without a newline; the error reply adds it, along with the plain
    // text type.
    EXPECT_EQ(res.body, "use GET or HEAD\n");
    EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace cardora::web
