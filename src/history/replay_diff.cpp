/*
 * Compares two JSON values and writes the changes between them, and applies one such change to a
 * value. The comparison descends through objects and through arrays of equal length, keeping the
 * current place in a shared path that it extends and shortens around each recursive call. Where it
 * can descend no further, it writes a setting of the new value. Applying follows the path from the
 * root and replaces or erases what it finds at the end.
 */
#include "history/replay_diff.h"

#include <charconv>
#include <cstdint>

#include "history/replay.h"

namespace cardora::history {

void OpenReplayChange(const std::vector<std::string_view>& path, std::string& out, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  out.append("{\"p\":[");
  // Array indexes are written as strings like object keys, for example ["view","a","1"]; only the
  // value being changed tells the reader which is meant.
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, path[i]);
  }
  out.push_back(']');
}

namespace {

void AppendSetting(const std::vector<std::string_view>& path, const JsonValue& value, std::string& out,
                   bool& first) {
  OpenReplayChange(path, out, first);
  // Null is expressed by leaving "v" out, so a change holding nothing but a path sets null there.
  if (!value.IsNull()) {
    out.append(",\"v\":");
    AppendJson(out, value);
  }
  out.push_back('}');
}

void AppendRemoval(const std::vector<std::string_view>& path, std::string& out, bool& first) {
  OpenReplayChange(path, out, first);
  out.append(",\"d\":true}");
}

// Array index as written in paths: a decimal integer, optionally signed.
bool ParseIndex(std::string_view text, size_t size, size_t& index) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  // The index must name an existing element: for size 4, "3" is accepted and "4" is not, so a
  // change cannot append.
  if (value < 0 || static_cast<uint64_t>(value) >= size) return false;
  index = static_cast<size_t>(value);
  return true;
}

}  // namespace

void ReplayDiff(const JsonValue& before, const JsonValue& after, std::vector<std::string_view>& path,
                std::string& out, bool& first) {
  if (before.kind() == after.kind()) {
    switch (before.kind()) {
      case JsonValue::Kind::kObject: {
        // Both key sets are sorted: walk them together. Changes of one step
        // touch distinct paths, so their order does not matter to readers.
        const JsonValue::Object& old_members = before.AsObject();
        const JsonValue::Object& new_members = after.AsObject();
        auto o = old_members.begin();
        auto n = new_members.begin();
        while (o != old_members.end() || n != new_members.end()) {
          // Negative means the key is only in the old object, positive only in the new one, zero
          // in both. From {a,b} to {b,c}, a is removed, b compared and c set.
          int order;
          if (o == old_members.end()) {
            order = 1;
          } else if (n == new_members.end()) {
            order = -1;
          } else {
            JsonKeyLess less;
            order = less(o->first, n->first) ? -1 : (less(n->first, o->first) ? 1 : 0);
          }
          if (order < 0) {
            path.push_back(o->first);
            AppendRemoval(path, out, first);
            path.pop_back();
            ++o;
          } else if (order > 0) {
            path.push_back(n->first);
            AppendSetting(path, n->second, out, first);
            path.pop_back();
            ++n;
          } else {
            path.push_back(n->first);
            ReplayDiff(o->second, n->second, path, out, first);
            path.pop_back();
            ++o;
            ++n;
          }
        }
        return;
      }
      case JsonValue::Kind::kArray: {
        const JsonValue::Array& old_items = before.AsArray();
        const JsonValue::Array& new_items = after.AsArray();
        // Leaves the switch for the setting below: changes can neither add nor remove array
        // elements, so [1,2,3] to [1,2,3,4] writes the whole new array.
        if (old_items.size() != new_items.size()) break;
        char index[24];
        for (size_t i = 0; i < new_items.size(); ++i) {
          auto [end, ec] = std::to_chars(index, index + sizeof index, i);
          (void)ec;
          // The path holds a view into `index`, so the entry must be popped before the next round
          // overwrites the buffer. Each level of recursion has its own buffer.
          path.emplace_back(index, static_cast<size_t>(end - index));
          ReplayDiff(old_items[i], new_items[i], path, out, first);
          path.pop_back();
        }
        return;
      }
      default:
        if (before == after) return;  // equal scalars need no change
        break;
    }
  }
  AppendSetting(path, after, out, first);
}

base::Result<void> ApplyReplayChange(JsonValue& root, const std::vector<std::string>& path, JsonValue value,
                                     bool remove) {
  if (path.empty()) {
    if (remove) return base::Fail(kReplayCannotDeleteRoot);
    root = std::move(value);
    return {};
  }
  JsonValue* current = &root;
  for (size_t i = 0; i < path.size(); ++i) {
    bool last = i + 1 == path.size();
    const std::string& element = path[i];
    if (current->IsObject()) {
      JsonValue::Object& members = current->AsObject();
      if (last) {
        if (remove) {
          // Removing a key that is not there succeeds and changes nothing.
          auto it = members.find(element);
          if (it != members.end()) members.erase(it);
        } else {
          members.insert_or_assign(element, std::move(value));
        }
        return {};
      }
      auto it = members.find(element);
      // An absent key reads as null, and nothing lies below null.
      if (it == members.end()) return base::Fail(kReplayInvalidChangePath);
      current = &it->second;
    } else if (current->IsArray()) {
      JsonValue::Array& items = current->AsArray();
      size_t index;
      // A removal fails here even when the index is valid, because array elements can only be
      // replaced.
      if (!ParseIndex(element, items.size(), index) || (last && remove)) {
        return base::Fail(kReplayInvalidArrayPath);
      }
      if (last) {
        items[index] = std::move(value);
        return {};
      }
      current = &items[index];
    } else {
      return base::Fail(kReplayInvalidChangePath);
    }
  }
  // Not reached: the path has elements, and each branch returns at the last one.
  return {};
}

}  // namespace cardora::history
