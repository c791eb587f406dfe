// The properties both replay targets check on a record (see replay.h): a
// decode fails only with an error, or gives frames that encode to a record
// which decodes to frames of the same JSON values; a second encoding is byte
// for byte the first. A frame without a view decodes with an empty View and
// one with a null view with "null": both are null, and the encoder writes both
// as null. The showdown readers of stored frames take the frames as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "history/replay.h"
#include "history/showdown.h"

namespace cardora::fuzz {

inline bool SameFrames(const std::vector<history::ReplayFrame>& a, const std::vector<history::ReplayFrame>& b) {
  if (a.size() != b.size()) return false;
  auto view = [](const std::string& v) { return v.empty() ? std::string_view("null") : std::string_view(v); };
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Label != b[i].Label || view(a[i].View) != view(b[i].View) || a[i].Private != b[i].Private) return false;
  }
  return true;
}

inline void CheckReplay(std::string_view record) {
  auto frames = history::DecodeReplay(record);
  if (!frames) return;
  auto encoded = history::EncodeReplay(*frames);
  FUZZ_CHECK_MSG(encoded.has_value(), encoded.error().message());
  FUZZ_CHECK(history::CompactReplay(*encoded));
  auto again = history::DecodeReplay(*encoded);
  FUZZ_CHECK_MSG(again.has_value(), again.error().message());
  FUZZ_CHECK(SameFrames(*again, *frames));
  auto encoded_again = history::EncodeReplay(*again);
  FUZZ_CHECK(encoded_again && *encoded_again == *encoded);
  for (const history::ReplayFrame& frame : *frames) {
    auto json = history::ReplayFrameJson(frame);
    FUZZ_CHECK_MSG(json.has_value(), json.error().message());
  }

  const history::ShowdownDetails details = history::DetailsFromReplay(*frames);
  const std::string text = "\nAnn mucks\nBob mucks\n";
  for (int64_t seat = -1; seat <= static_cast<int64_t>(details.Seats.size()); ++seat) {
    FUZZ_CHECK(history::ShowdownAccess(*frames, seat) == details.Allows(seat));
    const std::string shown = history::ViewerText(text, *frames, seat);
    if (!details.Allows(seat)) FUZZ_CHECK(shown == text);
  }
}

}  // namespace cardora::fuzz
