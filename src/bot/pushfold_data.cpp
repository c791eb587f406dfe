// The built-in push/fold table (gzip JSON). None is shipped yet: an empty
// text turns PushFold6040 off (it answers "not handled").
#include "bot/pushfold.h"

namespace cardora::bot {

std::string_view builtInPushFoldGzip() { return {}; }

}  // namespace cardora::bot
