#include "bot/bot.h"
#include "bot/preflop.h"
#include "bot/pushfold.h"

namespace cardora::bot {

// Engines that are not built yet answer "not handled".

void LoadBuiltInTables() {
  preflopTable();
  pushFoldTable();
}


}  // namespace cardora::bot
