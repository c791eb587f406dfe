/*
 * Converts player commands to and from JSON: encoding builds an object and dumps it, while
 * decoding parses the text and hands it to the field checks, which report each failure as
 * kBadCommand with a detail.
 */
#include "harness/command.h"

#include "base/json.h"
#include "base/json_integer.h"

namespace cardora::harness {
namespace {

// Client commands are tiny; a discard list longer than this is not a hand.
constexpr size_t kMaxDiscards = 64;

}  // namespace

nlohmann::ordered_json ToJSON(const Command& command) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = command.Name;
  if (command.To != 0) j["to"] = command.To;
  if (!command.Discard.empty()) j["discard"] = command.Discard;
  return j;
}

std::string EncodeCommand(const Command& command) { return base::DumpJSON(ToJSON(command)); }

base::Result<Command> CommandFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(base::Detail(kBadCommand, "not an object"));
  Command c;
  // A missing or null field keeps its default, so an empty object decodes to a command with an
  // empty name. Whether the name is a known action is not tested here.
  if (auto it = j.find("name"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail(base::Detail(kBadCommand, "name is not text"));
    c.Name = it->get<std::string>();
  }
  if (auto it = j.find("to"); it != j.end() && !it->is_null()) {
    auto to = base::JSONInteger<int64_t>(*it);
    if (!to) return base::Fail(base::Detail(kBadCommand, "to is not an integer"));
    c.To = *to;
  }
  if (auto it = j.find("discard"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(base::Detail(kBadCommand, "discard is not a list"));
    // The length is checked before the reserve, so an oversized list is refused without allocating
    // room for it.
    if (it->size() > kMaxDiscards) return base::Fail(base::Detail(kBadCommand, "discard is too long"));
    c.Discard.reserve(it->size());
    for (const auto& v : *it) {
      auto n = base::JSONInteger<int64_t>(v);
      if (!n) return base::Fail(base::Detail(kBadCommand, "discard holds a non-integer"));
      c.Discard.push_back(*n);
    }
  }
  return c;
}

base::Result<Command> DecodeCommand(std::string_view text) {
  auto parsed = base::ParseJSON(text);
  // The parser's message becomes the detail, so callers see kBadCommand for malformed text too.
  if (!parsed) return base::Fail(base::Detail(kBadCommand, parsed.error().message()));
  return CommandFromJSON(*parsed);
}

}  // namespace cardora::harness
