// A stored hand's replay frames as one viewer may see them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "history/replay.h"

namespace cardora::server {

// The frames as [{"label", "view"}, ...] for the viewer at `seat` (-1: a
// watcher without a seat). Each stored view is decoded; "you" becomes the
// seat and every seat's "isYou" whether it is that seat; the viewer's own
// hole cards come from the frame's private cards in every frame, and when
// the viewer may see the showdown, every seat that has not folded shows its
// hole cards in the frames whose view shows the showdown. The private cards
// themselves never appear. A view that does not decode fails.
base::Result<nlohmann::ordered_json> ViewerReplayFrames(std::span<const history::ReplayFrame> frames, int64_t seat);

// The same frames as JSON text: byte for byte base::DumpJSON of
// ViewerReplayFrames' result, and its error where that fails. The views are
// rewritten as text, without decoding them into values: the stored views are
// compact JSON with sorted keys, which the rewrite copies and edits in place
// (the five keys it sets, strings that need escaping for HTML). A view in any
// other form (spaces, fractions, escaped or unsorted keys, ...) goes through
// ViewerReplayFrames' decoding instead.
base::Result<std::string> ViewerReplayFramesJSON(std::span<const history::ReplayFrame> frames, int64_t seat);

}  // namespace cardora::server
