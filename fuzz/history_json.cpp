// The replay format's JSON readers on any text. ParseJson and JsonTape accept
// the same texts and fail with the same message; ParseJsonPrefix reads what
// ParseJson reads; an accepted value writes compact JSON that reads back to an
// equal value and writes the same text again, and the tape writes that text
// too. When the input holds a NUL byte, the texts before and after it are also
// diffed: ReplayDiff and TapeDiff give the same changes, and applying them to
// the first value gives the second.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "history/json_tape.h"
#include "history/json_value.h"
#include "history/replay_diff.h"

using namespace cardora;
using history::JsonValue;

namespace {

// Reads one text every way; the value when it is JSON.
std::optional<JsonValue> ReadAll(std::string_view text, history::JsonTape& tape) {
  auto value = history::ParseJson(text);
  auto taped = tape.Parse(text);
  FUZZ_CHECK(value.has_value() == taped.has_value());
  if (!value) {
    FUZZ_CHECK_MSG(value.error().message() == taped.error().message(),
                   value.error().message() + " | " + taped.error().message());
  }
  auto prefix = history::ParseJsonPrefix(text);
  if (value) FUZZ_CHECK(prefix && *prefix == *value);
  if (prefix) {
    auto reread = history::ParseJson(history::ToJson(*prefix));
    FUZZ_CHECK(reread && *reread == *prefix);
  }
  if (!value) return std::nullopt;

  const std::string written = history::ToJson(*value);
  auto again = history::ParseJson(written);
  FUZZ_CHECK_MSG(again.has_value(), written);
  FUZZ_CHECK_MSG(*again == *value, written);
  FUZZ_CHECK(history::ToJson(*again) == written);
  std::string from_tape;
  history::AppendTape(from_tape, tape, 0);
  FUZZ_CHECK_MSG(from_tape == written, from_tape + " | " + written);
  FUZZ_CHECK(value->Clone() == *value);
  return std::move(*value);
}

std::vector<std::string> PathOf(const JsonValue& change) {
  std::vector<std::string> path;
  if (const JsonValue* p = change.Find("p")) {
    for (const JsonValue& element : p->AsArray()) path.push_back(element.StringText());
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  history::JsonTape tape;
  ReadAll(text, tape);

  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view first = text.substr(0, nul);
  const std::string_view second = text.substr(nul + 1);
  history::JsonTape tape_a;
  history::JsonTape tape_b;
  auto a = ReadAll(first, tape_a);
  auto b = ReadAll(second, tape_b);
  if (!a || !b) return 0;

  std::vector<std::string_view> path;
  std::string by_value = "[";
  bool first_change = true;
  history::ReplayDiff(*a, *b, path, by_value, first_change);
  by_value.push_back(']');
  std::string by_tape = "[";
  first_change = true;
  history::TapeDiff(tape_a, 0, tape_b, 0, path, by_tape, first_change);
  by_tape.push_back(']');
  FUZZ_CHECK_MSG(by_value == by_tape, by_value + " | " + by_tape);
  FUZZ_CHECK(path.empty());

  auto changes = history::ParseJson(by_value);
  FUZZ_CHECK_MSG(changes.has_value(), by_value);
  JsonValue current = a->Clone();
  for (JsonValue& change : changes->AsArray()) {
    const JsonValue* d = change.Find("d");
    JsonValue value;
    if (auto it = change.AsObject().find("v"); it != change.AsObject().end()) value = std::move(it->second);
    auto applied = history::ApplyReplayChange(current, PathOf(change), std::move(value), d != nullptr && d->AsBool());
    FUZZ_CHECK_MSG(applied.has_value(), by_value);
  }
  FUZZ_CHECK_MSG(current == *b, by_value);
  return 0;
}
