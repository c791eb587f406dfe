/*
 * Turns the frames of a hand into a compact record and back. Encoding loads each view onto a tape
 * and the private cards into a small value, writes the first frame whole and then only the
 * differences between neighbours, and compresses the document behind the magic. Decoding parses
 * the document, applies each step's changes to one running value and copies that value out as a
 * frame after every step. FrameReader serves both the compact and the legacy form, so the limit on
 * decoded size holds for both.
 */
#include "history/replay.h"

#include <charconv>

#include <fmt/format.h>

#include "base/json_integer.h"
#include "history/gzip.h"
#include "history/json_tape.h"
#include "history/json_value.h"
#include "history/replay_diff.h"

namespace cardora::history {

namespace {

constexpr int kGzipLevel = 1;  // fastest: writing happens at the end of every hand

std::string_view KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "bool";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}

base::Error TypeError(const JsonValue& value, std::string_view target) {
  return base::Error::New(fmt::format("json: cannot unmarshal {} into {}", KindName(value.kind()), target));
}

// The frame's private cards as a value; null when there are none.
JsonValue PrivateValue(const ReplayFrame& frame) {
  if (frame.Private.empty()) return JsonValue();
  JsonValue seats = JsonValue::NewObject();
  // The map runs through the seats by number, but the JSON object keeps its own key order, and
  // that order is what gets written and compared.
  for (const auto& [seat, cards] : frame.Private) {
    JsonValue::Array list;
    list.reserve(cards.size());
    for (const std::string& card : cards) list.push_back(JsonValue::String(card));
    seats.AsObject().insert_or_assign(std::to_string(seat), JsonValue::NewArray(std::move(list)));
  }
  return seats;
}

// Decodes frames while counting their size against kMaxDecodedReplayBytes.
class FrameReader {
 public:
  // Members that are absent leave the frame's defaults, and a null value still adds an empty
  // frame, so the number of frames matches the number of values read. A frame that fails is not
  // added to `frames`.
  base::Result<void> Add(const JsonValue& value, std::vector<ReplayFrame>& frames) {
    ReplayFrame frame;
    if (!value.IsNull()) {
      if (!value.IsObject()) return base::Fail(TypeError(value, "a replay frame"));
      if (const JsonValue* label = value.Find("label"); label != nullptr && !label->IsNull()) {
        if (label->kind() != JsonValue::Kind::kString) return base::Fail(TypeError(*label, "the frame label"));
        frame.Label = label->StringText();
      }
      // A null view is not skipped as a null label is: it becomes the text "null", while an absent
      // view leaves View empty.
      if (const JsonValue* view = value.Find("view")) {
        // Successive views are about the same size: avoid regrowing the text.
        frame.View.reserve(last_view_size_ + last_view_size_ / 8);
        AppendJson(frame.View, *view);
        last_view_size_ = frame.View.size();
      }
      if (const JsonValue* seats = value.Find("private"); seats != nullptr && !seats->IsNull()) {
        auto read = ReadPrivate(*seats, frame);
        if (!read) return read;
      }
    }
    // The total runs over all frames of one reader. A label of 11 bytes, a view of 500 and two
    // cards of 2 bytes add 11 + 500 + 2 * (2 + 8) = 531. The 8 counts something for a card even
    // when its text is empty.
    used_ += frame.Label.size() + frame.View.size();
    for (const auto& [seat, cards] : frame.Private) {
      for (const std::string& card : cards) used_ += card.size() + 8;
    }
    if (used_ > kMaxDecodedReplayBytes) return base::Fail(kReplayTooLarge);
    frames.push_back(std::move(frame));
    return {};
  }

 private:
  static base::Result<void> ReadPrivate(const JsonValue& seats, ReplayFrame& frame) {
    if (!seats.IsObject()) return base::Fail(TypeError(seats, "the frame's private cards"));
    for (const auto& [key, cards] : seats.AsObject()) {
      std::string_view digits = key;
      // `from_chars` takes a minus sign but no plus, so the plus is removed first. "+3" and "3"
      // then name the same seat, and their cards end up in one list.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      int seat = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seat);
      // The whole key has to be the number: "3x" stops before the end, and a number too large for
      // int sets `ec`.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return base::Fail(fmt::format("json: cannot unmarshal seat number {} of private cards", key));
      }
      // The seat's entry is created before the null check, so {"2":null} gives seat 2 an empty
      // list instead of leaving the seat out.
      std::vector<std::string>& list = frame.Private[seat];
      if (cards.IsNull()) continue;
      if (!cards.IsArray()) return base::Fail(TypeError(cards, "a list of cards"));
      for (const JsonValue& card : cards.AsArray()) {
        if (card.IsNull()) {
          // A null card keeps its place as an empty text, so the cards after it do not move up.
          list.emplace_back();
        } else if (card.kind() == JsonValue::Kind::kString) {
          list.push_back(card.StringText());
        } else {
          return base::Fail(TypeError(card, "a card"));
        }
      }
    }
    return {};
  }

  size_t used_ = 0;
  size_t last_view_size_ = 0;
};

// A document of more values than the reader takes is a record too large to
// decode, whatever its size in bytes; other reader errors pass through.
base::Error DocumentError(const base::Error& err) {
  return base::Is(err, kJsonTooManyValues) ? kReplayTooLarge : err;
}

// Reads the older form, where each array element is a complete frame and nothing carries over from
// one to the next. A null document counts as an empty list, and the first bad frame fails the
// whole call.
base::Result<std::vector<ReplayFrame>> DecodeLegacy(std::string_view bytes) {
  auto value = ParseJson(bytes);
  if (!value) return base::Fail(DocumentError(value.error()));
  std::vector<ReplayFrame> frames;
  if (value->IsNull()) return frames;
  if (!value->IsArray()) return base::Fail(TypeError(*value, "a list of replay frames"));
  FrameReader reader;
  frames.reserve(value->AsArray().size());
  for (const JsonValue& item : value->AsArray()) {
    auto added = reader.Add(item, frames);
    if (!added) return base::Fail(added.error());
  }
  return frames;
}

base::Result<int64_t> ReadVersion(const JsonValue* v) {
  // A missing version reads as 0, which DecodeReplay then refuses as unsupported.
  if (v == nullptr || v->IsNull()) return 0;
  if (v->kind() != JsonValue::Kind::kNumber) return base::Fail(TypeError(*v, "the record version"));
  const std::string& text = v->NumberText();
  // The number is judged by its text, so "1.0" fails here although its value is whole.
  auto version = base::JSONIntegerText<int64_t>(text);
  if (!version) return base::Fail(fmt::format("json: cannot unmarshal number {} into the record version", text));
  return *version;
}

// One change of a step, taken apart; its value is moved out of the document.
base::Result<void> ApplyChange(JsonValue& current, JsonValue& change, std::vector<std::string>& path) {
  // The buffer is shared between changes. Without the clear, a change that has no "p" would be
  // applied at the previous change's path instead of at the root.
  path.clear();
  JsonValue value;
  bool remove = false;
  if (!change.IsNull()) {
    if (!change.IsObject()) return base::Fail(TypeError(change, "a replay change"));
    JsonValue::Object& members = change.AsObject();
    if (auto p = members.find("p"); p != members.end() && !p->second.IsNull()) {
      if (!p->second.IsArray()) return base::Fail(TypeError(p->second, "a change path"));
      const JsonValue::Array& elements = p->second.AsArray();
      // Checked before any element is copied, so an overlong path costs nothing more than its
      // parsing.
      if (elements.size() > kMaxReplayPathDepth) return base::Fail(kReplayPathTooDeep);
      for (const JsonValue& element : elements) {
        if (element.IsNull()) {
          path.emplace_back();
        } else if (element.kind() == JsonValue::Kind::kString) {
          path.push_back(element.StringText());
        } else {
          return base::Fail(TypeError(element, "a change path element"));
        }
      }
    }
    if (auto d = members.find("d"); d != members.end() && !d->second.IsNull()) {
      if (d->second.kind() != JsonValue::Kind::kBool) return base::Fail(TypeError(d->second, "a change flag"));
      remove = d->second.AsBool();
    }
    // An absent "v" leaves `value` null, matching the writer, which omits "v" for null. Moving
    // avoids copying what may be a large subtree.
    if (auto v = members.find("v"); v != members.end()) value = std::move(v->second);
  }
  return ApplyReplayChange(current, path, std::move(value), remove);
}

}  // namespace

bool CompactReplay(std::string_view bytes) { return bytes.starts_with(kReplayMagic); }


namespace {

// One frame made ready for comparing: the view on a tape (the big part, read
// without allocating), the private cards as a small value.
struct FrameParts {
  JsonTape view;
  JsonValue hidden;

  base::Result<void> Load(const ReplayFrame& frame) {
    // An empty View is not valid JSON, so the text "null" is parsed in its place.
    auto parsed = view.Parse(frame.View.empty() ? std::string_view("null") : std::string_view(frame.View));
    if (!parsed) return parsed;
    hidden = PrivateValue(frame);
    return {};
  }
};

// The frame's JSON: {"label":...,"view":...,"private":...}.
void AppendFrame(std::string& out, const std::string& label, const FrameParts& parts) {
  out.append("{\"label\":");
  AppendJsonString(out, label);
  out.append(",\"view\":");
  // Index 0 stands for the whole view on the tape.
  AppendTape(out, parts.view, 0);
  if (!parts.hidden.IsNull()) {
    out.append(",\"private\":");
    AppendJson(out, parts.hidden);
  }
  out.push_back('}');
}

void AppendStepStart(std::string& out, bool& first) {
  if (!first) out.push_back(',');
  first = false;
}

// The changes from one frame to the next, in the order of the frame's keys
// ("label", "private", "view"), as ReplayDiff gives them for whole frames.
void AppendStep(const ReplayFrame& before, const FrameParts& old_parts, const ReplayFrame& after,
                const FrameParts& new_parts, std::vector<std::string_view>& path, std::string& out) {
  bool first = true;
  if (before.Label != after.Label) {
    AppendStepStart(out, first);
    out.append("{\"p\":[\"label\"],\"v\":");
    AppendJsonString(out, after.Label);
    out.push_back('}');
  }
  // Private cards present on one side only are removed or set as a whole. When both frames have
  // them they are compared seat by seat, and when neither has them nothing is written.
  if (!old_parts.hidden.IsNull() && new_parts.hidden.IsNull()) {
    AppendStepStart(out, first);
    out.append("{\"p\":[\"private\"],\"d\":true}");
  } else if (old_parts.hidden.IsNull() && !new_parts.hidden.IsNull()) {
    AppendStepStart(out, first);
    out.append("{\"p\":[\"private\"],\"v\":");
    AppendJson(out, new_parts.hidden);
    out.push_back('}');
  } else if (!new_parts.hidden.IsNull()) {
    path.assign(1, "private");
    ReplayDiff(old_parts.hidden, new_parts.hidden, path, out, first);
  }
  // `assign` starts the shared path afresh, replacing the "private" left by the branch above.
  path.assign(1, "view");
  TapeDiff(old_parts.view, 0, new_parts.view, 0, path, out, first);
}

}  // namespace

namespace {

// Buffers kept per thread between encodings, so that writing a replay
// allocates little more than its result; released when a record was huge.
struct EncodeScratch {
  // Two slots are enough because a step compares only neighbouring frames.
  FrameParts parts[2];
  std::string doc;
  std::vector<std::string_view> path;

  void Trim() {
    constexpr size_t kKeep = 4 * 1024 * 1024;
    // Only the document's capacity is measured, but assigning a new scratch gives up the tapes and
    // the path as well.
    if (doc.capacity() > kKeep) *this = EncodeScratch();
  }
};

base::Result<std::string> Encode(const std::vector<ReplayFrame>& frames, EncodeScratch& scratch) {
  std::string& doc = scratch.doc;
  // `assign` discards the text of the previous encoding, including one that failed halfway, and
  // keeps the capacity.
  doc.assign("{\"v\":1,\"base\":");
  if (frames.empty()) {
    doc.append("null,\"steps\":null}");
  } else {
    FrameParts* parts = scratch.parts;
    auto loaded = parts[0].Load(frames[0]);
    if (!loaded) return base::Fail(loaded.error());
    AppendFrame(doc, frames[0].Label, parts[0]);
    doc.append(",\"steps\":");
    if (frames.size() < 2) {
      doc.append("null");
    } else {
      doc.push_back('[');
      for (size_t i = 1; i < frames.size(); ++i) {
        // The slots swap roles so that each frame is parsed once. At i = 1 `before` is slot 0 and
        // `after` slot 1; at i = 2 `before` is slot 1 and slot 0, no longer needed, is
        // overwritten.
        FrameParts& before = parts[(i - 1) % 2];
        FrameParts& after = parts[i % 2];
        loaded = after.Load(frames[i]);
        if (!loaded) return base::Fail(loaded.error());
        if (i > 1) doc.push_back(',');
        // Identical frames still produce an empty list, "[]". The decoder makes one frame per
        // step, so leaving it out would lose a frame.
        doc.push_back('[');
        AppendStep(frames[i - 1], before, frames[i], after, scratch.path, doc);
        doc.push_back(']');
      }
      doc.push_back(']');
    }
    doc.push_back('}');
  }
  std::string out(kReplayMagic);
  auto compressed = GzipAppend(out, doc, kGzipLevel);
  if (!compressed) return base::Fail(compressed.error());
  return out;
}

}  // namespace

base::Result<std::string> ReplayFrameJson(const ReplayFrame& frame) {
  FrameParts parts;
  auto loaded = parts.Load(frame);
  if (!loaded) return base::Fail(loaded.error());
  std::string out;
  AppendFrame(out, frame.Label, parts);
  return out;
}

base::Result<std::string> EncodeReplay(const std::vector<ReplayFrame>& frames) {
  thread_local EncodeScratch scratch;
  auto out = Encode(frames, scratch);
  // Runs after a failed encoding too. The result is a string of its own, so it outlives the
  // buffers released here.
  scratch.Trim();
  return out;
}

base::Result<std::vector<ReplayFrame>> DecodeReplay(std::string_view bytes) {
  if (!CompactReplay(bytes)) return DecodeLegacy(bytes);
  // The extra byte tells a document of exactly the limit, which is accepted, from a longer one,
  // which the next check refuses.
  auto data = GzipDecompress(bytes.substr(kReplayMagic.size()), kMaxReplayRecordBytes + 1);
  if (!data) return base::Fail(data.error());
  if (data->size() > kMaxReplayRecordBytes) return base::Fail(kReplayTooLarge);
  auto parsed = ParseJsonPrefix(*data);
  if (!parsed) return base::Fail(DocumentError(parsed.error()));
  // Frees the decompressed text, up to 32 MiB, before the frames are built.
  std::string().swap(*data);
  JsonValue& doc = *parsed;

  JsonValue first;
  JsonValue steps;
  int64_t version = 0;
  if (!doc.IsNull()) {
    if (!doc.IsObject()) return base::Fail(TypeError(doc, "a replay record"));
    auto v = ReadVersion(doc.Find("v"));
    if (!v) return base::Fail(v.error());
    version = *v;
    JsonValue::Object& members = doc.AsObject();
    if (auto it = members.find("base"); it != members.end()) first = std::move(it->second);
    if (auto it = members.find("steps"); it != members.end()) steps = std::move(it->second);
    if (!steps.IsNull() && !steps.IsArray()) return base::Fail(TypeError(steps, "the replay steps"));
  }
  size_t step_count = steps.IsArray() ? steps.AsArray().size() : 0;
  // This comes before the check of the base, so a null document, with version 0, is unsupported
  // rather than an empty replay.
  if (version != 1 || step_count > kMaxReplaySteps) return base::Fail(kReplayUnsupported);
  // A null base without steps is how an empty list of frames is stored.
  if (first.IsNull()) {
    if (step_count > 0) return base::Fail(kReplayMissingBase);
    return std::vector<ReplayFrame>();
  }

  std::vector<ReplayFrame> frames;
  frames.reserve(step_count + 1);
  FrameReader reader;
  // The one running value: steps change it in place and `reader.Add` copies its state out, so the
  // steps must be applied in order.
  JsonValue current = std::move(first);
  auto added = reader.Add(current, frames);
  if (!added) return base::Fail(added.error());
  std::vector<std::string> path;
  for (size_t i = 0; i < step_count; ++i) {
    JsonValue& step = steps.AsArray()[i];
    // A null step changes nothing but still yields a frame, the same as "[]".
    if (!step.IsNull()) {
      if (!step.IsArray()) return base::Fail(TypeError(step, "a replay step"));
      for (JsonValue& change : step.AsArray()) {
        auto applied = ApplyChange(current, change, path);
        if (!applied) return base::Fail(applied.error());
      }
    }
    added = reader.Add(current, frames);
    if (!added) return base::Fail(added.error());
  }
  return frames;
}

}  // namespace cardora::history
