// The server-wide bot seat budget: at most 120 seats held by bots at one
// moment, of which at most 40 at cash tables. A seat is held as a key:
//   "cash:" + table id + ":" + seat index   a cash table's bot seat;
//   "sng:" + tournament id + ":" + player id  a sit-and-go bot's entry.
//
// Thread-safe. Its mutex is a leaf: it is taken under a table session's lock
// (the session's bot seat permit and release callbacks) and under the table
// manager's mu (sit-and-go draws and releases), and nothing is locked while it
// is held. Neither call allocates for keys of up to 64 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cardora::floor {

inline constexpr size_t kBotSeatLimit = 120;
inline constexpr size_t kCashBotSeatLimit = 40;

class BotSeatBudget {
 public:
  BotSeatBudget();
  BotSeatBudget(const BotSeatBudget&) = delete;
  BotSeatBudget& operator=(const BotSeatBudget&) = delete;

  // Holds key: false when it is already held, when 120 keys are held, or when
  // it is a cash key and 40 cash keys are held.
  bool acquire(std::string_view key);
  // Gives key back; a key not held is ignored.
  void release(std::string_view key);

  size_t seats() const;
  size_t cashSeats() const;
  bool holds(std::string_view key) const;

 private:
  // An open-addressed set of at most 120 keys in 256 slots (linear probing,
  // deletion by shifting back), so that nothing is allocated while the
  // budget is used: each slot's text keeps its capacity.
  static constexpr size_t kSlots = 256;
  struct Slot {
    bool used = false;
    size_t hash = 0;
    std::string key;
  };

  // The slot holding key, or kSlots.
  size_t findLocked(std::string_view key, size_t hash) const;

  mutable std::mutex mu_;
  std::array<Slot, kSlots> slots_;
  size_t seats_ = 0;
  size_t cashSeats_ = 0;
};

// A seat key built in place: no allocation up to 96 bytes.
class SeatKey {
 public:
  // "cash:%s:%d"
  static SeatKey Cash(std::string_view tableID, int64_t seat);
  // "sng:" + tournament id + ":" + player id
  static SeatKey Sng(std::string_view tournamentID, std::string_view playerID);

  std::string_view view() const { return {text_.data(), text_.size()}; }

 private:
  void append(std::string_view part) { text_.append(part.data(), part.data() + part.size()); }

  fmt::basic_memory_buffer<char, 96> text_;
};

}  // namespace cardora::floor
