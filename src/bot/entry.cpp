#include "bot/bot.h"
#include "bot/preflop.h"

namespace cardora::bot {

// Engines that are not built yet answer "not handled".

void LoadBuiltInTables() { preflopTable(); }

std::optional<hand::Action> PushFold6040(const PushFoldSituation&) { return std::nullopt; }

}  // namespace cardora::bot
