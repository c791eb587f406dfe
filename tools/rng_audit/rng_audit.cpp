// rng_audit: the statistical report of the club's shuffle shown on the
// shuffle audit page ("src/site/files/rng-audit.json"). It runs the
// production seed and shuffle code (deck::NewServerSeed, deck::NewEntropy,
// deck::Seed::Shuffle of the current version over cards::NewDeck) and checks
// the decks it makes. Run by hand; its output is committed.
//
//   rng_audit --tests-passed N --tests-total M --packages K > report.json
//       three runs of 1,000,000 shuffles, each from fresh seeds; N, M and K
//       come from a ctest run of the same tree (tests passed, tests run,
//       packages whose tests all passed).
//   rng_audit --small OUT.json
//       one run of 10,000 shuffles from fixed seeds, writing every seed and
//       deck beside the figures, for the independent check
//       (tools/rng_audit/check_report.py).
//
// The figures of one run of n shuffles, decks d_1..d_n of 52 cards:
//   invalidPermutations  decks that are not the 52 different cards;
//   duplicateSeeds       shuffles whose server seed equals an earlier one's;
//   duplicateDecks       shuffles whose deck equals an earlier one's;
//   maximumCardPositionAbsZ
//       for each card c and position p, k = how often c lies at p;
//       Z = (k - n/52) / sqrt(n * (1/52) * (51/52)); the largest |Z| of the
//       52 x 52 cells;
//   cardPositionChiSquare
//       Pearson's statistic of the same table, sum of (k - n/52)^2 / (n/52);
//       with 51 x 51 = 2,601 degrees of freedom its mean is 2,601;
//   maximumFirstTwoCardsAbsZ
//       for each ordered pair (a, b) of different cards, k = how often a is
//       first and b second; p = 1/2,652, Z = (k - n p) / sqrt(n p (1 - p));
//       the largest |Z| of the 2,652 pairs;
//   consecutiveFirstCardRepeatZ
//       r = how many i in 2..n have d_i's first card equal to d_{i-1}'s;
//       Z = (r - (n-1)/52) / sqrt((n-1) * (1/52) * (51/52));
//   firstCardSuitChiSquare, firstCardRankChiSquare
//       Pearson's statistic of the first card's suit (4 cells, 3 degrees of
//       freedom) and rank (13 cells, 12 degrees of freedom) against an even
//       spread;
//   passed
//       every count above is 0, both largest |Z| are under 7, |repeat Z| is
//       under 7, the suit statistic under 40 and the rank statistic under 70.
#include <sys/utsname.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "cards/cards.h"
#include "deck/deck.h"

namespace {

using namespace cardora;
using Json = nlohmann::ordered_json;

constexpr int kCards = 52;
constexpr double kZLimit = 7;
constexpr double kSuitLimit = 40;
constexpr double kRankLimit = 70;
constexpr int64_t kFullSamples = 1'000'000;
constexpr int kFullRuns = 3;
constexpr int64_t kSmallSamples = 10'000;
constexpr int kSeats = 2;

constexpr std::string_view kLimitation =
    "Statistical checks of sampled shuffles can show a biased or repeating shuffle; they cannot prove a "
    "shuffle unbiased, and they say nothing about how the operator chooses seeds.";
constexpr std::string_view kSource =
    "Server seeds, table salts and seat entropy from deck::NewServerSeed and deck::NewEntropy: 32 bytes each "
    "from the operating system's cryptographic random source (getrandom).";

struct Sample {
  deck::Seed seed;
  std::vector<cards::Card> deck;
};

// Counts kept over one run.
class Tally {
 public:
  void Add(const deck::Seed& seed, const std::vector<cards::Card>& d) {
    ++n_;
    std::array<bool, kCards + 1> seen{};
    bool valid = d.size() == kCards;
    for (size_t i = 0; valid && i < d.size(); ++i) {
      const int v = d[i].value;
      if (v < 1 || v > kCards || seen[static_cast<size_t>(v)]) {
        valid = false;
      } else {
        seen[static_cast<size_t>(v)] = true;
      }
    }
    if (!seeds_.insert(seed.ServerSeed).second) ++duplicateSeeds_;
    std::string key(d.size(), '\0');
    for (size_t i = 0; i < d.size(); ++i) key[i] = static_cast<char>(d[i].value);
    if (!decks_.insert(std::move(key)).second) ++duplicateDecks_;
    if (!valid) {
      ++invalid_;
      return;
    }
    for (int p = 0; p < kCards; ++p) ++position_[Index(d[static_cast<size_t>(p)].value)][static_cast<size_t>(p)];
    const int first = d[0].value;
    ++pairs_[Index(first)][Index(d[1].value)];
    if (previousFirst_ == first) ++repeats_;
    previousFirst_ = first;
    ++suit_[static_cast<size_t>(d[0].Suit().value)];
    ++rank_[static_cast<size_t>(d[0].Rank().value - 2)];
  }

  Json Figures() const {
    const double n = static_cast<double>(n_);
    const double p = 1.0 / kCards;
    const double expected = n * p;
    const double sd = std::sqrt(n * p * (1 - p));
    double maxPosition = 0;
    double pearson = 0;
    for (const auto& row : position_) {
      for (int64_t k : row) {
        const double diff = static_cast<double>(k) - expected;
        maxPosition = std::max(maxPosition, std::abs(diff) / sd);
        pearson += diff * diff / expected;
      }
    }
    const double pairP = 1.0 / (kCards * (kCards - 1));
    const double pairExpected = n * pairP;
    const double pairSd = std::sqrt(n * pairP * (1 - pairP));
    double maxPair = 0;
    for (size_t a = 0; a < kCards; ++a) {
      for (size_t b = 0; b < kCards; ++b) {
        if (a == b) continue;
        maxPair = std::max(maxPair, std::abs(static_cast<double>(pairs_[a][b]) - pairExpected) / pairSd);
      }
    }
    const double m = n - 1;
    const double repeatZ = (static_cast<double>(repeats_) - m * p) / std::sqrt(m * p * (1 - p));
    auto chi = [n](const auto& counts) {
      const double e = n / static_cast<double>(counts.size());
      double s = 0;
      for (int64_t k : counts) s += (static_cast<double>(k) - e) * (static_cast<double>(k) - e) / e;
      return s;
    };
    const double suit = chi(suit_);
    const double rank = chi(rank_);
    const bool passed = invalid_ == 0 && duplicateSeeds_ == 0 && duplicateDecks_ == 0 && maxPosition < kZLimit &&
                        maxPair < kZLimit && std::abs(repeatZ) < kZLimit && suit < kSuitLimit && rank < kRankLimit;
    Json j;
    j["samples"] = n_;
    j["shuffleVersion"] = deck::kCurrentVersion;
    j["invalidPermutations"] = invalid_;
    j["duplicateSeeds"] = duplicateSeeds_;
    j["duplicateDecks"] = duplicateDecks_;
    j["maximumCardPositionAbsZ"] = maxPosition;
    j["maximumFirstTwoCardsAbsZ"] = maxPair;
    j["consecutiveFirstCardRepeatZ"] = repeatZ;
    j["firstCardSuitChiSquare"] = suit;
    j["firstCardRankChiSquare"] = rank;
    j["cardPositionChiSquare"] = pearson;
    j["cardPositionChiSquareMean"] = (kCards - 1) * (kCards - 1);
    j["passed"] = passed;
    return j;
  }

 private:
  static size_t Index(int value) { return static_cast<size_t>(value - 1); }

  int64_t n_ = 0;
  int64_t invalid_ = 0;
  int64_t duplicateSeeds_ = 0;
  int64_t duplicateDecks_ = 0;
  int64_t repeats_ = 0;
  int previousFirst_ = -1;
  std::unordered_set<std::string> seeds_;
  std::unordered_set<std::string> decks_;
  std::array<std::array<int64_t, kCards>, kCards> position_{};
  std::array<std::array<int64_t, kCards>, kCards> pairs_{};
  std::array<int64_t, 4> suit_{};
  std::array<int64_t, 13> rank_{};
};

std::string Toolchain() {
  utsname u{};
  uname(&u);
  return fmt::format("g++ {}.{}.{}, {} {} {}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, u.sysname, u.release,
                     u.machine);
}

Json Thresholds() {
  Json t;
  t["invalidPermutations"] = 0;
  t["duplicateSeeds"] = 0;
  t["duplicateDecks"] = 0;
  t["maximumCardPositionAbsZ"] = fmt::format("< {}", kZLimit);
  t["maximumFirstTwoCardsAbsZ"] = fmt::format("< {}", kZLimit);
  t["consecutiveFirstCardRepeatZ"] = fmt::format("|Z| < {}", kZLimit);
  t["firstCardSuitChiSquare"] = fmt::format("< {}", kSuitLimit);
  t["firstCardRankChiSquare"] = fmt::format("< {}", kRankLimit);
  return t;
}

// One run from fresh production seeds: a new table salt for the run, a new
// server seed and seat entropy for every shuffle.
Json FullRun(const std::vector<cards::Card>& fresh) {
  const auto start = std::chrono::steady_clock::now();
  Tally tally;
  const std::string salt = deck::NewEntropy().substr(0, 32);
  for (int64_t i = 0; i < kFullSamples; ++i) {
    deck::Seed seed{deck::kCurrentVersion, deck::NewServerSeed(), salt, {}};
    for (int s = 0; s < kSeats; ++s) seed.PlayerEntropy.push_back(deck::NewEntropy());
    tally.Add(seed, seed.Shuffle(fresh));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Json run;
  run["checkedAt"] = base::FormatRFC3339(base::SystemClock::Get().Now());
  run.update(tally.Figures());
  run["durationSeconds"] = std::round(seconds * 10) / 10;
  run["shufflesPerSecond"] = std::round(static_cast<double>(kFullSamples) / seconds);
  run["limitation"] = kLimitation;
  run["source"] = kSource;
  return run;
}

// Fixed seeds, so the check can rebuild any deck from its seed.
deck::Seed SmallSeed(int64_t i) {
  return deck::Seed{deck::kCurrentVersion, fmt::format("{:064x}", 0x5eed0000ULL + static_cast<uint64_t>(i)),
                    "rng-audit-small-mode",
                    {fmt::format("{:064x}", static_cast<uint64_t>(i) * 7919U + 1U)}};
}

int Small(const char* out) {
  const auto fresh = cards::NewDeck();
  Tally tally;
  Json samples = Json::array();
  for (int64_t i = 0; i < kSmallSamples; ++i) {
    deck::Seed seed = SmallSeed(i);
    auto d = seed.Shuffle(fresh);
    tally.Add(seed, d);
    Json s;
    s["serverSeed"] = seed.ServerSeed;
    s["tableSalt"] = seed.TableSalt;
    s["playerEntropy"] = seed.PlayerEntropy;
    Json values = Json::array();
    for (auto c : d) values.push_back(c.value);
    s["deck"] = std::move(values);
    samples.push_back(std::move(s));
  }
  Json doc;
  doc["figures"] = tally.Figures();
  doc["samples"] = std::move(samples);
  std::ofstream f(out);
  f << base::DumpJSON(doc) << "\n";
  return f ? 0 : 1;
}

int64_t Arg(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::strtoll(argv[i + 1], nullptr, 10);
  }
  std::fprintf(stderr, "rng_audit: %s is required\n", std::string(name).c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--small") return Small(argv[2]);
  const int64_t passed = Arg(argc, argv, "--tests-passed");
  const int64_t total = Arg(argc, argv, "--tests-total");
  const int64_t packages = Arg(argc, argv, "--packages");
  const auto fresh = cards::NewDeck();
  Json report;
  report["schemaVersion"] = 1;
  report["updatedAt"] = "";
  report["toolchain"] = Toolchain();
  report["regressionTestsPassed"] = passed;
  report["regressionTestsTotal"] = total;
  report["testPackagesPassed"] = packages;
  report["thresholds"] = Thresholds();
  Json runs = Json::array();
  for (int r = 0; r < kFullRuns; ++r) {
    runs.push_back(FullRun(fresh));
    std::fprintf(stderr, "run %d: %.0f shuffles per second, passed %s\n", r + 1,
                 runs.back()["shufflesPerSecond"].get<double>(), runs.back()["passed"].get<bool>() ? "yes" : "no");
  }
  report["runs"] = std::move(runs);
  report["updatedAt"] = base::FormatRFC3339(base::SystemClock::Get().Now());
  std::printf("%s\n", base::DumpJSONIndented(report).c_str());
  return 0;
}
