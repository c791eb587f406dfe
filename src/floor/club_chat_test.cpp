/*
 * Exercises the club chat room with hand-picked clock values: sending under a per-sender budget,
 * paging by epoch and cursor, presence of viewers, JSON output, the CSRF token and parsing of a
 * posted body. A send adds a message under the next sequence number, and a page hands back an
 * epoch and a cursor that the next request passes in again. Times are passed as arguments, so
 * expiry and refill are tested at exact instants without sleeping. Tests build their own room, so
 * no state carries over between them.
 */
#include "floor/club_chat.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/random.h"

namespace cardora::floor {
namespace {

using namespace std::chrono_literals;

// This instant is 2027-01-15T08:00:00Z; the tests depend only on offsets from it.
const base::Time kStart = base::Time::Unix(1'800'000'000);

TEST(ClubChatRoomTest, TokenBucketAllowsABurstOfThreeThenOnePerSecond) {
  ClubChatRoom room;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(room.SendAs("acct-1", "Ann", "hi", kStart, false));
  auto refused = room.SendAs("acct-1", "Ann", "hi", kStart + 999ms, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kClubChatSlowDown);
  // The refusal brought the bucket to 0.999 tokens as of 0.999 s: one more
  // millisecond makes a whole token.
  EXPECT_TRUE(room.SendAs("acct-1", "Ann", "hi", kStart + 1000ms, false));
  // The send just before spent the only token at this same instant, so nothing has been refilled.
  EXPECT_FALSE(room.SendAs("acct-1", "Ann", "hi", kStart + 1000ms, false));
  // Another sender has a bucket of its own.
  EXPECT_TRUE(room.SendAs("acct-2", "Bo", "hi", kStart + 1000ms, false));
  // Only accepted sends take a number: three in the burst, one after the refill and one from
  // acct-2.
  EXPECT_EQ(room.Sequence(), 5);
}

TEST(ClubChatRoomTest, AFullBudgetTableRefusesNewSendersOnlyUntilBucketsGoIdle) {
  ClubChatRoom room;
  for (size_t i = 0; i < kClubChatMaxBudgets; ++i) {
    ASSERT_TRUE(room.SendAs("acct-" + std::to_string(i), "n", "x", kStart, false));
  }
  EXPECT_FALSE(room.SendAs("newcomer", "n", "x", kStart + 1s, false));
  // A sender who already has a bucket is still served while the table is full. This send also
  // renews that bucket, so at 61 s it is just 60 s old while the others are 61 s old.
  EXPECT_TRUE(room.SendAs("acct-7", "n", "x", kStart + 1s, false));
  // More than 60 s after their last update the idle buckets go.
  EXPECT_TRUE(room.SendAs("newcomer", "n", "x", kStart + 61s, false));
}

TEST(ClubChatRoomTest, KeepsTheNewest2000AndPagesFromTheCursor) {
  ClubChatRoom room;
  {
    // AppendMessage is called here with the room's lock already held by the caller.
    auto lock = room.Lock();
    // IDs start at 1, so each text equals its ID. The 2001st message pushes out number 1, leaving
    // 2 to 2001.
    for (int i = 1; i <= 2001; ++i) room.AppendMessage(false, "", "", "n", std::to_string(i), "t");
  }
  auto first = room.Page("", 0);  // no epoch: the newest 200
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Messages.size(), 200u);
  // The newest 200 of 2001 begin at 2001 - 200 + 1 = 1802.
  EXPECT_EQ(first->Messages.front().ID, 1802);
  EXPECT_EQ(first->Next, 2001);
  EXPECT_FALSE(first->HasMore);
  const std::string epoch = first->Epoch;
  EXPECT_EQ(epoch.size(), 26u);

  auto fromZero = room.Page(epoch, 0);
  ASSERT_TRUE(fromZero);
  ASSERT_EQ(fromZero->Messages.size(), 200u);
  // Cursor 0 lies before the oldest message kept, which is no error: the page starts at the oldest
  // one, 2.
  EXPECT_EQ(fromZero->Messages.front().ID, 2);
  EXPECT_EQ(fromZero->Messages.front().Text, "2");
  EXPECT_EQ(fromZero->Messages.back().ID, 201);
  // Next is the ID of the last message delivered, 2 + 199 = 201, and 202 to 2001 are still to
  // come.
  EXPECT_EQ(fromZero->Next, 201);
  EXPECT_TRUE(fromZero->HasMore);

  auto atEnd = room.Page(epoch, 2001);
  ASSERT_TRUE(atEnd);
  EXPECT_TRUE(atEnd->Messages.empty());
  EXPECT_EQ(atEnd->Next, 2001);
  EXPECT_FALSE(atEnd->HasMore);

  // A cursor equal to the last sequence number is valid and gives an empty page; one past it is
  // refused.
  auto beyond = room.Page(epoch, 2002);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), kClubChatBadCursor);
  // A stale epoch is not judged by its cursor.
  EXPECT_TRUE(room.Page("OLDEPOCH", 99999));
}

TEST(ClubChatRoomTest, AnEmptyRoomPagesToSequenceZero) {
  ClubChatRoom room;
  auto page = room.Page("", 0);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Messages.empty());
  EXPECT_EQ(page->Next, 0);
  // Cursor 0 equals the empty room's sequence, so it is not beyond the end, and the epoch stays
  // the same between calls.
  auto again = room.Page(page->Epoch, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Epoch, page->Epoch);
}

TEST(ClubChatRoomTest, ViewersLeaveAfterFifteenSeconds) {
  ClubChatRoom room;
  EXPECT_EQ(room.Visit("b", kStart, "bob"), 1);
  EXPECT_EQ(room.Visit("a", kStart + 5s, "Alice"), 2);
  // A viewer without a name counts towards the total but is not listed among the participants.
  EXPECT_EQ(room.Visit("anon", kStart + 5s), 3);
  EXPECT_EQ(room.Participants(kStart + 14s), (std::vector<std::string>{"Alice", "bob"}));  // by bytes
  // The limit is exclusive: bob, last seen at 0 s, is listed at 14 s and gone at exactly 15 s.
  EXPECT_EQ(room.Participants(kStart + 15s), (std::vector<std::string>{"Alice"}));
  // Bob has expired, which leaves Alice and the unnamed viewer, last seen 11 s ago.
  EXPECT_EQ(room.Visit("a", kStart + 16s), 2);  // no name given keeps the stored one
  EXPECT_EQ(room.Participants(kStart + 16s), (std::vector<std::string>{"Alice"}));
}

TEST(ClubChatRoomTest, MessagesAndPagesKeepTheirKeyOrderAndOmissions) {
  ClubChatMessage member{false, "", "", 7, "Ann", "1 < 2", "2027-01-15T08:00:00.5Z"};
  EXPECT_EQ(ToJson(member).dump(), R"({"id":7,"name":"Ann","text":"1 < 2","createdAt":"2027-01-15T08:00:00.5Z"})");
  // Administrator, kind and tournamentId appear only when set, whereas an empty name is still
  // written.
  ClubChatMessage dealer{true, "dealer", "T1", 8, "", "starts", "t"};
  EXPECT_EQ(ToJson(dealer).dump(),
            R"({"administrator":true,"kind":"dealer","tournamentId":"T1","id":8,"name":"","text":"starts","createdAt":"t"})");
  ClubChatPageData page;
  page.Epoch = "E";
  page.Users = {"a"};
  EXPECT_EQ(ToJson(page).dump(),
            R"({"epoch":"E","messages":[],"next":0,"hasMore":false,"csrfToken":"","onlineUsers":0,"inChat":0,"users":["a"]})");
}

// The sorted names are kept between calls: every change to who is named
// shows at once.
TEST(ClubChatRoomTest, ParticipantsFollowEveryChangeOfTheNamedViewers) {
  using Names = std::vector<std::string>;
  ClubChatRoom room;
  room.Visit("b", kStart, "bob");
  room.Visit("a", kStart + 1s, "Alice");
  EXPECT_EQ(room.Participants(kStart + 2s), (Names{"Alice", "bob"}));
  room.Visit("b", kStart + 3s, "Zed");  // renamed
  EXPECT_EQ(room.Participants(kStart + 3s), (Names{"Alice", "Zed"}));
  room.Visit("c", kStart + 4s, "cy");  // joined
  EXPECT_EQ(room.Participants(kStart + 4s), (Names{"Alice", "Zed", "cy"}));
  EXPECT_EQ(room.Participants(kStart + 16s), (Names{"Zed", "cy"}));  // Alice seen 15 s ago
  EXPECT_EQ(room.Visit("a", kStart + 17s, "Alice"), 3);              // back again
  EXPECT_EQ(room.Participants(kStart + 18s), (Names{"Alice", "cy"}));  // Zed gone at 18 s
  // The visit counts from its own time, 10 s, although later times were already seen: dee is still
  // listed at 24 s and gone at 25 s.
  room.Visit("d", kStart + 10s, "dee");  // a clock that stepped back
  EXPECT_EQ(room.Participants(kStart + 19s), (Names{"Alice", "dee"}));  // cy gone
  EXPECT_EQ(room.Participants(kStart + 24s), (Names{"Alice", "dee"}));
  EXPECT_EQ(room.Participants(kStart + 25s), (Names{"Alice"}));
  EXPECT_EQ(room.Participants(kStart + 40s), Names{});
  EXPECT_EQ(room.Visit("e", kStart + 40s), 1);
}

TEST(ClubChatRoomTest, PageJSONIsTheDumpOfThePageByteForByte) {
  ClubChatPageData empty;
  ClubChatPageData full;
  full.Epoch = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  full.Messages = {
      {false, "", "", 7, "Ann", "1 < 2 & 3 > 0", "2027-01-15T08:00:00.5Z"},
      {true, "", "", 8, "Administrator", "quote \" back\\slash \x01 \xE2\x80\xA8 \xC3\xA9 \xFF", "t"},
      {false, "dealer", "T1", 9, "", "starts in 5 minutes", "2027-01-15T08:00:00Z"},
  };
  full.Next = 9;
  full.HasMore = true;
  full.CSRFToken = std::string(64, 'a');
  full.OnlineUsers = 12;
  full.InChat = 3;
  full.Users = {"Ann", "Bj\xC3\xB6rn", "<b>"};
  for (const ClubChatPageData* page : {&empty, &full}) {
    EXPECT_EQ(PageJSON(*page), base::DumpJSON(ToJson(*page)));
    // The administrator's form leaves out the players' own keys.
    nlohmann::ordered_json admin = ToJson(*page);
    for (const char* key : {"csrfToken", "onlineUsers", "inChat"}) admin.erase(key);
    EXPECT_EQ(AdminPageJSON(*page), base::DumpJSON(admin));
  }
}

TEST(ClubChatRoomTest, SendAsStampsTheTimeWithNanoseconds) {
  ClubChatRoom room;
  // 250,000,000 ns is written as .25, without trailing zeros.
  ASSERT_TRUE(room.SendAs("a", "Ann", "hello", base::Time::Date(2027, 1, 15, 8, 0, 0, 250'000'000), false));
  auto page = room.Page("", 0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Messages.size(), 1u);
  EXPECT_EQ(page->Messages[0].CreatedAt, "2027-01-15T08:00:00.25Z");
  EXPECT_EQ(page->Messages[0].Kind, "");
}

TEST(ClubChatRoomTest, CSRFTokenIsTheHMACOfTheLabelAZeroByteAndTheCookie) {
  std::array<uint8_t, 32> secret;
  // The bytes run from 1 to 31 * 7 + 1 = 218, so none repeats or wraps.
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 7 + 1);
  int calls = 0;
  ClubChatRoom room([&](std::span<uint8_t> out) -> base::Result<void> {
    ++calls;
    std::memcpy(out.data(), secret.data(), out.size());
    return {};
  });
  const std::string cookie = "session-value";
  std::string message = "cardora club chat CSRF token v1";
  // The zero byte is appended separately because a literal converted to std::string would end at
  // it.
  message.push_back('\0');
  message += cookie;
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), 32, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
       &len);
  const std::string expected = base::HexEncode(std::span<const uint8_t>(mac, len));
  EXPECT_EQ(room.CSRFToken(cookie), expected);
  EXPECT_EQ(room.CSRFToken(cookie), expected);
  // Two tokens took one read of the random source: the secret is kept, or tokens already handed
  // out would stop matching.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(room.CSRFToken("other"), expected);
  EXPECT_EQ(expected.size(), 64u);
}

TEST(ClubChatRoomDeathTest, AFailingSourceAbortsTheProcess) {
  // The statement runs in a child process, and the room is built inside it so that an abort while
  // constructing or on first use is caught either way.
  EXPECT_DEATH(
      {
        ClubChatRoom room([](std::span<uint8_t>) -> base::Result<void> { return base::Fail(base::kCannotReadEntropy); });
        room.CSRFToken("x");
      },
      "cannot initialize club chat CSRF protection");
}

TEST(ClubChatReadTest, AcceptsOnlyOneObjectOfTheRecord) {
  // Whitespace around the object is allowed, and the escape is decoded to UTF-8.
  auto ok = ReadChatJSON(R"( {"text":"hi \u00e9","csrfToken":"abc"} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Text, "hi \xc3\xa9");
  EXPECT_EQ(ok->CSRFToken, "abc");
  // In order: no value, not an object, an unknown key, a key in the wrong case, a wrong type, a
  // second value, trailing text, invalid UTF-8, and a body of 4,111 bytes.
  const std::string refused[] = {
      "",
      "[]",
      R"({"text":"hi","csrfToken":"a","extra":1})",
      R"({"Text":"hi"})",
      R"({"text":5})",
      R"({"text":"hi"} {})",
      R"({"text":"hi"}x)",
      "{\"text\":\"\xff\"}",
      R"({"text":")" + std::string(4100, 'a') + R"("})",
  };
  for (const auto& body : refused) {
    auto r = ReadChatJSON(body);
    ASSERT_FALSE(r) << body.substr(0, 40);
    EXPECT_EQ(r.error().message(), kClubChatBadMessage);
  }
}

}  // namespace
}  // namespace cardora::floor
