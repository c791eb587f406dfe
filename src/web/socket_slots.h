// The upgraded connections (WebSockets) a listener has handed over, counted
// per client group and in total, so that they stay in the listener's books.
//
// A socket holds a slot from before its upgrade's answer until its
// descriptor is closed. What one client group (an address through trusted
// proxies, an IPv6 /64) holds is capped at `perClient`, what all hold at
// `total`, a part of the listener's connection cap (the listener counts
// every slot held toward its cap, so plain requests keep the rest).
//
// A socket is a watcher's or a seat's. A seat's standing belongs to one
// socket at a time, the newest opened for it: the one that held it before
// (a dropped connection the server has not yet seen go, another tab) stays
// open and counts as a replaced socket from then on. A socket whose seat
// is no longer its owner's (the owner stood up, the seat is gone) is
// unseated and counts as a watcher's from then on. So whatever an account
// opens, a seat stands behind one socket, and the rest give way like
// watchers' sockets.
//
// A seat's socket at a bound still gets its slot: at its client group's
// share a socket of that group gives way, at the total one of the group
// holding the most; in each group its replaced sockets first (oldest
// first), then its newest watcher's. Only when no such socket is left is it
// refused. A watcher's socket at the total is let in the same way when its
// group holds fewer than the group holding the most by two or more (so that
// taking the place leaves it still holding fewer, and two groups never take
// places back and forth): the pools' one rule, which a full pool serves in
// turn and takes from the group holding the most. A seat's standing socket
// never gives way, nor the one socket of a group holding one. A watcher at
// its own group's share is refused. A socket giving way is asked to close
// (its closer, told whose socket takes its place) and no longer counts
// against the bounds, though its slot is held until it is gone; at most
// `givingWayMax` do so at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cardora::web {

struct SocketSlotLimits {
  size_t total = 0;        // slots of all client groups; 0: no bound
  size_t perClient = 0;    // slots of one client group; 0: no bound
  size_t givingWayMax = 32;  // sockets asked to give way and not yet gone
};

class SocketSlot;

class SocketSlots {
 public:
  explicit SocketSlots(SocketSlotLimits limits) : limits_(limits) {}
  SocketSlots(const SocketSlots&) = delete;
  SocketSlots& operator=(const SocketSlots&) = delete;

  enum class Kind { kWatcher, kSeated };
  enum class Take {
    kTaken,
    kOverShare,  // the client group holds its share
    kFull,       // all slots are held
  };
  // Asks a socket to close because it gives way to a socket of `forWhom`'s
  // kind (a seat's, or another group's watcher's). Called with no lock of
  // the ledger held, possibly on the thread opening another slot: it must
  // only ask (post a close to the socket's strand), never wait.
  using Closer = std::function<void(Kind forWhom)>;

  // A slot for a socket of `client`; on kTaken `slot` holds it. A seat's
  // socket (kSeated) names its seat with `seat`, a text alike for every
  // socket of that seat and no other (empty: a seat of its own); once taken
  // it holds the seat's standing, and the socket that held it is replaced.
  // A refused socket takes nothing from the one holding it.
  Take Open(std::string_view client, Kind kind, SocketSlot& slot, std::string_view seat = {});

  // Slots held, those giving way included: the descriptors the sockets hold.
  size_t Held() const;
  // Slots `client` holds that count against its share (not giving way).
  size_t HeldBy(std::string_view client) const;
  // Sockets asked to give way and not yet gone.
  size_t GivingWay() const;
  // Slots holding a seat's standing (a count over all slots, for tests).
  size_t Seated() const;
  const SocketSlotLimits& Limits() const { return limits_; }

 private:
  friend class SocketSlot;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Group {
    size_t slots = 0;             // slots held, giving way or not
    size_t counted = 0;           // of those, not giving way
    std::set<uint64_t> watchers;  // of those, the watchers' (newest last)
    std::set<uint64_t> replaced;  // and the replaced seats' (oldest first)
  };
  using Groups = std::unordered_map<std::string, Group, Hash, std::equal_to<>>;
  struct Entry {
    Groups::value_type* group;  // stable while the map rehashes
    Kind kind = Kind::kWatcher;
    bool givingWay = false;
    std::string seat;  // the seat it stands for (kSeated), or empty
    Closer closer;
    Kind gaveWayFor = Kind::kSeated;  // the kind of the socket it gave way to
  };
  // A closer to call once the lock is let go, and whom it gives way for.
  struct Ask {
    Closer closer;
    Kind forWhom = Kind::kSeated;
  };

  // The socket of a group that gives way for a socket of kind `forWhom`:
  // the oldest replaced, else the newest watcher's. Marks it; its closer
  // (when set) is returned to be called once the lock is let go. Under mu_.
  Ask GiveWayLocked(Group& group, Kind forWhom);
  // A seat's socket counts as a watcher's from now on (a replaced one when
  // `replaced`) and gives up its seat's standing. Under mu_.
  void UnseatLocked(uint64_t id, Entry& e, bool replaced);
  void SetCloser(uint64_t id, Closer closer);
  void Unseat(uint64_t id);
  void Release(uint64_t id);

  const SocketSlotLimits limits_;
  mutable std::mutex mu_;  // a leaf
  Groups groups_;          // an entry lives while a slot of it does
  std::map<uint64_t, Entry> slots_;
  // seat -> the slot holding its standing (its newest socket, while seated)
  std::unordered_map<std::string, uint64_t, Hash, std::equal_to<>> seats_;
  uint64_t next_ = 0;
  size_t counted_ = 0;    // slots not giving way
  size_t givingWay_ = 0;
};

// One socket's slot, given back when it goes (with the socket, or with a
// takeover that never ran).
class SocketSlot {
 public:
  SocketSlot() = default;
  SocketSlot(SocketSlot&& o) noexcept { *this = std::move(o); }
  SocketSlot& operator=(SocketSlot&& o) noexcept;
  SocketSlot(const SocketSlot&) = delete;
  SocketSlot& operator=(const SocketSlot&) = delete;
  ~SocketSlot() { Reset(); }

  // How to ask the socket to close when it must give way; called at once
  // (on this thread) when it was asked to before this.
  void SetCloser(SocketSlots::Closer closer);
  // The socket no longer stands for its seat (its owner stood up, the seat
  // is gone): it counts as a watcher's from now on. Once is enough; a
  // watcher's slot is left as it is.
  void Unseat();
  void Reset();
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  friend class SocketSlots;
  SocketSlots* owner_ = nullptr;
  uint64_t id_ = 0;
};

}  // namespace cardora::web
