#include "server/listener_bounds.h"

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ListenerBoundsTest, DeadlinesFromTheEnvironmentText) {
  struct Case {
    std::string text;
    bool ok;
    std::chrono::nanoseconds header, body, write;
    std::chrono::nanoseconds ping = seconds(30), pong = seconds(60);
  };
  const std::vector<Case> cases = {
      {"", true, seconds(10), seconds(30), seconds(60)},
      {"body=2s,write=500ms", true, seconds(10), seconds(2), milliseconds(500)},
      {"header=1s", true, seconds(1), seconds(30), seconds(60)},
      {"body=0s", false, {}, {}, {}},
      {"body=2", false, {}, {}, {}},
      {"body=2m", false, {}, {}, {}},
      {"body=-1s", false, {}, {}, {}},
      {"read=2s", false, {}, {}, {}},
      {"body", false, {}, {}, {}},
      {"body=99999999999s", false, {}, {}, {}},
      {"ping=200ms,pong=1s", true, seconds(10), seconds(30), seconds(60), milliseconds(200), seconds(1)},
      {"pong=90s", true, seconds(10), seconds(30), seconds(60), seconds(30), seconds(90)},
      {"ping=1s,pong=1s", false, {}, {}, {}},
      {"pong=20s", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseListenerDeadlines(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got->header, c.header) << c.text;
    EXPECT_EQ(got->body, c.body) << c.text;
    EXPECT_EQ(got->write, c.write) << c.text;
    EXPECT_EQ(got->ping, c.ping) << c.text;
    EXPECT_EQ(got->pong, c.pong) << c.text;
  }
}

TEST(ListenerBoundsTest, OnlySessionFirstRoutesWithoutACookieAreAnsweredFromTheHeader) {
  auto head = [](std::string path, std::string cookie) {
    web::Request r;
    r.method = "POST";
    r.path = std::move(path);
    if (!cookie.empty()) r.headers.set("Cookie", cookie);
    return r;
  };
  EXPECT_TRUE(AnswerBeforeBody(head("/api/sit", "")));
  EXPECT_TRUE(AnswerBeforeBody(head("/api/sit", "other=1")));
  EXPECT_FALSE(AnswerBeforeBody(head("/api/sit", "cardora_session=abc")));
  // These read the body before they look at the session.
  EXPECT_FALSE(AnswerBeforeBody(head("/api/login", "")));
  EXPECT_FALSE(AnswerBeforeBody(head("/api/table-close", "")));
  EXPECT_FALSE(AnswerBeforeBody(head("/api/sit/", "")));
}

}  // namespace
}  // namespace cardora::server
