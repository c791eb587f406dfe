/*
 * Reads the shuffle audit report from JSON, derives its verdict and totals, and fills the audit
 * page's dictionary. The small readers throw AuditFault on a missing or mistyped field;
 * ParseRngAuditReport catches it and turns it into an ordinary error, so the readers must run
 * inside its try block. The verdict shown is computed from the stored run flags and test counts,
 * and the statistics themselves are displayed without being judged here.
 */
#include "site/rng_audit.h"

#include <array>
#include <limits>

#include <ctemplate/template_dictionary.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/json_integer.h"
#include "site/site_files.h"
#include "site/template_text.h"

namespace cardora::site {

namespace {

using Json = nlohmann::json;

// Does not derive from std::exception, so it needs a catch clause of its own beside the one for
// JSON errors.
struct AuditFault {
  std::string what;
};

// Returns a reference into the document, valid only while that document lives. Unlike the
// manifest's fields, a missing key here is a fault and not a default.
const Json& Need(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw AuditFault{fmt::format("{} is missing", key)};
  return *it;
}

int64_t Integer(const Json& obj, std::string_view key) {
  auto v = base::JSONInteger<int64_t>(Need(obj, key));
  if (!v) throw AuditFault{fmt::format("{} is not an integer", key)};
  return *v;
}

double Number(const Json& obj, std::string_view key) {
  const Json& v = Need(obj, key);
  // Accepts whole numbers too, so a statistic written as 2 is read as 2.0.
  if (!v.is_number()) throw AuditFault{fmt::format("{} is not a number", key)};
  return v.get<double>();
}

bool AuditFlag(const Json& obj, std::string_view key) {
  const Json& v = Need(obj, key);
  if (!v.is_boolean()) throw AuditFault{fmt::format("{} is not a boolean", key)};
  return v.get<bool>();
}

// Parses the time to prove it well formed but returns the original text, so the page can show it
// as written. The parsed value is stored only when the caller passes a place for it.
std::string Time(const Json& obj, std::string_view key, base::Time* parsed) {
  const Json& v = Need(obj, key);
  if (!v.is_string()) throw AuditFault{fmt::format("{} is not text", key)};
  auto t = base::ParseRFC3339(v.get<std::string>());
  if (!t) throw AuditFault{fmt::format("{}: {}", key, t.error().message())};
  if (parsed) *parsed = *t;
  return v.get<std::string>();
}

RngAuditRun ReadRun(const Json& v) {
  if (!v.is_object()) throw AuditFault{"a run is not an object"};
  RngAuditRun r;
  r.checkedAt = Time(v, "checkedAt", nullptr);
  r.samples = Integer(v, "samples");
  r.shuffleVersion = Integer(v, "shuffleVersion");
  r.invalidPermutations = Integer(v, "invalidPermutations");
  r.duplicateSeeds = Integer(v, "duplicateSeeds");
  r.duplicateDecks = Integer(v, "duplicateDecks");
  r.maximumCardPositionAbsZ = Number(v, "maximumCardPositionAbsZ");
  r.maximumFirstTwoCardsAbsZ = Number(v, "maximumFirstTwoCardsAbsZ");
  r.consecutiveFirstCardRepeatZ = Number(v, "consecutiveFirstCardRepeatZ");
  r.firstCardSuitChiSquare = Number(v, "firstCardSuitChiSquare");
  r.firstCardRankChiSquare = Number(v, "firstCardRankChiSquare");
  r.passed = AuditFlag(v, "passed");
  return r;
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string RngAuditReport::UpdatedDate() const {
  // FormatDate gives "YYYY-MM-DD" of the UTC day.
  const std::string day = base::FormatDate(updated);
  // The parts are counted from the end: for "2024-03-05" the year is the first 10 - 6 = 4
  // characters, the month the two at position 5 and the day the last two. The conversion drops
  // leading zeros, which gives "5 March 2024".
  const int year = std::stoi(day.substr(0, day.size() - 6));
  const int month = std::stoi(day.substr(day.size() - 5, 2));
  const int mday = std::stoi(day.substr(day.size() - 2));
  return fmt::format("{} {} {:04}", mday, kMonths[static_cast<size_t>(month - 1)], year);
}

int64_t RngAuditReport::TotalSamples() const {
  int64_t total = 0;
  for (const auto& r : runs) {
    // A sum that does not fit in 64 bits is reported as the largest int64_t instead of wrapping
    // round.
    if (__builtin_add_overflow(total, r.samples, &total)) return std::numeric_limits<int64_t>::max();
  }
  return total;
}

bool RngAuditReport::AllTestsPassed() const {
  // A total of zero does not count as a pass, although 0 equals 0.
  return regressionTestsTotal > 0 && regressionTestsPassed == regressionTestsTotal;
}

bool RngAuditReport::Passed() const {
  // A report without runs fails; otherwise the loop below would find nothing wrong and return
  // true.
  if (runs.empty() || !AllTestsPassed()) return false;
  for (const auto& r : runs) {
    if (!r.passed) return false;
  }
  return true;
}

base::Result<RngAuditReport> ParseRngAuditReport(std::string_view json) {
  try {
    Json doc = Json::parse(json.begin(), json.end());
    if (!doc.is_object()) throw AuditFault{"the report is not an object"};
    RngAuditReport r;
    // Fills both forms at once: the text goes to updatedAt, the parsed time to updated, which
    // UpdatedDate needs.
    r.updatedAt = Time(doc, "updatedAt", &r.updated);
    r.regressionTestsPassed = Integer(doc, "regressionTestsPassed");
    r.regressionTestsTotal = Integer(doc, "regressionTestsTotal");
    const Json& runs = Need(doc, "runs");
    if (!runs.is_array()) throw AuditFault{"runs is not a list"};
    // One bad run refuses the whole report, so the totals are never taken over a partial list.
    for (const Json& run : runs) r.runs.push_back(ReadRun(run));
    return r;
  } catch (const AuditFault& f) {
    return base::Fail(base::Detail(kBadAuditReport, f.what));
  } catch (const Json::exception& e) {
    return base::Fail(base::Detail(kBadAuditReport, e.what()));
  }
}

base::Result<RngAuditReport> LoadSiteAuditReport() {
  auto bytes = SiteFile("site/rng-audit.json");
  if (!bytes) return base::Fail(base::Detail(kBadAuditReport, "site/rng-audit.json is missing"));
  return ParseRngAuditReport(*bytes);
}

int64_t AuditAddOne(int64_t n) { return n + 1; }

std::string AuditNumber(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t start = digits.starts_with('-') ? 1 : 0;
  std::string out = digits.substr(0, start);
  const size_t len = digits.size() - start;
  for (size_t i = 0; i < len; ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // For 1234567 that is at i = 1 with 6 left and i = 4 with 3 left, giving 1,234,567. The test i
    // > 0 keeps 123 from starting with a comma, and the sign is set apart so that -123 does not
    // become -,123.
    if (i > 0 && (len - i) % 3 == 0) out += ',';
    out += digits[start + i];
  }
  return out;
}

std::string AuditDecimal(double v) { return fmt::format("{:.3f}", v); }

void FillAuditPage(ctemplate::TemplateDictionary& dict, const RngAuditReport& report) {
  dict.SetValue("UPDATED_AT", TemplateText(report.updatedAt));
  dict.SetValue("UPDATED_DATE", TemplateText(report.UpdatedDate()));
  // Exactly one of the two sections opens, so the page always states a verdict.
  dict.ShowSection(report.Passed() ? "PASSED" : "FAILED");
  dict.SetValue("TOTAL_SAMPLES", TemplateText(AuditNumber(report.TotalSamples())));
  dict.SetValue("RUN_COUNT", TemplateText(std::to_string(report.runs.size())));
  dict.SetValue("TESTS_PASSED", TemplateText(AuditNumber(report.regressionTestsPassed)));
  dict.SetValue("TESTS_TOTAL", TemplateText(AuditNumber(report.regressionTestsTotal)));
  if (report.AllTestsPassed()) dict.ShowSection("ALL_TESTS");
  // Adds one more repetition of the named section, holding a single value.
  auto cell = [&dict](std::string_view row, const std::string& text) {
    dict.AddSectionDictionary(TemplateText(row))->SetValue("VALUE", TemplateText(text));
  };
  // Measures are the rows and runs the columns: a run adds one heading and one cell to each row.
  // Adding them in the same order for all runs keeps a value under its own heading, so a cell must
  // not be skipped for some runs only.
  for (size_t i = 0; i < report.runs.size(); ++i) {
    const RngAuditRun& r = report.runs[i];
    // The index starts at 0 and the headings at 1.
    dict.AddSectionDictionary("RUN_HEAD")->SetValue("RUN_NUMBER", TemplateText(std::to_string(AuditAddOne(static_cast<int64_t>(i)))));
    cell("SAMPLES_CELL", AuditNumber(r.samples));
    cell("INVALID_CELL", std::to_string(r.invalidPermutations));
    cell("DUP_SEEDS_CELL", std::to_string(r.duplicateSeeds));
    cell("DUP_DECKS_CELL", std::to_string(r.duplicateDecks));
    cell("POSITION_CELL", AuditDecimal(r.maximumCardPositionAbsZ));
    cell("PAIRS_CELL", AuditDecimal(r.maximumFirstTwoCardsAbsZ));
    cell("REPEAT_CELL", AuditDecimal(r.consecutiveFirstCardRepeatZ));
    cell("SUIT_CELL", AuditDecimal(r.firstCardSuitChiSquare));
    cell("RANK_CELL", AuditDecimal(r.firstCardRankChiSquare));
  }
}

}  // namespace cardora::site
