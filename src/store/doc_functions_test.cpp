/*
 * Checks that the SQL functions tournament_date and tournament_player give what SQLite's own JSON
 * functions give, on 3000 generated documents. Documents builds the texts from a fixed seed, and
 * Evaluator runs expressions on an in-memory database that has the functions registered. Each
 * compared expression falls back to the JSON functions when the quick one returns NULL, so a
 * mismatch can only come from an answer the quick function gave itself. Counters of such answers
 * keep the test from passing on fallbacks alone.
 */
#include "store/doc_functions.h"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace cardora::store {
namespace {

// The value of one SQL expression over (document, account), or its error:
// "<type>:<text>" or "error".
class Evaluator {
 public:
  Evaluator() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_TRUE(RegisterDocFunctions(db_).has_value());
  }
  ~Evaluator() { sqlite3_close(db_); }

  // A failing step leaves "error", so two expressions that both fail on a malformed document
  // compare equal. An SQL NULL has no text and gives an empty part after the colon.
  std::string operator()(const std::string& expr, const std::string& doc, const std::string& account) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, ("SELECT " + expr).c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_bind_text(st, 1, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT);
    // The date expressions name only ?1; for them this bind is out of range and its result is
    // ignored.
    sqlite3_bind_text(st, 2, account.data(), static_cast<int>(account.size()), SQLITE_TRANSIENT);
    std::string out = "error";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out = fmt::format("{}:{}", sqlite3_column_type(st, 0), text ? text : "");
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's own reading of the history's date and of the member's place.
constexpr const char* kDateSQL =
    "CASE WHEN coalesce(json_extract(?1, '$.startsAt'), '') IN ('', '0001-01-01T00:00:00Z') "
    "THEN coalesce(json_extract(?1, '$.createdAt'), '') ELSE json_extract(?1, '$.startsAt') END";
// Gives NULL when no element matches. json_extract of '$.place' from "{}" is NULL too, which is
// why the function can answer "{}" for an account that is not in the list.
constexpr const char* kPlaceSQL =
    "(SELECT json_extract(e.value, '$.place') FROM json_each(?1, '$.players') e "
    "WHERE json_extract(e.value, '$.accountId') = ?2 LIMIT 1)";

// Random documents built from the shapes stored documents and damaged ones
// take: plain and escaped texts, numbers, null, lists, repeated members,
// players lists with bots, other members, the member twice, elements that
// are not objects, and text cut short.
class Documents {
 public:
  explicit Documents(uint32_t seed) : rng_(seed) {}

  std::string Next() {
    std::vector<std::string> members;
    const int n = pick(6);
    for (int i = 0; i < n; ++i) members.push_back(member());
    std::string doc = "{";
    for (size_t i = 0; i < members.size(); ++i) doc += (i ? "," : "") + members[i];
    doc += "}";
    // About one document in twelve is cut to between 0 and size - 1 bytes. That always loses at
    // least the closing brace, so the text is malformed.
    if (pick(12) == 0) doc = doc.substr(0, static_cast<size_t>(pick(static_cast<int>(doc.size()))));
    return doc;
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least 1; pick(6) gives 0 to 5.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string time() {
    switch (pick(8)) {
      case 0: return R"("0001-01-01T00:00:00Z")";
      case 1: return R"("")";
      case 2: return "null";
      // The escape spells "Z". SQLite decodes it, while the quick function returns NULL when this
      // is the text that would decide the date.
      case 3: return R"("2026-03-01T00:00:00\u005a")";
      case 4: return std::to_string(pick(100));
      case 5: return "[1]";
      default: return fmt::format(R"("2026-03-0{}T00:00:00Z")", pick(9) + 1);
    }
  }

  std::string id() {
    switch (pick(7)) {
      case 0: return "null";
      // Spells acc_a once decoded, so the JSON functions match it; the quick function gives up on
      // reaching it instead of passing over a possible match.
      case 1: return R"("acc_\u0061")";
      case 2: return "7";
      case 3: return R"("")";
      case 4: return R"("acc_b")";
      default: return R"("acc_a")";
    }
  }

  std::string element() {
    switch (pick(10)) {
      case 0: return std::to_string(pick(9));
      case 1: return R"("x")";
      case 2: return "[]";
      case 3: return fmt::format(R"({{"bot":true,"place":{}}})", pick(9));
      // The scan refuses a wanted member that appears twice, so which accountId counts is left to
      // SQLite.
      case 4: return fmt::format(R"({{"accountId":{},"accountId":"acc_a","place":{}}})", id(), pick(9));
      default:
        // The escaped quote in the name tests that splitting the list into elements does not end a
        // string early. A prize of 1e2 has an exponent, which makes the scan refuse the whole
        // document, not just this element.
        return fmt::format(R"({{"accountId":{},"name":"P\"{}","place":{},"prize":{}}})", id(), pick(9), pick(9),
                           pick(2) ? std::to_string(pick(999)) : "1e2");
    }
  }

  std::string member() {
    switch (pick(7)) {
      case 0: return R"("startsAt":)" + time();
      case 1: return R"("createdAt":)" + time();
      // Another spelling of startsAt. An escaped top-level key makes the scan refuse the document,
      // since it might name a wanted member.
      case 2: return R"("st\u0061rtsAt":)" + time();
      case 3: return R"("name":"Sunday \u00e9 Major")";
      case 4: return R"("players":null)";
      case 5: return R"("players":{"k":)" + element() + "}";
      // json_each walks the values of an object as well, so SQLite can find a match here; the
      // quick function returns NULL for a players member of this kind.
      default: {
        std::string list = R"("players":[)";
        const int n = pick(5);
        for (int i = 0; i < n; ++i) list += (i ? "," : "") + element();
        return list + "]";
      }
    }
  }

  std::mt19937 rng_;
};

TEST(DocFunctions, AnswerAsSQLiteJSONFunctionsDo) {
  Evaluator eval;
  Documents docs(20261215);
  int quickDates = 0, quickPlayers = 0;  // answers the functions gave themselves
  for (int i = 0; i < 3000; ++i) {
    const std::string doc = docs.Next();
    SCOPED_TRACE(doc);
    quickDates += eval("tournament_date(?1) IS NOT NULL", doc, "acc_a") == "1:1";
    quickPlayers += eval("tournament_player(?1, ?2) IS NOT NULL", doc, "acc_a") == "1:1";
    EXPECT_EQ(eval(fmt::format("coalesce(tournament_date(?1), {})", kDateSQL), doc, "acc_a"), eval(kDateSQL, doc, "acc_a"));
    EXPECT_EQ(eval(fmt::format("CASE WHEN tournament_player(?1, ?2) IS NOT NULL THEN "
                               "json_extract(tournament_player(?1, ?2), '$.place') ELSE {} END",
                               kPlaceSQL),
                   doc, "acc_a"),
              eval(kPlaceSQL, doc, "acc_a"));
  }
  // The comparison covers both ways of answering.
  EXPECT_GT(quickDates, 100) << quickDates;
  // Without these lower bounds, functions that returned NULL for every document would still pass
  // the comparisons above.
  EXPECT_GT(quickPlayers, 100) << quickPlayers;
}

}  // namespace
}  // namespace cardora::store
