#include "server/replay_frames.h"

#include <fmt/format.h>

#include "history/showdown.h"

namespace cardora::server {

namespace {

// Puts a seat's hole cards into its entry of the view's seat list.
void ReplayShowHole(nlohmann::ordered_json& seats, const history::ReplayFrame& frame, int64_t seat) {
  if (seat < 0 || static_cast<size_t>(seat) >= seats.size()) return;
  auto cards = frame.Private.find(static_cast<int>(seat));
  if (cards == frame.Private.end()) return;
  nlohmann::ordered_json& entry = seats[static_cast<size_t>(seat)];
  if (entry.is_object()) entry["hole"] = cards->second;
}

}  // namespace

base::Result<nlohmann::ordered_json> ViewerReplayFrames(std::span<const history::ReplayFrame> frames, int64_t seat) {
  const bool showdownAccess = history::ShowdownAccess(frames, seat);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (size_t index = 0; index < frames.size(); ++index) {
    const history::ReplayFrame& frame = frames[index];
    nlohmann::ordered_json view;
    if (!frame.View.empty()) {
      try {
        view = nlohmann::ordered_json::parse(frame.View);
      } catch (const nlohmann::json::exception& e) {
        return base::Fail(fmt::format("replay frame {}: {}", index, e.what()));
      }
    }
    if (view.is_object()) {
      view["you"] = seat;
      auto seats = view.find("seats");
      if (seats != view.end() && seats->is_array()) {
        for (size_t i = 0; i < seats->size(); ++i) {
          if ((*seats)[i].is_object()) (*seats)[i]["isYou"] = static_cast<int64_t>(i) == seat;
        }
        ReplayShowHole(*seats, frame, seat);
        auto showdown = view.find("showdown");
        if (showdownAccess && showdown != view.end() && showdown->is_boolean() && showdown->get<bool>()) {
          for (size_t i = 0; i < seats->size(); ++i) {
            const auto& entry = (*seats)[i];
            if (!entry.is_object()) continue;
            auto folded = entry.find("folded");
            if (folded != entry.end() && folded->is_boolean() && folded->get<bool>()) continue;
            ReplayShowHole(*seats, frame, static_cast<int64_t>(i));
          }
        }
      }
    }
    nlohmann::ordered_json step = nlohmann::ordered_json::object();
    step["label"] = frame.Label;
    step["view"] = std::move(view);
    out.push_back(std::move(step));
  }
  return out;
}

}  // namespace cardora::server
