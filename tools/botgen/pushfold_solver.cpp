/*
 * Computes push-or-fold strategies for tables of two to six short stacks and packs them into JSON.
 * The constructor ranks the hand classes and builds prefix sums over that ranking, so the equity
 * of a range made of its top places takes a lookup or two instead of a loop. solve improves one
 * stack configuration branch by branch, using Game to enumerate outcomes and price the final
 * stacks, until a sweep changes nothing or the sweep limit is reached. solveAll spreads the
 * configurations over threads, which share the solver's read-only tables, and joins the widths
 * into the byte string that buildPushFoldJSON encodes.
 */
#include "botgen/pushfold_solver.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "base/abort.h"
#include "base/gzip.h"
#include "bot/preflop.h"

namespace cardora::botgen {

namespace {

// A width says how many places a range takes from the top of the hand order: 0 is no hand, 169 is
// every class. Tables indexed by width therefore need 170 entries, and a width still fits in a
// uint8_t.
constexpr int kW = kClasses + 1;  // widths 0..169
// Configurations refer to these stacks by index, 0 to 5. The smallest stack is larger than the big
// blind, so a player who folds keeps some chips and icm does not count them as busted.
constexpr std::array<double, 6> kGrid = {2, 5, 8, 12, 15, 20};
constexpr double kAllCombos = 1326;

// The parameters hashed into sourceSha256 beside the equity text.
constexpr const char* kModel =
    "push-fold model 2: grid 2,5,8,12,15,20 bb before blinds; blinds 0.5/1, no ante; payouts 0.6/0.4 "
    "malmuth-harville; ranges prefixes of the order by equity against a random hand; card removal ignored; "
    "three-way finishing orders from the simulated class triples (ties shared), from pairwise equities for "
    "triples no deal holds; sweeps overcall, call, open; smallest best prefix; damping after "
    "half of 40 sweeps; tolerance 2e-5 of the prize pool per hand; initial widths 50/25/12";

// The actor is the player deciding. With no shover the decision is an open shove, with a shover
// but no caller it is a call, and with both it is an overcall; solve tells the three cases apart
// by the -1 values.
struct Branch {
  int actor, shover, caller;  // -1 when absent
};

// The branches of an n-player configuration in table order, and their
// indexes by (actor), (shover, actor) and (shover, caller, actor).
struct Layout {
  // Six players give 5 opens, 15 calls and 20 overcalls, 40 branches in all. Index entries whose
  // seats are not in ascending order stay 0, which is also the number of a real branch, so look up
  // only seats with shover < caller < actor.
  int n = 0;
  std::vector<Branch> branches;
  std::array<int, 6> open{};
  std::array<std::array<int, 6>, 6> call{};
  std::array<std::array<std::array<int, 6>, 6>, 6> over{};
  explicit Layout(int players) : n(players) {
    // Seats are numbered in acting order with the big blind last. The loop stops at n - 2 because
    // the big blind has won the pot when everybody before it folds.
    for (int a = 0; a <= n - 2; ++a) {
      open[static_cast<size_t>(a)] = static_cast<int>(branches.size());
      branches.push_back({a, -1, -1});
    }
    for (int j = 0; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        call[static_cast<size_t>(j)][static_cast<size_t>(k)] = static_cast<int>(branches.size());
        branches.push_back({k, j, -1});
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        for (int l = k + 1; l < n; ++l) {
          over[static_cast<size_t>(j)][static_cast<size_t>(k)][static_cast<size_t>(l)] = static_cast<int>(branches.size());
          branches.push_back({l, j, k});
        }
      }
    }
  }
};

const Layout& layout(int n) {
  // Entries 0 and 1 are empty placeholders that let n be used directly as the index. A
  // function-local static is initialised once even when several solver threads arrive together.
  static const std::array<Layout, 7> all = {Layout(0), Layout(0), Layout(2), Layout(3), Layout(4), Layout(5), Layout(6)};
  return all[static_cast<size_t>(n)];
}

// A terminal of the betting: everybody folds to the big blind (kind 0), a
// shove nobody calls (1), or a showdown of two or three players (2, 3).
struct Leaf {
  // The probability counts from the point where walk was started, not from the deal. Players are
  // listed in the order shover, caller, overcaller, which is also ascending seat order; unused
  // places hold -1.
  double p;
  int kind;
  std::array<int, 3> players;
};

// One stack configuration with its current widths, one per branch in the order of Layout. The
// stacks include the blinds, so code that settles a hand has to take the blinds of folded players
// off.
struct Game {
  const Layout* lay;
  int n;
  std::array<double, 6> stack{};
  std::array<double, 6> blind{};
  std::vector<uint8_t> width;

  // Share of all 1326 starting hands in the branch's range, used as the chance that the actor goes
  // in. The cards of other players do not change it: a range holding just a pair class gives 6 /
  // 1326 whatever was shoved before.
  double frac(int branch, const PushFoldSolver& s) const {
    double c = 0;
    const int w = width[static_cast<size_t>(branch)];
    for (int i = 0; i < w; ++i) c += s.combos(i);
    return c / kAllCombos;
  }

  // The role is the position in the leaf: 0 shoved, 1 called, 2 overcalled. Each role was reached
  // through a different branch, so the width comes from a different index table and depends on the
  // players who went in earlier.
  int rangeOf(int role, const std::array<int, 3>& pl) const {
    const Layout& L = *lay;
    if (role == 0) return width[static_cast<size_t>(L.open[static_cast<size_t>(pl[0])])];
    if (role == 1) return width[static_cast<size_t>(L.call[static_cast<size_t>(pl[0])][static_cast<size_t>(pl[1])])];
    return width[static_cast<size_t>(L.over[static_cast<size_t>(pl[0])][static_cast<size_t>(pl[1])][static_cast<size_t>(pl[2])])];
  }

  // Plays the remaining seats from next onwards, splitting at each into going in with chance q and
  // folding with 1 - q, and appends a leaf wherever the betting ends. A split with probability
  // zero is dropped at once, so empty ranges behind the starting point produce no leaves.
  void walk(const std::vector<double>& fr, int shover, int caller, int next, double p, std::vector<Leaf>& out) const {
    if (p <= 0) return;
    const Layout& L = *lay;
    if (shover < 0) {
      if (next == n - 1) {
        out.push_back({p, 0, {-1, -1, -1}});
        return;
      }
      const double q = fr[static_cast<size_t>(L.open[static_cast<size_t>(next)])];
      walk(fr, next, -1, next + 1, p * q, out);
      walk(fr, -1, -1, next + 1, p * (1 - q), out);
    } else if (caller < 0) {
      if (next == n) {
        out.push_back({p, 1, {shover, -1, -1}});
        return;
      }
      const double q = fr[static_cast<size_t>(L.call[static_cast<size_t>(shover)][static_cast<size_t>(next)])];
      walk(fr, shover, next, next + 1, p * q, out);
      walk(fr, shover, -1, next + 1, p * (1 - q), out);
    } else {
      if (next == n) {
        out.push_back({p, 2, {shover, caller, -1}});
        return;
      }
      const double q =
          fr[static_cast<size_t>(L.over[static_cast<size_t>(shover)][static_cast<size_t>(caller)][static_cast<size_t>(next)])];
      // A second caller ends the betting, since the model has no branch for a fourth player; hence
      // a leaf here instead of a further walk. The test on q does the work that the check on p
      // does for the recursive calls.
      if (q > 0) out.push_back({p * q, 3, {shover, caller, next}});
      walk(fr, shover, caller, next + 1, p * (1 - q), out);
    }
  }

  // Final stacks of a showdown whose players finish in `rank` (indexes into pl).
  std::array<double, 6> showdown(const Leaf& leaf, const std::array<int, 3>& rank) const {
    // Only the first m entries of rank are read, so a two-player leaf may carry anything in the
    // third.
    const int m = leaf.kind;
    std::array<double, 6> fin = stack;
    std::array<bool, 6> in{};
    for (int i = 0; i < m; ++i) in[static_cast<size_t>(leaf.players[static_cast<size_t>(i)])] = true;
    double dead = 0;
    for (int i = 0; i < n; ++i) {
      if (!in[static_cast<size_t>(i)]) {
        fin[static_cast<size_t>(i)] -= blind[static_cast<size_t>(i)];
        dead += blind[static_cast<size_t>(i)];
      }
    }
    // A player can lose no more than the largest opposing stack in the showdown. With stacks 5, 12
    // and 20 the risks are 5, 12 and 12, and the last player keeps 8 outside the pots.
    std::array<double, 3> risk{};
    for (int i = 0; i < m; ++i) {
      double top = 0;
      for (int j = 0; j < m; ++j) {
        if (j != i) top = std::max(top, stack[static_cast<size_t>(leaf.players[static_cast<size_t>(j)])]);
      }
      risk[static_cast<size_t>(i)] = std::min(stack[static_cast<size_t>(leaf.players[static_cast<size_t>(i)])], top);
      fin[static_cast<size_t>(leaf.players[static_cast<size_t>(i)])] -= risk[static_cast<size_t>(i)];
    }
    // The sorted risks are the pot boundaries. Risks 5, 12 and 12 make a main pot of 15 plus the
    // dead blinds and a side pot of 14; the second 12 adds no chips and is skipped. Each pot goes
    // to the best finisher whose risk reaches its level, so the 5 stack can win only the main pot.
    std::array<double, 3> levels = risk;
    for (int i = 1; i < m; ++i) {
      for (int j = i; j > 0 && levels[static_cast<size_t>(j)] < levels[static_cast<size_t>(j - 1)]; --j) {
        std::swap(levels[static_cast<size_t>(j)], levels[static_cast<size_t>(j - 1)]);
      }
    }
    double prev = 0;
    bool first = true;
    for (int li = 0; li < m; ++li) {
      const double lv = levels[static_cast<size_t>(li)];
      if (lv <= prev) continue;
      double amount = first ? dead : 0;
      first = false;
      for (int i = 0; i < m; ++i) amount += std::min(risk[static_cast<size_t>(i)], lv) - std::min(risk[static_cast<size_t>(i)], prev);
      for (int r = 0; r < m; ++r) {
        const int who = rank[static_cast<size_t>(r)];
        if (risk[static_cast<size_t>(who)] >= lv) {
          fin[static_cast<size_t>(leaf.players[static_cast<size_t>(who)])] += amount;
          break;
        }
      }
      prev = lv;
    }
    return fin;
  }

  // For leaves without a showdown. Every blind is paid in and the winner takes the sum, which
  // returns the winner's own blind: a small blind whose shove is not called ends up 1 ahead, the
  // big blind that gets a walk 0.5 ahead.
  std::array<double, 6> settle(const Leaf& leaf) const {
    std::array<double, 6> fin = stack;
    double blinds = 0;
    for (int i = 0; i < n; ++i) {
      fin[static_cast<size_t>(i)] -= blind[static_cast<size_t>(i)];
      blinds += blind[static_cast<size_t>(i)];
    }
    const int winner = leaf.kind == 0 ? n - 1 : leaf.players[0];
    fin[static_cast<size_t>(winner)] += blinds;
    return fin;
  }

  // Prize equity of player a for final stacks (Malmuth-Harville, 60/40).
  double icm(int a, const std::array<double, 6>& fin) const {
    double total = 0;
    int alive = 0;
    for (int i = 0; i < n; ++i) {
      total += fin[static_cast<size_t>(i)];
      if (fin[static_cast<size_t>(i)] > 0) ++alive;
    }
    const double mine = fin[static_cast<size_t>(a)];
    if (mine <= 0) {
      // With two or more players left, both prizes are still to be won by them and a busted player
      // gets nothing. With one left, second prize goes to the busted player who started the hand
      // with most chips, and equal stacks share it: two who started with 5 get 0.2 each.
      if (alive != 1) return 0;
      double best = 0;
      int tied = 0;
      for (int i = 0; i < n; ++i) {
        if (fin[static_cast<size_t>(i)] > 0) continue;
        const double s = stack[static_cast<size_t>(i)];
        if (s > best) {
          best = s;
          tied = 1;
        } else if (s == best) {
          ++tied;
        }
      }
      return stack[static_cast<size_t>(a)] == best ? 0.4 / tied : 0;
    }
    if (alive == 1) return 0.6;
    double second = 0;
    for (int j = 0; j < n; ++j) {
      const double sj = fin[static_cast<size_t>(j)];
      if (j == a || sj <= 0) continue;
      // The chance that j finishes first, times this player's share of the chips that remain
      // without j. With stacks 10, 5 and 5 the first player is second with 2 x 0.25 x 10 / 15 =
      // 1/3, worth 0.3 + 0.4 / 3 = 0.433 in total.
      second += sj / total * mine / (total - sj);
    }
    return 0.6 * mine / total + 0.4 * second;
  }
};

// Probabilities of the six finishing orders from pairwise equities e[i][j]:
// only for class triples that no deal holds (AA, AA, AKs), which the
// solver still weighs because it ignores card removal.
std::array<double, 6> rankings(const double e[3][3]) {
  std::array<double, 6> w{};
  double sum = 0;
  for (size_t o = 0; o < 6; ++o) {
    const auto& r = kOrders[o];
    // An order is weighted by the product of its three pairwise results, then the six weights are
    // scaled to sum to 1. If all equities are 0.5, each weight is 1/8 and each order gets 1/6, the
    // same as the fallback for a zero sum.
    w[o] = e[r[0]][r[1]] * e[r[0]][r[2]] * e[r[1]][r[2]];
    sum += w[o];
  }
  for (auto& x : w) x = sum > 0 ? x / sum : 1.0 / 6;
  return w;
}

}  // namespace

PushFoldSolver::PushFoldSolver(const ClassEquity& eq, const ThreeWayEquity* threeWay) {
  std::vector<int> classCombos(kClasses);
  for (int c = 0; c < kClasses; ++c) {
    const std::string& name = bot::className(c);
    // Pairs have two-letter names and 6 combos, suited classes 4 and the rest 12. Together that is
    // 78 + 312 + 936 = 1326, the divisor used for frequencies.
    classCombos[static_cast<size_t>(c)] = name.size() == 2 ? 6 : (name[2] == 's' ? 4 : 12);
  }
  std::vector<double> vsRandom(kClasses, 0);
  for (int a = 0; a < kClasses; ++a) {
    // Left as a weighted sum, because dividing every class by the same 1326 would not change the
    // ranking.
    for (int b = 0; b < kClasses; ++b) vsRandom[static_cast<size_t>(a)] += classCombos[static_cast<size_t>(b)] * eq.at(a, b);
  }
  order_.resize(kClasses);
  std::iota(order_.begin(), order_.end(), 0);
  // The stable sort keeps tied classes in class order, so the ranking is reproducible. From here
  // on the tables are indexed by place in this order, not by class number.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](int a, int b) { return vsRandom[static_cast<size_t>(a)] > vsRandom[static_cast<size_t>(b)]; });
  combo_.resize(kClasses);
  for (int i = 0; i < kClasses; ++i) combo_[static_cast<size_t>(i)] = classCombos[static_cast<size_t>(order_[static_cast<size_t>(i)])];
  cum_.assign(kW, 0);
  for (int w = 1; w < kW; ++w) cum_[static_cast<size_t>(w)] = cum_[static_cast<size_t>(w - 1)] + combo_[static_cast<size_t>(w - 1)];
  hr_.assign(static_cast<size_t>(kClasses * kW), 0);
  for (int h = 0; h < kClasses; ++h) {
    for (int w = 1; w < kW; ++w) {
      // Row h holds combos times equity of the hand at place h, summed over the first w places;
      // column 0 stays zero for the empty range.
      hr_[static_cast<size_t>(h * kW + w)] = hr_[static_cast<size_t>(h * kW + w - 1)] +
                                             combo_[static_cast<size_t>(w - 1)] *
                                                 eq.at(order_[static_cast<size_t>(h)], order_[static_cast<size_t>(w - 1)]);
    }
  }
  rr_.assign(static_cast<size_t>(kW * kW), 0);
  for (int w1 = 1; w1 < kW; ++w1) {
    for (int w2 = 0; w2 < kW; ++w2) {
      // Adds the row of the hand at place w1 - 1, weighted by its combos, so an entry covers every
      // pairing of the first w1 places with the first w2.
      rr_[static_cast<size_t>(w1 * kW + w2)] =
          rr_[static_cast<size_t>((w1 - 1) * kW + w2)] + combo_[static_cast<size_t>(w1 - 1)] * hr_[static_cast<size_t>((w1 - 1) * kW + w2)];
    }
  }
  if (threeWay) buildThreeWay(eq, *threeWay);
}

// tw_ at twAt(x, y, z) + o: over places below x, y and z of the hand order
// (players 0, 1, 2), the sum of combos x combos x combos x P(order o). The
// first player's axis is the innermost, so a hand's values against two given
// ranges lie next to each other for all hands.
size_t PushFoldSolver::twAt(int x, int y, int z) {
  return 6 * ((static_cast<size_t>(y) * kW + static_cast<size_t>(z)) * kW + static_cast<size_t>(x));
}

// Fills about 29.5 million doubles, some 236 MB, in exchange for constant-time three-way lookups
// while solving.
void PushFoldSolver::buildThreeWay(const ClassEquity& eq, const ThreeWayEquity& tw) {
  tw_.assign(static_cast<size_t>(kW) * kW * kW * 6, 0);
  for (int x = 0; x < kClasses; ++x) {
    const int cx = order_[static_cast<size_t>(x)];
    for (int y = 0; y < kClasses; ++y) {
      const int cy = order_[static_cast<size_t>(y)];
      for (int z = 0; z < kClasses; ++z) {
        const int cz = order_[static_cast<size_t>(z)];
        std::array<double, 6> p = tw.orders(cx, cy, cz);
        if (p[0] + p[1] + p[2] + p[3] + p[4] + p[5] == 0) {
          const int c[3] = {cx, cy, cz};
          double e[3][3];
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) e[i][j] = i == j ? 0.5 : eq.at(c[i], c[j]);
          }
          p = rankings(e);
        }
        const double weight = static_cast<double>(combo_[static_cast<size_t>(x)]) * combo_[static_cast<size_t>(y)] *
                              combo_[static_cast<size_t>(z)];
        // Shifted by one on each axis: index 0 keeps the zeros of an empty range, and index w
        // comes to mean the first w places once the sums are done.
        double* at = &tw_[twAt(x + 1, y + 1, z + 1)];
        for (size_t o = 0; o < 6; ++o) at[o] = weight * p[o];
      }
    }
  }
  // Prefix sums along each axis in turn.
  for (int y = 0; y < kW; ++y) {
    for (int z = 0; z < kW; ++z) {
      for (int x = 0; x < kW; ++x) {
        for (size_t o = 0; o < 6; ++o) {
          // Each pass must climb its own axis, because it adds a neighbour that already holds its
          // running sum. After all three passes an entry covers the whole box below it.
          if (x > 0) tw_[twAt(x, y, z) + o] += tw_[twAt(x - 1, y, z) + o];
        }
      }
    }
  }
  for (int y = 0; y < kW; ++y) {
    for (int z = 1; z < kW; ++z) {
      for (int x = 0; x < kW; ++x) {
        for (size_t o = 0; o < 6; ++o) tw_[twAt(x, y, z) + o] += tw_[twAt(x, y, z - 1) + o];
      }
    }
  }
  for (int y = 1; y < kW; ++y) {
    for (int z = 0; z < kW; ++z) {
      for (int x = 0; x < kW; ++x) {
        for (size_t o = 0; o < 6; ++o) tw_[twAt(x, y, z) + o] += tw_[twAt(x, y - 1, z) + o];
      }
    }
  }
}

// Combo-weighted average equity of one hand against the range. The width must be at least 1, since
// cum_[0] is zero; the other lookups below have the same precondition for their ranges.
double PushFoldSolver::handVsRange(int place, int width) const {
  return hr_[static_cast<size_t>(place * kW + width)] / cum_[static_cast<size_t>(width)];
}

double PushFoldSolver::rangeVsRange(int w1, int w2) const {
  return rr_[static_cast<size_t>(w1 * kW + w2)] / (cum_[static_cast<size_t>(w1)] * cum_[static_cast<size_t>(w2)]);
}

std::array<double, 6> PushFoldSolver::threeRanges(int w0, int w1, int w2) const {
  if (tw_.empty()) base::Abort("push/fold solver: three-way showdowns need the three-way equities");
  const double* at = &tw_[twAt(w0, w1, w2)];
  const double norm = cum_[static_cast<size_t>(w0)] * cum_[static_cast<size_t>(w1)] * cum_[static_cast<size_t>(w2)];
  std::array<double, 6> p{};
  for (size_t o = 0; o < 6; ++o) p[o] = at[o] / norm;
  return p;
}

std::array<double, 6> PushFoldSolver::handVsTwoRanges(int place, int w1, int w2) const {
  if (tw_.empty()) base::Abort("push/fold solver: three-way showdowns need the three-way equities");
  // Neighbouring entries on the first axis differ by exactly the hand at this place, so
  // subtracting them isolates it, and dividing by its combos leaves probabilities.
  const size_t hi = twAt(place + 1, w1, w2), lo = twAt(place, w1, w2);
  const double norm = combo_[static_cast<size_t>(place)] * cum_[static_cast<size_t>(w1)] * cum_[static_cast<size_t>(w2)];
  std::array<double, 6> p{};
  for (size_t o = 0; o < 6; ++o) p[o] = (tw_[hi + o] - tw_[lo + o]) / norm;
  return p;
}

// The grid holds one index into kGrid per seat in acting order, for two to six seats. The result
// has one width per branch, in the order of Layout.
std::vector<uint8_t> PushFoldSolver::solve(std::span<const int> grid, int* sweepsOut) const {
  const int n = static_cast<int>(grid.size());
  Game g;
  g.lay = &layout(n);
  g.n = n;
  for (int i = 0; i < n; ++i) g.stack[static_cast<size_t>(i)] = kGrid[static_cast<size_t>(grid[static_cast<size_t>(i)])];
  g.blind[static_cast<size_t>(n - 2)] = 0.5;
  g.blind[static_cast<size_t>(n - 1)] = 1;
  const auto& branches = g.lay->branches;
  const size_t nb = branches.size();
  g.width.resize(nb);
  for (size_t b = 0; b < nb; ++b) g.width[b] = branches[b].shover < 0 ? 50 : (branches[b].caller < 0 ? 25 : 12);

  std::vector<double> fr(nb);
  std::vector<Leaf> inLeaves, foldLeaves;
  std::vector<double> gain(kClasses);
  int sweep = 0;
  for (; sweep < kMaxSweeps; ++sweep) {
    bool changed = false;
    // Going backwards through the table handles overcalls first, then calls, then opens, so an
    // earlier decision is answered with the later ranges already updated in this sweep.
    for (size_t bi = nb; bi-- > 0;) {
      // Recomputed for every branch because the previous one may just have changed its width.
      for (size_t b = 0; b < nb; ++b) fr[b] = g.frac(static_cast<int>(b), *this);
      const Branch& br = branches[bi];
      const int a = br.actor;
      inLeaves.clear();
      foldLeaves.clear();
      if (br.shover < 0) {
        // Both walks start with probability 1 at the actor's decision, so the two values compare
        // going in with folding given that the branch was reached, however rarely that happens.
        g.walk(fr, a, -1, a + 1, 1, inLeaves);
        g.walk(fr, -1, -1, a + 1, 1, foldLeaves);
      } else if (br.caller < 0) {
        g.walk(fr, br.shover, a, a + 1, 1, inLeaves);
        g.walk(fr, br.shover, -1, a + 1, 1, foldLeaves);
      } else {
        inLeaves.push_back({1, 3, {br.shover, br.caller, a}});
        g.walk(fr, br.shover, br.caller, a + 1, 1, foldLeaves);
      }
      // Folding: the actor's prize equity with every hand range-based.
      double foldEV = 0;
      for (const Leaf& leaf : foldLeaves) {
        if (leaf.kind <= 1) {
          foldEV += leaf.p * g.icm(a, g.settle(leaf));
          continue;
        }
        const int m = leaf.kind;
        int w[3];
        for (int i = 0; i < m; ++i) w[i] = g.rangeOf(i, leaf.players);
        if (m == 2) {
          const double e = rangeVsRange(w[0], w[1]);
          foldEV += leaf.p * (e * g.icm(a, g.showdown(leaf, {0, 1, 2})) + (1 - e) * g.icm(a, g.showdown(leaf, {1, 0, 2})));
        } else {
          const auto pr = threeRanges(w[0], w[1], w[2]);
          for (size_t o = 0; o < 6; ++o) foldEV += leaf.p * pr[o] * g.icm(a, g.showdown(leaf, kOrders[o]));
        }
      }
      // Going in with each class: outcome values once, equities per class.
      std::fill(gain.begin(), gain.end(), -foldEV);
      for (const Leaf& leaf : inLeaves) {
        if (leaf.kind <= 1) {
          const double v = leaf.p * g.icm(a, g.settle(leaf));
          for (auto& x : gain) x += v;
          continue;
        }
        const int m = leaf.kind;
        // The actor's own width stays 0 and is not read, because the actor is evaluated one hand
        // at a time rather than as a range.
        int me = -1, w[3] = {0, 0, 0};
        for (int i = 0; i < m; ++i) {
          if (leaf.players[static_cast<size_t>(i)] == a) me = i;
          else w[i] = g.rangeOf(i, leaf.players);
        }
        if (me < 0) base::Abort("push/fold solver: actor missing from its showdown");
        if (m == 2) {
          const int other = 1 - me;
          std::array<int, 3> win = {me, other, 2}, lose = {other, me, 2};
          const double vw = g.icm(a, g.showdown(leaf, win)), vl = g.icm(a, g.showdown(leaf, lose));
          for (int h = 0; h < kClasses; ++h) {
            const double e = handVsRange(h, w[other]);
            gain[static_cast<size_t>(h)] += leaf.p * (vl + e * (vw - vl));
          }
        } else {
          std::array<double, 6> v{};
          for (size_t o = 0; o < 6; ++o) v[o] = g.icm(a, g.showdown(leaf, kOrders[o]));
          // The actor's hand against the two ranges, players in the order
          // (me, o1, o2); map each order back to the leaf's players.
          const int o1 = (me + 1) % 3, o2 = (me + 2) % 3;
          const std::array<int, 3> who = {me, o1, o2};
          std::array<double, 6> vr{};
          // Relabelling the six outcome values once per leaf leaves only a six-term product in the
          // loop over 169 classes.
          for (size_t o = 0; o < 6; ++o) vr[o] = v[relabelledOrder(o, who)];
          for (int h = 0; h < kClasses; ++h) {
            const auto pr = handVsTwoRanges(h, w[o1], w[o2]);
            double ev = 0;
            for (size_t o = 0; o < 6; ++o) ev += pr[o] * vr[o];
            gain[static_cast<size_t>(h)] += leaf.p * ev;
          }
        }
      }
      const int cur = g.width[bi];
      double run = 0, best = 0, atCur = 0;
      int bestW = 0;
      for (int h = 0; h < kClasses; ++h) {
        // Ranges are prefixes, so the whole running total is judged, not single hands.
        // Contributions of 3, -1 and 2 run to 3, 2 and 4, and width 3 wins although its second
        // hand loses. Starting best at 0 stands for folding everything, and the small margin keeps
        // the narrower range on a tie.
        run += combo_[static_cast<size_t>(h)] * gain[static_cast<size_t>(h)];
        if (h + 1 == cur) atCur = run;
        if (run > best + 1e-12) {
          best = run;
          bestW = h + 1;
        }
      }
      // Per hand dealt, in prize-pool share: keep the width unless the best
      // prefix gains more than the tolerance.
      if ((best - atCur) / kAllCombos <= kPushFoldTolerance) continue;
      int next = bestW;
      if (sweep >= kMaxSweeps / 2 && next != cur) {
        // Moving half the way in the later sweeps damps widths that chase each other back and
        // forth. From 50 towards 57 the step is 3 and gives 53; from 50 to 51 it rounds to 0, so
        // the target is taken directly, or the width would stay stuck.
        const int step = (next - cur) / 2;
        next = step == 0 ? next : cur + step;
      }
      if (next != cur) {
        g.width[bi] = static_cast<uint8_t>(next);
        changed = true;
      }
    }
    // A sweep without changes means every branch was within tolerance against the same set of
    // widths. The count excludes that quiet sweep, so a count equal to kMaxSweeps marks a
    // configuration that did not settle.
    if (!changed) break;
  }
  if (sweepsOut) *sweepsOut = sweep;
  return g.width;
}

std::vector<uint8_t> PushFoldSolver::solveAll(int threads, int maxPlayers, PushFoldStats* stats) const {
  struct Job {
    int n;
    int64_t config;
    // Offset of the job's first width in the output. Player counts come in ascending order: the 36
    // two-player configurations take 2 bytes each, so three-player data starts at byte 72.
    size_t at;
  };
  std::vector<Job> jobs;
  size_t total = 0;
  for (int n = 2; n <= maxPlayers; ++n) {
    int64_t configs = 1;
    for (int i = 0; i < n; ++i) configs *= 6;
    const size_t width = layout(n).branches.size();
    for (int64_t c = 0; c < configs; ++c) {
      jobs.push_back({n, c, total});
      total += width;
    }
  }
  std::vector<uint8_t> out(total);
  std::atomic<size_t> nextJob{0};
  std::atomic<int64_t> unconverged{0}, sweeps{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(1, threads); ++t) {
    pool.emplace_back([&] {
      // Each thread takes the next unclaimed job. Jobs write to separate slices of a vector that
      // is already full size, so no lock is needed, and the bytes do not depend on the number of
      // threads.
      for (size_t j; (j = nextJob.fetch_add(1)) < jobs.size();) {
        const Job& job = jobs[j];
        std::array<int, 6> grid{};
        int64_t c = job.config;
        // The configuration number is read as base-6 digits with the first seat most significant:
        // for three players, 8 is 0, 1, 2, meaning stacks 2, 5 and 8.
        for (int i = job.n - 1; i >= 0; --i) {
          grid[static_cast<size_t>(i)] = static_cast<int>(c % 6);
          c /= 6;
        }
        int used = 0;
        auto w = solve(std::span<const int>(grid.data(), static_cast<size_t>(job.n)), &used);
        std::copy(w.begin(), w.end(), out.begin() + static_cast<std::ptrdiff_t>(job.at));
        sweeps += used;
        if (used >= kMaxSweeps) ++unconverged;
      }
    });
  }
  for (auto& th : pool) th.join();
  if (stats) {
    stats->configurations = static_cast<int64_t>(jobs.size());
    stats->unconverged = unconverged;
    stats->sweeps = sweeps;
  }
  return out;
}

namespace {

// Three bytes become four characters, and a short last group is padded with '='. A single width of
// 50 encodes as "Mg==".
std::string base64(std::span<const uint8_t> bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < bytes.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? a[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::string buildPushFoldJSON(const PushFoldSolver& solver, std::span<const uint8_t> policies,
                              const std::string& equityText, const std::string& threeWayText) {
  // The hash covers the equity inputs and the model text but not the policies, so a change to the
  // solver's rules shows up in it only if kModel is edited too.
  const std::string source = equityText + "\n" + threeWayText + "\n" + kModel;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
  std::string hex;
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = 1;
  doc["sourceSha256"] = hex;
  nlohmann::ordered_json order = nlohmann::ordered_json::array();
  // A width in the policies means nothing without this list: w stands for its first w names.
  for (int c : solver.handOrder()) order.push_back(bot::className(c));
  doc["handOrder"] = order;
  doc["policies"] = base64(policies);
  nlohmann::ordered_json meta;
  meta["game"] = "NLHE";
  meta["payouts"] = {0.6, 0.4};
  // Written out separately from kGrid, so the two must be changed together.
  meta["stackGridBb"] = {2, 5, 8, 12, 15, 20};
  // This is 36 + 216 + 1296 + 7776 + 46656, every configuration of two to six players, so the
  // policies passed in must come from solveAll with maxPlayers 6.
  meta["configurationCount"] = 55980;
  meta["maxCallers"] = 2;
  meta["stacks"] = "before blinds";
  meta["smallBlindBb"] = 0.5;
  meta["bigBlindBb"] = 1;
  meta["anteBb"] = 0;
  meta["payoutUnit"] = "fraction of the prize pool";
  // Each inner list pairs a string with a value, which the JSON library turns into an object keyed
  // by player count. The names follow seat order.
  meta["positions"] = {{"2", {"SB", "BB"}},
                       {"3", {"BTN", "SB", "BB"}},
                       {"4", {"CO", "BTN", "SB", "BB"}},
                       {"5", {"HJ", "CO", "BTN", "SB", "BB"}},
                       {"6", {"UTG", "HJ", "CO", "BTN", "SB", "BB"}}};
  meta["branches"] =
      "per configuration: open shove by each player but the big blind; call of a shove by (shover, actor); "
      "overcall by (shover, prior caller, actor); each in lexicographic order";
  meta["model"] = kModel;
  doc["metadata"] = meta;
  return doc.dump();
}

}  // namespace cardora::botgen
