// The table WebSocket: one connection per table a client shows, at /ws with
// the query values `table` and `seat`. A connection is seated (it acts for a
// seat the signed-in account holds) or an observer (seat -1). The server
// pushes the seat's whole table view whenever the table changes and applies
// the client's small JSON frames to the table's session.
//
// A connection that stays silent is pinged; one that answers nothing is
// closed (kTableSocketPingAfter, kTableSocketSilence). One whose login
// session ends is closed at once, and a frame handled after the end does
// not act (kSessionEndedCloseCode).
//
// Threads: the socket's reads and writes are asynchronous on its strand.
// A push's hand observation (a durable write) goes to the observations' own
// writer thread, which stores those of all connections in one commit.
// Frame handling and view building take the table entry's and the session's
// mutexes (a step may hold them through a store commit) and call the store,
// so they run on the table workers (deps.workers), never on an I/O thread
// and never on the request workers: no HTTP request, however many a client
// keeps in flight, holds back a view, a clock's push or a decision's answer.
// One push is in flight per connection; publications in between coalesce
// into one push of the view current when it is built. The pushes of one
// table are built together by one job (the session's view once per viewer
// seat, each distinct frame text once), so a publication costs one job, not
// one per connection, and a table has at most one job queued.
//
// The table workers follow the pools' rule (web/fair_turns.h): a frame's
// handling, and a connection's set-up and release, take a place of
// deps.frames, shared by client groups (the group the socket's slot is
// counted under) and served in turn across them. The places are fewer than
// the workers, so the pushes, which belong to a table and not to a client,
// always find a worker that no client's frames can hold. A connection
// handles one frame at a time and reads the next only once it is handled,
// so a group's frames waiting are bounded by its sockets and none is ever
// refused.
//
// Lock order: the table entry's mutex, then its session's mutex, then the
// store. The account's all-table controls and the spare-table upkeep take
// the manager's locks and every entry's mutex themselves, so they are called
// with no entry mutex held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "base/error.h"
#include "floor/table_entry.h"
#include "floor/table_manager.h"
#include "harness/view.h"
#include "server/auth.h"
#include "server/hand_observation_writer.h"
#include "server/location_access.h"
#include "store/store.h"
#include "web/fair_turns.h"
#include "web/http_server.h"
#include "web/open_sockets.h"
#include "web/socket_slots.h"

namespace cardora::server {

// A message from the client is refused above this size (the connection ends).
inline constexpr size_t kTableSocketReadLimit = 8192;
// A send that has not completed in this time ends the connection.
inline constexpr std::chrono::seconds kTableSocketSendTimeout{5};
// A connection the client has sent nothing on (no frame, not even a pong)
// for kTableSocketPingAfter is pinged, and pinged again after as long while
// it stays silent; one silent for kTableSocketSilence is closed: its peer
// has vanished, or answers nothing. Its first unanswered ping has then been
// out for the difference at least (a ping sent late still gets that long).
// Browsers answer pings by themselves.
inline constexpr std::chrono::seconds kTableSocketPingAfter{30};
inline constexpr std::chrono::seconds kTableSocketSilence{60};
// Table connections one account may hold open at once; the next is refused
// (429) before the upgrade. The client opens one per table it shows: a
// player at a dozen tables, each with a replacement connection opened while
// the one it replaces (a dropped network, a sleeping laptop) has not yet
// ended, needs 24; a client that leaves more behind is not one.
inline constexpr size_t kMaxTableSocketsPerAccount = 24;
// The close a connection gets when the login session it was opened with
// ends (sign-out, a password change, an administrator's edit, expiry): a
// code of the private range and a reason the client shows before it asks
// the player to sign in again. The seat stays the player's.
inline constexpr uint16_t kSessionEndedCloseCode = 4001;
inline constexpr std::string_view kSessionEndedReason = "Your session has ended. Sign in again to keep playing.";
// The close a watcher's connection gets when it gives way to a player
// taking a seat (the server's table connections are at their bound, and
// this one's client holds the most): a code of the private range and a
// reason the client shows; it may open the table again in a moment.
inline constexpr uint16_t kGaveWayCloseCode = 4002;
inline constexpr std::string_view kGaveWayReason =
    "The server needed this connection for a player taking a seat. Open the table again in a moment.";
// The same code when it gives way to another client's watcher: at the
// ceiling a watcher whose client holds fewer sockets makes room from the
// client holding the most (web/socket_slots.h), with a reason of its own.
inline constexpr std::string_view kGaveWayForWatcherReason =
    "The server needed this connection for another player. Open the table again in a moment.";
// What an upgrade past the socket bounds is told (before the 101, in the
// API's error form, with Retry-After in seconds; the connection is closed
// after the answer): its client group holds its share, or the server holds
// all the table connections it allows.
inline constexpr std::string_view kClientSocketsCode = "too_many_table_connections";
inline constexpr std::string_view kClientSocketsText =
    "Too many table connections from your network. Close a table to open another.";
inline constexpr std::string_view kClientSocketsRetry = "10";
inline constexpr std::string_view kSocketsFullCode = "table_connections_full";
inline constexpr std::string_view kSocketsFullText =
    "The server has no room for another table connection now. Try again in a moment.";
inline constexpr std::string_view kSocketsFullRetry = "5";
// The highest control number a client may acknowledge: 2^53 - 1.
inline constexpr int64_t kMaxControlID = 9'007'199'254'740'991;
// The table workers' places one client group's frames may hold at once. A
// player acts at one table at a time; a few places let one frame run while
// another waits on a table busy with its step, and keep a crowd of sockets
// behind one address (a club's office, a proxy) moving. A group with more
// frames waits its turn for them.
inline constexpr size_t kTableFramesPerClient = 4;

// The frames' places on a pool of `workers` table workers: three in four of
// them (at least one), at most kTableFramesPerClient per client group, no
// refusal. The rest are the pushes' alone.
web::FairTurnsLimits TableFrameLimits(size_t workers);

// The account's table-wide controls the socket and the debug view use: the
// all-table sit-out and its flags, and the spare-table upkeep after a bot
// fill. ManagerTableControls gives the table manager's own; tests put their
// own.
struct TableControls {
  // Records both flags and applies them to every seat of the account; fails
  // "take a seat before changing all-table sit-out" without a seat anywhere.
  std::function<base::Result<void>(const std::string& accountID, bool sitOutAll, bool nextBigBlind)> setSitOutAllMode;
  std::function<bool(const std::string& accountID)> isSitOutAll;
  std::function<bool(const std::string& accountID)> isSitOutAllNextBB;
  std::function<void(const floor::TableEntryPtr& entry)> ensureSpare;
};

// The table manager's controls: setSitOutAllMode, isSitOutAll,
// isSitOutAllNextBB and ensureSpareAfterFill; tables outlives the result.
TableControls ManagerTableControls(floor::TableManager& tables);

// The seat `accountID` holds at the entry, or -1; the caller holds entry.mu.
int64_t SeatOfLocked(const floor::TableEntry& entry, std::string_view accountID);
// True when the entry's owners give `seat` to `accountID`; entry.mu held.
bool OwnsSeatLocked(const floor::TableEntry& entry, int64_t seat, std::string_view accountID);
// Sets playerId on every seat that is neither empty nor reserved: "account:"
// + the owner's id, else for a bot its recorded player id or "bot:" + its
// name. entry.mu held.
void FillPlayerIDsLocked(const floor::TableEntry& entry, harness::View& view);

// Everything a table connection uses; all of it outlives the connections
// (the closing sequence closes them through `sockets` first).
struct TableSocketDeps {
  Authn* auth = nullptr;
  LocationAccess* location = nullptr;
  floor::TableManager* tables = nullptr;
  store::Store* store = nullptr;
  web::OpenSockets* sockets = nullptr;
  // The table workers: frame handling and views. A pool of their own,
  // never the request workers (an HTTP request must not hold a push).
  boost::asio::thread_pool* workers = nullptr;
  // The frames' places on `workers` (TableFrameLimits of its size).
  web::FairTurnsLimits frames = TableFrameLimits(4);
  std::function<bool()> stopping;               // the server's stop has begun
  std::function<std::string()> clientBuildID;   // the welcome's clientBuildId
  bool disableBots = false;                     // [pacing] disable_bots at start-up
  TableControls controls;
  std::function<void(const std::string&)> log;
  // The table connections one account may hold open.
  size_t maxSocketsPerAccount = kMaxTableSocketsPerAccount;
  // The ledger the public listener counts taken-over sockets in: each
  // connection holds a slot under its client group (the throttles' client,
  // through trusted proxies) until its socket is closed. A seat owner's
  // stands for the account's seat at that table, the newest socket of the
  // seat alone, until the first push that finds the seat no longer the
  // account's (nor a tournament move away from it shown); it then counts as
  // a watcher's. None: not counted.
  std::shared_ptr<web::SocketSlots> socketSlots;
  // When a silent connection is pinged, and when it is closed.
  std::chrono::nanoseconds pingAfter = kTableSocketPingAfter;
  std::chrono::nanoseconds silence = kTableSocketSilence;
  // When set, told how long each push job held the table entry's mutex (the
  // views of all the table's connections it served; called under it, so it
  // must be quick): for load measurements.
  std::function<void(std::chrono::nanoseconds)> pushEntryHold;
};

class TableSockets {
 public:
  // Starts the hand observations' writer (deps.store's ObserveHands).
  explicit TableSockets(TableSocketDeps deps);
  TableSockets(const TableSockets&) = delete;
  TableSockets& operator=(const TableSockets&) = delete;
  ~TableSockets();  // StopObservations()

  // Writes the queued hand observations and ends their writer's thread; the
  // store must outlive it. Called once the connections and the workers that
  // queue observations are done; later ones are dropped. Idempotent.
  void StopObservations();

  // /ws: the handshake's refusals as HTTP replies, else a takeover that
  // upgrades the connection and serves it until it closes. Any method.
  void Handle(const web::Request& req, web::Response& res);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace cardora::server
