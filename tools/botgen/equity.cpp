/*
 * Estimates by random deals how starting-hand classes fare against each other, and writes and
 * reads the resulting matrix as text. A table of combinations, built on first use, feeds
 * simulatePair, which deals two hands without a shared card, completes the board through drawBoard
 * and ranks both hands. simulateClassEquity spreads the class pairs over threads and fills two
 * mirrored cells from one simulation. The writer and the parser must agree on layout and class
 * order, and the text keeps four decimals, so a round trip returns rounded equities.
 */
#include "botgen/equity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "bot/preflop.h"
#include "eval/rankers.h"

namespace cardora::botgen {

namespace {

struct ComboTables {
  std::array<std::vector<std::array<uint8_t, 2>>, kClasses> combos;
  std::vector<int> compatible = std::vector<int>(kClasses * kClasses, 0);
  ComboTables() {
    for (int i = 1; i <= 52; ++i) {
      for (int j = i + 1; j <= 52; ++j) {
        combos[static_cast<size_t>(bot::comboClass(i, j))].push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(j)});
      }
    }
    // Needs combos complete. Pairs are ordered, also for a == b: a pocket pair's six combinations
    // each have one disjoint partner, which gives 6.
    for (int a = 0; a < kClasses; ++a) {
      for (int b = 0; b < kClasses; ++b) {
        int n = 0;
        for (auto x : combos[static_cast<size_t>(a)]) {
          for (auto y : combos[static_cast<size_t>(b)]) {
            if (x[0] != y[0] && x[0] != y[1] && x[1] != y[0] && x[1] != y[1]) ++n;
          }
        }
        compatible[static_cast<size_t>(a * kClasses + b)] = n;
      }
    }
  }
};

// A function-local static is initialised once even when several simulation threads arrive
// together; afterwards it is only read, so no lock is needed.
const ComboTables& tables() {
  static const ComboTables t;
  return t;
}

}  // namespace

const std::vector<std::array<uint8_t, 2>>& classCombos(int cls) { return tables().combos[static_cast<size_t>(cls)]; }
int compatiblePairs(int a, int b) { return tables().compatible[static_cast<size_t>(a * kClasses + b)]; }

uint64_t drawBoard(base::Pcg& rng, uint64_t used, std::array<cards::Card, 7>& hand) {
  for (size_t k = 0; k < 5; ++k) {
    uint8_t c;
    // Redraws until the code is free, so `used` must leave at least five codes open or this never
    // ends.
    do {
      c = static_cast<uint8_t>(rng.Below(52) + 1);
    } while (used & (uint64_t{1} << c));
    used |= uint64_t{1} << c;
    hand[k] = cards::Card(c);
  }
  return used;
}

double simulatePair(int a, int b, int64_t samples, base::Pcg& rng) {
  const auto& ca = classCombos(a);
  const auto& cb = classCombos(b);
  double won = 0;
  for (int64_t s = 0; s < samples; ++s) {
    auto x = ca[rng.Below(ca.size())];
    std::array<uint8_t, 2> y;
    // Only y is redrawn on a clash. Suits are interchangeable, so every x leaves equally many y
    // and the disjoint pairs stay equally likely.
    do {
      y = cb[rng.Below(cb.size())];
    } while (y[0] == x[0] || y[0] == x[1] || y[1] == x[0] || y[1] == x[1]);
    uint64_t used = (uint64_t{1} << x[0]) | (uint64_t{1} << x[1]) | (uint64_t{1} << y[0]) | (uint64_t{1} << y[1]);
    std::array<cards::Card, 7> h1, h2;
    drawBoard(rng, used, h1);
    std::copy_n(h1.begin(), 5, h2.begin());
    h1[5] = cards::Card(x[0]);
    h1[6] = cards::Card(x[1]);
    h2[5] = cards::Card(y[0]);
    h2[6] = cards::Card(y[1]);
    const uint16_t r1 = eval::HighRank7(h1), r2 = eval::HighRank7(h2);
    // The lower rank wins. Three wins and two ties in ten samples give 4 / 10 = 0.4.
    won += r1 < r2 ? 1.0 : (r1 == r2 ? 0.5 : 0.0);
  }
  return won / static_cast<double>(samples);
}

ClassEquity simulateClassEquity(int64_t samplesPerPair, uint64_t seed, int threads) {
  ClassEquity out;
  out.samplesPerPair = samplesPerPair;
  out.seed = seed;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Rows shorten as a grows, so striding evens out the work: with four threads, thread 1 takes
      // rows 1, 5, 9 and so on. Each cell has one writer, so no lock is needed.
      for (int a = t; a < kClasses; a += threads) {
        for (int b = a; b < kClasses; ++b) {
          // Seeding by pair, not by thread, keeps the result the same for any positive thread
          // count.
          base::Pcg rng(seed, static_cast<uint64_t>(a * kClasses + b));
          double e = simulatePair(a, b, samplesPerPair, rng);
          if (a == b) e = 0.5;  // the same class: even by symmetry
          out.at(a, b) = e;
          out.at(b, a) = 1 - e;
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  return out;
}

std::string formatClassEquity(const ClassEquity& e) {
  std::string out = fmt::format("class-equity {} {}\n", e.samplesPerPair, e.seed);
  for (int a = 0; a < kClasses; ++a) {
    out += bot::className(a);
    for (int b = 0; b < kClasses; ++b) out += fmt::format(" {:.4f}", e.at(a, b));
    out += '\n';
  }
  return out;
}

base::Result<ClassEquity> parseClassEquity(std::string_view text) {
  ClassEquity e;
  // Takes the next word off the front of text; false means the input has run out. Spaces and
  // newlines separate alike.
  auto next = [&](std::string_view& word) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
    word = text.substr(i, j - i);
    text.remove_prefix(j);
    return !word.empty();
  };
  std::string_view w;
  if (!next(w) || w != "class-equity") return base::Fail("class equity: bad header");
  if (!next(w) || std::from_chars(w.data(), w.data() + w.size(), e.samplesPerPair).ec != std::errc())
    return base::Fail("class equity: bad header");
  if (!next(w) || std::from_chars(w.data(), w.data() + w.size(), e.seed).ec != std::errc())
    return base::Fail("class equity: bad header");
  for (int a = 0; a < kClasses; ++a) {
    // Rows carry no index, so the name check is what catches a missing or reordered row.
    if (!next(w) || w != bot::className(a)) return base::Fail("class equity: bad class " + std::string(w));
    for (int b = 0; b < kClasses; ++b) {
      double v;
      if (!next(w) || std::from_chars(w.data(), w.data() + w.size(), v).ec != std::errc())
        return base::Fail("class equity: bad number");
      e.at(a, b) = v;
    }
  }
  return e;
}

}  // namespace cardora::botgen
