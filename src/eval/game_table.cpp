/*
 * Holds the fixed list of games and finds them by id. BuildRows makes the entries through Row,
 * GameRows builds the vector on its first call and returns views of it, and FindGame scans that
 * same storage. Row order matters, as the tests expect razz at index 12.
 */
#include "eval/game_table.h"

#include <vector>

namespace cardora::eval::internal {
namespace {

constexpr Shape kHighShape{};
constexpr Shape kSplitShape{.Split = true};
constexpr Shape kLowOnlyShape{.LowOnly = true};

GameRow Row(std::string_view game, std::string_view name, Shape shape, int64_t pocket, int64_t board,
            Ranking ranking = Ranking::kNone) {
  // Two zero counts switch the check flag off: omaha_double passes 0 and 0 and gets Deal{0, 0,
  // false}, while razz with 7 and 0 keeps it on.
  const bool check = pocket != 0 || board != 0;
  return GameRow{Info{std::string(game), std::string(name), shape, Deal{pocket, board, check}}, ranking};
}

std::vector<GameRow> BuildRows() {
  return {
      Row("holdem", "Hold'em", kHighShape, 2, 5, Ranking::kHoldem),
      Row("holdem_hilo", "Hold'em Hi/Lo", kSplitShape, 2, 5),
      Row("omaha", "Omaha", kHighShape, 4, 5, Ranking::kOmaha),
      Row("omaha_hilo", "Omaha Hi/Lo", kSplitShape, 4, 5, Ranking::kOmahaHiLo),
      Row("omaha_five", "Big O", kSplitShape, 5, 5),
      Row("omaha_six", "Six-Card Omaha", kHighShape, 6, 5),
      Row("omaha_double", "Double Board Omaha", kHighShape, 0, 0),
      Row("courchevel", "Courchevel", kHighShape, 4, 5),
      Row("courchevel_hilo", "Courchevel Hi/Lo", kSplitShape, 4, 5),
      Row("stud", "Seven Card Stud", kHighShape, 7, 0, Ranking::kStud),
      Row("stud_hilo", "Seven Card Stud Hi/Lo", kSplitShape, 7, 0, Ranking::kStudHiLo),
      Row("stud_five", "Five Card Stud", kHighShape, 0, 0),
      Row("razz", "Razz", kLowOnlyShape, 7, 0, Ranking::kRazz),
      Row("badugi", "Badugi", kLowOnlyShape, 4, 0),
      Row("lowball", "Deuce-to-Seven Single Draw", kLowOnlyShape, 5, 0),
      Row("lowball_triple", "Deuce-to-Seven Triple Draw", kLowOnlyShape, 5, 0, Ranking::kDeuceToSeven),
      Row("five_card_draw", "Five Card Draw", kHighShape, 5, 0),
      Row("draw_hilo", "Five Card Draw Hi/Lo", kSplitShape, 5, 0),
      Row("short_deck", "Short Deck Hold'em", kHighShape, 2, 5),
      Row("spanish", "Spanish Hold'em", kHighShape, 0, 0),
      Row("royal", "Royal Hold'em", kHighShape, 0, 0),
      Row("manila", "Manila", kHighShape, 0, 0),
      Row("dallas", "Dallas", kHighShape, 2, 5),
      Row("houston", "Houston", kHighShape, 3, 5),
      Row("fusion", "Fusion", kHighShape, 4, 5),
      Row("fusion_hilo", "Fusion Hi/Lo", kSplitShape, 4, 5),
      Row("showtime", "Showtime Hold'em", kHighShape, 2, 5),
  };
}

}  // namespace

std::span<const GameRow> GameRows() {
  // Not changed once built, so the spans returned here and the pointers from FindGame stay valid
  // until static objects are destroyed at exit.
  static const std::vector<GameRow> rows = BuildRows();
  return rows;
}

const GameRow* FindGame(std::string_view game) {
  for (const GameRow& row : GameRows()) {
    // Compares the whole id with case, so "Holdem" finds nothing and falls through to nullptr.
    if (row.info.Game == game) return &row;
  }
  return nullptr;
}

}  // namespace cardora::eval::internal
