// The administrator's chat route on a real room and a manual clock: the
// cursor's bounds, the room's refusals, presence within its window and the
// administrator's flag as players see it.
#include "admin/admin_chat.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace cardora::admin {
namespace {

using namespace std::chrono_literals;

constexpr char kChatAdmin[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

class AdminChatTest : public ::testing::Test {
 protected:
  // Calls the handler directly with a ready-made proof, so routing and sign-in are not exercised.
  // Calls within a test share room_ and clock_, and what one stores the next one sees.
  web::Response Call(const std::string& method, const std::string& query, const std::string& body = "") {
    web::Request req;
    req.method = method;
    req.path = std::string(kAdminChatPath);
    req.rawQuery = query;
    req.body = body;
    AdminProof admin;
    admin.Address = kChatAdmin;
    web::Response res;
    HandleAdminChat(room_, clock_, req, res, admin);
    return res;
  }
  static nlohmann::json Body(const web::Response& res) { return nlohmann::json::parse(res.body); }

  // Time moves only when a test advances it, which makes the rate limit and the presence window
  // exact. Each test gets a fresh clock and room.
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  floor::ClubChatRoom room_;
};

TEST_F(AdminChatTest, CursorBoundsAndRefusals) {
  auto first = Call("GET", "");
  ASSERT_EQ(first.status, 200) << first.body;
  // The last cursor case needs the room's real epoch, so that the room itself judges the id rather
  // than the handler's own checks.
  const std::string epoch = Body(first)["epoch"];
  // An empty error means only the status is compared. The numeric cases sit just past the limits:
  // 21 digits against 20, and 18446744073709551616, which is 2^64 and one more than 64 bits can
  // hold.
  struct Case {
    std::string method, query, body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "after=" + std::string(21, '1'), "", 400, "Invalid chat cursor."},
      {"GET", "after=-1", "", 400, "Invalid chat cursor."},
      {"GET", "after=18446744073709551616", "", 400, "Invalid chat cursor."},
      {"GET", "after=1.5", "", 400, "Invalid chat cursor."},
      {"GET", "epoch=" + std::string(65, 'A'), "", 400, "Invalid chat cursor."},
      // Beyond the newest id of the room's own epoch: the room's refusal.
      {"GET", "epoch=" + epoch + "&after=1", "", 400, "Invalid chat cursor."},
      {"POST", "", R"({"text":"hi","extra":1})", 400, "Invalid chat message."},
      {"POST", "", R"({"text":"hi","csrfToken":"x"})", 400, "Invalid chat message."},
      {"POST", "", "not json", 400, "Invalid chat message."},
      {"POST", "", R"({"text":"   "})", 400, ""},  // the chat check's own text
      {"PUT", "", "", 405, "use GET or POST"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.query, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.query << " " << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Body(res)["error"], c.error) << c.query << c.body;
    }
  }
  // None of the refused posts may have left a message or used up an id.
  EXPECT_EQ(room_.Sequence(), 0);
}

TEST_F(AdminChatTest, PostsFlaggedWithinTheRoomsRateAndEscapesMarkup) {
  // A tag is refused by the chat check; other angle brackets go out escaped.
  auto tag = Call("POST", "", R"({"text":"<b>"})");
  EXPECT_EQ(tag.status, 400);
  EXPECT_EQ(Body(tag)["error"], "chat messages must be plain text without HTML tags");
  // Three posts at the same instant are accepted and the fourth is refused; after one second the
  // same text goes through.
  for (const char* text : {"1 <2> 0 & x", "two", "three"}) {
    auto res = Call("POST", "", nlohmann::json{{"text", text}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
  }
  auto refused = Call("POST", "", R"({"text":"four"})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Body(refused)["error"], "please wait a moment before sending another message");
  clock_.Advance(1s);
  EXPECT_EQ(Call("POST", "", R"({"text":"four"})").status, 200);

  auto page = Call("GET", "");
  ASSERT_EQ(page.status, 200);
  // Looks at the raw body, because parsing would turn the escapes back into plain characters and
  // hide whether they were there.
  EXPECT_NE(page.body.find(R"("text":"1 \u003c2\u003e 0 \u0026 x")"), std::string::npos) << page.body;
  const auto body = Body(page);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // Parsing sorts the keys, so this proves only which keys exist; the searches in the raw body
  // check their order.
  EXPECT_EQ(keys, (std::vector<std::string>{"epoch", "hasMore", "messages", "next", "users"}));  // json sorts
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(page.body.rfind(R"({"epoch":)", 0), 0u);
  EXPECT_NE(page.body.find(R"(,"messages":[)"), std::string::npos);
  // A failed find returns npos, which is larger than any size, so being below the size means
  // found. The cursor is 4 after three posts and the repeated fourth: the refused one took no id.
  EXPECT_LT(page.body.find(R"("next":4,"hasMore":false,"users":["Administrator"]})"), page.body.size());
  // Players read the same room: the administrator's messages carry its flag.
  auto players = room_.Page(body["epoch"].get<std::string>(), 0);
  ASSERT_TRUE(players);
  ASSERT_EQ(players->Messages.size(), 4u);
  for (const auto& m : players->Messages) {
    EXPECT_TRUE(m.Administrator);
    EXPECT_EQ(m.Name, "Administrator");
  }
  EXPECT_EQ(floor::ToJson(players->Messages[0]).dump().rfind(R"({"administrator":true,"id":1,)", 0), 0u);
}

TEST_F(AdminChatTest, PresentForTheRoomsWindowAfterEachRead) {
  ASSERT_EQ(Call("GET", "").status, 200);
  // Ann visits at the same instant as the administrator's read, so both windows end together:
  // still present after 14 seconds, gone at exactly 15.
  room_.Visit("acct-1", clock_.Now(), std::string("Ann"));
  EXPECT_EQ(room_.Participants(clock_.Now() + 14s), (std::vector<std::string>{"Administrator", "Ann"}));
  EXPECT_EQ(room_.Participants(clock_.Now() + 15s), std::vector<std::string>{});
  // Past both windows. The second read marks the administrator present again by itself, while Ann
  // stays absent.
  clock_.Advance(20s);
  auto again = Call("GET", "");
  EXPECT_EQ(Body(again)["users"], nlohmann::json::array({"Administrator"}));
}

}  // namespace
}  // namespace cardora::admin
