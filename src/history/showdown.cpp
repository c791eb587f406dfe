/*
 * Turns the last replay frame into showdown details and uses them to open the mucked hands in a
 * hand's text. DetailsFromReplay parses the frame's view through ReadDetails and ReadSeat, then
 * lays the frame's private cards over the live seats. ShowdownAccess and the free ViewerText build
 * those details afresh on each call and ask the record's own methods, so no state is kept between
 * calls. The readers return false at the first value of a wrong type, and the caller then drops
 * whatever had been filled in.
 */
#include "history/showdown.h"

#include "base/json_integer.h"
#include "history/json_value.h"

namespace cardora::history {

namespace {

// Reads the view's keys the way a strict JSON decoder fills the record:
// absent or null keys stay zero, a key of another type makes the view unreadable.
bool ReadStrings(const JsonValue* v, std::vector<std::string>& out) {
  // A missing or null list counts as success and leaves `out` as it was.
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsArray()) return false;
  for (const JsonValue& item : v->AsArray()) {
    if (item.IsNull()) {
      // A null item becomes an empty string, so later items keep their positions.
      out.emplace_back();
    } else if (item.kind() == JsonValue::Kind::kString) {
      out.push_back(item.StringText());
    } else {
      return false;
    }
  }
  return true;
}

bool ReadSeat(const JsonValue& v, ShowdownSeat& seat) {
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  if (const JsonValue* name = v.Find("name"); name != nullptr && !name->IsNull()) {
    if (name->kind() != JsonValue::Kind::kString) return false;
    seat.Name = name->StringText();
  }
  if (const JsonValue* folded = v.Find("folded"); folded != nullptr && !folded->IsNull()) {
    if (folded->kind() != JsonValue::Kind::kBool) return false;
    seat.Folded = folded->AsBool();
  }
  if (const JsonValue* count = v.Find("holeCount"); count != nullptr && !count->IsNull()) {
    if (count->kind() != JsonValue::Kind::kNumber) return false;
    auto hole_count = base::JSONIntegerText<int64_t>(count->NumberText());
    // A number that is no integer, such as 2.5, makes the whole view unreadable instead of being
    // rounded.
    if (!hole_count) return false;
    seat.HoleCount = *hole_count;
  }
  return ReadStrings(v.Find("up"), seat.Up) && ReadStrings(v.Find("cards"), seat.Cards);
}

bool ReadDetails(std::string_view view, ShowdownDetails& out) {
  auto parsed = ParseJson(view);
  if (!parsed) return false;
  const JsonValue& v = *parsed;
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  if (const JsonValue* showdown = v.Find("showdown"); showdown != nullptr && !showdown->IsNull()) {
    if (showdown->kind() != JsonValue::Kind::kBool) return false;
    out.Showdown = showdown->AsBool();
  }
  if (const JsonValue* seats = v.Find("seats"); seats != nullptr && !seats->IsNull()) {
    if (!seats->IsArray()) return false;
    for (const JsonValue& item : seats->AsArray()) {
      // The seat is appended before it is read, so a null entry still takes up its index and later
      // seats keep their numbers.
      if (!ReadSeat(item, out.Seats.emplace_back())) return false;
    }
  }
  return true;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // `start` moves past zero only after a match, since `from` is never empty here; without one the
  // text stays untouched.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

bool ShowdownDetails::Allows(int64_t seat) const {
  // The negative test must come before the cast, which would turn -1 into a huge index.
  if (!Showdown || seat < 0 || static_cast<uint64_t>(seat) >= Seats.size()) return false;
  const ShowdownSeat& s = Seats[static_cast<size_t>(seat)];
  return !s.Folded && s.HoleCount > 0;
}

std::string ShowdownDetails::ViewerText(std::string_view text, int64_t seat) const {
  std::string out(text);
  if (!Allows(seat)) return out;
  for (const ShowdownSeat& s : Seats) {
    if (s.Folded || s.Cards.empty()) continue;
    std::string cards;
    bool first = true;
    for (const auto* list : {&s.Cards, &s.Up}) {
      for (const std::string& card : *list) {
        if (!first) cards.push_back(' ');
        first = false;
        cards.append(card);
      }
    }
    // The newlines on both sides tie the match to a whole line: "Bob mucks" is opened, "Bob mucks
    // it all" is not.
    ReplaceAll(out, "\n" + s.Name + " mucks\n", "\n" + s.Name + " mucks [" + cards + "]\n");
  }
  return out;
}

ShowdownDetails DetailsFromReplay(std::span<const ReplayFrame> frames) {
  if (frames.empty()) return {};
  const ReplayFrame& last = frames.back();
  ShowdownDetails details;
  // An empty view is read as null, which gives zero details. On failure a fresh value is returned,
  // because `details` may be half filled.
  if (!ReadDetails(last.View.empty() ? std::string_view("null") : std::string_view(last.View), details)) return {};
  for (size_t i = 0; i < details.Seats.size(); ++i) {
    ShowdownSeat& seat = details.Seats[i];
    // A folded seat keeps the cards the view lists; its private cards are not copied.
    if (seat.Folded) continue;
    auto it = last.Private.find(static_cast<int>(i));
    if (it == last.Private.end()) {
      // Cards named only by the view are dropped for a live seat, so ViewerText skips it.
      seat.Cards.clear();
    } else {
      seat.Cards = it->second;
    }
  }
  return details;
}

bool ShowdownAccess(std::span<const ReplayFrame> frames, int64_t seat) {
  return DetailsFromReplay(frames).Allows(seat);
}

std::string ViewerText(std::string_view text, std::span<const ReplayFrame> frames, int64_t seat) {
  return DetailsFromReplay(frames).ViewerText(text, seat);
}

nlohmann::ordered_json ToJson(const ShowdownSeat& seat) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = seat.Name;
  j["folded"] = seat.Folded;
  j["holeCount"] = seat.HoleCount;
  if (!seat.Up.empty()) j["up"] = seat.Up;
  if (!seat.Cards.empty()) j["cards"] = seat.Cards;
  return j;
}

nlohmann::ordered_json ToJson(const ShowdownDetails& details) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["showdown"] = details.Showdown;
  nlohmann::ordered_json seats = nlohmann::ordered_json::array();
  for (const ShowdownSeat& seat : details.Seats) seats.push_back(ToJson(seat));
  j["seats"] = std::move(seats);
  return j;
}

}  // namespace cardora::history
