// The change list between two JSON values, and applying one change; the
// building blocks of replay records (see replay.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/json_value.h"

namespace cardora::history {

// Appends to `out` the changes, as comma-separated JSON change objects, that
// turn `before` into `after`; `path` is where both values sit (and is restored
// on return). `first` tells whether `out` has no change yet and is updated.
// Equal values give nothing; two objects are compared key by key; two arrays
// of the same length element by element; anything else is one setting of the
// whole new value.
void ReplayDiff(const JsonValue& before, const JsonValue& after, std::vector<std::string_view>& path,
                std::string& out, bool& first);

// Applies one change to `root` in place: sets `value` at `path`, or removes the
// object key at `path` when `remove`. Fails with kReplayCannotDeleteRoot,
// kReplayInvalidArrayPath or kReplayInvalidChangePath.
base::Result<void> ApplyReplayChange(JsonValue& root, const std::vector<std::string>& path, JsonValue value,
                                     bool remove);

// Starts one change object, {"p":[path...], leaving it open for its value or
// removal mark; both diff writers (over values and over tapes) share it so
// their records stay byte-identical.
void OpenReplayChange(const std::vector<std::string_view>& path, std::string& out, bool& first);

}  // namespace cardora::history
