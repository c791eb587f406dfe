// The history's two forms from given entries: the CSV cells and quoting, the
// formula guard, the play-money "$", and the JSON page's cut at 100.
#include "tournament/history_export.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace cardora::tournament {
namespace {

// A play-money entry by default. Tests that pass real reuse the same small amounts as USDC units,
// so an entry of 100 prints as 0.000100.
store::TournamentHistoryEntry Entry(std::string name, bool real = false) {
  store::TournamentHistoryEntry e;
  e.Number = 42;
  e.RealMoney = real;
  e.ID = "t1";
  e.Date = "2026-02-03T04:05:06Z";
  e.Name = std::move(name);
  e.Entry = 100;
  e.Fee = 10;
  e.Entrants = 6;
  e.Place = 2;
  e.Prize = 240;
  e.Status = "Finished";
  return e;
}

// The cases that must stay unchanged matter as much as the guarded ones: an "=" inside the text,
// blank text, and text that already starts with an apostrophe.
TEST(HistoryCSV, FormulaGuard) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=1+1", "'=1+1"}, {"+x", "'+x"},   {"  -x", "'  -x"},     {"@x", "'@x"},  {"\t\r\n=x", "'\t\r\n=x"},
      {"Alpha", "Alpha"}, {"", ""},       {"   ", "   "},        {"a=b", "a=b"}, {"'=x", "'=x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CsvText(in), want) << in;
}

TEST(HistoryCSV, Rows) {
  struct Case {
    const char* name;
    store::TournamentHistoryEntry e;
    std::string row;
  };
  // The row function does not strip the "$", and "$" is no formula sign, so the name comes out
  // unchanged.
  auto real = Entry("$5 6-max (#000000042)", true);
  real.Entry = 5'000'000;
  real.Fee = 0;
  real.Prize = 12'500'000;
  auto unplaced = Entry("Alpha");
  unplaced.Place = 0;
  unplaced.Prize = 0;
  unplaced.Status = "Cancelled";
  // Two hours ahead of UTC, so 23:59:59.999 becomes 21:59:59 on the same day, with the fraction
  // cut off, not rounded up.
  unplaced.Date = "2026-02-03T23:59:59.999+02:00";  // printed in UTC
  const std::vector<Case> cases = {
      {"play", Entry("Alpha"), "03/02/2026,04:05:06,Alpha,100+10,6,2,240,Finished\n"},
      {"real", real, "03/02/2026,04:05:06,$5 6-max (#000000042),USDC 5.000000+0.000000,6,2,USDC 12.500000,Finished\n"},
      {"no place, other zone", unplaced, "03/02/2026,21:59:59,Alpha,100+10,6,,0,Cancelled\n"},
      {"quoted", Entry("A, \"B\"\nC"), "03/02/2026,04:05:06,\"A, \"\"B\"\"\nC\",100+10,6,2,240,Finished\n"},
      {"guarded and quoted", Entry("=SUM(A1,B1)"), "03/02/2026,04:05:06,\"'=SUM(A1,B1)\",100+10,6,2,240,Finished\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendHistoryCSVRow(out, c.e)) << c.name;
    EXPECT_EQ(out, c.row) << c.name;
  }
  // The buffer starts with a mark, so a row that was partly written before the date failed would
  // show.
  std::string out = "x";
  auto bad = Entry("Alpha");
  bad.Date = "yesterday";
  EXPECT_FALSE(AppendHistoryCSVRow(out, bad));
  EXPECT_EQ(out, "x");
}

TEST(HistoryCSV, WholeFileStripsThePlayDollarBeforeTheGuard) {
  // With the "$" still in front, the guard would see a harmless first character, and stripping it
  // afterwards would leave a live "=1+1". The expected "'=1+1" proves the order. The real-money
  // name beside it keeps its "$".
  const std::vector<store::TournamentHistoryEntry> entries = {Entry("$=1+1 (#000000042)"),
                                                              Entry("$5 6-max", true)};
  auto file = HistoryCSV(entries);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, std::string(kHistoryCSVHead) +
                       "03/02/2026,04:05:06,'=1+1 (#000000042),100+10,6,2,240,Finished\n"
                       "03/02/2026,04:05:06,$5 6-max,USDC 0.000100+0.000010,6,2,USDC 0.000240,Finished\n");
  // The bad entry stands last, after two good rows, so this shows that one failure discards the
  // whole file and not just its own row.
  auto withBad = entries;
  withBad.push_back(Entry("x"));
  withBad.back().Date = "";
  EXPECT_FALSE(HistoryCSV(withBad));
}

TEST(HistoryPage, KeepsAHundredAndTellsOfMore) {
  // The counts sit on both sides of the cut: exactly 100 entries fill the page without announcing
  // more, and the 101st is dropped from the list but sets the flag.
  for (size_t n : {0u, 100u, 101u}) {
    std::vector<store::TournamentHistoryEntry> entries(n, Entry("$5 6-max (#000000042)"));
    const auto page = HistoryPage(entries);
    EXPECT_EQ(page["entries"].size(), std::min<size_t>(n, 100)) << n;
    EXPECT_EQ(page["more"], n == 101) << n;
    if (n > 0) {
      // Compares the dumped text, so the order of the members is checked as well as their values,
      // along with the stripped "$".
      EXPECT_EQ(base::DumpJSON(page["entries"][0]),
                R"j({"number":42,"realMoney":false,"id":"t1","date":"2026-02-03T04:05:06Z","name":"5 6-max (#000000042)",)j"
                R"j("entry":100,"fee":10,"entrants":6,"place":2,"prize":240,"status":"Finished"})j");
    }
  }
}

}  // namespace
}  // namespace cardora::tournament
