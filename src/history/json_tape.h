// A JSON text laid out flat for fast comparison, for writing replay records.
//
// JsonTape reads one JSON value into a flat list of nodes that point into the
// text, with each object's members sorted (and a key written twice keeping its
// last value) exactly as JsonValue orders them. Reusing one tape for many texts
// allocates nothing once its buffers have grown. TapeDiff and AppendTape give
// byte for byte what ReplayDiff and AppendJson give for the same values read
// as JsonValue; the tape only makes it cheaper. The text must outlive the tape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/json_value.h"

namespace cardora::history {

class JsonTape {
 public:
  struct Node {
    JsonValue::Kind kind;
    uint32_t begin = 0;  // raw text: the number, or a string's content between its quotes
    uint32_t end = 0;
    uint32_t next = 0;     // the node after this one's subtree
    uint32_t first = 0;    // objects: first sorted member in members_
    uint32_t count = 0;    // objects: distinct members; arrays: elements
    uint32_t decoded = 0;  // strings with escapes or non-ASCII bytes: 1 + index into decoded_
  };

  // Reads text, which must hold exactly one JSON value; the error is the
  // reader's, as ParseJson gives it (kJsonTooManyValues included).
  base::Result<void> Parse(std::string_view text, size_t maxValues = kMaxJsonValues);

  const Node& node(uint32_t i) const { return nodes_[i]; }
  // A string node's value.
  std::string_view Text(uint32_t i) const {
    const Node& n = nodes_[i];
    if (n.decoded != 0) return decoded_[n.decoded - 1];
    return text_.substr(n.begin, n.end - n.begin);
  }
  // Key node of an object's k-th member in key order; its value is the node after it.
  uint32_t MemberKey(const Node& object, uint32_t k) const { return members_[object.first + k]; }

 private:
  bool ParseValue(int depth);
  bool ParseString();
  void SortMembers(uint32_t object, size_t mark);

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> members_;
  std::vector<uint32_t> scratch_;
  std::vector<std::string> decoded_;
  size_t decoded_used_ = 0;
  size_t max_values_ = kMaxJsonValues;
  size_t values_ = 0;
  bool too_many_values_ = false;
};

// Appends the changes from a's node ai to b's node bi, as ReplayDiff does.
void TapeDiff(const JsonTape& a, uint32_t ai, const JsonTape& b, uint32_t bi, std::vector<std::string_view>& path,
              std::string& out, bool& first);
// Compact JSON of the node's subtree, as AppendJson writes the same value.
void AppendTape(std::string& out, const JsonTape& tape, uint32_t i);

}  // namespace cardora::history
