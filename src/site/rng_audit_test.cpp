/*
 * Checks the audit report from JSON text to rendered page. RunJSON and Report build report texts
 * with chosen verdicts and counts, which ParseRngAuditReport turns into the struct that totals,
 * verdicts and dates are read from. The breaking cases edit one valid text, so each failure comes
 * from a single change. The page test sends parsed reports through RenderPage with the built-in
 * templates and messages and searches the HTML.
 */
#include "site/rng_audit.h"

#include <array>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "site/pages.h"
#include "site/site.h"

namespace cardora::site {
namespace {

// Doubled braces are literal braces to fmt, so `passed` fills the one placeholder as true or
// false. The closing durationSeconds and source keys have no field in RngAuditRun, so each parse
// also shows that extra keys are ignored.
std::string RunJSON(bool passed) {
  return fmt::format(R"({{"checkedAt":"2026-10-24T10:00:00Z","samples":1000000,"shuffleVersion":2,
      "invalidPermutations":0,"duplicateSeeds":0,"duplicateDecks":0,"maximumCardPositionAbsZ":3.8866,
      "maximumFirstTwoCardsAbsZ":3.75,"consecutiveFirstCardRepeatZ":-1.2869,"firstCardSuitChiSquare":0.3425,
      "firstCardRankChiSquare":6.8321,"passed":{},"durationSeconds":40.1,"source":"x"}})",
                     passed);
}

std::string Report(int passed, int total, const std::vector<std::string>& runs) {
  std::string list;
  // The comma goes in only once the list holds something, so no runs gives `[]` and two runs give
  // one comma between them.
  for (const auto& r : runs) list += (list.empty() ? "" : ",") + r;
  return fmt::format(R"({{"schemaVersion":1,"updatedAt":"2026-10-24T23:30:00-02:00","regressionTestsPassed":{},
      "regressionTestsTotal":{},"thresholds":{{}},"runs":[{}]}})",
                     passed, total, list);
}

TEST(AuditFormatTest, NumbersAndDates) {
  // 999999 is the last value with a single comma, and -1234567 shows that the sign takes no part
  // in the grouping.
  const std::array<std::pair<int64_t, std::string_view>, 7> numbers = {{
      {0, "0"}, {572, "572"}, {1000, "1,000"}, {999999, "999,999"}, {3000000, "3,000,000"},
      {-1234567, "-1,234,567"}, {1000000000000, "1,000,000,000,000"},
  }};
  for (const auto& [n, text] : numbers) EXPECT_EQ(AuditNumber(n), text) << n;
  EXPECT_EQ(AuditDecimal(3.8866), "3.887");
  EXPECT_EQ(AuditDecimal(-1.2864), "-1.286");
  EXPECT_EQ(AuditDecimal(0), "0.000");
  EXPECT_EQ(AuditAddOne(0), 1);
  auto r = ParseRngAuditReport(Report(1, 1, {}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->UpdatedDate(), "25 October 2026");  // 23:30 at -02:00 is the next UTC day
  // Only `updated` changes here, not the updatedAt text, so the new date shows which of the two
  // UpdatedDate reads. Day 1 also shows that no zero is put in front.
  r->updated = base::Time::Date(2026, 3, 1, 0, 0, 0);
  EXPECT_EQ(r->UpdatedDate(), "1 March 2026");
}

TEST(AuditReportTest, PassesOnlyWithRunsAllPassedAndEveryTest) {
  struct Case {
    int passed, total;
    std::vector<std::string> runs;
    bool allTests, pass;
    int64_t samples;
  };
  // Each row but the last lacks a condition of Passed: no runs, one test short, no tests at all,
  // one failed run. Samples count whatever the verdict, so the row with a failed run still adds up
  // to 3 × 1,000,000.
  const std::vector<Case> cases = {
      {572, 572, {}, true, false, 0},
      {571, 572, {RunJSON(true), RunJSON(true)}, false, false, 2'000'000},
      {0, 0, {RunJSON(true)}, false, false, 1'000'000},
      {572, 572, {RunJSON(true), RunJSON(false), RunJSON(true)}, true, false, 3'000'000},
      {572, 572, {RunJSON(true), RunJSON(true), RunJSON(true)}, true, true, 3'000'000},
  };
  for (const auto& c : cases) {
    auto r = ParseRngAuditReport(Report(c.passed, c.total, c.runs));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->AllTestsPassed(), c.allTests) << c.passed << "/" << c.total;
    EXPECT_EQ(r->Passed(), c.pass) << c.passed << "/" << c.total << " " << c.runs.size();
    EXPECT_EQ(r->TotalSamples(), c.samples);
  }
}

TEST(AuditReportTest, MissingOrMistypedFieldsFail) {
  const std::string good = Report(1, 1, {RunJSON(true)});
  // Without this, a mistake in the helper text would make the broken variants fail for the wrong
  // reason.
  ASSERT_TRUE(ParseRngAuditReport(good).has_value());
  const std::array<std::pair<std::string_view, std::string_view>, 6> breaks = {{
      {R"("regressionTestsTotal":1,)", ""},
      {R"("samples":1000000)", R"("samples":1.5)"},
      {R"("passed":true)", R"("passed":1)"},
      {R"("updatedAt":"2026-10-24T23:30:00-02:00")", R"("updatedAt":"24 October 2026")"},
      {R"("maximumCardPositionAbsZ":3.8866)", R"("maximumCardPositionAbsZ":"3.8866")"},
      {R"("runs":[)", R"("runs":{"a":[)"},
  }};
  for (const auto& [from, to] : breaks) {
    std::string text = good;
    const size_t at = text.find(from);
    // A pattern that no longer matches the helper text must stop the test here, since replace at
    // npos would throw.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    auto r = ParseRngAuditReport(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(base::Is(r.error(), kBadAuditReport)) << r.error();
  }
  EXPECT_FALSE(ParseRngAuditReport("").has_value());
}

// The page for reports other than the built-in one (the server shows the
// built-in one; the process test reads that).
TEST(AuditPageTest, ShowsTheVerdictTheReportEarns) {
  auto templates = LoadSiteTemplates();
  ASSERT_TRUE(templates.has_value()) << templates.error();
  auto tables = LoadSiteMessages();
  ASSERT_TRUE(tables.has_value());
  const MessageTable messages = PageMessages(*tables, true, {});
  auto render = [&](const std::string& json) {
    auto report = ParseRngAuditReport(json);
    EXPECT_TRUE(report.has_value()) << report.error();
    PageData data;
    data.page = SitePage::Audit;
    data.messages = messages;
    // The page data only points to the report, which stays alive in this lambda until the HTML has
    // been made.
    data.audit = &*report;
    auto html = RenderPage(**templates, data);
    EXPECT_TRUE(html.has_value()) << html.error();
    return *html;
  };
  const std::string fail = fmt::format("<strong class=\"audit-fail\">{}</strong>", messages.at("auditFail"));
  const std::string pass = fmt::format("<strong class=\"audit-pass\">{}</strong>", messages.at("auditPass"));
  // The check mark follows AllTestsPassed, not the verdict: a report without runs fails yet shows
  // it, while 571 of 572 fails without it.
  const std::string check = "class=\"audit-check\"";
  std::string none = render(Report(572, 572, {}));
  EXPECT_NE(none.find(fail), std::string::npos);
  EXPECT_NE(none.find("<dd class=\"audit-samples\">0</dd>"), std::string::npos);
  EXPECT_NE(none.find(check), std::string::npos);
  std::string oneShort = render(Report(571, 572, {RunJSON(true), RunJSON(true), RunJSON(true)}));
  EXPECT_NE(oneShort.find(fail), std::string::npos);
  EXPECT_EQ(oneShort.find(check), std::string::npos);
  EXPECT_NE(oneShort.find("571 / 572"), std::string::npos);
  std::string good = render(Report(572, 572, {RunJSON(true), RunJSON(true), RunJSON(true)}));
  EXPECT_NE(good.find(pass), std::string::npos);
  EXPECT_NE(good.find(check), std::string::npos);
  EXPECT_NE(good.find("<dd class=\"audit-samples\">3,000,000</dd>"), std::string::npos);
  EXPECT_NE(good.find("<td>3.887</td>"), std::string::npos);
  EXPECT_NE(good.find("<td>-1.287</td>"), std::string::npos);
  EXPECT_NE(good.find("datetime=\"2026-10-24T23:30:00-02:00\">25 October 2026</time>"), std::string::npos);
}

}  // namespace
}  // namespace cardora::site
