/*
 * Reads JSON into an array of nodes in text order, and compares two such arrays to write a list of
 * changes. Parse drives ParseValue, which recurses through containers, hands strings to
 * ParseString and finishes each object in SortMembers. Errors about an unexpected character are
 * worded by the json_internal helpers, so they match those of the JsonValue reader. Nodes refer to
 * each other and to the text by index and offset, so they stay valid while the vectors grow.
 * TapeDiff walks two parsed tapes together and calls AppendSetting, which writes a new value
 * through AppendTape.
 */
#include "history/json_tape.h"
#include "history/replay_diff.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace cardora::history {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<void> JsonTape::Parse(std::string_view text, size_t maxValues) {
  text_ = text;
  max_values_ = maxValues;
  pos_ = 0;
  nodes_.clear();
  members_.clear();
  // Only the count is reset: the strings in decoded_ keep their buffers, and ParseString fills
  // them again from the first one.
  decoded_used_ = 0;
  values_ = 0;
  too_many_values_ = false;
  // Nodes store offsets and indexes in 32 bits. Each node takes at least one byte of text, so this
  // one bound covers node indexes as well.
  if (text.size() >= UINT32_MAX) return base::Fail("json: text too large");
  if (!ParseValue(0)) {
    // Must come before the use of error_, which ParseValue does not set when it stops at the value
    // bound.
    if (too_many_values_) return base::Fail(kJsonTooManyValues);
    return base::Fail(error_);
  }
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  if (pos_ < text_.size()) return base::Fail(json_internal::ErrorAt(text_, pos_, "after top-level value"));
  return {};
}

// Expects pos_ on the opening quote and leaves it after the closing one. It appends one string
// node without setting next; the caller fills that in, both for keys and for values.
bool JsonTape::ParseString() {
  // The common case, a string without escapes or non-ASCII bytes, is its own
  // value; anything else goes through the reader and is kept decoded.
  size_t start = pos_ + 1;
  size_t i = start;
  while (i < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  Node n{.kind = JsonValue::Kind::kString};
  // For "Ann" at offset 0, start is 1 and i stops at 4, so the node covers bytes 1 to 4 (end
  // excluded) and pos_ becomes 5.
  if (i < text_.size() && text_[i] == '"') {
    n.begin = static_cast<uint32_t>(start);
    n.end = static_cast<uint32_t>(i);
    pos_ = i + 1;
  } else {
    if (decoded_used_ == decoded_.size()) decoded_.emplace_back();
    std::string& out = decoded_[decoded_used_];
    out.clear();
    // pos_ still stands on the opening quote, so the reader decodes the string from its beginning,
    // and the plain run scanned above is read again.
    if (!json_internal::ReadString(text_, pos_, out, error_)) return false;
    // Stored one higher than the index, because 0 in a node means that its text is taken straight
    // from text_.
    n.decoded = static_cast<uint32_t>(++decoded_used_);
  }
  nodes_.push_back(n);
  return true;
}

// Appends the node of one value followed by those of its whole subtree, and leaves pos_ just after
// the value. On false the nodes written so far are incomplete, so the tape must not be read until
// a later Parse succeeds.
bool JsonTape::ParseValue(int depth) {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) {
    error_ = json_internal::ErrorAt(text_, pos_, "");
    return false;
  }
  // Counted before the kind is known, so containers and scalars weigh the same. Object keys go
  // directly to ParseString and are not counted.
  if (++values_ > max_values_) {
    too_many_values_ = true;
    return false;
  }
  char c = text_[pos_];
  // A literal keeps no text: count tells true (1) from false (0).
  auto literal = [&](std::string_view word, JsonValue::Kind kind, uint32_t value) {
    if (text_.substr(pos_, word.size()) != word) {
      // Let the reader find the offending character.
      error_ = json_internal::ScalarErrorAt(text_, pos_);
      return false;
    }
    pos_ += word.size();
    // The size is read before the push, so size + 1 is the index right after this node: a
    // literal's subtree is the node alone.
    nodes_.push_back(Node{.kind = kind, .next = static_cast<uint32_t>(nodes_.size() + 1), .count = value});
    return true;
  };
  switch (c) {
    case '{':
    case '[': {
      // The outermost container has depth 0, so kMaxJsonDepth nested containers are accepted and
      // one more is refused. This also bounds the recursion here and in the functions that walk
      // the tape.
      if (depth >= kMaxJsonDepth) {
        error_ = fmt::format("json: nesting deeper than {} levels at offset {}", kMaxJsonDepth, pos_);
        return false;
      }
      bool object = c == '{';
      char close = object ? '}' : ']';
      // Kept as an index, since the pushes for the children can reallocate nodes_ and would leave
      // a reference dangling.
      uint32_t self = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(Node{.kind = object ? JsonValue::Kind::kObject : JsonValue::Kind::kArray});
      // Open objects share scratch_, each owning the part from its mark on. An inner object cuts
      // its part off again in SortMembers before the outer one adds its next key.
      size_t mark = scratch_.size();
      uint32_t count = 0;
      ++pos_;
      while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
      if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
      } else {
        while (true) {
          if (object) {
            while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
            if (pos_ >= text_.size() || text_[pos_] != '"') {
              error_ = json_internal::ErrorAt(text_, pos_, "looking for beginning of object key");
              return false;
            }
            // The index the key is about to get. Its value's node follows directly, which is what
            // lets readers find the value at key + 1.
            scratch_.push_back(static_cast<uint32_t>(nodes_.size()));
            if (!ParseString()) return false;
            nodes_.back().next = static_cast<uint32_t>(nodes_.size());
            while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
            if (pos_ >= text_.size() || text_[pos_] != ':') {
              error_ = json_internal::ErrorAt(text_, pos_, "after object key");
              return false;
            }
            ++pos_;
          }
          if (!ParseValue(depth + 1)) return false;
          ++count;
          while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
          if (pos_ >= text_.size()) {
            error_ = json_internal::ErrorAt(text_, pos_, "");
            return false;
          }
          if (text_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (text_[pos_] == close) {
            ++pos_;
            break;
          }
          error_ = json_internal::ErrorAt(text_, pos_, object ? "after object value" : "after array element");
          return false;
        }
      }
      // Known only now that all children are written. An array walk uses it to step over a nested
      // container in one move.
      nodes_[self].next = static_cast<uint32_t>(nodes_.size());
      if (object) {
        SortMembers(self, mark);
      } else {
        nodes_[self].count = count;
      }
      return true;
    }
    case '"': {
      if (!ParseString()) return false;
      nodes_.back().next = static_cast<uint32_t>(nodes_.size());
      return true;
    }
    case 't':
      return literal("true", JsonValue::Kind::kBool, 1);
    case 'f':
      return literal("false", JsonValue::Kind::kBool, 0);
    case 'n':
      return literal("null", JsonValue::Kind::kNull, 0);
    default: {
      size_t n = json_internal::NumberLength(text_.substr(pos_));
      if (n == 0) {
        error_ = json_internal::ScalarErrorAt(text_, pos_);
        return false;
      }
      nodes_.push_back(Node{.kind = JsonValue::Kind::kNumber,
                            .begin = static_cast<uint32_t>(pos_),
                            .end = static_cast<uint32_t>(pos_ + n),
                            .next = static_cast<uint32_t>(nodes_.size() + 1)});
      pos_ += n;
      return true;
    }
  }
}

// Takes the key indexes in scratch_ from mark on and moves them, sorted, into a contiguous run of
// members_. For {"b":1,"a":2} the keys are nodes 1 and 3; with "a" ordered before "b" the run
// becomes 3, 1 with count 2.
void JsonTape::SortMembers(uint32_t object, size_t mark) {
  // Keys in order, and of a key written twice only its last member, as the
  // map of JsonValue keeps them. The stable sort keeps equal keys in text order.
  auto begin = scratch_.begin() + static_cast<std::ptrdiff_t>(mark);
  auto end = scratch_.end();
  JsonKeyLess less;
  // Keys are often in order already, and std::stable_sort may allocate a buffer, so the check
  // spares that work.
  if (!std::is_sorted(begin, end, [&](uint32_t x, uint32_t y) { return less(Text(x), Text(y)); })) {
    std::stable_sort(begin, end, [&](uint32_t x, uint32_t y) { return less(Text(x), Text(y)); });
  }
  Node& n = nodes_[object];
  n.first = static_cast<uint32_t>(members_.size());
  for (auto it = begin; it != end; ++it) {
    // Skips a key when an equal one follows. In {"a":1,"a":2} the keys are nodes 1 and 3; 1 is
    // dropped and 3 stays, so count is 1 and the value is 2.
    if (it + 1 != end && Text(*it) == Text(*(it + 1))) continue;
    members_.push_back(*it);
  }
  n.count = static_cast<uint32_t>(members_.size() - n.first);
  scratch_.resize(mark);
}

namespace {

// Writes one change that sets the value at path. A null is expressed by leaving out "v", which
// stays distinct from a removed member, marked with "d" in TapeDiff.
void AppendSetting(const std::vector<std::string_view>& path, const JsonTape& tape, uint32_t i, std::string& out,
                   bool& first) {
  OpenReplayChange(path, out, first);
  if (tape.node(i).kind != JsonValue::Kind::kNull) {
    out.append(",\"v\":");
    AppendTape(out, tape, i);
  }
  out.push_back('}');
}

}  // namespace

void AppendTape(std::string& out, const JsonTape& tape, uint32_t i) {
  const JsonTape::Node& n = tape.node(i);
  switch (n.kind) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(n.count != 0 ? "true" : "false");
      return;
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString:
      break;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      // The first element sits right after the array node; each later one is found through next,
      // because an element may span many nodes.
      uint32_t child = i + 1;
      for (uint32_t k = 0; k < n.count; ++k) {
        if (k > 0) out.push_back(',');
        AppendTape(out, tape, child);
        child = tape.node(child).next;
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      out.push_back('{');
      for (uint32_t k = 0; k < n.count; ++k) {
        if (k > 0) out.push_back(',');
        uint32_t key = tape.MemberKey(n, k);
        AppendJsonString(out, tape.Text(key));
        out.push_back(':');
        AppendTape(out, tape, key + 1);
      }
      out.push_back('}');
      return;
    }
  }
  if (n.kind == JsonValue::Kind::kString) {
    AppendJsonString(out, tape.Text(i));
  } else {
    out.append(tape.Text(i));
  }
}

void TapeDiff(const JsonTape& a, uint32_t ai, const JsonTape& b, uint32_t bi, std::vector<std::string_view>& path,
              std::string& out, bool& first) {
  const JsonTape::Node& x = a.node(ai);
  const JsonTape::Node& y = b.node(bi);
  if (x.kind == y.kind) {
    switch (x.kind) {
      case JsonValue::Kind::kObject: {
        JsonKeyLess less;
        uint32_t i = 0;
        uint32_t j = 0;
        // Merges two sorted member lists. With keys a, c against b, c, it writes a deletion of a,
        // then a setting of b, and then compares the two values of c.
        while (i < x.count || j < y.count) {
          int order;
          // The 0 is a filler for a list that has run out. It is not used as a key, since the
          // order chosen below then takes the other list.
          uint32_t ka = i < x.count ? a.MemberKey(x, i) : 0;
          uint32_t kb = j < y.count ? b.MemberKey(y, j) : 0;
          if (i == x.count) {
            order = 1;
          } else if (j == y.count) {
            order = -1;
          } else {
            std::string_view ta = a.Text(ka);
            std::string_view tb = b.Text(kb);
            order = less(ta, tb) ? -1 : (less(tb, ta) ? 1 : 0);
          }
          if (order < 0) {
            path.push_back(a.Text(ka));
            OpenReplayChange(path, out, first);
            out.append(",\"d\":true}");
            path.pop_back();
            ++i;
          } else if (order > 0) {
            path.push_back(b.Text(kb));
            AppendSetting(path, b, kb + 1, out, first);
            path.pop_back();
            ++j;
          } else {
            path.push_back(b.Text(kb));
            TapeDiff(a, ka + 1, b, kb + 1, path, out, first);
            path.pop_back();
            ++i;
            ++j;
          }
        }
        return;
      }
      case JsonValue::Kind::kArray: {
        // Arrays of different lengths are not matched element by element; leaving the switch
        // writes the whole new array.
        if (x.count != y.count) break;
        char index[24];
        uint32_t ca = ai + 1;
        uint32_t cb = bi + 1;
        for (uint32_t k = 0; k < y.count; ++k) {
          auto [end, ec] = std::to_chars(index, index + sizeof index, k);
          (void)ec;
          // The path holds a view into this call's buffer, so the entry has to be popped before
          // the next index overwrites it.
          path.emplace_back(index, static_cast<size_t>(end - index));
          TapeDiff(a, ca, b, cb, path, out, first);
          path.pop_back();
          ca = a.node(ca).next;
          cb = b.node(cb).next;
        }
        return;
      }
      case JsonValue::Kind::kNull:
        return;
      case JsonValue::Kind::kBool:
        if (x.count == y.count) return;
        break;
      case JsonValue::Kind::kNumber:
      case JsonValue::Kind::kString:
        // Numbers compare by their text, so 1.0 and 1 count as a change although they are equal in
        // value.
        if (a.Text(ai) == b.Text(bi)) return;
        break;
    }
  }
  // Reached when the kinds differ, a scalar changed or array lengths differ: the new value
  // replaces the old one whole.
  AppendSetting(path, b, bi, out, first);
}

}  // namespace cardora::history
