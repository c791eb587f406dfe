// Rules of the built-in preflop strategy (six players, 100 big blinds deep,
// blinds 0.5 and 1, no ante). Every percentage comes from these rules and the
// heads-up class equities; nothing is copied from a published chart.
//
// 1. A hand's strength is its equity against the ranges of the players still
//    in: each opponent's range weights a class by the share of that class
//    taking each of the opponent's actions so far in the nodes built before
//    (a raise reads Raise, an all-in Jam, a call Call). An action with no node
//    behind it reads as a fixed top slice by equity against a random hand:
//    8 % for a raise, 5 % for an all-in. As when the bots read an opponent,
//    every class keeps 0.02 + 0.98 x its share. Against several opponents
//    the heads-up equities multiply.
// 2. Openings: a class opens when its equity against a random hand reaches
//    0.5 + 0.02 per player left to act (UTG 0.60 ... SB 0.52). The small
//    blind raises the top 35 % of its opening combinations to 3.5 big blinds
//    and limps the rest; the others open to 2.5.
// 3. Facing a bet: the price is the pot odds of the line's sizes,
//    call / (pot + call), plus a margin of 0.04, 0.05 more when the hero will
//    play the hand out of position against the last raiser and 0.02 for every
//    player still to act behind; facing an all-in the margin is 0.01. Classes
//    at or above the price continue.
// 4. The top 30 % (by combinations) of each continuing range raises when a
//    raise is available; a raise to 60 big blinds or more is an all-in.
// 5. Every boundary is a mixing band of 0.03 equity inside which the share
//    moves linearly from 0 to 100 %: centred on the price for fold/continue,
//    just below the raise boundary for continue/raise (so the strongest class
//    always raises purely).
// 6. The big blind facing a limp raises to 4 big blinds with equity >= 0.56
//    (band as above) against the limping range and checks otherwise.
// Sizes: 3-bets 3x the open in position, 4x out of position; 4-bets 2.3x,
// 5-bets 2.2x, cold 4-bets 2.5x (halves); squeezes 4x (5x out of position)
// the open plus one open per extra caller.
#include "botgen/preflop_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "bot/preflop.h"

namespace cardora::botgen {

namespace {

using Range = std::array<double, kClasses>;
using Mixes = std::array<bot::PreflopMix, kClasses>;
using Json = nlohmann::ordered_json;

constexpr int UTG = 0, HJ = 1, CO = 2, BTN = 3, SB = 4, BB = 5;
constexpr double kBand = 0.015;
constexpr double kStack = 100;

double halves(double v) { return std::floor(v * 2 + 0.5) / 2; }
double round2(double v) { return std::round(v * 100) / 100; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
int combos(int cls) { return static_cast<int>(classCombos(cls).size()); }
std::string pos(int p) { return std::string(bot::kPositions[static_cast<size_t>(p)]); }

// Postflop order: the blinds act first.
bool inPosition(int hero, int other) { return (hero + 2) % 6 > (other + 2) % 6; }
double openSize(int p) { return p == SB ? 3.5 : 2.5; }
double threeBet(int o, int t) { return openSize(o) * (inPosition(t, o) ? 3 : 4); }
double fourBet(double x) { return halves(x * 2.3); }
double fiveBet(double x) { return halves(x * 2.2); }
double cold4Bet(double x) { return halves(x * 2.5); }
double squeeze(int o, int callers, int s) { return openSize(o) * (inPosition(s, o) ? 4 : 5) + openSize(o) * (callers - 1); }

struct Act {
  int pos;
  char kind;  // 'R' raise, 'A' all in, 'C' call, 'X' check, 'F' fold
  double size = 0;
};

enum class Option { kRaise, kJam, kNone, kCheckRaise };

struct Spot {
  std::string section;
  std::vector<std::string> path;  // object keys below the section
  int hero;
  std::vector<Act> acts;          // the non-fold actions; folds are filled in
  Option option;
  double raiseTo = 0;
  bool keyed = false;             // hero and line come from the key
};

struct Built {
  std::vector<Act> line;  // with the folds
  std::vector<std::string> tokens;
  Mixes mixes{};
};

class Generator {
 public:
  explicit Generator(const ClassEquity& eq) : eq_(eq) {
    for (int a = 0; a < kClasses; ++a) {
      double num = 0, den = 0;
      for (int b = 0; b < kClasses; ++b) {
        num += compatiblePairs(a, b) * eq_.at(a, b);
        den += compatiblePairs(a, b);
      }
      vsRandom_[static_cast<size_t>(a)] = num / den;
    }
    byStrength_.resize(kClasses);
    for (int a = 0; a < kClasses; ++a) byStrength_[static_cast<size_t>(a)] = a;
    std::stable_sort(byStrength_.begin(), byStrength_.end(),
                     [&](int x, int y) { return vsRandom_[static_cast<size_t>(x)] > vsRandom_[static_cast<size_t>(y)]; });
  }

  std::string run();

 private:
  const ClassEquity& eq_;
  Range vsRandom_{};
  std::vector<int> byStrength_;
  std::map<std::string, std::vector<Built>> nodes_;  // hero|signature

  Range topSlice(double share) const {
    Range r{};
    double total = 0, want = share * 1326;
    for (int c : byStrength_) {
      if (total >= want) break;
      r[static_cast<size_t>(c)] = 1;
      total += combos(c);
    }
    return r;
  }

  double equityVs(int a, const Range& r) const {
    double num = 0, den = 0;
    for (int b = 0; b < kClasses; ++b) {
      const double w = r[static_cast<size_t>(b)] * compatiblePairs(a, b);
      num += w * eq_.at(a, b);
      den += w;
    }
    return den > 0 ? num / den : 0.5;
  }

  // The weight a node gives a class for one action.
  Range actionRange(int p, const std::vector<std::string>& before, const Act& act) const {
    std::string key = pos(p) + "|" + bot::signature(before);
    auto it = nodes_.find(key);
    Range r{};
    double sum = 0;
    if (it != nodes_.end()) {
      const Mixes& m = it->second.front().mixes;
      for (int c = 0; c < kClasses; ++c) {
        const auto& x = m[static_cast<size_t>(c)];
        double share = act.kind == 'R' ? x.Raise : act.kind == 'A' ? x.Jam : act.kind == 'C' ? x.Call
                                                                               : x.Check + x.Call + x.Fold;
        r[static_cast<size_t>(c)] = 0.02 + 0.98 * share / 100;
        sum += share;
      }
    }
    if (sum > 0) return r;
    if (act.kind == 'R') return topSlice(0.08);
    if (act.kind == 'A') return topSlice(0.05);
    r.fill(1);
    return r;
  }

  static std::string token(const Act& a) {
    switch (a.kind) {
      case 'R': return "R" + bot::shortDecimal(a.size);
      case 'A': return "RAI";
      default: return std::string(1, a.kind);
    }
  }

  // Fills in the folds and replays the line: pot, price and the opponents'
  // ranges at the hero's turn.
  struct State {
    std::vector<Act> line;
    std::vector<std::string> tokens;
    double pot = 0, toCall = 0;
    int lastRaiser = -1;
    int behind = 0;
    std::vector<Range> opponents;
  };

  State replay(const Spot& s) const {
    State st;
    std::array<double, 6> in{0, 0, 0, 0, 0.5, 1};
    std::array<bool, 6> folded{}, allIn{}, acted{};
    std::array<Range, 6> range;
    for (auto& r : range) r.fill(1);
    int turn = UTG;
    auto advance = [&] {
      do {
        turn = (turn + 1) % 6;
      } while (folded[static_cast<size_t>(turn)] || allIn[static_cast<size_t>(turn)]);
    };
    auto apply = [&](const Act& a) {
      if (a.kind != 'F') {
        Range r = actionRange(a.pos, st.tokens, a);
        for (int c = 0; c < kClasses; ++c) range[static_cast<size_t>(a.pos)][static_cast<size_t>(c)] *= r[static_cast<size_t>(c)];
      }
      const double top = *std::max_element(in.begin(), in.end());
      switch (a.kind) {
        case 'F': folded[static_cast<size_t>(a.pos)] = true; break;
        case 'C': in[static_cast<size_t>(a.pos)] = top; break;
        case 'R': in[static_cast<size_t>(a.pos)] = a.size; st.lastRaiser = a.pos; break;
        case 'A': in[static_cast<size_t>(a.pos)] = kStack; allIn[static_cast<size_t>(a.pos)] = true; st.lastRaiser = a.pos; break;
        default: break;
      }
      acted[static_cast<size_t>(a.pos)] = true;
      st.line.push_back(a);
      st.tokens.push_back(token(a));
      advance();
    };
    for (const Act& a : s.acts) {
      while (turn != a.pos) apply(Act{turn, 'F'});
      apply(a);
    }
    while (turn != s.hero) apply(Act{turn, 'F'});
    const double top = *std::max_element(in.begin(), in.end());
    for (double x : in) st.pot += x;
    st.toCall = std::min(top, kStack) - in[static_cast<size_t>(s.hero)];
    for (int p = 0; p < 6; ++p) {
      if (p == s.hero || folded[static_cast<size_t>(p)]) continue;
      if (acted[static_cast<size_t>(p)]) {
        st.opponents.push_back(range[static_cast<size_t>(p)]);
      } else {
        ++st.behind;
      }
    }
    return st;
  }

  Range strength(const State& st) const {
    Range e{};
    for (int a = 0; a < kClasses; ++a) {
      double v = 1;
      for (const Range& r : st.opponents) v *= equityVs(a, r);
      e[static_cast<size_t>(a)] = v;
    }
    return e;
  }

  // The equity at which the top `share` of the weighted range begins.
  double boundary(const Range& e, const Range& weight, double share) const {
    std::vector<int> order(kClasses);
    for (int a = 0; a < kClasses; ++a) order[static_cast<size_t>(a)] = a;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return e[static_cast<size_t>(x)] > e[static_cast<size_t>(y)]; });
    double total = 0;
    for (int a = 0; a < kClasses; ++a) total += weight[static_cast<size_t>(a)] * combos(a);
    double run = 0;
    for (int a : order) {
      run += weight[static_cast<size_t>(a)] * combos(a);
      if (run >= share * total) return e[static_cast<size_t>(a)];
    }
    return 2;  // nothing continues
  }

  static double band(double e, double at) { return clamp01((e - (at - kBand)) / (2 * kBand)); }

  Mixes decide(const Spot& s, const State& st) const {
    Mixes m{};
    const Range e = strength(st);
    if (s.option == Option::kCheckRaise) {
      for (int a = 0; a < kClasses; ++a) {
        const double r = round2(100 * band(e[static_cast<size_t>(a)], 0.56));
        m[static_cast<size_t>(a)] = bot::PreflopMix{r, 0, 0, round2(100 - r), 0};
      }
      return m;
    }
    bool facingAllIn = false;
    for (const Act& a : st.line) facingAllIn = facingAllIn || a.kind == 'A';
    const bool outOfPosition = st.lastRaiser >= 0 && !inPosition(s.hero, st.lastRaiser);
    const double margin = facingAllIn ? 0.01 : 0.04 + (outOfPosition ? 0.05 : 0) + 0.02 * st.behind;
    const double price = st.toCall / (st.pot + st.toCall) + margin;
    Range cont{};
    for (int a = 0; a < kClasses; ++a) cont[static_cast<size_t>(a)] = band(e[static_cast<size_t>(a)], price);
    const bool canRaise = s.option == Option::kRaise || s.option == Option::kJam;
    const double top = canRaise ? boundary(e, cont, 0.30) : 2;
    const bool jam = s.option == Option::kJam || (s.option == Option::kRaise && s.raiseTo >= 60);
    for (int a = 0; a < kClasses; ++a) {
      const double c = cont[static_cast<size_t>(a)];
      const double r = canRaise ? std::min(c, band(e[static_cast<size_t>(a)], top - kBand)) : 0;
      const double raise = round2(100 * r), call = round2(100 * (c - r));
      m[static_cast<size_t>(a)] = jam ? bot::PreflopMix{0, call, raise, 0, 0} : bot::PreflopMix{raise, call, 0, 0, 0};
      m[static_cast<size_t>(a)].Fold = std::max(0.0, round2(100 - raise - call));
    }
    return m;
  }

  Mixes openingMix(int p) const {
    Mixes m{};
    const double t = 0.5 + 0.02 * (5 - p);
    Range cont{};
    for (int a = 0; a < kClasses; ++a) cont[static_cast<size_t>(a)] = band(vsRandom_[static_cast<size_t>(a)], t);
    const double top = p == SB ? boundary(vsRandom_, cont, 0.35) : -1;
    for (int a = 0; a < kClasses; ++a) {
      const double c = cont[static_cast<size_t>(a)];
      double r = p == SB ? std::min(c, band(vsRandom_[static_cast<size_t>(a)], top - kBand)) : c;
      const double raise = round2(100 * r), call = round2(100 * (c - r));
      m[static_cast<size_t>(a)] = bot::PreflopMix{raise, call, 0, 0, std::max(0.0, round2(100 - raise - call))};
    }
    return m;
  }

  std::vector<Spot> spots() const;
};

std::vector<Spot> Generator::spots() const {
  std::vector<Spot> out;
  auto key = [](std::initializer_list<int> ps) {
    std::string k;
    for (int p : ps) k += (k.empty() ? "" : "_") + pos(p);
    return k;
  };
  for (int o = 0; o < 6; ++o) {
    for (int h = o + 1; h < 6; ++h) {
      out.push_back({"vs_rfi", {key({o, h})}, h, {{o, 'R', openSize(o)}}, Option::kRaise, threeBet(o, h), true});
    }
  }
  for (int o = 0; o < 6; ++o) {
    for (int t = o + 1; t < 6; ++t) {
      const double tb = threeBet(o, t);
      out.push_back({"vs_3bet", {key({o, t})}, o, {{o, 'R', openSize(o)}, {t, 'R', tb}}, Option::kRaise, fourBet(tb)});
      out.push_back({"vs_4bet", {key({o, t})}, t, {{o, 'R', openSize(o)}, {t, 'R', tb}, {o, 'R', fourBet(tb)}},
                     Option::kRaise, fiveBet(fourBet(tb))});
      if (t >= o + 2 || (o == SB && t == BB)) {
        out.push_back({"vs_5bet", {key({o, t})}, o,
                       {{o, 'R', openSize(o)}, {t, 'R', tb}, {o, 'R', fourBet(tb)}, {t, 'R', fiveBet(fourBet(tb))}},
                       Option::kJam});
      }
    }
  }
  out.push_back({"sb_limp_line", {"BB_vs_limp"}, BB, {{SB, 'C'}}, Option::kCheckRaise, 4});
  out.push_back({"sb_limp_line", {"SB_limp_vs_raise"}, SB, {{SB, 'C'}, {BB, 'R', 4}}, Option::kRaise, 12});
  out.push_back({"sb_limp_line", {"BB_raise_vs_reraise"}, BB, {{SB, 'C'}, {BB, 'R', 4}, {SB, 'R', 12}}, Option::kRaise, 27});
  out.push_back({"sb_limp_line", {"SB_limp_reraise_vs_4bet"}, SB,
                 {{SB, 'C'}, {BB, 'R', 4}, {SB, 'R', 12}, {BB, 'R', 27}}, Option::kJam});
  for (int o = 0; o < 6; ++o) {
    for (int h = o + 1; h < 6; ++h) out.push_back({"allin_responses", {"vs_open_jam", key({o, h})}, h, {{o, 'A'}}, Option::kNone});
  }
  for (int o = 0; o < 6; ++o) {
    for (int t = o + 1; t < 6; ++t) {
      out.push_back({"allin_responses", {"vs_3bet_jam", key({o, t})}, o, {{o, 'R', openSize(o)}, {t, 'A'}}, Option::kNone});
    }
  }
  const std::vector<std::pair<int, int>> alternates = {{CO, BB}, {BTN, SB}, {BTN, BB}, {SB, BB}};
  for (int o = 0; o < 6; ++o) {
    for (int t = o + 1; t < 6; ++t) {
      const double tb = threeBet(o, t);
      out.push_back({"allin_responses", {"vs_4bet_jam", key({o, t})}, t, {{o, 'R', openSize(o)}, {t, 'R', tb}, {o, 'A'}},
                     Option::kNone});
      if (std::find(alternates.begin(), alternates.end(), std::make_pair(o, t)) != alternates.end()) {
        out.push_back({"allin_responses", {"vs_4bet_jam", key({o, t}) + "_large_3bet"}, t,
                       {{o, 'R', openSize(o)}, {t, 'R', tb + 2}, {o, 'A'}}, Option::kNone});
      }
    }
  }
  for (int o = 0; o < 6; ++o) {
    for (int c = o + 1; c < 6; ++c) {
      for (int h = c + 1; h < 6; ++h) {
        out.push_back({"vs_cold_call", {key({o, c, h})}, h, {{o, 'R', openSize(o)}, {c, 'C'}}, Option::kRaise,
                       squeeze(o, 1, h), true});
      }
    }
  }
  for (int o = 0; o < 6; ++o) {
    for (int c = o + 1; c < 6; ++c) {
      for (int d = c + 1; d < 6; ++d) {
        for (int h = d + 1; h < 6; ++h) {
          out.push_back({"vs_multi_cold_call", {key({o, c, d, h})}, h, {{o, 'R', openSize(o)}, {c, 'C'}, {d, 'C'}},
                         Option::kRaise, squeeze(o, 2, h)});
        }
      }
    }
  }
  auto sq = [&](const char* group, int o, int c, int s, int hero) {
    const double size = squeeze(o, 1, s);
    out.push_back({"vs_multiway_squeeze", {group, key({o, c, s})}, hero, {{o, 'R', openSize(o)}, {c, 'C'}, {s, 'R', size}},
                   Option::kRaise, halves(size * 2.2)});
  };
  for (auto [o, c, s] : std::vector<std::array<int, 3>>{{UTG, BTN, SB}, {UTG, BTN, BB}, {UTG, CO, BB}, {UTG, HJ, BB},
                                                        {HJ, BTN, SB}, {HJ, BTN, BB}, {HJ, CO, BB},
                                                        {CO, BTN, SB}, {CO, BTN, BB}, {CO, SB, BB}, {BTN, SB, BB}}) {
    sq("opener", o, c, s, o);
  }
  for (int o = UTG; o <= BTN; ++o) sq("caller", o, SB, BB, SB);
  sq("caller", CO, BTN, BB, BTN);
  for (int o : {UTG, HJ, CO}) sq("cold", o, BTN, SB, BB);
  for (int o = UTG; o <= BTN; ++o) {
    const double tb = threeBet(o, SB);
    out.push_back({"vs_cold_4bet", {key({o, SB, BB})}, SB, {{o, 'R', openSize(o)}, {SB, 'R', tb}, {BB, 'R', cold4Bet(tb)}},
                   Option::kJam});
  }
  return out;
}

std::string Generator::run() {
  Json doc;
  doc["schema_version"] = 1;
  doc["notes"] =
      "Built by tools/botgen from heads-up class equities (seeded simulation); six players, 100 big blinds, "
      "blinds 0.5/1. Rules: see tools/botgen/preflop_rules.cpp.";
  doc["equity_samples_per_pair"] = eq_.samplesPerPair;
  Json positions = Json::object();
  for (int p = UTG; p <= SB; ++p) {
    Mixes m = openingMix(p);
    Built b;
    for (int k = 0; k < p; ++k) b.tokens.push_back("F");
    b.mixes = m;
    nodes_[pos(p) + "|" + bot::signature(b.tokens)].push_back(b);
    std::string pure;
    Json mixed = Json::object();
    for (int c : byStrength_) {
      const auto& x = m[static_cast<size_t>(c)];
      if (x.Raise >= 100) {
        pure += (pure.empty() ? "" : " ") + bot::className(c);
      } else if (x.Raise + x.Call + x.Jam > 0) {
        mixed[bot::className(c)] = Json::array({x.Raise, x.Call, x.Jam});
      }
    }
    positions[pos(p)] = Json{{"raise_to_bb", openSize(p)}, {"pure_raise", pure}, {"mixed", mixed}};
  }
  doc["openings"] = Json{{"positions", positions}};

  std::vector<Spot> all = spots();
  // Build every node after the nodes its line passes through.
  std::vector<size_t> order(all.size());
  std::vector<size_t> length(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    order[i] = i;
    // Line length without building ranges: replay counts tokens only.
    size_t n = 0;
    int turn = UTG;
    std::array<bool, 6> out{};
    for (const Act& a : all[i].acts) {
      while (turn != a.pos) {
        out[static_cast<size_t>(turn)] = true;
        do turn = (turn + 1) % 6; while (out[static_cast<size_t>(turn)]);
        ++n;
      }
      if (a.kind == 'A') out[static_cast<size_t>(a.pos)] = true;
      do turn = (turn + 1) % 6; while (out[static_cast<size_t>(turn)]);
      ++n;
    }
    length[i] = n;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return length[x] < length[y]; });
  std::vector<Json> spotJson(all.size());
  for (size_t i : order) {
    const Spot& s = all[i];
    State st = replay(s);
    Mixes m = decide(s, st);
    Built b{st.line, st.tokens, m};
    nodes_[pos(s.hero) + "|" + bot::signature(st.tokens)].push_back(b);
    Json j = Json::object();
    if (s.keyed) {
      j["open_to_bb"] = openSize(s.acts.front().pos);
    } else {
      j["hero"] = pos(s.hero);
      std::string line;
      for (const auto& t : st.tokens) line += (line.empty() ? "" : "-") + t;
      j["line"] = line;
    }
    if (s.option == Option::kRaise || s.option == Option::kCheckRaise) {
      j["raise_to_bb"] = s.raiseTo;
      j["available_actions"] = Json::array({"Raise " + bot::shortDecimal(s.raiseTo), "Call", "Fold"});
    } else if (s.option == Option::kJam) {
      j["available_actions"] = Json::array({"Allin 100", "Call", "Fold"});
    }
    const bool checks = s.option == Option::kCheckRaise;
    if (checks) {
      j["available_actions"] = Json::array({"Raise 4", "Check"});
      j["data_encoding"] = "space-separated hand:raise_pct:check_pct;";
    }
    std::string data;
    for (int c : byStrength_) {
      const auto& x = m[static_cast<size_t>(c)];
      if (!checks && x.Raise + x.Call + x.Jam <= 0) continue;
      std::string row = bot::className(c);
      if (checks) {
        row += ":" + bot::shortDecimal(x.Raise) + ":" + bot::shortDecimal(x.Check);
      } else {
        row += ":" + bot::shortDecimal(x.Raise) + ":" + bot::shortDecimal(x.Call) + ":" + bot::shortDecimal(x.Jam);
      }
      data += (data.empty() ? "" : " ") + row;
    }
    j["data"] = data;
    spotJson[i] = j;
  }
  for (const char* section : {"vs_rfi", "vs_3bet", "vs_4bet", "vs_5bet", "sb_limp_line", "allin_responses", "vs_cold_call",
                              "vs_multi_cold_call", "vs_multiway_squeeze", "vs_cold_4bet"}) {
    Json sec = Json::object();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].section != section) continue;
      Json* at = &sec;
      for (size_t k = 0; k + 1 < all[i].path.size(); ++k) at = &(*at)[all[i].path[k]];
      (*at)[all[i].path.back()] = spotJson[i];
    }
    doc[section] = sec;
  }
  return base::DumpJSONIndented(doc, 1) + "\n";
}

}  // namespace

std::string buildPreflopJSON(const ClassEquity& eq) { return Generator(eq).run(); }

}  // namespace cardora::botgen
