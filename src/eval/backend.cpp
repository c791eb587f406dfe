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
    if (row->ranking == Ranking::kNone) {
      return base::Fail(
          Error::Caused(fmt::format("eval: game {} has no backend mapping", base::Quote(game)), kNoBackendMapping));
    }
    const auto pockets = static_cast<int64_t>(pocket.size());
    const auto boards = static_cast<int64_t>(board.size());
    if (info.deal.check) {
      if (pockets != info.deal.pocket) {
        return base::Fail(Error::Caused(
            fmt::format("eval: {}: got {} pocket card(s), need {}", info.game, pockets, info.deal.pocket),
            kPocketCount));
      }
      if (boards != info.deal.board) {
        return base::Fail(Error::Caused(
            fmt::format("eval: {}: got {} board card(s), need {}", info.game, boards, info.deal.board),
            kBoardCount));
      }
    }
    // Every ranked game checks its counts, so the rankers below see at most
    // seven pocket and five board cards; only validity and repeats remain.
    uint64_t seen = 0;
    for (std::span<const Card> part : {pocket, board}) {
      for (Card card : part) {
        // Cards outside 1..52 never reach a table index.
        if (!card.Valid()) {
          return base::Fail(
              Error::Caused(fmt::format("eval: {}: invalid card {}", info.game, card.value), kInvalidCard));
        }
        const uint64_t bit = uint64_t{1} << (card.value - 1);
        if ((seen & bit) != 0) {
          return base::Fail(
              Error::Caused(fmt::format("eval: {}: card {} appears twice", info.game, card.String()), kCardTwice));
        }
        seen |= bit;
      }
    }
    internal::Showdown ranked = internal::RankShowdown(row->ranking, pocket, board);
    if (ranked.hi == internal::kNoRank) {
      return base::Fail(Error::Caused(fmt::format("eval: {}: backend could not evaluate {} pocket and {} board card(s)",
                                                  info.game, pockets, boards),
                                      kNoHand));
    }
    Evaluation result;
    result.game = info.game;
    result.shape = info.shape;
    result.hi = ranked.hi;
    result.hi_label = std::move(ranked.hi_label);
    result.hi_best = std::move(ranked.hi_best);
    result.cards_used = static_cast<int64_t>(result.hi_best.size());
    if (ranked.lo != internal::kNoRank) {
      result.has_low = true;
      result.lo = ranked.lo;
      result.lo_label = std::move(ranked.lo_label);
      result.lo_best = std::move(ranked.lo_best);
    }
    return result;
  }

  std::vector<Game> Games() const override {
    std::vector<Game> games;
    for (const GameRow& row : internal::GameRows()) games.push_back(row.info.game);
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
  static const EvaluatorBackend backend;
  return backend;
}

}  // namespace cardora::eval
