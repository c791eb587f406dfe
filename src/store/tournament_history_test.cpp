/*
 * Runs the tournament reads of Store against a real SQLite file in a temporary directory. Rows go
 * in as plain SQL through a second, raw connection, and the results come back through the store's
 * own methods, so the SQL, the row decoding and the later rewriting of names and statuses are
 * tested together. The history tests read the tournaments of one member, acc_a; the administrator
 * tests read records by status and offset; the last test checks how a repeated control is told
 * from a changed one. Rows must be inserted before the read that is to see them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// Two characters, then 39 digits and a "d": 42 in all. The digits are built by count so that the
// length can be checked at a glance.
const std::string kActor = "0x" + std::string(39, '4') + "d";

// Each test gets a fresh directory, database and pair of connections, so ids such as "t1" can be
// used again from test to test.
class TournamentHistoryTest : public ::testing::Test {
 protected:
  // The store opens the file before the raw connection does, because nothing here creates a table:
  // the inserts below rely on the schema being there after Open. A failed ASSERT in SetUp keeps
  // the test body from running with a null store.
  void SetUp() override {
    file_ = dir_.File("club.db");
    auto opened = Store::Open(file_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDB>(file_);
    raw_->Exec(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('acc_a', 'Ann', 'ann@example.com', '', '', 1, 'x'), ('acc_b', 'Bob', 'bob@example.com', '', '', 1, 'x')");
  }

  // A tournament with Ann (and two others) registered; Ann's place and prize
  // when given.
  void tournament(const std::string& id, const std::string& status, const std::string& startsAt,
                  const std::string& createdAt, std::optional<int64_t> number, bool active = true,
                  const std::string& extra = "") {
    // Ann stands last in the list, after another member and a bot with an empty account id, so her
    // place and prize are found only by matching her id. The extra members go in front of
    // "players" and must bring their own trailing comma, as in "realMoney":true, with the comma.
    const std::string doc = fmt::format(
        R"({{"name":"Sunday Major","startsAt":"{}","createdAt":"{}",{})"
        R"("players":[{{"accountId":"acc_b","place":1,"prize":900}},{{"accountId":"","bot":true}},)"
        R"({{"accountId":"acc_a","place":2,"prize":300}}]}})",
        startsAt, createdAt, extra);
    // The document is pasted between single quotes in the SQL, so none of its values may hold a
    // single quote. Entry 1000 and fee 100 come from the registration row, not from the document.
    raw_->Exec(fmt::format(
        "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES ('{}', 'nlhe', '{}', 1, '{}', "
        "'x');"
        "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) VALUES "
        "('{}', 'acc_a', 'Ann', 1000, 100, {}, 'x')",
        id, status, doc, id, active ? 1 : 0));
    // Without a number there is no tournament_numbers row at all; the history's LEFT JOIN then
    // yields 0, which leaves the name without its suffix.
    if (number) {
      raw_->Exec(fmt::format("INSERT INTO tournament_numbers(number, tournament_id) VALUES ({}, '{}')", *number, id));
    }
  }

  // Uses EXPECT rather than ASSERT because ASSERT returns without a value and so cannot stand in a
  // function that returns one. After a failed walk the caller gets whatever was collected.
  std::vector<TournamentHistoryEntry> walk(int64_t limit, int64_t offset) {
    std::vector<TournamentHistoryEntry> got;
    auto done = store_->WalkTournamentHistory(Context(), "acc_a", limit, offset, [&](const TournamentHistoryEntry& e) {
      got.push_back(e);
      return base::Result<void>();
    });
    EXPECT_TRUE(done.has_value()) << done.error();
    return got;
  }

  // Members are destroyed in reverse order, so both connections close before the directory goes.
  // Keep dir_ first.
  TempDir dir_;
  std::string file_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDB> raw_;
};

// t3 has the latest date but an inactive registration, so it must be missing: two entries remain,
// t1 of March before t2, which is dated in February.
TEST_F(TournamentHistoryTest, EntryShowsNumberDateAndStatus) {
  tournament("t1", "Voided", "2026-03-01T18:00:00Z", "2026-02-01T00:00:00Z", 42, true, R"("realMoney":true,)");
  tournament("t2", "Finished", "0001-01-01T00:00:00Z", "2026-02-02T00:00:00Z", std::nullopt);
  tournament("t3", "Finished", "2026-03-05T00:00:00Z", "2026-02-03T00:00:00Z", 43, false);  // Ann left
  auto got = walk(-1, 0);
  ASSERT_EQ(got.size(), 2u);
  // Comparing the text also fixes the order of the JSON members. Number 42 is padded to nine
  // digits in the name, and the stored status Voided is shown as Cancelled.
  EXPECT_EQ(base::DumpJSON(ToJson(got[0])),
            R"j({"number":42,"realMoney":true,"id":"t1","date":"2026-03-01T18:00:00Z",)j"
            R"j("name":"Sunday Major (#000000042)","entry":1000,"fee":100,"entrants":3,"place":2,"prize":300,)j"
            R"j("status":"Cancelled"})j");
  // A zero startsAt dates the tournament by its creation; no number, no suffix.
  EXPECT_EQ(got[1], (TournamentHistoryEntry{0, false, "t2", "2026-02-02T00:00:00Z", "Sunday Major", 1000, 100, 3, 2,
                                            300, "Finished"}));
}

// Checks that limit and offset count from the newest tournament, and that a negative limit returns
// them all.
TEST_F(TournamentHistoryTest, PagesNewestFirst) {
  // 205 tournaments a day apart; t000 the oldest.
  raw_->Exec("BEGIN");
  // Day i gets id i and number i + 1, because number 0 would read as unnumbered. The surrounding
  // transaction spares a commit for each insert.
  for (int i = 0; i < 205; ++i) {
    tournament(fmt::format("t{:03}", i), "Finished",
               base::FormatRFC3339(base::Time::Date(2026, 1, 1, 0, 0, 0, 0) + std::chrono::hours(24 * i)),
               "2025-01-01T00:00:00Z", i + 1);
  }
  raw_->Exec("COMMIT");
  struct Case {
    int64_t limit, offset;
    size_t size;
    std::string first, last;
  };
  // Offset 100 skips t204 down to t105, so the page starts at t104 and its 101 rows end at t004.
  // The first page ends at t104 too: a page of 101 read at steps of 100 shows one row of the next.
  // At offset 200 only five rows are left.
  const Case cases[] = {
      {101, 0, 101, "t204", "t104"},
      {101, 100, 101, "t104", "t004"},
      {101, 200, 5, "t004", "t000"},
      {-1, 0, 205, "t204", "t000"},
      {10, 300, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("limit {} offset {}", c.limit, c.offset));
    auto got = walk(c.limit, c.offset);
    ASSERT_EQ(got.size(), c.size);
    // front() and back() are undefined on an empty vector, so the page past the end stops here.
    if (c.size == 0) continue;
    EXPECT_EQ(got.front().ID, c.first);
    EXPECT_EQ(got.back().ID, c.last);
  }
}

// The date, place and prize read from documents whose members are not
// plain, or which are not plain JSON: as SQLite's JSON functions read them.
TEST_F(TournamentHistoryTest, UnusualDocuments) {
  // An empty error means that the walk must succeed with the given date, place and prize;
  // otherwise those three are ignored.
  struct Case {
    const char* name;
    std::string doc;
    std::string date;        // when error is empty
    int64_t place, prize;    // Ann's
    std::string error;       // the walk's error message
  };
  const std::string created = R"("createdAt":"2026-02-01T00:00:00Z")";
  const std::string ann = R"({"accountId":"acc_a","place":2,"prize":300})";
  // A missing date is empty and a missing place or prize is 0. Where Ann appears twice the first
  // line supplies both values: place 7 has no prize beside it, so the prize is 0 and not the 300
  // of her second line. A bare 5 before Ann is itself valid JSON and is passed over, but the text
  // x, once unquoted by json_each, is not, and fails the whole walk.
  const Case cases[] = {
      {"plain", R"({"startsAt":"2026-03-01T18:00:00Z",)" + created + R"(,"players":[)" + ann + "]}",
       "2026-03-01T18:00:00Z", 2, 300, ""},
      {"empty start", R"({"startsAt":"",)" + created + "}", "2026-02-01T00:00:00Z", 0, 0, ""},
      {"null start", R"({"startsAt":null,)" + created + "}", "2026-02-01T00:00:00Z", 0, 0, ""},
      {"no times", R"({"name":"x"})", "", 0, 0, ""},
      {"zero start, no creation", R"({"startsAt":"0001-01-01T00:00:00Z"})", "", 0, 0, ""},
      {"escaped start", R"({"startsAt":"2026-03-01T18:00:00\u005a"})", "2026-03-01T18:00:00Z", 0, 0, ""},
      {"escaped zero start", R"({"startsAt":"0001-01-01T00:00:00\u005a",)" + created + "}", "2026-02-01T00:00:00Z", 0,
       0, ""},
      {"start as a number", R"({"startsAt":5,)" + created + "}", "5", 0, 0, ""},
      {"creation as a list", R"({"createdAt":[1]})", "[1]", 0, 0, ""},
      {"repeated start", R"({"startsAt":"2026-03-01T00:00:00Z","startsAt":"2026-04-01T00:00:00Z"})",
       "2026-03-01T00:00:00Z", 0, 0, ""},
      {"exponent elsewhere", R"({"x":1e3,)" + created + R"(,"players":[)" + ann + "]}", "2026-02-01T00:00:00Z", 2, 300,
       ""},
      {"players null", "{" + created + R"(,"players":null})", "2026-02-01T00:00:00Z", 0, 0, ""},
      {"Ann twice: the first counts",
       "{" + created + R"(,"players":[{"accountId":"acc_a","place":7},)" + ann + "]}", "2026-02-01T00:00:00Z", 7, 0,
       ""},
      {"bots and others first",
       "{" + created + R"(,"players":[{"accountId":"","bot":true},{"accountId":null},{"bot":true},)"
                       R"({"accountId":"acc_b","place":1,"prize":900},)" + ann + "]}",
       "2026-02-01T00:00:00Z", 2, 300, ""},
      {"a number before Ann", "{" + created + R"(,"players":[5,)" + ann + "]}", "2026-02-01T00:00:00Z", 2, 300, ""},
      {"escaped account id",
       "{" + created + R"(,"players":[{"accountId":"acc_\u0061","place":3,"prize":4}]})", "2026-02-01T00:00:00Z", 3,
       4, ""},
      {"players as an object",
       "{" + created + R"(,"players":{"k":{"accountId":"acc_a","place":4,"prize":5}}})", "2026-02-01T00:00:00Z", 4, 5,
       ""},
      {"account id as a number", "{" + created + R"(,"players":[{"accountId":1,"place":4}]})", "2026-02-01T00:00:00Z",
       0, 0, ""},
      {"a text before Ann", "{" + created + R"(,"players":["x",)" + ann + "]}", "", 0, 0, "malformed JSON"},
      {"malformed", R"({"startsAt":"2026-03-01T00:00:00Z",)", "", 0, 0, "malformed JSON"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("u{}", ++n);
    // Old registrations are deleted while old records stay, so the walk sees this case's
    // tournament alone; the counter keeps the record ids distinct.
    raw_->Exec(fmt::format(
        "DELETE FROM sng_registrations; "
        "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES ('{0}', 'nlhe', 'Finished', 1, "
        "'{1}', 'x');"
        "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) VALUES "
        "('{0}', 'acc_a', 'Ann', 1, 0, 1, 'x')",
        id, c.doc));
    // The whole list is compared below, so a second row, or none, fails as surely as a wrong
    // value.
    std::vector<std::string> got;
    auto done = store_->WalkTournamentHistory(Context(), "acc_a", -1, 0, [&](const TournamentHistoryEntry& e) {
      got.push_back(fmt::format("{} {} {}", e.Date, e.Place, e.Prize));
      return base::Result<void>();
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(done.has_value());
      // Only part of the message is matched, so text put around it does not matter.
      EXPECT_NE(done.error().message().find(c.error), std::string::npos) << done.error();
      continue;
    }
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(got, std::vector<std::string>{fmt::format("{} {} {}", c.date, c.place, c.prize)});
  }
}

// The walk reads all its rows before the first callback, so the count shows when calling stops,
// not when reading does: five entries are there, the second call fails, and its error comes back
// unchanged.
TEST_F(TournamentHistoryTest, CallbackErrorStopsTheWalk) {
  for (int i = 0; i < 5; ++i) {
    tournament(fmt::format("t{}", i), "Finished", fmt::format("2026-03-0{}T00:00:00Z", i + 1), "x", std::nullopt);
  }
  int calls = 0;
  auto done = store_->WalkTournamentHistory(Context(), "acc_a", -1, 0, [&](const TournamentHistoryEntry&) {
    return ++calls == 2 ? base::Fail("csv: write failed") : base::Result<void>();
  });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "csv: write failed");
  EXPECT_EQ(calls, 2);
}

// A numbered (or not) record with the given document members, as the admin
// pages list them.
void adminRecord(RawDB& raw, const std::string& id, const std::string& status, const std::string& members,
                 std::optional<int64_t> number) {
  // The extra members follow the name and so must begin with their own comma; the doubled braces
  // are fmt's escape for single ones. The revision is 3 in each record.
  raw.Exec(fmt::format(
      "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES ('{}', 'razz', '{}', 3, "
      "'{{\"name\":\"{}\"{}}}', '2026-03-09T00:00:00Z')",
      id, status, id, members));
  // A record left without a number does not appear in the administrator's list, whose join is an
  // inner one, though it can still be read by its id.
  if (number) raw.Exec(fmt::format("INSERT INTO tournament_numbers(number, tournament_id) VALUES ({}, '{}')", *number, id));
}

std::vector<std::string> ids(const std::vector<TournamentRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.ID);
  return out;
}

// The sort times fall back in turn: c has a zero start and uses its schedule, g prefers its
// schedule to a later creation, and h has only its creation left. Records a and e start at the
// same moment, so the higher id, e, comes first whatever their creation times. Record f would be
// the newest but has no number.
TEST_F(TournamentHistoryTest, AdminListOrderAndFilter) {
  const std::string zero = R"(,"startsAt":"0001-01-01T00:00:00Z")";
  adminRecord(*raw_, "a", "Finished", R"(,"startsAt":"2026-03-05T12:00:00Z","createdAt":"2026-03-09T00:00:00Z")", 1);
  // Half a second later, though "." sorts before "Z" in the full text.
  adminRecord(*raw_, "b", "Running", R"(,"startsAt":"2026-03-05T12:00:00.5Z","createdAt":"2026-01-01T00:00:00Z")", 2);
  adminRecord(*raw_, "c", "Registering",
              zero + R"(,"scheduledAt":"2026-03-06T00:00:00Z","createdAt":"2026-01-01T00:00:00Z")", 3);
  adminRecord(*raw_, "d", "Finished", R"(,"createdAt":"2026-03-04T00:00:00Z")", 4);
  adminRecord(*raw_, "e", "Finished", R"(,"startsAt":"2026-03-05T12:00:00Z","createdAt":"2026-01-01T00:00:00Z")", 5);
  adminRecord(*raw_, "f", "Finished", R"(,"startsAt":"2026-03-07T00:00:00Z")", std::nullopt);  // never numbered
  adminRecord(*raw_, "g", "Voided", R"(,"scheduledAt":"2026-03-03T00:00:00Z","createdAt":"2026-03-08T00:00:00Z")",
              6);
  adminRecord(*raw_, "h", "Voided", zero + R"(,"scheduledAt":"0001-01-01T00:00:00Z","createdAt":"2026-03-02T00:00:00Z")",
              7);
  struct Case {
    std::string status;
    int64_t offset;
    std::vector<std::string> want;
  };
  // A negative offset reads as 0. The filter compares the stored status, so Voided finds g and h
  // while Cancelled, the word the member's history shows, finds nothing.
  const Case cases[] = {
      {"", 0, {"c", "b", "e", "a", "d", "g", "h"}},
      {"", 2, {"e", "a", "d", "g", "h"}},
      {"", 7, {}},
      {"", -5, {"c", "b", "e", "a", "d", "g", "h"}},
      {"Finished", 0, {"e", "a", "d"}},
      {"Finished", 1, {"a", "d"}},
      {"Voided", 0, {"g", "h"}},
      {"Cancelled", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("status '{}' offset {}", c.status, c.offset));
    auto got = store_->AdminTournamentRecords(Context(), c.offset, c.status);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(ids(*got), c.want);
  }
}

// The page size is fixed in the query, so only the offset varies here. The 150 records start an
// hour apart; after skipping 100, t049 is the newest of the 50 left.
TEST_F(TournamentHistoryTest, AdminListPagesOf101) {
  raw_->Exec("BEGIN");
  for (int i = 0; i < 150; ++i) {
    adminRecord(*raw_, fmt::format("t{:03}", i), "Finished",
                fmt::format(R"(,"startsAt":"{}")",
                            base::FormatRFC3339(base::Time::Date(2026, 1, 1, 0, 0, 0, 0) + std::chrono::hours(i))),
                i + 1);
  }
  raw_->Exec("COMMIT");
  struct Case {
    int64_t offset;
    size_t size;
    std::string first, last;
  };
  const Case cases[] = {{0, 101, "t149", "t049"}, {100, 50, "t049", "t000"}, {149, 1, "t000", "t000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto got = store_->AdminTournamentRecords(Context(), c.offset, "");
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), c.size);
    EXPECT_EQ(got->front().ID, c.first);
    EXPECT_EQ(got->back().ID, c.last);
  }
}

// The single read and the list fill a record through the same row reader, so one expected text
// serves both.
TEST_F(TournamentHistoryTest, AdminRecordColumns) {
  // A real-money record with a member registered: the admin pages read the
  // document itself, so RealMoney, UpdatedAt and Registrations stay empty.
  adminRecord(*raw_, "t1", "Running", R"(,"realMoney":true,"startsAt":"2026-03-05T12:00:00Z")", 42);
  raw_->Exec(
      "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) VALUES "
      "('t1', 'acc_a', 'Ann', 1000, 100, 1, 'x')");
  // Puts the columns in one string, so that one comparison covers them all; the last three are the
  // fields these reads leave unset.
  auto shown = [](const TournamentRecord& r) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", r.ID, r.Game, r.Status, r.Revision, r.Number, r.Data,
                       r.RealMoney, r.UpdatedAt.IsZero(), r.Registrations.size());
  };
  const std::string want =
      R"(t1|razz|Running|3|42|{"name":"t1","realMoney":true,"startsAt":"2026-03-05T12:00:00Z"}|false|true|0)";
  auto one = store_->AdminTournamentRecord(Context(), "t1");
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(shown(*one), want);
  auto list = store_->AdminTournamentRecords(Context(), 0, "Running");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(shown(list->front()), want);

  // An unknown id is an error that callers can tell apart by kNoRows, not an empty record.
  auto missing = store_->AdminTournamentRecord(Context(), "t2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), kNoRows)) << missing.error();
}

// The answer has three outcomes: false for an unused key, true for the same request again, and an
// error when the key was used for a different request.
TEST_F(TournamentHistoryTest, RepeatedControl) {
  // The request id must have the same form as the one TournamentAdminRequest builds, or each case
  // would look unused. The request is written by the same JSON writer the method uses for its
  // comparison.
  auto record = [&](const std::string& key, const std::string& quote) {
    raw_->Exec(fmt::format(
        "INSERT INTO admin_actions(request_id, actor, action, target, request_json, details, created_at) VALUES "
        "('tournament-control:t1:{}', '{}', 'tournament_pause', 't1', '{}', '{{}}', 'x')",
        key, kActor, base::DumpJSON(nlohmann::json{{"Kind", "pause"}, {"Quote", quote}})));
  };
  // The literals are joined at run time because a hex escape takes every hex digit after it:
  // written as one literal, the "e" of "end" would become part of the last escape.
  const std::string odd = std::string("q\x01") + "\xff\xfe" + "end";
  record("k1", "level 3");
  record("k2", odd);
  struct Case {
    const char* name;
    std::string actor, tournament, key, kind, quote;
    std::optional<bool> want;  // nullopt: refused as changed
  };
  // Each refused case differs from the stored k1 request in one argument. Another kind fails twice
  // over, since both the action column and the stored Kind are compared.
  const Case cases[] = {
      {"unused key", kActor, "t1", "k9", "pause", "level 3", false},
      {"same request", kActor, "t1", "k1", "pause", "level 3", true},
      {"control byte and invalid UTF-8", kActor, "t1", "k2", "pause", odd, true},
      {"another quote", kActor, "t1", "k1", "pause", "level 4", std::nullopt},
      {"another kind", kActor, "t1", "k1", "resume", "level 3", std::nullopt},
      {"another administrator", "0x" + std::string(40, '5'), "t1", "k1", "pause", "level 3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store_->TournamentAdminRequest(c.actor, c.tournament, c.key, c.kind, c.quote);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), kTournamentRequestChanged)) << got.error();
    }
  }
}

}  // namespace
}  // namespace cardora::store
