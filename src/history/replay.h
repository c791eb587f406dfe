// Replay records: the frames of one hand, stored compactly.
//
// A replay is the list of table views a spectator would have seen, one per
// step of the hand, with each step's private hole cards. EncodeReplay writes
// the record: the 8-byte magic "QXR1<!--" followed by a gzip stream (level 1)
// of one JSON document {"v":1,"base":<first frame>,"steps":[[change...]...]},
// where step i lists the changes that turn frame i-1 into frame i. A change is
// {"p":[path...],"v":<new value>,"d":true}: "v" is left out when the new value
// is null, "d" (removal) when false.
//
// DecodeReplay reads such a record back, and also the older form, a plain JSON
// array of frames. Numbers inside views keep their exact digits. Limits bound
// the work a stored record can cause: 32 MiB decompressed, a document of at
// most kMaxJsonValues values (the cost is per value: 32 MiB of "{}," would be
// eleven million of them), 20,000 steps, paths of at most 64 elements, and at
// most kMaxDecodedReplayBytes of decoded frames (bytes, values and decoded
// size fail with kReplayTooLarge). Every failure returns an error and no
// frames; other gzip and JSON errors pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::history {

inline const base::Error kReplayTooLarge = base::Error::Fixed("replay: record too large");
inline const base::Error kReplayUnsupported = base::Error::Fixed("replay: unsupported record");
inline const base::Error kReplayMissingBase = base::Error::Fixed("replay: missing base");
inline const base::Error kReplayPathTooDeep = base::Error::Fixed("replay: path too deep");
inline const base::Error kReplayCannotDeleteRoot = base::Error::Fixed("replay: cannot delete root");
inline const base::Error kReplayInvalidArrayPath = base::Error::Fixed("replay: invalid array path");
inline const base::Error kReplayInvalidChangePath = base::Error::Fixed("replay: invalid change path");

inline constexpr std::string_view kReplayMagic = "QXR1<!--";
inline constexpr size_t kMaxReplayRecordBytes = 32 * 1024 * 1024;  // decompressed
inline constexpr size_t kMaxReplaySteps = 20000;
inline constexpr size_t kMaxReplayPathDepth = 64;
// Decoded frames (labels, views and private cards) together. Small records can
// otherwise expand without bound: a large base repeated by thousands of empty
// steps. Real hands decode to well under a megabyte.
inline constexpr size_t kMaxDecodedReplayBytes = 64 * 1024 * 1024;

// One step of a replay. JSON: {"label":...,"view":<view JSON>,"private":{...}},
// "private" left out when empty; its keys are the decimal seat numbers.
struct ReplayFrame {
  std::string Label;
  // The table view as JSON text, embedded as JSON. Empty means null.
  std::string View;
  // Seat number -> that seat's hole cards as card texts.
  std::map<int, std::vector<std::string>> Private;

  bool operator==(const ReplayFrame&) const = default;
};

base::Result<std::string> EncodeReplay(const std::vector<ReplayFrame>& frames);
base::Result<std::vector<ReplayFrame>> DecodeReplay(std::string_view bytes);
// True when bytes begin with the magic (a replay record, not the legacy array).
bool CompactReplay(std::string_view bytes);

// The frame's JSON text, as stored inside records.
base::Result<std::string> ReplayFrameJson(const ReplayFrame& frame);

}  // namespace cardora::history
