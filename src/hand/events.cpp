/*
 * Turns hand events into their stored JSON and reads them back. Both directions run over the same
 * Fields lists: Writer visits a const record and fills an object, while Reader visits an empty
 * record and fills it from one. Since a stored object carries no tag, ReadEvent first compares its
 * key set with a table built from the variant's alternatives, and the matching row then reads the
 * values. That order matters, because most of Reader's overloads dereference the looked-up key
 * without testing for a missing one. Problems travel as plain text and become kBadEventLog in the
 * public functions at the end.
 */
#include "hand/events.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/json_integer.h"

namespace cardora::hand {
namespace {

using nlohmann::ordered_json;

// Strips const and references before comparing, so one Fields overload accepts the const record
// being written as well as the mutable one being read.
template <class T, class U>
concept Is = std::same_as<std::remove_cvref_t<T>, U>;

// The fields of each record in declaration order, as (key, member) pairs. The
// writer, the reader and the key sets the reader matches on all come from
// these lists, so they cannot drift apart.
void Fields(Is<HandStarted> auto& r, auto&& f) {
  // The comma operator runs these calls left to right, and ordered_json keeps insertion order, so
  // the order here is the key order in the stored text. Adding, renaming or removing a key changes
  // the exact set the reader demands, and logs stored with the old set no longer match.
  f("HandID", r.HandID), f("TableID", r.TableID), f("VariantID", r.VariantID), f("Button", r.Button),
      f("ShuffleCommit", r.ShuffleCommit);
}
void Fields(Is<ForcedBetPosted> auto& r, auto&& f) {
  f("Seat", r.Seat), f("Kind", r.Kind), f("Amount", r.Amount), f("AllIn", r.AllIn);
}
void Fields(Is<Burned> auto& r, auto&& f) { f("Deck", r.Deck); }
void Fields(Is<Dealt> auto& r, auto&& f) {
  f("Runout", r.Runout), f("Seat", r.Seat), f("Place", r.Place), f("Slot", r.Slot), f("Deck", r.Deck);
}
void Fields(Is<StreetAdvanced> auto& r, auto&& f) { f("Runout", r.Runout), f("Index", r.Index), f("Name", r.Name); }
void Fields(Is<ActionTaken> auto& r, auto&& f) {
  f("Seat", r.Seat), f("Kind", r.Kind), f("To", r.To), f("Amount", r.Amount), f("AllIn", r.AllIn),
      f("Auto", r.Auto), f("FullRaise", r.FullRaise), f("Reopened", r.Reopened), f("Completed", r.Completed);
}
void Fields(Is<Drew> auto& r, auto&& f) { f("Seat", r.Seat), f("Count", r.Count), f("Replaced", r.Replaced); }
void Fields(Is<CardRevealed> auto& r, auto&& f) { f("Seat", r.Seat), f("Slot", r.Slot), f("Deck", r.Deck); }
void Fields(Is<UncalledReturned> auto& r, auto&& f) { f("Seat", r.Seat), f("Amount", r.Amount); }
void Fields(Is<PotAwarded> auto& r, auto&& f) {
  f("Runout", r.Runout), f("PotIndex", r.PotIndex), f("Seat", r.Seat), f("Amount", r.Amount), f("Pot", r.Pot),
      f("Kind", r.Kind), f("Label", r.Label);
}
void Fields(Is<RakeTaken> auto& r, auto&& f) {
  f("Amount", r.Amount), f("Paid", r.Paid), f("Contributions", r.Contributions), f("Pots", r.Pots);
}
// ShownHand is not an alternative of Event. It is reached through Shown's Hands list, and so needs
// its own list of fields but no row in Kinds().
void Fields(Is<ShownHand> auto& r, auto&& f) {
  f("Seat", r.Seat), f("HighLabel", r.HighLabel), f("HighDeck", r.HighDeck), f("LowLabel", r.LowLabel),
      f("LowDeck", r.LowDeck);
}
void Fields(Is<Shown> auto& r, auto&& f) { f("Runout", r.Runout), f("Hands", r.Hands), f("Mucked", r.Mucked); }
void Fields(Is<RunoutsStarted> auto& r, auto&& f) { f("Count", r.Count), f("Shared", r.Shared), f("Seats", r.Seats); }
void Fields(Is<HandEnded> auto& r, auto&& f) { f("Pots", r.Pots), f("Stacks", r.Stacks), f("Reveal", r.Reveal); }

constexpr std::string_view kRunout = "Runout";

// ---- writing ----

ordered_json Object(const auto& record);

struct Writer {
  ordered_json& out;
  // The omission of zero applies to the key "Runout" alone. A zero Seat or PotIndex is still
  // written, since the reader needs those keys to recognise the record.
  void operator()(std::string_view key, int64_t v) const {
    if (key == kRunout && v == 0) return;
    out[std::string(key)] = v;
  }
  void operator()(std::string_view key, bool v) const { out[std::string(key)] = v; }
  void operator()(std::string_view key, const std::string& v) const { out[std::string(key)] = v; }
  void operator()(std::string_view key, const deck::Reveal& v) const { out[std::string(key)] = deck::RevealToJSON(v); }
  template <class T>
  void operator()(std::string_view key, const std::vector<T>& list) const {
    // Indexing creates the key at once, so an empty list still leaves its key in the object, and
    // the key set stays the same whatever the list holds.
    ordered_json& slot = out[std::string(key)];
    if (list.empty()) {
      slot = nullptr;  // an absent or empty list is stored as null
      return;
    }
    slot = ordered_json::array();
    for (const T& item : list) {
      if constexpr (std::is_same_v<T, int64_t>) {
        slot.push_back(item);
      } else {
        // Elements other than integers are records themselves and go back through Object, which is
        // why Object is declared ahead of Writer.
        slot.push_back(Object(item));
      }
    }
  }
};

ordered_json Object(const auto& record) {
  ordered_json out = ordered_json::object();
  Fields(record, Writer{out});
  return out;
}

// ---- reading ----

base::Error Bad(std::string_view detail) { return base::Detail(kBadEventLog, detail); }

// Reading problems are collected as plain text and become one kBadEventLog
// error at the edge, with the record's index in front.
using Read = std::expected<Event, std::string>;

// Fields cannot be stopped halfway, so after a failure the remaining fields are still visited. The
// first problem stays in err and later ones are dropped; a record with err set must not be used.
struct Reader {
  const ordered_json& in;
  std::optional<std::string>& err;

  const ordered_json* Find(std::string_view key) const {
    auto it = in.find(std::string(key));
    return it == in.end() ? nullptr : &*it;
  }
  void Fail(std::string_view key, std::string_view want) const {
    if (!err) err = fmt::format("key {} is not {}", key, want);
  }

  static std::optional<int64_t> Int(const ordered_json& j) { return base::JSONInteger<int64_t>(j); }

  void operator()(std::string_view key, int64_t& v) const {
    const ordered_json* j = Find(key);
    // The field then keeps the 0 it got when the record was value-initialised, which is what the
    // writer's omission stands for.
    if (j == nullptr) return;  // only "Runout" may be missing; the key set was checked
    if (auto n = Int(*j)) {
      v = *n;
    } else {
      Fail(key, "an integer");
    }
  }
  void operator()(std::string_view key, bool& v) const {
    const ordered_json* j = Find(key);
    if (j->is_boolean()) {
      v = j->get<bool>();
    } else {
      Fail(key, "a boolean");
    }
  }
  void operator()(std::string_view key, std::string& v) const {
    const ordered_json* j = Find(key);
    if (j->is_string()) {
      v = j->get<std::string>();
    } else {
      Fail(key, "a string");
    }
  }
  void operator()(std::string_view key, deck::Reveal& v) const {
    auto reveal = deck::RevealFromJSON(*Find(key));
    if (reveal) {
      v = *std::move(reveal);
    } else if (!err) {
      err = fmt::format("key {}: {}", key, reveal.error().message());
    }
  }
  void operator()(std::string_view key, std::vector<int64_t>& v) const {
    const ordered_json* j = Find(key);
    v.clear();
    // Null is the stored form of an empty list. An array without elements is accepted too and
    // gives the same empty vector, though writing it again yields null.
    if (j->is_null()) return;
    if (!j->is_array()) return Fail(key, "a list of integers");
    for (const ordered_json& item : *j) {
      auto n = Int(item);
      // The integers read so far stay in v, but the error makes ReadExact discard the whole
      // record.
      if (!n) return Fail(key, "a list of integers");
      v.push_back(*n);
    }
  }
  void operator()(std::string_view key, std::vector<ShownHand>& v) const;
};

// The keys of record type T, in declaration order.
template <class T>
std::vector<std::string> KeysOf() {
  std::vector<std::string> keys;
  T probe{};
  // Runs Fields over a throwaway record just to collect the key names; the values are ignored.
  Fields(probe, [&](std::string_view key, auto&) { keys.emplace_back(key); });
  return keys;
}

// Reads an object with exactly the keys of T ("Runout" optional).
template <class T>
std::expected<T, std::string> ReadExact(const ordered_json& j) {
  // The keys are not checked here. Callers must have matched them first, as ReadEvent does for
  // events and the ShownHand list reader does for its items.
  T record{};
  std::optional<std::string> err;
  Fields(record, Reader{j, err});
  if (err) return std::unexpected(*err);
  return record;
}

void Reader::operator()(std::string_view key, std::vector<ShownHand>& v) const {
  const ordered_json* j = Find(key);
  v.clear();
  if (j->is_null()) return;
  if (!j->is_array()) return Fail(key, "a list of shown hands");
  static const std::vector<std::string> kHandKeys = KeysOf<ShownHand>();
  for (const ordered_json& item : *j) {
    // Object keys are unique, so an equal count plus the presence of each wanted key means exactly
    // the same set. An item with one extra key fails on the count, and one with a renamed key
    // fails on contains.
    if (!item.is_object() || item.size() != kHandKeys.size() ||
        !std::all_of(kHandKeys.begin(), kHandKeys.end(), [&](const std::string& k) { return item.contains(k); })) {
      return Fail(key, "a list of shown hands");
    }
    auto hand = ReadExact<ShownHand>(item);
    if (!hand) {
      if (!err) err = hand.error();
      return;
    }
    v.push_back(*std::move(hand));
  }
}

// One row per record kind: its keys without "Runout", whether it may carry
// "Runout", and how to read it.
struct Kind {
  std::set<std::string> keys;
  bool runout = false;
  Read (*read)(const ordered_json&);
};

template <class T>
Kind KindOf() {
  Kind kind;
  for (std::string& key : KeysOf<T>()) {
    // "Runout" is kept out of the set because the writer may omit it. Two kinds whose keys differ
    // by "Runout" alone would therefore be indistinguishable.
    if (key == kRunout) {
      kind.runout = true;
    } else {
      kind.keys.insert(std::move(key));
    }
  }
  kind.read = [](const ordered_json& j) -> Read {
    auto record = ReadExact<T>(j);
    if (!record) return std::unexpected(record.error());
    return Event(*std::move(record));
  };
  return kind;
}

template <size_t... I>
std::array<Kind, sizeof...(I)> MakeKinds(std::index_sequence<I...>) {
  // Expands to one row per variant alternative, so a new record type in Event gets its row without
  // an edit here, provided it has a Fields overload.
  return {KindOf<std::variant_alternative_t<I, Event>>()...};
}

const std::array<Kind, std::variant_size_v<Event>>& Kinds() {
  static const auto kinds = MakeKinds(std::make_index_sequence<std::variant_size_v<Event>>());
  return kinds;
}

Read ReadEvent(const ordered_json& j) {
  if (!j.is_object()) return std::unexpected("not an object");
  bool has_runout = false;
  std::set<std::string> keys;
  for (const auto& [key, value] : j.items()) {
    if (key == kRunout) {
      has_runout = true;
    } else {
      keys.insert(key);
    }
  }
  for (const Kind& kind : Kinds()) {
    // The first row that fits wins, which relies on the key sets being distinct. With
    // {"Runout":1,"Deck":1} the remaining set {Deck} equals that of Burned, but Burned has no
    // Runout, so the object is refused.
    if (kind.keys == keys && (kind.runout || !has_runout)) return kind.read(j);
  }
  std::string names;
  for (const auto& [key, value] : j.items()) names += (names.empty() ? "" : " ") + key;
  return std::unexpected(fmt::format("no record has the keys [{}]", names));
}

}  // namespace

std::string_view EventType(const Event& event) {
  // The returned view points at a string literal, so it stays valid after the event is gone.
  return std::visit([](const auto& record) { return record.Type(); }, event);
}

ordered_json EventJSON(const Event& event) {
  return std::visit([](const auto& record) { return Object(record); }, event);
}

ordered_json EventsJSON(std::span<const Event> events) {
  ordered_json out = ordered_json::array();
  for (const Event& event : events) out.push_back(EventJSON(event));
  return out;
}

std::string EncodeEvents(std::span<const Event> events) {
  // Indent -1 gives compact text on one line. The replace handler substitutes U+FFFD for invalid
  // UTF-8, where the default handler would throw.
  return EventsJSON(events).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<Event> EventFromJSON(const ordered_json& j) {
  auto event = ReadEvent(j);
  if (!event) return std::unexpected(Bad(event.error()));
  return *std::move(event);
}

base::Result<std::vector<Event>> EventsFromJSON(const ordered_json& j) {
  if (!j.is_array()) return std::unexpected(Bad("the log is not a list"));
  std::vector<Event> events;
  events.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    auto event = ReadEvent(j[i]);
    // The first bad record ends the reading and no partial log is returned. The index is 0-based,
    // so a fault in the second element is reported as "record 1".
    if (!event) return std::unexpected(Bad(fmt::format("record {}: {}", i, event.error())));
    events.push_back(*std::move(event));
  }
  return events;
}

base::Result<std::vector<Event>> DecodeEvents(std::string_view text) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
  // tested before the value is used.
  ordered_json j = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(Bad("not valid JSON"));
  return EventsFromJSON(j);
}

}  // namespace cardora::hand
