// Which connections give way when the listener is at its connection cap: the
// pools' one rule (fair_turns.h) for the connections a client group holds.
//
// 1. Idle keep-alive connections first, oldest first, as many as wanted. An
//    idle connection holds no request: closing it costs its client a new
//    connection and nothing else, whichever group it belongs to.
// 2. Replies their client has stopped taking (stalled), oldest first, as
//    many as needed: the client's own doing, and each one holds a reply the
//    server has already paid for.
// 3. Then one connection at a time of the client group holding the most
//    connections. Every connection a group has in the books counts (a
//    request being answered too); a connection counts under its peer's
//    address group until its header names its client (the address a trusted
//    proxy forwards). Within that group the connections not yet being
//    answered may go, those without a live session first: one waiting for
//    its header or whose body is arriving (the oldest first: it has held its
//    place longest for least), then one whose request waits for a request
//    worker (the newest first: the group's oldest are next to be served,
//    and the last to come waits no longer). A session cookie is standing
//    within its own group only, never against another group's connection,
//    so a newcomer's first request goes only when no group holds more than
//    its own. Of groups holding as many, one whose next to go has no live
//    session gives way before one whose next to go has one (so where every
//    group holds one connection, a request whose header came with a live
//    session goes only when no connection without one is left to go), and
//    of those the one whose next to go is oldest.
//    As many as needed; beyond that (a batch that spares the next
//    newcomers a search) only from groups holding more than the mean, or
//    from the one group there is, and never a request that has arrived
//    whole (waiting for a worker).
// A request being answered and a reply still being taken never go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cardora::web {

struct ShedView {
  enum class State : uint8_t {
    kIdle,       // kept alive after a reply, waiting for the next request
    kStalled,    // a reply its client has taken nothing of for the stall time
    kWaiting,    // its header or its body awaited
    kQueued,     // its request waits for a request worker
    kAnswering,  // a request being answered, or a reply being taken
  };
  State state = State::kWaiting;
  std::string_view group;  // the client group it counts under
  int64_t since = 0;       // when its state began (steady clock)
  bool signedIn = false;   // its request carries a live session
  bool pickable = true;    // false: counted, never picked (the newcomer being admitted)
};

// The indexes of the connections to close, in the order above: at least
// `need` when that many may go, at most `want`.
std::vector<size_t> PickToShed(std::span<const ShedView> held, size_t need, size_t want);

}  // namespace cardora::web
