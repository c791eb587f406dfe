/*
 * Ranks one player's cards for a named game: it finds the game's table row, rejects input the
 * rankers cannot take, hands the cards to RankShowdown and moves the outcome into an Evaluation.
 * Checks run from the game code to the card counts to the single cards, so the first failure
 * decides which fixed error the caller gets. The backend object holds no state, which lets one
 * shared instance serve all callers.
 */
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "eval/eval.h"
#include "eval/game_table.h"
#include "eval/showdown.h"

namespace cardora::eval {
namespace {

using internal::FindGame;
using internal::GameRow;
using internal::Ranking;

class EvaluatorBackend final : public Backend {
 public:
  Result<Evaluation> Evaluate(std::string_view game, std::span<const Card> pocket,
                              std::span<const Card> board) const override {
    const GameRow* row = FindGame(game);
    if (row == nullptr) return base::Fail(Error::Caused("eval: unknown game " + base::Quote(game), kUnknownGame));
    const eval::Info& info = row->info;
    // Such a row is still listed by Games and described by Info; only ranking it fails.
    if (row->ranking == Ranking::kNone) {
      return base::Fail(
          Error::Caused(fmt::format("eval: game {} has no backend mapping", base::Quote(game)), kNoBackendMapping));
    }
    const auto pockets = static_cast<int64_t>(pocket.size());
    const auto boards = static_cast<int64_t>(board.size());
    if (info.Deal.Check) {
      if (pockets != info.Deal.Pocket) {
        return base::Fail(Error::Caused(
            fmt::format("eval: {}: got {} pocket card(s), need {}", info.Game, pockets, info.Deal.Pocket),
            kPocketCount));
      }
      if (boards != info.Deal.Board) {
        return base::Fail(Error::Caused(
            fmt::format("eval: {}: got {} board card(s), need {}", info.Game, boards, info.Deal.Board),
            kBoardCount));
      }
    }
    // Every ranked game checks its counts, so the rankers below see at most
    // seven pocket and five board cards; only validity and repeats remain.
    uint64_t seen = 0;
    // One mask spans both parts, so a pocket card repeated on the board is caught too.
    for (std::span<const Card> part : {pocket, board}) {
      for (Card card : part) {
        // Cards outside 1..52 never reach a table index.
        if (!card.Valid()) {
          return base::Fail(
              Error::Caused(fmt::format("eval: {}: invalid card {}", info.Game, card.value), kInvalidCard));
        }
        // Card 1 takes bit 0 and card 52 takes bit 51. The Valid test must come first, since a
        // value of 0 would give an invalid shift count.
        const uint64_t bit = uint64_t{1} << (card.value - 1);
        if ((seen & bit) != 0) {
          return base::Fail(
              Error::Caused(fmt::format("eval: {}: card {} appears twice", info.Game, card.String()), kCardTwice));
        }
        seen |= bit;
      }
    }
    internal::Showdown ranked = internal::RankShowdown(row->ranking, pocket, board);
    if (ranked.Hi == internal::kNoRank) {
      return base::Fail(Error::Caused(fmt::format("eval: {}: backend could not evaluate {} pocket and {} board card(s)",
                                                  info.Game, pockets, boards),
                                      kNoHand));
    }
    Evaluation result;
    result.Game = info.Game;
    result.Shape = info.Shape;
    result.Hi = ranked.Hi;
    result.HiLabel = std::move(ranked.HiLabel);
    result.HiBest = std::move(ranked.HiBest);
    result.CardsUsed = static_cast<int64_t>(result.HiBest.size());
    // Without a low, Lo stays 0, which would compare as better than a positive rank, so readers
    // must test HasLow first.
    if (ranked.Lo != internal::kNoRank) {
      result.HasLow = true;
      result.Lo = ranked.Lo;
      result.LoLabel = std::move(ranked.LoLabel);
      result.LoBest = std::move(ranked.LoBest);
    }
    return result;
  }

  std::vector<Game> Games() const override {
    std::vector<Game> games;
    for (const GameRow& row : internal::GameRows()) games.push_back(row.info.Game);
    return games;
  }

  std::optional<eval::Info> Info(std::string_view game) const override {
    const GameRow* row = FindGame(game);
    if (row == nullptr) return std::nullopt;
    return row->info;
  }
};

}  // namespace

const Backend& DefaultBackend() {
  // Built on the first call, so a static initialiser in another source file cannot meet it
  // unconstructed.
  static const EvaluatorBackend backend;
  return backend;
}

}  // namespace cardora::eval
