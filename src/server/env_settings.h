// Settings the server takes from its environment (CARDORA_NET_DEADLINES,
// CARDORA_NET_LIMITS, CARDORA_THROTTLE_WINDOWS): the text of a variable, and
// a "key=value,key=value" list read pair by pair.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace cardora::server {

// The variable's text; empty when it is unset or set to nothing.
std::string_view EnvironmentText(std::string_view variable);

// The whole number from 1 to `most` that `text` names, or why it names none:
// `<variable>: "<text>" is not a number of <what> from 1 to <most>`.
base::Result<int64_t> WholeNumberSetting(std::string_view variable, std::string_view text, std::string_view what,
                                         int64_t most);

// Hands each "key=value" of `text` (pieces between commas, in order; an
// empty text has none, a trailing comma ends the list) to `take`, and stops
// at the first error, its own or the one `take` returns. A piece without '='
// is refused as `<variable>: "<piece>" is not key=<form>`.
base::Result<void> ForEachKeyValue(
    std::string_view variable, std::string_view text, std::string_view form,
    const std::function<base::Result<void>(std::string_view key, std::string_view value)>& take);

}  // namespace cardora::server
