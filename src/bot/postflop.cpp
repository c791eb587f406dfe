/*
 * Decides bets, calls and folds once board cards are out. Postflop estimates equity by sampling
 * and hands it to postflopDecision, which either weighs a bet against a check or compares equity
 * with the price of a call. Betting chances come from postflopPressureFrequency, call prices are
 * softened by impliedCredit, and bets and raises are sized in postflopWager. The estimate and the
 * random choices share the caller's generator, so adding, dropping or reordering a draw changes
 * later decisions.
 */
#include "bot/postflop.h"

#include <algorithm>
#include <array>

#include "bot/bot.h"
#include "bot/preflop.h"
#include "bot/sampling.h"
#include "eval/eval.h"

namespace cardora::bot {

namespace {

bool aggressive(const std::string& kind) { return kind == hand::kActionBet || kind == hand::kActionRaise; }

int64_t largestOpponentStack(const PostflopSituation& s) {
  int64_t m = 0;
  for (const auto& o : s.Opponents) m = std::max(m, o.Stack);
  return m;
}

int botOuts(const PostflopSituation& s) {
  if (s.Variant == "plo") return omahaDrawOuts(s.Hole, s.Board);
  if (s.Hole.size() < 2) return 0;
  return holdingFeatures(s.Board, s.Hole[0], s.Hole[1]).Outs;
}

}  // namespace

BoardTexture pressureBoardTexture(std::span<const cards::Card> board) {
  BoardTexture t;
  std::array<int, 5> suits{};
  std::array<int, 15> ranks{};
  for (auto c : board) {
    if (!c.Valid()) continue;
    ++suits[c.Suit().value];
    if (++ranks[c.Rank().value] > 1) t.Paired = true;
    t.Highest = std::max<int>(t.Highest, c.Rank().value);
  }
  const int maxSuit = *std::max_element(suits.begin(), suits.begin() + 4);
  // Three of a suit cut the factor on any board, while two of a suit matter only on the flop.
  if (maxSuit >= 3) {
    t.Factor = 0.55;
  } else if (board.size() == 3 && maxSuit == 2) {
    t.Factor = 0.85;
  }
  std::array<bool, 15> present{};
  for (int r = 2; r <= 14; ++r) present[r] = ranks[r] > 0;
  // The ace also counts as rank 1, so the window starting at 1 covers A-2-3-4-5.
  present[1] = present[14];
  int fullest = 0;
  for (int low = 1; low <= 10; ++low) {
    int n = 0;
    for (int k = 0; k < 5; ++k) n += present[low + k];
    fullest = std::max(fullest, n);
  }
  // fullest is the number of distinct ranks within one five-rank window. A two-suited 7-8-9 flop
  // has three, giving 0.85 * 0.78 = 0.663.
  if (fullest >= 4) {
    t.Factor *= 0.5;
  } else if (fullest == 3) {
    t.Factor *= 0.78;
  }
  return t;
}

int omahaDrawOuts(std::span<const cards::Card> hole, std::span<const cards::Card> board) {
  if (hole.size() != 4 || board.size() < 3 || board.size() > 4) return 0;
  auto now = eval::OmahaHighRank(hole, board);
  // A lower rank number is the better hand here. One already within the bound has no outs, as
  // there is nothing left to complete.
  if (!now || *now <= kLowestStraightRank) return 0;
  CardMask seen = maskOf(hole) | maskOf(board);
  std::array<cards::Card, 5> next{};
  std::copy(board.begin(), board.end(), next.begin());
  int outs = 0;
  for (uint8_t c = 1; c <= 52; ++c) {
    // Bit c of the mask stands for card number c; cards in the hand or on the board cannot come
    // next.
    if (seen & (CardMask{1} << c)) continue;
    next[board.size()] = cards::Card(c);
    auto r = eval::OmahaHighRank(hole, std::span<const cards::Card>(next.data(), board.size() + 1));
    if (r && *r <= kLowestStraightRank) ++outs;
  }
  return outs;
}

double impliedCredit(int64_t potShare, const PostflopSituation& s) {
  // Credit stands for chips won on later cards, so there is none on a full board or when the call
  // takes the whole stack.
  if (s.Board.size() >= 5 || s.Hole.size() != 2 || s.Legal.Call >= s.Stack) return 0;
  std::array<int, 15> boardRanks{};
  int boardHigh = 0;
  for (auto c : s.Board) {
    if (++boardRanks[c.Rank().value] > 1) return 0;
    boardHigh = std::max<int>(boardHigh, c.Rank().value);
  }
  const cards::Card h1 = s.Hole[0], h2 = s.Hole[1];
  std::array<int, 5> suits{};
  std::array<bool, 15> present{};
  for (auto c : s.Board) {
    ++suits[c.Suit().value];
    present[c.Rank().value] = true;
  }
  for (auto c : s.Hole) {
    ++suits[c.Suit().value];
    present[c.Rank().value] = true;
  }
  present[1] = present[14];
  bool nutFlushDraw = false;
  for (auto c : s.Hole) {
    // The count of four spans board and hole cards together, and the ace must be in the hand.
    if (c.Rank().value == 14 && suits[c.Suit().value] == 4) nutFlushDraw = true;
  }
  std::array<bool, 15> completes{};
  for (int low = 1; low <= 10; ++low) {
    int have = 0, missing = 0;
    for (int k = 0; k < 5; ++k) {
      if (present[low + k]) {
        ++have;
      } else {
        missing = low + k;
      }
    }
    // The window from 1 reports a missing ace as rank 14, so that one rank is not counted twice.
    if (have == 4) completes[missing == 1 ? 14 : missing] = true;
  }
  const int completing = static_cast<int>(std::count(completes.begin(), completes.end(), true));
  // J-T on 9-8-2 qualifies: 7 and Q each complete a straight, and both hole cards are above the 9.
  const bool openAbove = completing >= 2 && h1.Rank().value > boardHigh && h2.Rank().value > boardHigh;
  if (!nutFlushDraw && !openAbove) return 0;
  // An ace-high flush draw on the flop with unsuited hole cards gets 0.3 * 0.5 = 0.15, and 0.09
  // against two opponents.
  double f = s.Board.size() == 4 ? 0.2 : 0.3;
  if (nutFlushDraw && h1.Suit().value != h2.Suit().value) f *= 0.5;
  if (s.Opponents.size() >= 2) f *= 0.6;
  // No more can be won later than the stack left after calling or the deepest opponent's stack;
  // the pot share bounds the credit too.
  const double base = static_cast<double>(
      std::min({std::max<int64_t>(potShare, 0), s.Stack - s.Legal.Call, largestOpponentStack(s)}));
  return base * f;
}

hand::Action postflopWager(base::Pcg& rng, double equity, const PostflopSituation& s) {
  const hand::Legal& l = s.Legal;
  const char* kind;
  int64_t lo, hi, P, B;
  if (l.CanBet) {
    kind = hand::kActionBet;
    lo = l.BetMin;
    hi = l.BetMax;
    P = s.Pot;
    B = s.Committed;
  } else if (l.CanRaise) {
    kind = hand::kActionRaise;
    lo = l.RaiseMin;
    hi = l.RaiseMax;
    // A raise is sized on the pot as it stands after calling, and its amount includes the chips
    // already committed.
    P = s.Pot + l.Call;
    B = s.Committed + l.Call;
  } else {
    return passiveAnswer(l);
  }
  int64_t k = s.Board.size() == 4 ? 50 : 33;
  if (equity >= 0.72 || kind == hand::kActionRaise) k = 66;
  if (equity >= 0.88) k = 100;
  // The generator is drawn from only when the first two tests hold, so their order matters.
  if (s.Archetype.Code == 1 && k < 100 && rng.Below(3) == 0) k = 66;
  // The most any opponent can have in for the round; chips beyond that could not be matched.
  int64_t reach = 0;
  for (const auto& o : s.Opponents) reach = std::max(reach, o.Stack + o.Committed);
  const int64_t cap = std::min(hi, std::max(lo, reach));
  int64_t size = lo;
  if (P > 0) {
    if (lo == cap || B >= cap) {
      size = cap;
    } else {
      // Splitting off the hundreds keeps P * k from overflowing and gives the same floor: P = 250
      // and k = 33 make 66 + 16 = 82.
      const int64_t w = (P / 100) * k + ((P % 100) * k) / 100;
      size = w >= cap - B ? cap : std::max(lo, B + w);
    }
  }
  // With strong equity and a pot at least as large as the rest up to BetMax, the bet takes the
  // maximum at once.
  if (kind == hand::kActionBet && equity >= 0.72 && P >= cap - B && cap == l.BetMax) size = cap;
  return {kind, size, false};
}

double postflopPressureFrequency(int outs, double equity, const PostflopSituation& s) {
  const size_t board = s.Board.size();
  const size_t nOpp = s.Opponents.size();
  if ((board != 3 && board != 4) || !s.Legal.CanCheck || !s.Legal.CanBet || nOpp < 1 || nOpp > 2) return 0;
  for (const auto& o : s.Opponents) {
    if (o.Stack <= 0) return 0;
  }
  // Earlier rounds are skipped; in this one, an action of our own or anyone's bet or raise rules
  // out pressure.
  for (const auto& a : s.History) {
    if (a.BoardCount != static_cast<int64_t>(board)) continue;
    if (a.Seat == s.Seat || aggressive(a.Kind)) return 0;
  }
  const bool flop = board == 3;
  double t = flop ? 0.22 : 0.28;
  if (nOpp == 2) t += 0.04;
  if (s.Variant == "plo") t += 0.08;
  if (equity < t) return 0;
  if (static_cast<double>(std::min(largestOpponentStack(s), s.Stack)) <= 0.5 * static_cast<double>(s.Pot) &&
      equity < 0.5 && outs < 8)
    return 0;
  // Later entries overwrite earlier ones, so each variable ends as the last aggressor's seat, or
  // -1 if nobody bet or raised.
  int64_t preAggr = -1, flopAggr = -1;
  for (const auto& a : s.Actions) {
    if (aggressive(a.Kind)) preAggr = a.Seat;
  }
  for (const auto& a : s.History) {
    if (a.BoardCount == 3 && aggressive(a.Kind)) flopAggr = a.Seat;
  }
  double b = 0;
  bool lead = false;
  // The first match wins, so a seat that led the betting gets its higher base before position is
  // looked at.
  if (flop && s.Seat == preAggr) {
    b = 0.66;
    lead = true;
  } else if (!flop && s.Seat == flopAggr) {
    b = 0.54;
    lead = true;
  } else if (!flop && flopAggr < 0 && s.Seat == preAggr) {
    b = 0.62;
    lead = true;
  } else if (flop && s.InPosition) {
    b = 0.28;
  } else if (!flop && s.InPosition && flopAggr < 0) {
    b = 0.24;
  } else if (!flop && s.InPosition) {
    b = 0.16;
  } else if (flop && !s.InPosition && preAggr < 0) {
    b = 0.08;
  } else if (!flop && !s.InPosition && flopAggr < 0) {
    b = 0.10;
  } else {
    return 0;
  }
  if (nOpp == 2) b *= 0.52;
  if (!s.InPosition) b *= 0.8;
  if (equity >= 0.45) b += 0.08;
  const BoardTexture tex = pressureBoardTexture(s.Board);
  double w = b * tex.Factor;
  // Leading a flop in position against one opponent with equity 0.5 gives b = 0.66 + 0.08; an
  // unpaired king-high board with factor 1 makes it 0.82.
  if (lead && flop && tex.Factor == 1 && tex.Highest >= 11) w = b + 0.08;
  if (lead && tex.Paired && tex.Factor == 1) w += 0.06;
  if (!flop && s.Seat == flopAggr) {
    const int turn = s.Board[3].Rank().value;
    const bool above = turn > s.Board[0].Rank().value && turn > s.Board[1].Rank().value && turn > s.Board[2].Rank().value;
    // A turn card above the whole flop favours betting again; otherwise a weak hand with few outs
    // slows down.
    if (above && turn >= 10) {
      w += 0.14 * tex.Factor;
    } else if (outs < 8 && equity < 0.42) {
      w *= 0.45;
    }
  }
  if (s.Variant == "plo") w *= 0.65;
  if (s.Variant == "lhe") w *= 0.9;
  if (s.Archetype.Code == 1) w *= 1.2;
  if (s.Archetype.Code == 2) w *= 0.65;
  // The cap keeps some checks in the mix even when every adjustment favours betting.
  return std::clamp(w, 0.0, 0.9);
}

hand::Action postflopDecision(int64_t potShare, base::Pcg& rng, double equity, const PostflopSituation& s) {
  const size_t board = s.Board.size();
  const size_t nOpp = s.Opponents.size();
  const bool hu = nOpp == 1;
  const bool river = board >= 5;
  const uint8_t arch = s.Archetype.Code;
  // m is the equity wanted beyond the call price, r the bar for raising, v the bar for betting
  // outright, and sf the chance of betting a strong draw.
  double m = board == 3 ? 0.045 : board == 4 ? 0.03 : 0.015;
  if (!s.InPosition) m += 0.015;
  if (nOpp >= 2) m += 0.015;
  double r = hu ? 0.76 : 0.73;
  double v = river ? (hu ? 0.62 : 0.56) : (hu ? 0.58 : nOpp == 2 ? 0.55 : 0.56);
  double sf = river ? (hu ? 0.16 : 0.04) : (hu ? 0.38 : nOpp == 2 ? 0.12 : 0.04);
  if (arch == 1) {
    m -= 0.015;
    r -= 0.035;
    v -= 0.035;
    sf *= 1.8;
  } else if (arch == 2) {
    m += 0.035;
    r += 0.04;
    v += 0.04;
    sf *= 0.4;
  }
  bool anyChips = false;
  for (const auto& o : s.Opponents) anyChips = anyChips || o.Stack > 0;
  // The margin falls away when calling is all-in or no opponent has chips left to bet.
  if (s.Legal.CallIsAllIn || !anyChips) m = 0;
  const int outs = botOuts(s);
  const bool strongDraw = board < 5 && outs >= 8 && equity >= 0.3;
  if (s.Legal.CanCheck) {
    double p = postflopPressureFrequency(outs, equity, s);
    if (strongDraw) p = std::max(p, sf);
    // Tested before the roll, so a hand over the bar bets without spending a draw on whether to
    // bet.
    if (equity >= v) return postflopWager(rng, equity, s);
    if (p > 0 && rng.Float64() < p) return postflopWager(rng, equity, s);
    return {hand::kActionCheck, 0, false};
  }
  // Calling 50 for a pot share of 200 on the flop, in position against one opponent and without
  // credit, needs 0.25 + 0.045 = 0.295. The floor of 1 keeps the divisor positive.
  const double required = static_cast<double>(s.Legal.Call) /
                              (static_cast<double>(std::max<int64_t>(potShare, 1)) + impliedCredit(potShare, s)) +
                          std::max(0.0, m);
  if (equity < required) {
    if (s.Legal.CanFold) return {hand::kActionFold, 0, false};
    return passiveAnswer(s.Legal);
  }
  if (s.Legal.CanRaise) {
    if (equity >= r) return postflopWager(rng, equity, s);
    // On the flop with neither archetype adjustment, this raises about 13% of the time (0.35 *
    // 0.38).
    if (strongDraw && hu && equity >= 0.4 && rng.Float64() < 0.35 * sf) return postflopWager(rng, equity, s);
  }
  return passiveAnswer(s.Legal);
}

std::optional<hand::Action> Postflop(base::Pcg& rng, const PostflopSituation& s) {
  if (s.Variant != "nlhe" && s.Variant != "lhe" && s.Variant != "plo") return std::nullopt;
  const int samples = s.Opponents.size() < 3 ? 1024 : 512;
  const EquityEstimate e = estimateEquity(samples, rng, s);
  // A failed estimate is passed on as "not handled" before any decision is made from it.
  if (!e.Ok) return std::nullopt;
  return postflopDecision(e.PotShare, rng, e.Equity, s);
}

}  // namespace cardora::bot
