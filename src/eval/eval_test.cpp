/*
 * Checks the default backend against hand-written showdowns and then against 20,000 random deals.
 * The fixed rows pin exact error texts, labels, best cards and ranks, so a change of wording or of
 * the choice between equal cards fails here. Cards are written as text and parsed by Hand, and B
 * supplies the backend under test. The pot test takes finished evaluations on to Compare and
 * Winners. The random test re-ranks the cards an evaluation reports with the low-level rankers, so
 * rank, cards and label have to agree with each other. Lower ranks are better, starting at 1.
 */
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "eval/rankers.h"

namespace cardora::eval {
namespace {

using cards::Card;

// Dereferences the parse result unchecked, so the text must be a valid card list. Empty text has
// to parse as no cards, since the stud and razz rows pass "" as their board.
std::vector<Card> Hand(std::string_view text) { return *cards::ParseList(text); }

const Backend& B() { return DefaultBackend(); }

TEST(Backend, GameTable) {
  const std::vector<Game> games = B().Games();
  // The size and three positions pin the table order: counting from zero, holdem is 0, razz is 12
  // and showtime is 26.
  ASSERT_EQ(games.size(), 27u);
  EXPECT_EQ(games.front(), "holdem");
  EXPECT_EQ(games[12], "razz");
  EXPECT_EQ(games.back(), "showtime");
  // Editing a list that was handed out must not reach the backend, so the next call still has to
  // return the original names.
  std::vector<Game> changed = B().Games();
  changed[0] = "changed";
  EXPECT_EQ(B().Games(), games);

  EXPECT_EQ(B().Info("holdem"), (Info{"holdem", "Hold'em", Shape{}, Deal{2, 5, true}}));
  EXPECT_EQ(B().Info("omaha_hilo"), (Info{"omaha_hilo", "Omaha Hi/Lo", Shape{.Split = true}, Deal{4, 5, true}}));
  EXPECT_EQ(B().Info("razz"), (Info{"razz", "Razz", Shape{.LowOnly = true}, Deal{7, 0, true}}));
  EXPECT_EQ(B().Info("omaha_double"), (Info{"omaha_double", "Double Board Omaha", Shape{}, Deal{0, 0, false}}));
  // Ids match exactly, case included, and an unknown or empty id gives no Info instead of an
  // error.
  EXPECT_EQ(B().Info("Holdem"), std::nullopt);
  EXPECT_EQ(B().Info(""), std::nullopt);
  for (const Game& game : games) EXPECT_TRUE(B().Info(game).has_value()) << game;

  EXPECT_EQ(Shape{}.Pots(), (std::vector<Pot>{kHigh}));
  EXPECT_EQ(Shape{.Split = true}.Pots(), (std::vector<Pot>{kHigh, kLow}));
  EXPECT_EQ(Shape{.LowOnly = true}.Pots(), (std::vector<Pot>{kHigh}));
  EXPECT_EQ(Pot(1).String(), "low");
  EXPECT_EQ(Pot(0).String(), "high");
  EXPECT_EQ(Pot(7).String(), "high");
}

// Each row breaks one rule. The message must quote the offending game, count or card, while
// base::Is must still recognise the fixed error behind it, so callers can branch on the kind
// without parsing text.
TEST(Backend, EvaluateRefusesBadInput) {
  struct Case {
    std::string game;
    std::vector<Card> pocket;
    std::vector<Card> board;
    std::string message;
    const Error& fixed;
  };
  const std::vector<Case> cases = {
      {"nope", Hand("As Ks"), Hand("2c 3c 4c 5c 6c"), "eval: unknown game \"nope\"", kUnknownGame},
      {"badugi", Hand("As Kd 3h 4c"), {}, "eval: game \"badugi\" has no backend mapping", kNoBackendMapping},
      {"omaha_double", Hand("As Kd 3h 4c"), Hand("2c 5c 6c"), "eval: game \"omaha_double\" has no backend mapping",
       kNoBackendMapping},
      {"holdem", Hand("As Ks"), Hand("2c 3c 4c 5c"), "eval: holdem: got 4 board card(s), need 5", kBoardCount},
      {"holdem", Hand("As Ks Qs"), Hand("2c 3c 4c 5c 6c"), "eval: holdem: got 3 pocket card(s), need 2",
       kPocketCount},
      {"razz", Hand("As 2s 3s 4s 5s 6s"), {}, "eval: razz: got 6 pocket card(s), need 7", kPocketCount},
      {"holdem", Hand("As Ks"), Hand("2c 3c As 5c 6c"), "eval: holdem: card As appears twice", kCardTwice},
      {"stud", Hand("As Ks 2c 2c 3d 4d 5d"), {}, "eval: stud: card 2c appears twice", kCardTwice},
      // Bytes outside 1..52 are refused before they could index a table.
      {"holdem", {Card(53), Card(1)}, Hand("2d 3d 4d 5d 6d"), "eval: holdem: invalid card 53", kInvalidCard},
      {"omaha", Hand("As Ks Qs Js"), {Card(2), Card(3), Card(4), Card(5), Card(0)}, "eval: omaha: invalid card 0",
       kInvalidCard},
      {"razz", {Card(1), Card(2), Card(3), Card(4), Card(5), Card(6), Card(255)}, {}, "eval: razz: invalid card 255",
       kInvalidCard},
  };
  for (const Case& c : cases) {
    auto result = B().Evaluate(c.game, c.pocket, c.board);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(base::Is(result.error(), c.fixed)) << c.message;
  }
}

// Rows may stop after hi_best: aggregate initialization leaves both low strings empty, and the
// loop reads an empty lo_label as "no low expected".
struct ShowdownCase {
  std::string game;
  std::string pocket;
  std::string board;
  std::string hi_label;
  std::string hi_best;
  std::string lo_label;  // empty: no qualifying low
  std::string lo_best;
};

// Best cards are compared as text, so the rows also fix which of two equal cards is shown:
// stud_hilo with 9c 9d expects 9c as kicker. In the deuce-to-seven rows four seven-lows, 8-5-4-3-2
// and four 8-6 lows come first, which makes 8-7-4-3-2 number 10 and leaves 8-7-5-3-2, the
// eleventh, without a number. An ace is high there, so A-5-4-3-2 is no straight.
TEST(Backend, EvaluateRanksAndDescribesShowdowns) {
  const std::vector<ShowdownCase> cases = {
      {"holdem", "As Ks", "Qs Js Ts 2c 3d", "Straight Flush, Ace-high, Royal", "As Ks Qs Js Ts"},
      {"holdem", "As 2s", "3s 4s 5s Kd Qh", "Straight Flush, Five-high, Steel Wheel", "5s 4s 3s 2s As"},
      {"holdem", "9d 8d", "7d 6d 5d Kd Qh", "Straight Flush, Nine-high, Iron Maiden", "9d 8d 7d 6d 5d"},
      {"holdem", "Ac Ad", "Ah As Kc 2d 3h", "Four of a Kind, Aces, kicker King", "As Ah Ad Ac Kc"},
      {"holdem", "Kc Kd", "Kh As Ac 2d 3h", "Full House, Kings full of Aces", "Kh Kd Kc As Ac"},
      {"holdem", "Ah 9h", "Kh 6h 2h 3c 4d", "Flush, Ace-high, kickers King, Nine, Six, Two", "Ah Kh 9h 6h 2h"},
      {"holdem", "Ac 2d", "3h 4s 5c Kd Qh", "Straight, Five-high", "5c 4s 3h 2d Ac"},
      {"holdem", "6c 6d", "6h As Kd 2c 3h", "Three of a Kind, Sixes, kickers Ace, King", "6h 6d 6c As Kd"},
      {"holdem", "Ac Ad", "Kc Kd Qh 2c 3h", "Two Pair, Aces over Kings, kicker Queen", "Ad Ac Kd Kc Qh"},
      {"holdem", "Ac Ad", "Kc Qd Jh 2c 3h", "Pair, Aces, kickers King, Queen, Jack", "Ad Ac Kc Qd Jh"},
      {"holdem", "Ac 9d", "Kc Qd 7h 2c 3h", "Ace-high, kickers King, Queen, Nine, Seven", "Ac Kc Qd 9d 7h"},
      // Omaha plays exactly two hole cards: one suited hole card and four on
      // the board make no flush; a royal flush on the board does not play.
      {"omaha", "Ah Kc 7d 2s", "Qh Jh 9h 3h 8c", "Ace-high, kickers King, Queen, Jack, Nine", "Ah Kc Qh Jh 9h"},
      {"omaha", "2c 3d 4h 5c", "As Ks Qs Js Ts", "Ace-high, kickers King, Queen, Five, Four", "As Ks Qs 5c 4h"},
      {"omaha", "Ah Kh 7d 2s", "Qh Jh 9h 3h 8c", "Flush, Ace-high, kickers King, Queen, Jack, Nine", "Ah Kh Qh Jh 9h"},
      {"omaha_hilo", "Ac 2d Kh Kd", "3c 5h 8s Qd Js", "Pair, Kings, kickers Queen, Jack, Eight", "Kh Kd Qd Js 8s",
       "Eight, Five, Three, Two, Ace-low", "8s 5h 3c 2d Ac"},
      {"omaha_hilo", "Ac 2d Kh Kd", "9c Th Js Qd 8s", "Straight, Ace-high", "Ac Kh Qd Js Th"},
      // A-2-3 in the hand, but only 2-3-4 on the board: two hole cards
      // cannot make a low without pairing.
      {"omaha_hilo", "Ac 2c 3d Kd", "2h 3h 4s 9c Kh", "Two Pair, Kings over Threes, kicker Nine",
       "Kh Kd 3h 3d 9c"},
      {"stud", "As Ad Kc Kd 7h 2c 3s", "", "Two Pair, Aces over Kings, kicker Seven", "As Ad Kd Kc 7h"},
      {"stud_hilo", "Ac 2d 3h 4s 5c Kd Kh", "", "Straight, Five-high", "5c 4s 3h 2d Ac",
       "Five, Four, Three, Two, Ace-low", "5c 4s 3h 2d Ac"},
      {"stud_hilo", "Ac Ad Kh Ks 9c 9d 7h", "", "Two Pair, Aces over Kings, kicker Nine", "Ad Ac Ks Kh 9c"},
      {"razz", "As 2d 3h 4c 5s Kd Kh", "", "Five, Four, Three, Two, Ace-low", "5s 4c 3h 2d As"},
      {"razz", "Kd Qh 8c 6s 4d 3h 2c", "", "Eight, Six, Four, Three, Two-low", "8c 6s 4d 3h 2c"},
      {"razz", "As Ad 2s 2d 3s 3d 4c", "", "Pair, Aces, kickers Four, Three, Two", "As Ad 4c 3s 2s"},
      {"lowball_triple", "7c 5d 4h 3s 2c", "", "Seven, Five, Four, Three, Two-low, No. 1", "7c 5d 4h 3s 2c"},
      {"lowball_triple", "8c 7d 4h 3s 2c", "", "Eight, Seven, Four, Three, Two-low, No. 10", "8c 7d 4h 3s 2c"},
      {"lowball_triple", "8c 7d 5h 3s 2c", "", "Eight, Seven, Five, Three, Two-low", "8c 7d 5h 3s 2c"},
      {"lowball_triple", "Ac 5d 4h 3s 2c", "", "Ace, Five, Four, Three, Two-low", "Ac 5d 4h 3s 2c"},
      {"lowball_triple", "6c 5d 4h 3s 2c", "", "Straight, Six-high", "6c 5d 4h 3s 2c"},
      {"lowball_triple", "7c 5c 4c 3c 2c", "", "Flush, Seven-high, kickers Five, Four, Three, Two", "7c 5c 4c 3c 2c"},
      {"lowball_triple", "6c 6d 4h 3s 2c", "", "Pair, Sixes, kickers Four, Three, Two", "6d 6c 4h 3s 2c"},
  };
  for (const ShowdownCase& c : cases) {
    SCOPED_TRACE(c.game + " " + c.pocket + " / " + c.board);
    auto result = B().Evaluate(c.game, Hand(c.pocket), Hand(c.board));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->Game, c.game);
    EXPECT_EQ(result->Shape, B().Info(c.game)->Shape);
    EXPECT_EQ(result->HiLabel, c.hi_label);
    EXPECT_EQ(cards::Format(result->HiBest), c.hi_best);
    EXPECT_EQ(result->CardsUsed, static_cast<int64_t>(result->HiBest.size()));
    // Without a low, the label, the cards and the rank must all be empty or zero, so nothing of a
    // failed low shows in the result.
    EXPECT_EQ(result->HasLow, !c.lo_label.empty());
    EXPECT_EQ(result->LoLabel, c.lo_label);
    EXPECT_EQ(cards::Format(result->LoBest), c.lo_best);
    if (!result->HasLow) {
      EXPECT_EQ(result->Lo, 0);
    }
  }
}

// Checks both ends and some inner points of the scales, where a class shifted by one would show.
// The expected values are counted by hand: a rank is the size of the scale less the number of
// classes that are worse.
TEST(Backend, RanksOnTheirScales) {
  auto eval = [](std::string_view game, std::string_view pocket, std::string_view board) {
    return *B().Evaluate(game, Hand(pocket), Hand(board));
  };
  EXPECT_EQ(eval("holdem", "As Ks", "Qs Js Ts 2c 3d").Hi, 1);
  // T-9-7-5-4 beats 52 nine-high, 35 T-8-high and 15 T-9-high no-pair hands.
  EXPECT_EQ(eval("holdem", "7c 5d", "4h 3s 2c Td 9d").Hi, 7462 - 102);
  EXPECT_EQ(eval("razz", "As 2d 3h 4c 5s Kd Kh", "").Hi, 1);
  // Q-Q-Q-K-K: after it only the twelve K-K-K full houses and 156 quads.
  EXPECT_EQ(eval("razz", "Kd Kh Ks Kc Qd Qh Qs", "").Hi, 6175 - 156 - 12);
  EXPECT_EQ(eval("lowball_triple", "7c 5d 4h 3s 2c", "").Hi, 1);
  EXPECT_EQ(eval("stud_hilo", "Ac 2d 3h 4s 5c Kd Kh", "").Lo, 1);
  // 8-7-6-5-4 is the worst of the C(8,5) = 56 sets of five different ranks from ace to eight, so
  // it must get the last qualifying class.
  EXPECT_EQ(eval("omaha_hilo", "4c 5d Kh Kd", "6c 7h 8s Qd Js").Lo, 56);
}

TEST(Evaluation, PotsCompareWinnersAndText) {
  const std::vector<Card> board = Hand("3c 5h 8s Qd Js");
  auto omaha = [&](std::string_view pocket) { return *B().Evaluate("omaha_hilo", Hand(pocket), board); };
  const std::vector<Evaluation> seats = {
      omaha("Ac 2d Kh Kd"),  // kings; 8-5-3-2-A
      omaha("As 2s Qh Qs"),  // queens set; the same low
      omaha("Kc Jc Tc 9c"),  // queen-high straight; no low
  };
  // Ten and nine from the hand join queen, jack and eight on the board. None of the hole cards is
  // eight or lower, so this seat wins the high and has no claim on the low.
  EXPECT_EQ(seats[2].HiLabel, "Straight, Queen-high");
  EXPECT_FALSE(seats[2].HasLow);
  EXPECT_EQ(seats[2].Pot(kLow), (Evaluation::PotRank{0, false}));
  EXPECT_EQ(seats[0].Pot(kLow), (Evaluation::PotRank{seats[0].Lo, true}));
  EXPECT_EQ(seats[0].Pot(kHigh), (Evaluation::PotRank{seats[0].Hi, true}));

  // Winners returns positions in the span, in seat order, and a tie lists each tied seat: seats 0
  // and 1 both hold 8-5-3-2-A, so the low gives {0, 1}.
  EXPECT_EQ(Winners(seats, kHigh), (std::vector<int>{2}));
  EXPECT_EQ(Winners(seats, kLow), (std::vector<int>{0, 1}));
  EXPECT_EQ(seats[0].Compare(seats[1], kLow), 0);
  // Negative means the left side is ahead. A seat with a low beats a seat without one, although
  // the missing low carries rank 0, which would win on numbers alone.
  EXPECT_EQ(seats[0].Compare(seats[2], kLow), -1);
  EXPECT_EQ(seats[2].Compare(seats[0], kLow), 1);
  EXPECT_EQ(seats[2].Compare(seats[2], kLow), 0);  // neither has a low
  EXPECT_EQ(seats[2].Compare(seats[0], kHigh), -1);
  EXPECT_EQ(seats[0].Compare(seats[1], kHigh), 1);
  EXPECT_EQ(seats[0].Compare(seats[0], kHigh), 0);

  // The same evaluation twice is a tie for the high, while the low has no winner at all. Callers
  // must be ready for an empty list even when there are seats.
  const std::vector<Evaluation> no_lows = {seats[2], seats[2]};
  EXPECT_TRUE(Winners(no_lows, kLow).empty());
  EXPECT_EQ(Winners(no_lows, kHigh), (std::vector<int>{0, 1}));
  EXPECT_TRUE(Winners({}, kHigh).empty());

  // Razz: one pot, decided by hi (the razz low); there is no low half.
  const Evaluation razz_good = *B().Evaluate("razz", Hand("As 2d 3h 4c 5s Kd Kh"), {});
  // These seven cards hold only four ranks, ace to four, so a pair cannot be avoided. The best
  // choice pairs the aces, the lowest rank here, and still loses to the unpaired five-low.
  const Evaluation razz_bad = *B().Evaluate("razz", Hand("As Ad 2s 2d 3s 3d 4c"), {});
  EXPECT_EQ(razz_good.Shape.Pots(), (std::vector<Pot>{kHigh}));
  EXPECT_EQ(Winners(std::vector<Evaluation>{razz_bad, razz_good}, kHigh), (std::vector<int>{1}));
  EXPECT_FALSE(razz_good.Pot(kLow).qualifies);

  EXPECT_EQ(seats[0].String(), fmt::format("omaha_hilo: hi={} \"Pair, Kings, kickers Queen, Jack, Eight\" lo={} "
                                           "\"Eight, Five, Three, Two, Ace-low\" (hasLow=true)",
                                           seats[0].Hi, seats[0].Lo));
  EXPECT_EQ(seats[2].String(), fmt::format("omaha_hilo: hi={} \"Straight, Queen-high\" lo=0 \"\" (hasLow=false)",
                                           seats[2].Hi));
  EXPECT_EQ(B().Evaluate("holdem", Hand("As Ks"), Hand("Qs Js Ts 2c 3d"))->String(),
            "holdem: 1 \"Straight Flush, Ace-high, Royal\" (5 cards)");
}

// Random deals: Evaluate agrees with the simulation rankers, its best cards
// come from the player's cards and re-rank to the same class, and the high
// label names the category of that class.
TEST(Backend, EvaluateAgreesWithTheFastRankers) {
  // Titles run parallel to the bounds below, best category first. High card has an empty title
  // because its label starts with a rank name, and the check further down treats it apart.
  const char* titles[] = {"Straight Flush", "Four of a Kind", "Full House", "Flush", "Straight",
                          "Three of a Kind", "Two Pair", "Pair", ""};
  // The last class of each category, as running totals: 10 straight flushes, then 156 quads make
  // 166, 156 full houses make 322, 1277 flushes make 1599, and so on to 7462. The lower_bound call
  // picks the first bound not below the rank, so 166 is still quads and 167 is a full house.
  const std::array<Rank, 9> bounds = {10, 166, 322, 1599, 1609, 2467, 3325, 6185, 7462};
  auto title_of = [&](Rank rank) {
    return titles[std::lower_bound(bounds.begin(), bounds.end(), rank) - bounds.begin()];
  };
  auto from = [](std::span<const Card> best, std::span<const Card> pocket, std::span<const Card> board) {
    for (Card c : best) {
      if (std::find(pocket.begin(), pocket.end(), c) == pocket.end() &&
          std::find(board.begin(), board.end(), c) == board.end()) {
        return false;
      }
    }
    return true;
  };
  // The fixed seed restarts the generator at the same point on each run, so a failing trial can be
  // reproduced with the same standard library.
  std::mt19937_64 rng(5);
  std::vector<Card> deck = cards::NewDeck();
  for (int trial = 0; trial < 20000; ++trial) {
    std::shuffle(deck.begin(), deck.end(), rng);
    const std::span<const Card> d(deck);

    // The games share one shuffled deck and overlap on purpose: hold'em reads cards 0 to 6 as two
    // plus five, stud and razz read the same seven as a pocket, and Omaha reads 0 to 8.
    const Evaluation holdem = *B().Evaluate("holdem", d.first(2), d.subspan(2, 5));
    ASSERT_EQ(holdem.Hi, *HoldemHighRank(d.first(2), d.subspan(2, 5)));
    // Ranking the reported cards again proves that they make the claimed class, and the next check
    // that they were dealt. The fixed-size span needs exactly five cards behind the pointer.
    ASSERT_EQ(HighRank5(std::span<const Card, 5>(holdem.HiBest.data(), 5)), holdem.Hi);
    ASSERT_TRUE(from(holdem.HiBest, d.first(2), d.subspan(2, 5)));
    const std::string title = title_of(holdem.Hi);
    // The comma after the title matters: it keeps "Straight, " from matching a "Straight Flush, "
    // label.
    ASSERT_TRUE(title.empty() ? holdem.HiLabel.find("-high, kickers ") != std::string::npos
                              : holdem.HiLabel.starts_with(title + ", "))
        << holdem.HiLabel;

    // Best five of the same seven cards, however they are split between pocket and board, so rank
    // and label must equal the hold'em result.
    const Evaluation stud = *B().Evaluate("stud_hilo", d.first(7), {});
    ASSERT_EQ(stud.Hi, holdem.Hi);
    ASSERT_EQ(stud.HiLabel, holdem.HiLabel);

    const Evaluation omaha = *B().Evaluate("omaha_hilo", d.first(4), d.subspan(4, 5));
    ASSERT_EQ(omaha.Hi, *OmahaHighRank(d.first(4), d.subspan(4, 5)));
    ASSERT_EQ(HighRank5(std::span<const Card, 5>(omaha.HiBest.data(), 5)), omaha.Hi);
    // Exactly two pocket cards in each half.
    auto pocket_cards = [&](const std::vector<Card>& best) {
      return std::count_if(best.begin(), best.end(), [&](Card c) {
        return std::find(d.begin(), d.begin() + 4, c) != d.begin() + 4;
      });
    };
    ASSERT_EQ(pocket_cards(omaha.HiBest), 2);
    // Works out the Omaha low by brute force: 6 pairs of hole cards times 10 board triples is 60
    // hands. The start value 0xFFFF is above the qualifying ranks 1 to 56 and is also what a hand
    // without a low returns, so it survives the minimum only when none of the 60 qualifies.
    uint16_t best_low = kNoRank16;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b)
        for (int x = 4; x < 9; ++x)
          for (int y = x + 1; y < 9; ++y)
            for (int z = y + 1; z < 9; ++z) {
              const std::array<Card, 5> five = {d[a], d[b], d[x], d[y], d[z]};
              best_low = std::min(best_low, EightOrBetterLowRank5(five));
            }
    ASSERT_EQ(omaha.HasLow, best_low != kNoRank16);
    if (omaha.HasLow) {
      ASSERT_EQ(omaha.Lo, best_low);
      ASSERT_EQ(pocket_cards(omaha.LoBest), 2);
      ASSERT_EQ(EightOrBetterLowRank5(std::span<const Card, 5>(omaha.LoBest.data(), 5)), omaha.Lo);
      ASSERT_TRUE(omaha.LoLabel.ends_with("-low"));
    }

    const Evaluation razz = *B().Evaluate("razz", d.first(7), {});
    ASSERT_EQ(razz.Hi, *RazzLowRank(d.first(7)));
    ASSERT_EQ(AceFiveLowRank5(std::span<const Card, 5>(razz.HiBest.data(), 5)), razz.Hi);
    // There are C(13,5) = 1287 sets of five different ranks, so class 1287 is K-Q-J-T-9 and still
    // ends in "-low", while 1288 is A-A-4-3-2 and is labelled as a pair.
    ASSERT_EQ(razz.HiLabel.ends_with("-low"), razz.Hi <= 1287) << razz.HiLabel;  // unpaired lows first
  }
}

}  // namespace
}  // namespace cardora::eval
