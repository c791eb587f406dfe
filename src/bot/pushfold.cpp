/*
 * Answers shove-or-fold spots in no-limit hold'em from a table that stores, per stack
 * configuration and action branch, how many hand classes to play. The built-in table is unpacked,
 * parsed and checked once, on first use. A decision puts the players in acting order, maps their
 * stacks to grid points, reads the range width and plays the hand if its place in the table's hand
 * order is below it. An empty result means that the spot is not covered, so the caller has to
 * decide by other means. The width and offset formulas and the branch numbering in rangeWidth
 * describe one byte layout and must change together.
 */
#include "bot/pushfold.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/text.h"
#include "bot/bot.h"
#include "bot/preflop.h"

namespace cardora::bot {

namespace {

base::Error pushfoldFail(std::string m) { return base::Error::New(std::move(m)); }

// Multiplying before dividing keeps each division exact, since r is itself a binomial coefficient
// after each step. k above n gives 0, which pushFoldWidth relies on for two players.
int64_t choose(int n, int k) {
  if (k < 0 || k > n) return 0;
  int64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

int64_t pow6(int n) {
  int64_t r = 1;
  for (int i = 0; i < n; ++i) r *= 6;
  return r;
}

// Strict decoding: no blanks or line breaks, a length divisible by 4, and "=" just in the last two
// places of the last group. "TQ==" gives the single byte 77; an empty text gives no bytes.
std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<size_t>(k)];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Nothing may follow a "=", so "TQ=A" is refused.
      if (pad > 0) return std::nullopt;
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

// The member of an object whose key matches `lower` without regard to case.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view lower) {
  // The pointer leads into obj and is valid while that document lives. `lower` must already be in
  // lower case, as just the key is converted.
  if (!obj.is_object()) return nullptr;
  for (const auto& [k, v] : obj.items()) {
    if (base::ToLowerASCII(k) == lower) return &v;
  }
  return nullptr;
}

}  // namespace

// Counts the branches of n players: n - 1 first shoves, one per shover and actor, and one per
// shover, caller and actor. Two players give 1 + 1 + 0 = 2, six give 5 + 15 + 20 = 40.
int64_t pushFoldWidth(int n) { return (n - 1) + choose(n, 2) + choose(n, 3); }

// Where the block for n players starts: the blocks for fewer players come first, each with 6^k
// configurations of pushFoldWidth(k) bytes. Three players start at 2 x 36 = 72, and n = 7 gives
// the size of the whole table.
int64_t pushFoldOffset(int n) {
  int64_t off = 0;
  for (int k = 2; k < n; ++k) off += pushFoldWidth(k) * pow6(k);
  return off;
}

// Reads one byte and aborts on an impossible branch. Players are indexes in acting order, with -1
// for no shover or caller; grid values must be 0..5, which is not checked here. Two players on
// points 2 and 4 have configuration 2 x 6 + 4 = 16; the second facing a shove is branch 1, so the
// byte is 0 + 2 x 16 + 1 = 33.
int PushFoldTable::rangeWidth(std::span<const int> grid, int actor, int shover, int caller) const {
  const int n = static_cast<int>(grid.size());
  if (n < 2 || n > 6) base::Abort("invalid ICM action branch");
  int64_t config = 0;
  for (int g : grid) config = config * 6 + g;
  int64_t branch = -1;
  if (shover < 0 && caller < 0) {
    // The last player has nobody left to shove into, so there is no such branch for n - 1.
    if (actor >= 0 && actor <= n - 2) branch = actor;
  } else if (caller < 0) {
    if (shover >= 0 && shover < actor && actor < n) {
      int64_t idx = 0;
      // idx numbers the pairs in ascending order, (0,1), (0,2) and so on. The break skips the
      // increment, and the outer loop stops once the branch is set.
      for (int j = 0; j < n && branch < 0; ++j) {
        for (int k = j + 1; k < n; ++k, ++idx) {
          if (j == shover && k == actor) {
            branch = (n - 1) + idx;
            break;
          }
        }
      }
    }
  } else if (shover >= 0 && shover < caller && caller < actor && actor < n) {
    // Triples are numbered the same way after the pairs. With four players, shover 0, caller 1 and
    // actor 3 are triple 1, hence branch 3 + 6 + 1 = 10.
    int64_t idx = 0;
    for (int j = 0; j < n && branch < 0; ++j) {
      for (int k = j + 1; k < n && branch < 0; ++k) {
        for (int l = k + 1; l < n; ++l, ++idx) {
          if (j == shover && k == caller && l == actor) {
            branch = (n - 1) + choose(n, 2) + idx;
            break;
          }
        }
      }
    }
  }
  if (branch < 0) base::Abort("invalid ICM action branch");
  return Policies[static_cast<size_t>(offsets[static_cast<size_t>(n)] + widths[static_cast<size_t>(n)] * config + branch)];
}

base::Result<PushFoldTable> parsePushFoldJSON(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return std::unexpected(doc.error());
  PushFoldTable t;
  const auto unsupported = pushfoldFail("unsupported ICM push/fold dataset");
  // A value of the wrong kind makes get throw; the handler below turns that into the same error as
  // a missing member.
  try {
    const auto* v = member(*doc, "schemaversion");
    const auto* sha = member(*doc, "sourcesha256");
    const auto* order = member(*doc, "handorder");
    const auto* pol = member(*doc, "policies");
    const auto* meta = member(*doc, "metadata");
    if (!v || !v->is_number_integer() || !order || !order->is_array() || !pol || !pol->is_string() || !meta ||
        !meta->is_object())
      return std::unexpected(unsupported);
    t.SchemaVersion = v->get<int64_t>();
    if (sha && sha->is_string()) t.SourceSHA256 = sha->get<std::string>();
    for (const auto& c : *order) t.HandOrder.push_back(c.get<std::string>());
    const auto* game = member(*meta, "game");
    const auto* payouts = member(*meta, "payouts");
    const auto* grid = member(*meta, "stackgridbb");
    const auto* configs = member(*meta, "configurationcount");
    const auto* callers = member(*meta, "maxcallers");
    if (!game || !payouts || !grid || !configs || !callers) return std::unexpected(unsupported);
    t.Metadata.Game = game->get<std::string>();
    t.Metadata.Payouts = payouts->get<std::vector<double>>();
    t.Metadata.StackGridBB = grid->get<std::vector<double>>();
    t.Metadata.ConfigurationCount = configs->get<int64_t>();
    t.Metadata.MaxCallers = callers->get<int64_t>();
    // 55980 is 6^2 + 6^3 + 6^4 + 6^5 + 6^6, the configurations of two to six players. These values
    // are fixed because the byte layout and the decision code rely on them.
    if (t.SchemaVersion != 1 || t.Metadata.Game != "NLHE" || t.Metadata.Payouts != std::vector<double>{0.6, 0.4} ||
        t.Metadata.ConfigurationCount != 55980 || t.Metadata.MaxCallers != 2 || t.HandOrder.size() != 169 ||
        t.Metadata.StackGridBB.size() != 6)
      return std::unexpected(unsupported);
    for (size_t i = 0; i < 6; ++i) {
      if (t.Metadata.StackGridBB[i] != kPushFoldGrid[i]) return std::unexpected(pushfoldFail("invalid ICM stack grid"));
    }
    // Turns the hand order round, from place to class into class to place. With 169 entries, no
    // unknown class and no duplicate, each slot ends up filled.
    t.order.fill(-1);
    for (size_t i = 0; i < t.HandOrder.size(); ++i) {
      const int c = classIndex(t.HandOrder[i]);
      if (c < 0) return std::unexpected(unsupported);
      if (t.order[static_cast<size_t>(c)] >= 0) return std::unexpected(pushfoldFail("duplicate ICM hand class"));
      t.order[static_cast<size_t>(c)] = static_cast<int16_t>(i);
    }
    auto bytes = base64(pol->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(pushfoldFail("invalid ICM policy encoding"));
    t.Policies = std::move(*bytes);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(unsupported);
  }
  for (int n = 2; n <= 6; ++n) {
    t.widths[static_cast<size_t>(n)] = pushFoldWidth(n);
    t.offsets[static_cast<size_t>(n)] = pushFoldOffset(n);
  }
  const int64_t total = pushFoldOffset(7);
  if (static_cast<int64_t>(t.Policies.size()) != total)
    return std::unexpected(pushfoldFail(fmt::format("invalid ICM policy size: {}", t.Policies.size())));
  // A width counts classes, so 0 plays nothing and 169 plays everything.
  for (uint8_t b : t.Policies) {
    if (b >= 170) return std::unexpected(pushfoldFail("invalid ICM range width"));
  }
  return t;
}

base::Result<PushFoldTable> parsePushFoldTable(std::string_view gzipped) {
  constexpr size_t kLimit = 4 * 1024 * 1024;
  // The extra byte allows a text of exactly 4 MiB to be told from a longer one by its size.
  auto text = base::GzipDecompress(gzipped, kLimit + 1);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kLimit) return std::unexpected(pushfoldFail("ICM push/fold dataset larger than 4 MiB"));
  return parsePushFoldJSON(*text);
}

// The static is set up once, even with several threads, and the pointer stays valid from then on.
// No built-in data gives null; damaged data aborts.
const PushFoldTable* pushFoldTable() {
  static const std::optional<PushFoldTable> table = []() -> std::optional<PushFoldTable> {
    const std::string_view data = builtInPushFoldGzip();
    if (data.empty()) return std::nullopt;
    auto parsed = parsePushFoldTable(data);
    if (!parsed) base::Abort("bot: built-in push/fold table: " + parsed.error().message());
    return std::move(*parsed);
  }();
  return table ? &*table : nullptr;
}

// Maps stacks to grid indexes, returned in the order of the input; bigBlind must be positive.
// Stacks are first limited to 2..20 big blinds, and equal ones form a group so that they share a
// point.
std::vector<int> projectPushFoldStacks(std::span<const double> stacks, double bigBlind) {
  const size_t n = stacks.size();
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = std::max(2.0, std::min(20.0, stacks[i] / bigBlind));
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return s[a] < s[b]; });
  struct Group {
    double s;
    int size;
  };
  std::vector<Group> groups;
  for (size_t i : idx) {
    if (!groups.empty() && groups.back().s == s[i]) {
      ++groups.back().size;
    } else {
      groups.push_back({s[i], 1});
    }
  }
  const size_t g = groups.size();
  std::vector<int> current(g), best(g);
  // The distance of each group to each grid point, worked out once.
  std::vector<std::array<double, 6>> distance(g);
  for (size_t k = 0; k < g; ++k) {
    // The logarithm measures ratios, so 4 against 8 counts as much as 8 against 16. Larger groups
    // weigh more.
    for (size_t p = 0; p < 6; ++p) distance[k][p] = groups[k].size * std::pow(std::log(kPushFoldGrid[p] / groups[k].s), 2);
  }
  double bestCost = std::numeric_limits<double>::infinity();
  auto search = [&](auto& self, size_t k, int from, double cost) -> void {
    // Costs never shrink further down, so a branch that has reached the best cost can be dropped.
    // On a tie the first solution found stays.
    if (cost >= bestCost) return;
    if (k == g) {
      bestCost = cost;
      best = current;
      return;
    }
    // Starting at the previous group's point keeps the order of the stacks: a larger stack cannot
    // land on a lower point.
    for (int p = from; p < 6; ++p) {
      double add = distance[k][static_cast<size_t>(p)];
      for (size_t j = 0; j < k; ++j) {
        // Sharing a point loses the difference between two groups and costs extra: 0.05 x 1 x 2 =
        // 0.1 for groups of one and two players.
        if (current[j] == p) add += 0.05 * groups[j].size * groups[k].size;
      }
      current[k] = p;
      self(self, k + 1, p, cost + add);
    }
  };
  search(search, 0, 0, 0);
  std::vector<int> out(n);
  size_t gi = 0;
  for (size_t i = 0; i < n; ++i) {
    // Walks the sorted stacks again and moves to the next group where the value changes, just as
    // the groups were formed.
    if (i > 0 && s[idx[i]] != s[idx[i - 1]]) ++gi;
    out[idx[i]] = best[gi];
  }
  return out;
}

std::optional<hand::Action> pushFoldWith(const PushFoldTable& t, const PushFoldSituation& s) {
  if (s.Variant != "nlhe" || s.Hole.size() != 2 || s.BigBlind <= 0 || s.SmallBlind <= 0 ||
      s.BigBlind != 2 * s.SmallBlind || s.Ante != 0)
    return std::nullopt;
  auto positions = preflopPositions(s);
  if (!positions) return std::nullopt;
  std::vector<std::pair<int, int64_t>> ordered;  // (position index, seat)
  for (const auto& [seat, label] : *positions) ordered.push_back({positionIndex(label), seat});
  // Position indexes follow the acting order, so from here on a player's place in `ordered` is the
  // index that the table uses.
  std::sort(ordered.begin(), ordered.end());
  const size_t n = ordered.size();
  std::vector<int64_t> seats(n), stacks(n);
  int h = -1;
  for (size_t i = 0; i < n; ++i) {
    seats[i] = ordered[i].second;
    auto it = s.StartStacks.find(seats[i]);
    stacks[i] = it == s.StartStacks.end() ? 0 : it->second;
    // A seat without a recorded stack counts as 0 and ends here too.
    if (stacks[i] < 1) return std::nullopt;
    const std::string& label = positions->at(seats[i]);
    // A blind whose stack does not exceed its post is already all in and has no decision of the
    // kind the table holds.
    if (label == "BB" && stacks[i] <= s.BigBlind) return std::nullopt;
    if (label == "SB" && stacks[i] <= s.SmallBlind) return std::nullopt;
    if (seats[i] == s.Seat) h = static_cast<int>(i);
  }
  // Each player before the bot must have acted exactly once, and the bot not yet.
  if (h < 0 || s.Actions.size() != static_cast<size_t>(h)) return std::nullopt;
  int shover = -1, caller = -1;
  for (int j = 0; j < h; ++j) {
    const auto& a = s.Actions[static_cast<size_t>(j)];
    if (a.Seat != seats[static_cast<size_t>(j)]) return std::nullopt;
    if (a.Kind == hand::kActionFold) continue;
    // The shove must be for the whole starting stack. A smaller raise, or a second shove, falls
    // through to the empty result.
    if ((a.Kind == hand::kActionBet || a.Kind == hand::kActionRaise) && a.AllIn && shover < 0 &&
        a.To == stacks[static_cast<size_t>(j)]) {
      shover = j;
      continue;
    }
    // One full call of the shove is covered. A caller with 800 against a shove of 1200 must have
    // To 800; a second caller is not covered.
    if (a.Kind == hand::kActionCall && shover >= 0 && caller < 0 &&
        a.To == std::min(stacks[static_cast<size_t>(j)], stacks[static_cast<size_t>(shover)])) {
      caller = j;
      continue;
    }
    return std::nullopt;
  }
  const int64_t own = stacks[static_cast<size_t>(h)];
  const double bb = static_cast<double>(s.BigBlind);
  if (shover < 0) {
    if (h == static_cast<int>(n) - 1) return std::nullopt;
    int64_t behind = 0;
    for (size_t i = static_cast<size_t>(h) + 1; i < n; ++i) behind = std::max(behind, stacks[i]);
    // What counts is the most that can be lost: 30 big blinds against 12 and 8 behind is a spot of
    // 12, within the limit of 15.
    if (static_cast<double>(std::min(own, behind)) / bb > 15) return std::nullopt;
  } else if (static_cast<double>(std::min(own, stacks[static_cast<size_t>(shover)])) / bb > 20) {
    return std::nullopt;
  }
  std::vector<double> asDouble(stacks.begin(), stacks.end());
  const std::vector<int> grid = projectPushFoldStacks(asDouble, bb);
  const int width = t.rangeWidth(grid, h, shover, caller);
  const int cls = comboClass(s.Hole[0].value, s.Hole[1].value);
  if (cls < 0 || t.order[static_cast<size_t>(cls)] < 0) return std::nullopt;
  const hand::Legal& l = s.Legal;
  // Places count from 0, so a width of 3 plays the first three classes and a width of 0 none.
  if (t.order[static_cast<size_t>(cls)] >= width) {
    if (l.CanCheck) return hand::Action{hand::kActionCheck, 0, false};
    if (l.CanFold) return hand::Action{hand::kActionFold, 0, false};
    return std::nullopt;
  }
  if (shover >= 0) {
    if (l.CanCall) return hand::Action{hand::kActionCall, 0, false};
    if (l.CanCheck) return hand::Action{hand::kActionCheck, 0, false};
    return std::nullopt;
  }
  // The raise has to be exactly the bot's whole stack, as the table knows no other size. If the
  // limits do not allow it, a bet and then an all-in call are tried.
  if (l.CanRaise && l.RaiseMax == own && l.RaiseMin <= l.RaiseMax) return hand::Action{hand::kActionRaise, l.RaiseMax, false};
  if (l.CanBet && l.BetMax == own && l.BetMin <= l.BetMax) return hand::Action{hand::kActionBet, l.BetMax, false};
  if (l.CanCall && l.CallIsAllIn) return hand::Action{hand::kActionCall, 0, false};
  return std::nullopt;
}

// Without a built-in table no spot is covered.
std::optional<hand::Action> PushFold6040(const PushFoldSituation& s) {
  const PushFoldTable* t = pushFoldTable();
  if (!t) return std::nullopt;
  return pushFoldWith(*t, s);
}

}  // namespace cardora::bot
