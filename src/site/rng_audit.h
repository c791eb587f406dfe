// The shuffle audit report: the statistical checks of the club's shuffle,
// produced offline by tools/rng_audit and built into the executable as
// "site/rng-audit.json". The server only shows it; it never runs the checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace ctemplate {
class TemplateDictionary;
}  // namespace ctemplate

namespace cardora::site {

inline const base::Error kBadAuditReport = base::Error::Fixed("site: malformed shuffle audit report");

// One sampling run of the report.
struct RngAuditRun {
  std::string checkedAt;  // RFC 3339
  int64_t samples = 0;
  int64_t shuffleVersion = 0;
  int64_t invalidPermutations = 0;
  int64_t duplicateSeeds = 0;
  int64_t duplicateDecks = 0;
  double maximumCardPositionAbsZ = 0;
  double maximumFirstTwoCardsAbsZ = 0;
  double consecutiveFirstCardRepeatZ = 0;
  double firstCardSuitChiSquare = 0;
  double firstCardRankChiSquare = 0;
  bool passed = false;
};

struct RngAuditReport {
  std::string updatedAt;  // RFC 3339, as the file writes it
  base::Time updated;
  int64_t regressionTestsPassed = 0;
  int64_t regressionTestsTotal = 0;
  std::vector<RngAuditRun> runs;

  // The UTC day of `updated`: "24 October 2026".
  std::string UpdatedDate() const;
  // The runs' samples added up (saturating).
  int64_t TotalSamples() const;
  // At least one run, every run passed, and AllTestsPassed.
  bool Passed() const;
  // Every regression test passed, of more than none.
  bool AllTestsPassed() const;
};

// The report's fields; keys beyond them are ignored. A missing field, a
// value of the wrong type or a time that is not RFC 3339 is kBadAuditReport.
base::Result<RngAuditReport> ParseRngAuditReport(std::string_view json);

// The built-in report, "site/rng-audit.json".
base::Result<RngAuditReport> LoadSiteAuditReport();

// The page's number formats: run numbers from 1, integers with "," before
// every group of three digits, and figures with three decimals.
int64_t AuditAddOne(int64_t n);
std::string AuditNumber(int64_t n);
std::string AuditDecimal(double v);

// Fills the audit page's dictionary ("site/rng-audit.html").
void FillAuditPage(ctemplate::TemplateDictionary& dict, const RngAuditReport& report);

}  // namespace cardora::site
