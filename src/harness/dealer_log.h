// The table log every client shows: a bounded ring of the last lines, each
// with its structured twin (LogMessage), and the small display records that
// narration produces (action flashes, the game-change banner).
//
// Entries are immutable once written and shared by pointer, so a view copies
// pointers, never the texts, and can serialise them outside the session lock.
// Chat and notice lines share the ring and its numbering; every client and
// page treats all of them as plain text and escapes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cardora::harness {

// JSON keys in order: "tournamentId" (left out when empty), "event" (left
// out when empty), "kind", "text", "name" (left out when empty), "observer"
// (left out when false).
struct LogMessage {
  std::string TournamentID;
  std::string Event;  // "hand-start", "street", "runout", "showdown", "hand-end", "topup", ...
  std::string Kind;   // "dealer" or "chat"
  std::string Text;
  std::string Name;
  bool Observer = false;

  bool operator==(const LogMessage&) const = default;
};
nlohmann::ordered_json ToJSON(const LogMessage& m);

// JSON: "id", "label", "untilMs".
struct ActionFlashView {
  std::string ID;     // "<hand id>:<event index>"
  std::string Label;  // "FOLD", "CHECK", "CALL", "BET", "RAISE", "ALL-IN"
  int64_t UntilMs = 0;

  bool operator==(const ActionFlashView&) const = default;
};
nlohmann::ordered_json ToJSON(const ActionFlashView& f);

// JSON: "game", "title", "subtitle" (left out when empty), "untilMs".
struct Announce {
  std::string Game;
  std::string Title;
  std::string Subtitle;
  int64_t UntilMs = 0;

  bool operator==(const Announce&) const = default;
};
nlohmann::ordered_json ToJSON(const Announce& a);

// One log line and its twin.
struct LogEntry {
  std::string Line;
  LogMessage Message;
};
using LogEntryPtr = std::shared_ptr<const LogEntry>;

// A dealer line: "Dealer: <text>", kind "dealer".
LogEntryPtr DealerEntry(std::string_view text, std::string_view event);

// What a log entry takes in a view: its line and its twin's texts, each as
// JSON writes it (quotes and escapes included).
size_t ViewBytes(const LogEntry& entry);

// The most a log keeps of ViewBytes, all entries together: a view carries the
// whole log, and long chat lines (up to 1200 bytes, six times that where
// every character is escaped) would otherwise make every view of a busy
// table megabytes long. 256 KiB is still a few hundred lines of the longest
// chat and some 2000 lines of a hand's narration.
inline constexpr size_t kMaxLogBytes = 256 * 1024;

// The ring of the last `capacity` entries whose ViewBytes together stay
// within `maxBytes`; the newest entry is always kept. Append is O(1) at any
// size (amortised over the entries it drops). Not locked: the session's
// mutex guards it.
class DealerLog {
 public:
  DealerLog(size_t capacity, std::string epoch, size_t maxBytes = kMaxLogBytes);

  void Append(LogEntryPtr entry);

  // Lines ever written (the newest line's number).
  uint64_t Seq() const { return seq_; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return ring_.size(); }
  // ViewBytes of the kept entries together.
  size_t Bytes() const { return bytes_; }
  const std::string& Epoch() const { return epoch_; }
  // The number of the oldest kept line (Seq() - Size() + 1).
  uint64_t FirstNumber() const { return seq_ - size_ + 1; }
  // The i-th kept entry, oldest first.
  const LogEntryPtr& At(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  // Every kept entry, oldest first (pointers only).
  std::vector<LogEntryPtr> Window() const;
  void Window(std::vector<LogEntryPtr>& out) const;

 private:
  void dropOldest();

  std::vector<LogEntryPtr> ring_;
  std::vector<size_t> weights_;  // ViewBytes per slot of ring_
  size_t head_ = 0;  // index of the oldest entry
  size_t size_ = 0;
  size_t bytes_ = 0;
  size_t maxBytes_;
  uint64_t seq_ = 0;
  std::string epoch_;
};

}  // namespace cardora::harness
