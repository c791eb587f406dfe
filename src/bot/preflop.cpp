/*
 * Chooses preflop actions from a strategy table that is parsed from JSON once and only read
 * afterwards. A situation becomes a line of action tokens, and the hero's position plus that line
 * without its raise sizes forms the table key. Among the nodes under a key, the one with the
 * closest raise sizes supplies a mix of action weights for the hole cards. One random draw over
 * that mix picks the action, which is then fitted to the legal amounts. The loader builds its keys
 * with the same signature function as the lookup, so a change to the token format must suit both.
 */
#include "bot/preflop.h"

#include "bot/bot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/json.h"

namespace cardora::bot {

namespace {

// The best rank comes first, so a smaller index means a higher rank. The grid layout and the order
// test in classIndex depend on this.
constexpr std::string_view kRankOrder = "AKQJT98765432";  // rank index 0..12

int rankIndex(char c) {
  auto p = kRankOrder.find(c);
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Lookup tables over a 13 by 13 grid with pairs on the diagonal, suited hands above it and offsuit
// hands below. AKs is row 0, column 1, index 1; AKo is row 1, column 0, index 13; 22 is index 168.
struct ClassTables {
  std::array<std::string, kClassCount> names;
  std::array<std::array<std::string, 53>, 53> byCards;
  std::array<std::array<int16_t, 53>, 53> indexByCards;

  ClassTables() {
    for (int r = 0; r < 13; ++r) {
      for (int c = 0; c < 13; ++c) {
        std::string n;
        if (r == c) {
          n = {kRankOrder[r], kRankOrder[c]};
        } else if (r < c) {
          n = {kRankOrder[r], kRankOrder[c], 's'};
        } else {
          n = {kRankOrder[c], kRankOrder[r], 'o'};
        }
        names[r * 13 + c] = n;
      }
    }
    // Entries that the loop below does not reach, such as a card paired with itself or card value
    // 0, keep -1 as "no class".
    for (auto& row : indexByCards) row.fill(-1);
    for (int i = 1; i <= 52; ++i) {
      for (int j = i + 1; j <= 52; ++j) {
        cards::Card pair[2] = {cards::Card(static_cast<uint8_t>(i)), cards::Card(static_cast<uint8_t>(j))};
        // Names are stored only for i < j and stay empty the other way round, whereas the index
        // table is filled in both directions.
        byCards[i][j] = handClass(pair);
        indexByCards[i][j] = indexByCards[j][i] = static_cast<int16_t>(classIndex(byCards[i][j]));
      }
    }
  }
};

// Built on the first call, and the language guarantees this happens once even with several
// threads. The constructor calls handClass and classIndex, so neither may call back into
// classTables, which would re-enter the unfinished initialization.
const ClassTables& classTables() {
  static const ClassTables tables;
  return tables;
}

// Empty pieces between separators are kept, so "a::b" gives three parts and a row with a blank
// column keeps its width. Empty text gives no parts at all, which is how an empty line becomes a
// node without tokens.
std::vector<std::string> splitOn(std::string_view text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    out.emplace_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The returned views point into text, so the string behind it must outlive them. Runs of white
// space count as one separator and no field is empty.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<double> parseNumber(std::string_view text) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "2.5x" is no number. from_chars does accept "inf" and
  // "nan", which is why the loader also tests isfinite on percentages and listed raise sizes.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

bool isSizedRaise(std::string_view token) { return token.size() > 1 && token[0] == 'R' && token != "RAI"; }

// One entry per token, so sizes stay aligned with the line: F, R2.5, C gives -1, 2.5, -1. The -1
// marks a token without a size, and a size that cannot be read counts as 0.
std::vector<double> tokenSizes(const std::vector<std::string>& line) {
  std::vector<double> sizes(line.size(), -1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (isSizedRaise(line[i])) sizes[i] = parseNumber(std::string_view(line[i]).substr(1)).value_or(0);
  }
  return sizes;
}

}  // namespace

// ---- Classes ------------------------------------------------------------

std::string handClass(std::span<const cards::Card> cs) {
  // Only the first two cards count; fewer give an empty name, which classIndex maps to -1.
  if (cs.size() < 2) return "";
  cards::Card a = cs[0], b = cs[1];
  int ra = a.Rank().value, rb = b.Rank().value;
  char ca = a.Rank().Char(), cb = b.Rank().Char();
  // Puts the higher rank first whatever order the cards came in. The suits need no swap because
  // they are only compared for equality.
  if (ra < rb) {
    std::swap(ca, cb);
  }
  if (ra == rb) return std::string{ca, cb};
  return std::string{ca, cb, a.Suit().value == b.Suit().value ? 's' : 'o'};
}

// Maps a name to its grid index without using the tables. For 77 the rank index is 7, so the
// result is 7 * 13 + 7 = 98; "KAs" gives -1 because its ranks are in the wrong order.
int classIndex(std::string_view cls) {
  if (cls.size() == 2) {
    int r = rankIndex(cls[0]);
    if (r < 0 || cls[0] != cls[1]) return -1;
    return r * 13 + r;
  }
  if (cls.size() != 3) return -1;
  int hi = rankIndex(cls[0]), lo = rankIndex(cls[1]);
  if (hi < 0 || lo < 0 || hi >= lo) return -1;  // the higher rank first
  if (cls[2] == 's') return hi * 13 + lo;
  if (cls[2] == 'o') return lo * 13 + hi;
  return -1;
}

// The index is not checked here and must be in 0 to 168; a -1 from classIndex or comboClass must
// be caught before the call.
const std::string& className(int index) { return classTables().names[static_cast<size_t>(index)]; }

const std::array<std::array<std::string, 53>, 53>& classTable() { return classTables().byCards; }

// Accepts the two cards in either order. Value 0 passes the range test but still gives -1 from the
// table.
int comboClass(int a, int b) {
  if (a < 0 || a > 52 || b < 0 || b > 52) return -1;
  return classTables().indexByCards[a][b];
}

// ---- Positions and lines ------------------------------------------------

int positionIndex(std::string_view label) {
  for (size_t i = 0; i < kPositions.size(); ++i) {
    if (kPositions[i] == label) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Position indexes (0..5) by seat; false when the situation has no map.
bool positionIndexes(const PreflopSituation& s, std::array<int8_t, 64>& bySeat, int& count) {
  const size_t n = s.Players.size();
  // The limit of 64 seats matches the fixed arrays indexed by seat, and six players is the most
  // the position indexes can cover.
  if (n < 2 || n > 6 || s.TableSize < 2 || s.TableSize > 64) return false;
  std::array<bool, 64> dealt{};
  for (int64_t seat : s.Players) {
    // A seat listed twice is refused too, since n would then exceed the number of seats that
    // receive a label.
    if (seat < 0 || seat >= s.TableSize || dealt[static_cast<size_t>(seat)]) return false;
    dealt[static_cast<size_t>(seat)] = true;
  }
  if (s.Button < 0 || s.Button >= s.TableSize || !dealt[static_cast<size_t>(s.Button)]) return false;
  if (s.Seat < 0 || s.Seat >= s.TableSize || !dealt[static_cast<size_t>(s.Seat)]) return false;
  bySeat.fill(-1);
  int k = 0;
  // Starts one seat after the button and ends on the button itself, skipping seats that were not
  // dealt in.
  for (int64_t step = 1; step <= s.TableSize; ++step) {
    int64_t seat = (s.Button + step) % s.TableSize;
    if (!dealt[static_cast<size_t>(seat)]) continue;
    int label;
    if (n == 2) {
      // Heads-up the button takes index 4 and the other seat 5, so the button acts first as in the
      // longer lines.
      label = seat == s.Button ? 4 : 5;
    } else if (k == 0) {
      label = 4;
    } else if (k == 1) {
      label = 5;
    } else {
      // The remaining seats fill the indexes that end at 3, the button. With four players k = 2
      // and 3 give 2 and 3, so a short table lacks the earliest positions.
      label = static_cast<int>(4 - (n - 2) + (k - 2));
    }
    bySeat[static_cast<size_t>(seat)] = static_cast<int8_t>(label);
    ++k;
  }
  count = static_cast<int>(n);
  return true;
}

}  // namespace

std::optional<std::map<int64_t, std::string>> preflopPositions(const PreflopSituation& s) {
  std::array<int8_t, 64> bySeat;
  int n = 0;
  if (!positionIndexes(s, bySeat, n)) return std::nullopt;
  std::map<int64_t, std::string> out;
  for (int64_t seat : s.Players) out[seat] = std::string(kPositions[static_cast<size_t>(bySeat[static_cast<size_t>(seat)])]);
  return out;
}

// Writes the shortest digits that read back as the same value, such as "2.5" or "3". Fixed
// notation avoids exponents, whose minus sign would be taken for the token separator. A value too
// long for the buffer becomes "0".
std::string shortDecimal(double value) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

// Drops raise sizes but keeps all-in raises distinct: F, R2.5, C becomes "F-R-C", while RAI stays
// RAI. Lines that differ only in size therefore share a key.
std::string signature(std::span<const std::string> tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += '-';
    if (isSizedRaise(tokens[i])) {
      out += 'R';
    } else {
      out += tokens[i];
    }
  }
  return out;
}

std::optional<std::vector<std::string>> preflopLine(const PreflopSituation& s) {
  if (s.Actions.size() > 24 || s.BigBlind <= 0) return std::nullopt;
  std::array<int8_t, 64> bySeat;
  int n = 0;
  if (!positionIndexes(s, bySeat, n)) return std::nullopt;
  std::vector<std::string> line;
  line.reserve(static_cast<size_t>(6 - n) + s.Actions.size());
  // Positions missing at a short table count as folds ahead of the real actions. Four-handed, a
  // first raise to 250 with a big blind of 100 gives F, F, R2.5.
  for (int i = n; i < 6; ++i) line.emplace_back("F");
  for (const auto& a : s.Actions) {
    if (a.Kind == hand::kActionFold) {
      line.emplace_back("F");
    } else if (a.Kind == hand::kActionCall) {
      line.emplace_back("C");
    } else if (a.Kind == hand::kActionCheck) {
      line.emplace_back("X");
    } else if (a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise) {
      if (a.AllIn) {
        line.emplace_back("RAI");
      } else {
        line.emplace_back("R" + shortDecimal(static_cast<double>(a.To) / static_cast<double>(s.BigBlind)));
      }
    } else {
      // An action of another kind voids the whole line, since leaving it out would shift the
      // tokens after it.
      return std::nullopt;
    }
  }
  return line;
}

// The result's Node points into table, which must therefore outlive it. Line is filled in even
// when no node matches, so callers have to test Found().
PreflopLookup preflopNodeFor(const PreflopSituation& s, const PreflopTable& table) {
  PreflopLookup out;
  auto line = preflopLine(s);
  if (!line) return out;
  std::array<int8_t, 64> bySeat;
  int n = 0;
  // The result needs no test because preflopLine has already passed the same check on the same
  // situation.
  positionIndexes(s, bySeat, n);
  std::string key(kPositions[static_cast<size_t>(bySeat[static_cast<size_t>(s.Seat)])]);
  key += '|';
  key += signature(*line);
  out.Line = std::move(*line);
  auto it = table.find(key);
  if (it == table.end() || it->second.empty()) return out;
  const std::vector<double> mine = tokenSizes(out.Line);
  double best = 0;
  for (const PreflopNode& node : it->second) {
    // Sum of the absolute size differences in big blinds. For raises of 2.5 and 9, a node with 2.5
    // and 11 has a gap of 2 and one with 2 and 8 a gap of 1.5, so the second wins. A tie keeps the
    // node loaded first.
    double gap = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      // Tokens without a size add nothing; the shared key already makes them equal.
      if (mine[i] < 0) continue;
      double theirs = i < node.Sizes.size() ? node.Sizes[i] : 0;
      gap += std::fabs(mine[i] - theirs);
    }
    if (out.Node == nullptr || gap < best) {
      out.Node = &node;
      best = gap;
    }
  }
  out.RaiseBB = out.Node->RaiseBB;
  return out;
}

PreflopLookup preflopNodeFor(const PreflopSituation& s) { return preflopNodeFor(s, preflopTable()); }

namespace {

bool isCommitting(const hand::ActionTaken& a) {
  return a.Kind == hand::kActionCall || a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise;
}

}  // namespace

// Second attempt for lines with callers the table does not cover. Calls by others after the hero's
// last call, bet or raise are turned into folds, so R2.5, R9, C with the hero opening is looked up
// as R2.5, R9, F.
PreflopLookup preflopAfterExtraCalls(const PreflopSituation& s, const PreflopTable& table) {
  if (s.Actions.size() > 24) return {};
  int last = -1;
  for (size_t i = 0; i < s.Actions.size(); ++i) {
    if (s.Actions[i].Seat == s.Seat && isCommitting(s.Actions[i])) last = static_cast<int>(i);
  }
  if (last < 0) return {};
  PreflopSituation copy = s;
  std::vector<int64_t> rewritten;
  for (size_t i = static_cast<size_t>(last) + 1; i < copy.Actions.size(); ++i) {
    auto& a = copy.Actions[i];
    if (a.Seat == s.Seat) continue;
    // A seat whose call became a fold cannot act again, so a later action by it makes the
    // rewritten line impossible and ends the attempt.
    if (std::find(rewritten.begin(), rewritten.end(), a.Seat) != rewritten.end()) return {};
    if (a.Kind == hand::kActionCall) {
      a.Kind = hand::kActionFold;
      a.To = 0;
      a.AllIn = false;
      rewritten.push_back(a.Seat);
    }
  }
  // Without a rewritten call the line would be the same as before, and looking it up again could
  // find nothing new.
  if (rewritten.empty()) return {};
  return preflopNodeFor(copy, table);
}

PreflopLookup preflopAfterExtraCalls(const PreflopSituation& s) { return preflopAfterExtraCalls(s, preflopTable()); }

// ---- Mixes and answers --------------------------------------------------

PreflopMix adjustedMix(const PreflopMix& in, Archetype archetype) {
  PreflopMix m = in;
  // A class the node does not list has all weights at zero and becomes a pure fold. This also
  // keeps the total above zero, which the division in preflopHoleMix needs.
  if (m.Raise + m.Call + m.Jam + m.Check + m.Fold == 0) m = PreflopMix{0, 0, 0, 0, 100};
  // The scaled weights are not brought back to 100. For code 1, raise 40, call 20 and fold 40
  // become 60, 20 and 32, a total of 112 and a raise share of about 54 %.
  switch (archetype.Code) {
    case 1:
      m.Raise *= 1.5;
      m.Jam *= 1.2;
      m.Fold *= 0.8;
      break;
    case 2:
      m.Raise *= 0.65;
      m.Jam *= 0.65;
      m.Check *= 1.2;
      m.Fold *= 1.5;
      break;
    default:
      break;
  }
  return m;
}

// Two cards use their class directly. Four cards are treated as six two-card hands whose mixes are
// averaged.
PreflopMix preflopHoleMix(const PreflopNode& node, std::span<const cards::Card> hole, Archetype archetype) {
  auto mixOf = [&](cards::Card a, cards::Card b) {
    int idx = comboClass(a.value, b.value);
    PreflopMix m = idx >= 0 ? node.Hands[static_cast<size_t>(idx)] : PreflopMix{};
    return adjustedMix(m, archetype);
  };
  if (hole.size() == 2) return mixOf(hole[0], hole[1]);
  PreflopMix sum;
  for (size_t i = 0; i < hole.size(); ++i) {
    for (size_t j = i + 1; j < hole.size(); ++j) {
      PreflopMix m = mixOf(hole[i], hole[j]);
      const double total = m.Raise + m.Call + m.Jam + m.Check + m.Fold;
      // Gives each of the six pairs an equal share of 100, whatever its own total after the
      // archetype scaling. A pair with a total of 112 is multiplied by about 0.149.
      const double f = (100.0 / 6.0) / total;
      sum.Raise += m.Raise * f;
      sum.Call += m.Call * f;
      sum.Jam += m.Jam * f;
      sum.Check += m.Check * f;
      sum.Fold += m.Fold * f;
    }
  }
  return sum;
}

// Checking comes before calling, so chips are never paid where a check is free, and a fold results
// only when neither is legal.
hand::Action passiveAnswer(const hand::Legal& legal) {
  if (legal.CanCheck) return {hand::kActionCheck, 0, false};
  if (legal.CanCall) return {hand::kActionCall, 0, false};
  return {hand::kActionFold, 0, false};
}

hand::Action preflopAggression(const hand::Legal& legal, double raiseBB, int64_t bigBlind, bool jam) {
  const char* kind;
  int64_t lo, hi;
  if (legal.CanRaise) {
    kind = hand::kActionRaise;
    lo = legal.RaiseMin;
    hi = legal.RaiseMax;
  } else if (legal.CanBet) {
    kind = hand::kActionBet;
    lo = legal.BetMin;
    hi = legal.BetMax;
  } else {
    return passiveAnswer(legal);
  }
  // An all-in is expressed as the largest legal amount, which can be less than the whole stack
  // when the betting limit is lower.
  if (jam) return {kind, hi, false};
  const double target = raiseBB * static_cast<double>(bigBlind);
  // Compared as doubles before rounding, so a target beyond the maximum is never converted to an
  // integer.
  if (static_cast<double>(hi) <= target) return {kind, hi, false};
  int64_t to = static_cast<int64_t>(std::llround(target));
  // With a big blind of 100, 2.5 gives 250, but a RaiseMin of 400 lifts it to 400. A node without
  // a raise size has 0 here and so ends up at the minimum.
  to = std::max(std::min(to, hi), lo);
  return {kind, to, false};
}

namespace {

bool hasOwnCommitment(const PreflopSituation& s) {
  for (const auto& a : s.Actions) {
    if (a.Seat == s.Seat && (a.Kind == hand::kActionCall || a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise))
      return true;
  }
  return false;
}

}  // namespace

// Returns nothing for other games, a wrong number of hole cards or a big blind that is not
// positive. For the spots it accepts there is always an answer, even when the table has no
// matching node.
std::optional<hand::Action> Preflop(base::Pcg& rng, const PreflopSituation& s) {
  const bool holdem = (s.Variant == "nlhe" || s.Variant == "lhe") && s.Hole.size() == 2;
  const bool omaha = s.Variant == "plo" && s.Hole.size() == 4;
  if (!(holdem || omaha) || s.BigBlind <= 0) return std::nullopt;
  PreflopLookup found = preflopNodeFor(s);
  // The rewritten line is tried only if the exact one fails and the hero has already called, bet
  // or raised, since the rewriting starts from that action.
  if (!found.Found() && hasOwnCommitment(s)) found = preflopAfterExtraCalls(s);
  if (!found.Found()) {
    // An uncovered spot takes the free check or folds, without using a random draw.
    return s.Legal.CanCheck ? hand::Action{hand::kActionCheck, 0, false} : hand::Action{hand::kActionFold, 0, false};
  }
  const PreflopMix m = preflopHoleMix(*found.Node, s.Hole, s.Archetype);
  const double total = m.Total();
  // The draw is scaled by the mix's own total, because archetype scaling moves it away from 100.
  // The weights are laid end to end as jam, raise, check or call, then fold: with raise 60, call
  // 20 and fold 32, a value of 70 calls and 90 folds.
  const double x = total * rng.Float64();
  if (x < m.Jam) return preflopAggression(s.Legal, found.RaiseBB, s.BigBlind, true);
  const double v = x - m.Jam;
  if (v < m.Raise) return preflopAggression(s.Legal, found.RaiseBB, s.BigBlind, false);
  if (v - m.Raise < m.Check + m.Call) return passiveAnswer(s.Legal);
  // A drawn fold turns into a check when checking costs nothing.
  if (s.Legal.CanCheck) return hand::Action{hand::kActionCheck, 0, false};
  if (s.Legal.CanFold) return hand::Action{hand::kActionFold, 0, false};
  return passiveAnswer(s.Legal);
}


// ---- Loading ------------------------------------------------------------

namespace {

using Json = nlohmann::json;

base::Error fail(std::string message) { return base::Error::New(std::move(message)); }

// Each section must be present in the document. They are loaded in this order after the openings,
// which also settles which node is kept when two are equally close.
constexpr std::array<std::string_view, 10> kSections = {
    "vs_rfi",          "vs_3bet",         "vs_4bet",         "vs_5bet",          "sb_limp_line",
    "allin_responses", "vs_cold_call",    "vs_multi_cold_call", "vs_multiway_squeeze", "vs_cold_4bet"};

// Collects nodes until something fails. Once err is set the table may be only partly filled and
// must not be used.
class Loader {
 public:
  std::optional<base::Error> err;
  PreflopTable table;

  void add(const std::string& hero, const std::string& lineText, double raiseBB, PreflopNode node) {
    if (positionIndex(hero) < 0) {
      err = fail("unknown strategy position: " + hero);
      return;
    }
    node.Line = splitOn(lineText, '-');
    node.Sizes = tokenSizes(node.Line);
    node.RaiseBB = raiseBB;
    // Nodes with the same position and signature are collected in one list, from which the lookup
    // picks by size. An empty line gives a key that ends in the bar.
    table[hero + "|" + signature(node.Line)].push_back(std::move(node));
  }

  void openings(const Json& doc) {
    auto it = doc.find("openings");
    if (it == doc.end() || !it->is_object()) {
      err = fail("invalid preflop openings");
      return;
    }
    auto pos = it->find("positions");
    if (pos == it->end() || !pos->is_object()) {
      err = fail("invalid preflop openings");
      return;
    }
    // Covers indexes 0 to 4 only. The last position cannot open, because the hand is over when
    // everyone before it folds.
    for (int i = 0; i < 5 && !err; ++i) {
      const std::string label(kPositions[static_cast<size_t>(i)]);
      auto o = pos->find(label);
      if (o == pos->end() || !o->is_object()) {
        err = fail("invalid preflop opening: " + label);
        return;
      }
      auto size = o->find("raise_to_bb");
      auto pure = o->find("pure_raise");
      auto mixed = o->find("mixed");
      if (size == o->end() || !size->is_number() || pure == o->end() || !pure->is_string() || mixed == o->end() ||
          !mixed->is_object()) {
        err = fail("invalid preflop opening: " + label);
        return;
      }
      PreflopNode node;
      for (std::string_view cls : fields(pure->get_ref<const std::string&>())) {
        int idx = classIndex(cls);
        if (idx < 0) {
          err = fail("invalid preflop opening class: " + std::string(cls));
          return;
        }
        node.Hands[static_cast<size_t>(idx)] = PreflopMix{100, 0, 0, 0, 0};
      }
      // Read after the pure raises, so a class in both lists takes its mixed weights. Classes in
      // neither stay at zero and are played as folds.
      for (const auto& [cls, nums] : mixed->items()) {
        int idx = classIndex(cls);
        if (idx < 0 || !nums.is_array() || nums.size() < 3 || !nums[0].is_number() || !nums[1].is_number() ||
            !nums[2].is_number()) {
          err = fail("invalid preflop opening class: " + cls);
          return;
        }
        PreflopMix m{nums[0].get<double>(), nums[1].get<double>(), nums[2].get<double>(), 0, 0};
        // The fold weight is what the other three leave of 100, and it stays at 0 if they exceed
        // that.
        m.Fold = std::max(0.0, 100 - m.Raise - m.Call - m.Jam);
        node.Hands[static_cast<size_t>(idx)] = m;
      }
      std::string line;
      // An opener has only folds ahead, one for each earlier position: index 2 gets "F-F" and
      // index 0 an empty line.
      for (int k = 0; k < i; ++k) line += k == 0 ? "F" : "-F";
      add(label, line, size->get<double>(), std::move(node));
    }
  }

  // Descends until an object holds a "data" string, which makes it a spot whose children are not
  // visited. An encoding applies to everything below it until a deeper object replaces it.
  void walk(const std::string& section, const std::string& key, const Json& obj, const std::string& inherited) {
    if (err) return;
    std::string enc = inherited;
    if (auto e = obj.find("data_encoding"); e != obj.end() && e->is_string()) enc = e->get<std::string>();
    if (auto d = obj.find("data"); d != obj.end() && d->is_string()) {
      spot(section, key, obj, enc);
      return;
    }
    for (const auto& [k, v] : obj.items()) {
      if (v.is_object()) walk(section, k, v, enc);
      if (err) return;
    }
  }

  // Hero and line from a key naming positions ("UTG_BB", "CO_BTN_SB").
  bool keyedLine(const std::string& section, const std::string& key, const Json& obj, size_t parts,
                 std::string& hero, std::string& line) {
    // False means err is set. A key with the wrong number of names or no open size returns true
    // with hero and line still empty, and spot then reports them.
    auto names = splitOn(key, '_');
    if (names.size() != parts) return true;  // reported as a missing hero/line
    std::vector<int> idx;
    for (const auto& n : names) idx.push_back(positionIndex(n));
    for (size_t i = 0; i < idx.size(); ++i) {
      // Names must follow the order of action, so the opener comes first and the hero last.
      if (idx[i] < 0 || (i > 0 && idx[i] <= idx[i - 1])) {
        err = fail("invalid preflop spot key: " + section + "/" + key);
        return false;
      }
    }
    auto open = obj.find("open_to_bb");
    if (open == obj.end() || !open->is_number()) return true;
    hero = names.back();
    // Writes one token for each position before the hero. Names at indexes 2, 3 and 4 with an open
    // of 2.5 give "F-F-R2.5-C" for the hero at index 4.
    for (int p = 0; p < idx.back(); ++p) {
      std::string tok = "F";
      if (p == idx[0]) tok = "R" + shortDecimal(open->get<double>());
      if (parts == 3 && p == idx[1]) tok = "C";
      if (!line.empty()) line += '-';
      line += tok;
    }
    return true;
  }

  void spot(const std::string& section, const std::string& key, const Json& obj, const std::string& enc) {
    std::string hero, line;
    auto text = [&](const char* name) -> std::string {
      auto it = obj.find(name);
      return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (section == "vs_rfi") {
      if (!keyedLine(section, key, obj, 2, hero, line)) return;
    } else if (section == "vs_cold_call") {
      if (!keyedLine(section, key, obj, 3, hero, line)) return;
    } else if (section == "vs_3bet") {
      auto names = splitOn(key, '_');
      // Here the hero is the first name in the key, not the last, and the line comes from the
      // entry's own text.
      if (names.size() == 2) hero = names[0];
      line = text("line");
    } else {
      hero = text("hero");
      line = text("line");
    }
    if (hero.empty() || line.empty()) {
      err = fail("missing preflop line/actor: " + section + "/" + key);
      return;
    }
    // Columns.
    size_t at = enc.find("hand:");
    if (at == std::string::npos) {
      err = fail("unknown preflop encoding");
      return;
    }
    size_t end = at;
    while (end < enc.size() && !isSpace(enc[end])) ++end;
    std::string word = enc.substr(at, end - at);
    while (!word.empty() && (word.back() == ';' || word.back() == ',')) word.pop_back();
    std::vector<std::string> columns = splitOn(word, ':');
    enum Col { kSkip, kRaise, kCall, kJam, kCheck, kFold };
    std::vector<Col> cols;
    bool hasFold = false;
    // Column 0 is the hand itself, so cols is one shorter than columns and is read with i - 1
    // below.
    for (size_t i = 1; i < columns.size(); ++i) {
      const std::string& c = columns[i];
      if (c == "raise_pct") {
        cols.push_back(kRaise);
      } else if (c == "call_pct") {
        cols.push_back(kCall);
      } else if (c == "jam_pct") {
        cols.push_back(kJam);
      } else if (c == "check_pct") {
        cols.push_back(kCheck);
      } else if (c == "fold_pct") {
        cols.push_back(kFold);
        hasFold = true;
      } else if (c == "reach_pct") {
        // This column is still range-checked in each row, but its value is not stored.
        cols.push_back(kSkip);
      } else {
        err = fail("unknown action column: " + c);
        return;
      }
    }
    PreflopNode node;
    for (std::string_view row : fields(obj.find("data")->get_ref<const std::string&>())) {
      auto parts = splitOn(row, ':');
      if (parts.size() != columns.size()) {
        err = fail("invalid preflop frequency row: " + std::string(row));
        return;
      }
      int idx = classIndex(parts[0]);
      if (idx < 0) {
        err = fail("invalid preflop frequency row: " + std::string(row));
        return;
      }
      PreflopMix m;
      for (size_t i = 1; i < parts.size(); ++i) {
        auto v = parseNumber(parts[i]);
        if (!v || !std::isfinite(*v) || *v < 0 || *v > 100) {
          err = fail("invalid preflop percentage");
          return;
        }
        switch (cols[i - 1]) {
          case kRaise: m.Raise = *v; break;
          case kCall: m.Call = *v; break;
          case kJam: m.Jam = *v; break;
          case kCheck: m.Check = *v; break;
          case kFold: m.Fold = *v; break;
          case kSkip: break;
        }
      }
      // Without a fold column the rest of 100 is the fold: "AKs:40:30:10" in the default columns
      // folds 20.
      if (!hasFold) m.Fold = std::max(0.0, 100 - m.Raise - m.Call - m.Jam - m.Check);
      const double total = m.Raise + m.Call + m.Jam + m.Check + m.Fold;
      // A deviation of up to 1 is accepted, which leaves room for rounded percentages.
      if (total < 99 || total > 101) {
        err = fail(fmt::format("invalid total {:.6f} at {}/{}/{}", total, section, key, parts[0]));
        return;
      }
      node.Hands[static_cast<size_t>(idx)] = m;
    }
    // Stays 0 when the entry gives no size, which later leads to the minimum raise.
    double size = 0;
    if (auto r = obj.find("raise_to_bb"); r != obj.end() && r->is_number()) size = r->get<double>();
    if (auto aa = obj.find("available_actions"); aa != obj.end()) {
      if (!aa->is_array()) {
        err = fail("invalid preflop available actions: " + section + "/" + key);
        return;
      }
      for (const auto& a : *aa) {
        if (!a.is_string()) {
          err = fail("invalid preflop available actions: " + section + "/" + key);
          return;
        }
        auto words = fields(a.get_ref<const std::string&>());
        if (words.size() == 2 && words[0] == "Raise") {
          auto v = parseNumber(words[1]);
          if (!v || !std::isfinite(*v)) {
            err = fail("invalid preflop available actions: " + section + "/" + key);
            return;
          }
          // Replaces raise_to_bb, and with several sized raises in the list the last one counts.
          size = *v;
        }
      }
    }
    add(hero, line, size, std::move(node));
  }
};

}  // namespace

base::Result<PreflopTable> parsePreflopTable(std::string_view json) {
  auto doc = base::ParseJSON(json);
  if (!doc) return std::unexpected(doc.error());
  auto version = doc->find("schema_version");
  // find on a value that is not an object returns end(), so the lookup above may come before this
  // test.
  if (!doc->is_object() || version == doc->end() || !version->is_number() || version->get<double>() != 1) {
    return std::unexpected(fail("unsupported preflop strategy schema"));
  }
  Loader loader;
  loader.openings(*doc);
  for (std::string_view section : kSections) {
    if (loader.err) break;
    auto it = doc->find(std::string(section));
    if (it == doc->end() || !it->is_object()) {
      loader.err = fail("invalid preflop section: " + std::string(section));
      break;
    }
    // These default columns apply wherever neither a spot nor an object above it names its own
    // encoding.
    loader.walk(std::string(section), std::string(section), *it, "space-separated hand:raise_pct:call_pct:jam_pct");
  }
  // The first error rejects the whole table, so a caller never receives a partial strategy.
  if (loader.err) return std::unexpected(*loader.err);
  return std::move(loader.table);
}

// Parsed on the first call and shared from then on, so node pointers from the default lookups stay
// valid while the program runs. A parse failure goes to base::Abort, not to the caller, because
// the data is built in.
const PreflopTable& preflopTable() {
  static const PreflopTable table = [] {
    classTables();
    auto parsed = parsePreflopTable(builtInPreflopJSON());
    if (!parsed) base::Abort("bot: built-in preflop strategy: " + parsed.error().message());
    return std::move(*parsed);
  }();
  return table;
}

}  // namespace cardora::bot
