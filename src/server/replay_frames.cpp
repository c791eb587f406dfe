/*
 * Filters a hand's replay frames down to what one seat may see, by two routes that must give the
 * same bytes. The decoding route parses a view, sets its keys and puts in the hole cards; the text
 * route checks a view in one pass, noting edits, and copies it with those edits in a second. Both
 * settle the showdown right once per hand, then go frame by frame. A view the text route refuses
 * is decoded instead, that frame alone. A change to the rules has to be made in both routes.
 */
#include "server/replay_frames.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "history/showdown.h"

namespace cardora::server {

namespace {

// Puts a seat's hole cards into its entry of the view's seat list.
void ReplayShowHole(nlohmann::ordered_json& seats, const history::ReplayFrame& frame, int64_t seat) {
  // The bound is checked at full width before the cast to int below: a seat of 2^40 would narrow
  // to 0 and find seat 0's cards. A watcher's -1 stops here too.
  if (seat < 0 || static_cast<size_t>(seat) >= seats.size()) return;
  auto cards = frame.Private.find(static_cast<int>(seat));
  if (cards == frame.Private.end()) return;
  nlohmann::ordered_json& entry = seats[static_cast<size_t>(seat)];
  // ordered_json replaces an existing "hole" where it stands and adds a missing one as the last
  // key; the text route copies that order.
  if (entry.is_object()) entry["hole"] = cards->second;
}

// One frame as {"label", "view"} for the viewer, its view decoded.
base::Result<nlohmann::ordered_json> DecodedReplayStep(const history::ReplayFrame& frame, size_t index, int64_t seat,
                                                        bool showdownAccess) {
  // Stays null for an empty stored text, and null is then the step's view.
  nlohmann::ordered_json view;
  if (!frame.View.empty()) {
    try {
      view = nlohmann::ordered_json::parse(frame.View);
    } catch (const nlohmann::json::exception& e) {
      return base::Fail(fmt::format("replay frame {}: {}", index, e.what()));
    }
  }
  if (view.is_object()) {
    // Set before any iterator is taken: adding a key to an ordered_json object can move its
    // members, which would leave `seats` dangling.
    view["you"] = seat;
    auto seats = view.find("seats");
    if (seats != view.end() && seats->is_array()) {
      for (size_t i = 0; i < seats->size(); ++i) {
        if ((*seats)[i].is_object()) (*seats)[i]["isYou"] = static_cast<int64_t>(i) == seat;
      }
      ReplayShowHole(*seats, frame, seat);
      auto showdown = view.find("showdown");
      // Only a real boolean true opens the other hands; "true" as text or the number 1 does not.
      if (showdownAccess && showdown != view.end() && showdown->is_boolean() && showdown->get<bool>()) {
        for (size_t i = 0; i < seats->size(); ++i) {
          const auto& entry = (*seats)[i];
          if (!entry.is_object()) continue;
          auto folded = entry.find("folded");
          // A seat whose "folded" is missing or not a boolean counts as still in the hand.
          if (folded != entry.end() && folded->is_boolean() && folded->get<bool>()) continue;
          ReplayShowHole(*seats, frame, static_cast<int64_t>(i));
        }
      }
    }
  }
  nlohmann::ordered_json step = nlohmann::ordered_json::object();
  step["label"] = frame.Label;
  step["view"] = std::move(view);
  return step;
}

// Bytes a string may hold that DumpJSON writes back unchanged: printable
// ASCII but the quote, the backslash and the three HTML escapes.
constexpr std::array<bool, 256> kReplayPlainByte = [] {
  // Control bytes, 0x7f and everything from 0x80 up stay false. False does not mean that a string
  // changes, only that String must decode and check it.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// Reads four hex digits, most significant first: "00e9" takes `out` through 0, 0 and 14 to 14 * 16
// + 9 = 233. After a false return `out` is not usable.
bool ReplayHex4(std::string_view s, size_t at, uint32_t& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    out = out * 16 + digit;
  }
  return true;
}

// A JSON string's content (between its quotes) decoded as a strict JSON
// reader does; false when such a reader refuses it.
bool ReplayDecodeString(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      if (i + 1 >= raw.size()) return false;
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!ReplayHex4(raw, i, cp)) return false;
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            // A high surrogate is half a character and must be followed at once by a second
            // escape. The length test guards the two reads here; ReplayHex4 checks its own four.
            if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u' || !ReplayHex4(raw, i + 2, low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          base::AppendUTF8(out, cp);
          break;
        }
        default: return false;
      }
    } else if (c < 0x20) {
      return false;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      const size_t n = base::UTF8SequenceLength(raw, i);
      if (n == 0) return false;
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return true;
}

// Rewrites one stored view into the viewer's straight from its text. A first
// pass checks the text and notes where it must change (the values of "you",
// each seat's "isYou" and "hole", the ends of objects missing those keys, and
// strings DumpJSON would write otherwise); the second copies the text with
// those edits. Only the compact, sorted-key form the replay decoder writes is
// taken: whatever a decode and DumpJSON might write differently (spaces,
// numbers other than plain integers, escaped or repeated keys) is refused, and
// the caller decodes that view instead.
class ReplayViewRewriter {
 public:
  // The whole text is checked before Emit appends anything, so a false return leaves `out` as it
  // was. `view` is only borrowed and must not change during the call.
  bool Rewrite(std::string_view view, const history::ReplayFrame& frame, int64_t seat, bool showdownAccess,
               std::string& out) {
    // Edits keep 32-bit offsets, which this size limit keeps from overflowing.
    if (view.size() >= std::numeric_limits<uint32_t>::max() || view.empty() || view[0] != '{') return false;
    text_ = view;
    pos_ = 0;
    edits_.clear();
    seats_.clear();
    // strings_ is not cleared: setting the count back lets later views reuse its buffers.
    strings_used_ = 0;
    showdown_ = false;
    // Text left over after the closing brace, even a line feed, sends the view to the decoder.
    if (!Object(1, Context::kView, 0) || pos_ != text_.size()) return false;
    Emit(frame, seat, showdownAccess, out);
    return true;
  }

 private:
  // Tells Object which keys are special: kView is the outermost object, kSeat an object directly
  // in its seat list, kPlain any other, where a key named "you" or "hole" has no special meaning.
  enum class Context : uint8_t { kPlain, kView, kSeat };
  // The first four replace text that is there; the two ends are empty ranges just before a closing
  // brace, where missing keys are put in.
  enum class EditKind : uint8_t { kString, kYou, kIsYou, kHole, kSeatEnd, kViewEnd };
  // Text [begin, end) replaced. kString: arg indexes strings_; kIsYou, kHole
  // and kSeatEnd: arg indexes seats_.
  struct Edit {
    // begin never falls from one edit to the next: the parse moves only forward, and a value's
    // edit is entered before those inside it. Emit relies on this order.
    uint32_t begin;
    uint32_t end;
    EditKind kind;
    uint32_t arg;
  };
  struct SeatEntry {
    // Not the place in seats_, which holds objects only: for [null,{}] the object is seats_[0]
    // with index 1.
    uint32_t index = 0;  // in the view's seat list
    bool folded = false;
    bool isYou = false;  // has the key
    bool hole = false;   // has the key
    bool empty = true;   // no member at all
  };
  // Bounds the recursion, and with it the stack; deeper views are left to the decoder.
  static constexpr int kMaxDepth = 64;

  bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Word(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }
  void Mark(EditKind kind, size_t begin, size_t end, size_t arg) {
    edits_.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end), kind, static_cast<uint32_t>(arg)});
  }

  bool Value(int depth) {
    if (pos_ >= text_.size() || depth > kMaxDepth) return false;
    switch (text_[pos_]) {
      case '{': return Object(depth + 1, Context::kPlain, 0);
      case '[': return Array(depth + 1, false);
      case '"': {
        bool escaped = false;
        return String(nullptr, escaped);
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      // White space is skipped nowhere, so a space before a value ends here and is refused for
      // having no digits.
      default: return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (!Word(word)) return false;
    pos_ += word.size();
    return true;
  }

  // Integers DumpJSON writes back digit for digit: no fraction or exponent,
  // no "-0", at most 18 digits.
  bool Number() {
    const size_t begin = pos_;
    if (At('-')) ++pos_;
    if (At('0')) {
      ++pos_;
      if (pos_ - begin == 2) return false;
    } else {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    const size_t digits = pos_ - begin - (text_[begin] == '-' ? 1 : 0);
    if (digits == 0 || digits > 18) return false;
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      // A digit can follow only after a leading 0: for "01" the scan stops at the 1 and the view
      // is refused.
      if (c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')) return false;
    }
    return true;
  }

  // The string at pos_; `raw` gets its content as written, `escaped` whether
  // that holds a backslash. A string DumpJSON writes otherwise is marked.
  bool String(std::string_view* raw, bool& escaped) {
    const size_t begin = ++pos_;
    while (pos_ < text_.size() && kReplayPlainByte[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] != '"') {
      while (true) {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') break;
        if (c == '\\') {
          escaped = true;
          // Jumps the escaped character as well, so that \" does not end the string. This may pass
          // the end of the text, which the test at the loop's top catches.
          pos_ += 2;
        } else {
          ++pos_;
        }
      }
      if (strings_used_ == strings_.size()) strings_.emplace_back();
      if (!ReplayDecodeString(text_.substr(begin, pos_ - begin), strings_[strings_used_])) return false;
      // The range takes in both quotes, as AppendJSONString writes its own. The edit holds an
      // index, not a pointer, because strings_ may move its strings as it grows.
      Mark(EditKind::kString, begin - 1, pos_ + 1, strings_used_++);
    }
    if (raw != nullptr) *raw = text_.substr(begin, pos_ - begin);
    ++pos_;
    return true;
  }

  bool Array(int depth, bool seats) {
    ++pos_;
    if (At(']')) {
      ++pos_;
      return true;
    }
    for (uint32_t index = 0;; ++index) {
      // Other kinds of entry get no SeatEntry but still count in `index`, so the seat numbers
      // match the decoded list.
      if (seats && At('{')) {
        seats_.push_back({.index = index});
        if (!Object(depth + 1, Context::kSeat, seats_.size() - 1)) return false;
      } else if (!Value(depth)) {
        return false;
      }
      if (At(',')) {
        ++pos_;
      } else if (At(']')) {
        ++pos_;
        return true;
      } else {
        return false;
      }
    }
  }

  // An object whose keys must rise strictly, byte by byte, as the replay
  // decoder writes them: then no key repeats, which a decode would collapse.
  bool Object(int depth, Context context, size_t slot) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    bool you = false;
    std::string_view previous;
    bool first = true;
    if (!At('}')) {
      while (true) {
        if (!At('"')) return false;
        std::string_view key;
        bool escaped = false;
        if (!String(&key, escaped) || escaped) return false;
        if (!first && !(previous < key)) return false;
        previous = key;
        first = false;
        if (!At(':')) return false;
        ++pos_;
        const size_t begin = pos_;
        bool ok = true;
        if (context == Context::kView && key == "you") {
          you = true;
          const size_t edit = edits_.size();
          // Entered before the value is read, so that it comes ahead of edits inside it; the end
          // is filled in afterwards, by index, since edits_ may grow meanwhile.
          Mark(EditKind::kYou, begin, begin, 0);
          ok = Value(depth);
          edits_[edit].end = static_cast<uint32_t>(pos_);
        } else if (context == Context::kView && key == "seats" && At('[')) {
          ok = Array(depth + 1, true);
        } else if (context == Context::kView && key == "showdown") {
          // "seats" sorts before "showdown", so this is known only once the seats have been read.
          // That is why Hole is asked in the second pass. The test must come before Value moves
          // pos_.
          showdown_ = Word("true");
          ok = Value(depth);
        } else if (context == Context::kSeat && (key == "isYou" || key == "hole")) {
          const bool isYou = key == "isYou";
          (isYou ? seats_[slot].isYou : seats_[slot].hole) = true;
          const size_t edit = edits_.size();
          Mark(isYou ? EditKind::kIsYou : EditKind::kHole, begin, begin, slot);
          ok = Value(depth);
          edits_[edit].end = static_cast<uint32_t>(pos_);
        } else if (context == Context::kSeat && key == "folded") {
          seats_[slot].folded = Word("true");
          ok = Value(depth);
        } else {
          ok = Value(depth);
        }
        if (!ok) return false;
        if (At(',')) {
          ++pos_;
          continue;
        }
        break;
      }
      if (!At('}')) return false;
    }
    if (context == Context::kSeat) {
      seats_[slot].empty = first;
      // Marked for each seat, since whether a missing hole is to be added is settled only in Emit.
      Mark(EditKind::kSeatEnd, pos_, pos_, slot);
    } else if (context == Context::kView) {
      view_empty_ = first;
      // The decoding route's assignment adds a missing "you" as the last key, so it goes in here,
      // at the closing brace.
      if (!you) Mark(EditKind::kViewEnd, pos_, pos_, 0);
    }
    ++pos_;
    return true;
  }

  // The cards the seat shows, or null when it shows none.
  const std::vector<std::string>* Hole(const SeatEntry& entry, const history::ReplayFrame& frame, int64_t seat,
                                       bool showdownAccess) const {
    const bool own = static_cast<int64_t>(entry.index) == seat;
    // The viewer's own seat passes even when folded; any other needs the viewer's right, a view at
    // the showdown and a seat not folded.
    if (!own && !(showdownAccess && showdown_ && !entry.folded)) return nullptr;
    auto cards = frame.Private.find(static_cast<int>(entry.index));
    return cards == frame.Private.end() ? nullptr : &cards->second;
  }

  static void Cards(std::string& out, const std::vector<std::string>& cards) {
    out.push_back('[');
    for (size_t i = 0; i < cards.size(); ++i) {
      if (i > 0) out.push_back(',');
      base::AppendJSONString(out, cards[i]);
    }
    out.push_back(']');
  }

  static void Int(std::string& out, int64_t v) {
    // The longest int64_t takes 20 characters, a minus and 19 digits, so to_chars cannot run out
    // of room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
  }

  void Emit(const history::ReplayFrame& frame, int64_t seat, bool showdownAccess, std::string& out) const {
    size_t copied = 0;
    for (const Edit& edit : edits_) {
      if (edit.begin < copied) continue;  // inside a value already replaced
      const std::vector<std::string>* hole = nullptr;
      if (edit.kind == EditKind::kHole || edit.kind == EditKind::kSeatEnd) {
        hole = Hole(seats_[edit.arg], frame, seat, showdownAccess);
        // `copied` has not moved yet, so strings inside a kept value still get their own edits.
        if (edit.kind == EditKind::kHole && hole == nullptr) continue;  // the value stays
      }
      out.append(text_.substr(copied, edit.begin - copied));
      copied = edit.end;
      switch (edit.kind) {
        case EditKind::kString: base::AppendJSONString(out, strings_[edit.arg]); break;
        case EditKind::kYou: Int(out, seat); break;
        case EditKind::kIsYou: out.append(static_cast<int64_t>(seats_[edit.arg].index) == seat ? "true" : "false"); break;
        case EditKind::kHole: Cards(out, *hole); break;
        case EditKind::kSeatEnd: {
          const SeatEntry& entry = seats_[edit.arg];
          // For {} at the viewer's seat with As and Ah this gives
          // {"isYou":true,"hole":["As","Ah"]}: isYou first, as DecodedReplayStep sets it before
          // any cards.
          bool comma = !entry.empty;
          if (!entry.isYou) {
            out.append(comma ? ",\"isYou\":" : "\"isYou\":");
            out.append(static_cast<int64_t>(entry.index) == seat ? "true" : "false");
            comma = true;
          }
          if (!entry.hole && hole != nullptr) {
            out.append(comma ? ",\"hole\":" : "\"hole\":");
            Cards(out, *hole);
          }
          break;
        }
        case EditKind::kViewEnd:
          out.append(view_empty_ ? "\"you\":" : ",\"you\":");
          Int(out, seat);
          break;
      }
    }
    out.append(text_.substr(copied));
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<Edit> edits_;
  std::vector<SeatEntry> seats_;
  std::vector<std::string> strings_;
  size_t strings_used_ = 0;
  bool showdown_ = false;
  // Not reset in Rewrite, as Object sets it for every view that reaches Emit.
  bool view_empty_ = false;
};

}  // namespace

base::Result<nlohmann::ordered_json> ViewerReplayFrames(std::span<const history::ReplayFrame> frames, int64_t seat) {
  const bool showdownAccess = history::ShowdownAccess(frames, seat);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (size_t index = 0; index < frames.size(); ++index) {
    auto step = DecodedReplayStep(frames[index], index, seat, showdownAccess);
    if (!step) return base::Fail(step.error());
    out.push_back(std::move(*step));
  }
  return out;
}

base::Result<std::string> ViewerReplayFramesJSON(std::span<const history::ReplayFrame> frames, int64_t seat) {
  const bool showdownAccess = history::ShowdownAccess(frames, seat);
  // Only a first estimate for reserve: 2 for the brackets, 64 a frame for what surrounds label and
  // view. Falling short costs a reallocation, nothing else.
  size_t size = 2;
  for (const auto& frame : frames) size += frame.View.size() + frame.Label.size() + 64;
  std::string out;
  out.reserve(size + size / 16);
  out.push_back('[');
  ReplayViewRewriter rewriter;
  for (size_t index = 0; index < frames.size(); ++index) {
    const history::ReplayFrame& frame = frames[index];
    if (index > 0) out.push_back(',');
    const size_t start = out.size();
    out.append("{\"label\":");
    base::AppendJSONString(out, frame.Label);
    out.append(",\"view\":");
    if (frame.View.empty()) {
      out.append("null}");
      continue;
    }
    const size_t viewStart = out.size();
    if (rewriter.Rewrite(frame.View, frame, seat, showdownAccess, out)) {
      out.push_back('}');
      continue;
    }
    out.resize(viewStart);
    auto step = DecodedReplayStep(frame, index, seat, showdownAccess);
    if (!step) return base::Fail(step.error());
    // DumpJSON writes the whole step, label included, so the label written above has to go as
    // well; `start` lies after the comma, which stays.
    out.resize(start);
    out.append(base::DumpJSON(*step));
  }
  out.push_back(']');
  return out;
}

}  // namespace cardora::server
