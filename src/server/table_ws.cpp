#include "server/table_ws.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/text.h"
#include "harness/command.h"
#include "server/table_frame.h"
#include "web/json_io.h"
#include "web/origin.h"
#include "web/query.h"

namespace cardora::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

using WsStream = websocket::stream<beast::tcp_stream>;

// The games a play-money cash table may fill with bots on request.
bool botFillTable(const floor::TableEntry& entry) {
  static const std::set<std::string, std::less<>> kGames = {"nlhe", "lhe", "plo", "razz"};
  const std::string& currency = entry.cfg.CurrencyID;
  return !entry.tournament() && (currency.empty() || currency == "PLAY") && !entry.rotation.has_value() &&
         kGames.contains(entry.cfg.Spec.ID);
}

// The table's default buy-in as the table applies it.
int64_t defaultBuyIn(const table::Config& cfg) {
  if (cfg.DefaultBuyIn != 0) return cfg.DefaultBuyIn;
  return cfg.MinBuyIn > 0 ? cfg.MinBuyIn : cfg.MaxBuyIn;
}

// A seat query value: decimal digits only, within int64.
std::optional<int64_t> parseSeat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One server frame: controlId (left out when 0), clientBuildId (left out
// when empty), type, you, layout, view (left out when absent), message
// (left out when empty).
std::string encodeOutgoing(int64_t controlID, std::string_view clientBuildID, std::string_view type, int64_t you,
                           int64_t layout, const std::string* viewText, std::string_view message) {
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  if (controlID != 0) head["controlId"] = controlID;
  if (!clientBuildID.empty()) head["clientBuildId"] = clientBuildID;
  head["type"] = type;
  head["you"] = you;
  head["layout"] = layout;
  std::string out = base::DumpJSON(head);
  out.pop_back();  // the closing brace
  if (viewText != nullptr) {
    out += ",\"view\":";
    out += *viewText;
  }
  if (!message.empty()) {
    out += ",\"message\":";
    out += base::DumpJSON(nlohmann::ordered_json(message));
  }
  out += '}';
  return out;
}

using Incoming = TableFrame;

// The name of the account's seat at the entry in the socket ledger: one
// socket of it stands for the seat at a time.
std::string SeatStanding(const floor::TableEntry& entry, std::string_view accountID) {
  std::string name = entry.id;
  name += '\n';
  name += accountID;
  return name;
}

}  // namespace

int64_t SeatOfLocked(const floor::TableEntry& entry, std::string_view accountID) {
  if (accountID.empty()) return -1;
  return entry.seatOfLocked(accountID).value_or(-1);
}

bool OwnsSeatLocked(const floor::TableEntry& entry, int64_t seat, std::string_view accountID) {
  const std::string* owner = seat < 0 ? nullptr : entry.ownerOfLocked(seat);
  return owner != nullptr && *owner == accountID;
}

void FillPlayerIDsLocked(const floor::TableEntry& entry, harness::View& view) {
  for (harness::SeatView& s : view.Seats) {
    if (s.Empty || s.Reserved) continue;
    if (auto it = entry.owners.find(s.Seat); it != entry.owners.end()) {
      s.PlayerID = "account:" + it->second;
    } else if (s.IsBot) {
      auto bot = entry.botPlayerIDs.find(s.Name);
      s.PlayerID = bot != entry.botPlayerIDs.end() ? bot->second : "bot:" + s.Name;
    }
  }
}

web::FairTurnsLimits TableFrameLimits(size_t workers) {
  const size_t places = std::max<size_t>(1, workers - workers / 4);
  return web::FairTurnsLimits{.capacity = places, .groupRunning = kTableFramesPerClient, .groupTotal = 0};
}

TableControls ManagerTableControls(floor::TableManager& tables) {
  TableControls c;
  c.setSitOutAllMode = [&tables](const std::string& accountID, bool sitOutAll, bool nextBigBlind) {
    return tables.setSitOutAllMode(accountID, sitOutAll, nextBigBlind);
  };
  c.isSitOutAll = [&tables](const std::string& accountID) { return tables.isSitOutAll(accountID); };
  c.isSitOutAllNextBB = [&tables](const std::string& accountID) { return tables.isSitOutAllNextBB(accountID); };
  c.ensureSpare = [&tables](const floor::TableEntryPtr& entry) { tables.ensureSpareAfterFill(entry); };
  return c;
}

// The connections and their per-table pushes (named, not anonymous: the
// shared state below refers to them).
namespace table_sockets {

class TableConnection;

// A frame's text, shared by every connection that sends the same bytes.
using Frame = std::shared_ptr<const std::string>;

// The pushes of one table's connections. A publication wakes every watcher
// of the table at once; one job on a table worker then builds the pushes of
// all the table's connections that want one: it takes the entry's mutex once,
// asks the session for the view once per viewer seat, encodes each distinct
// view text once, and hands each connection its frames on its strand. Jobs of
// one table run one at a time.
class TablePushes : public std::enable_shared_from_this<TablePushes> {
 public:
  TablePushes(std::shared_ptr<TableSockets::Shared> shared, floor::TableEntryPtr entry);

  // Any thread, no lock (a publication's notifier): asks for a job unless
  // one is queued and not yet started.
  void Schedule();
  // A connection whose set-up is done (held weakly).
  void Add(const std::shared_ptr<TableConnection>& conn);
  // Drops the connection and waits out a running job: afterwards no job holds
  // it (a push it claimed has been handed to its strand).
  void Remove(const TableConnection* conn);
  // Runs `handle` (a frame handler of this table, on a worker, no lock held)
  // with this table's jobs held back on the calling thread; true when one
  // was asked for meanwhile: the caller then runs RunPushes itself.
  bool Deferring(const std::function<void()>& handle);
  // One job's work, on the calling worker (no lock held).
  void RunPushes();

 private:
  void Run();

  std::shared_ptr<TableSockets::Shared> shared_;
  TableSocketDeps& deps_;
  const floor::TableEntryPtr entry_;
  std::atomic<bool> scheduled_{false};
  std::mutex runMu_;  // held by a running job, before the entry's mutex
  std::mutex mu_;     // a leaf: conns_
  std::vector<std::pair<const TableConnection*, std::weak_ptr<TableConnection>>> conns_;
};

}  // namespace table_sockets

struct TableSockets::Shared {
  explicit Shared(TableSocketDeps d)
      : deps(std::move(d)),
        frames(deps.frames),
        observations(
            [store = deps.store](std::span<const store::HandObservation> batch) {
              store::TableWork table;  // the pushes' writes, made apart
              return store->ObserveHands(batch);
            },
            deps.log) {}
  TableSocketDeps deps;
  // The table workers' places for the connections' own jobs, by client group.
  web::FairTurns frames;
  // The pushes' hand observations, written off the table workers.
  HandObservationWriter observations;

  // The table's pushes, one object per table while a connection uses it.
  std::shared_ptr<table_sockets::TablePushes> PushesFor(const std::shared_ptr<Shared>& self, const floor::TableEntryPtr& entry) {
    std::lock_guard lock(pushesMu);
    std::weak_ptr<table_sockets::TablePushes>& slot = pushes[entry.get()];
    if (auto found = slot.lock()) return found;
    std::erase_if(pushes, [&](const auto& kv) { return kv.first != entry.get() && kv.second.expired(); });
    auto made = std::make_shared<table_sockets::TablePushes>(self, entry);
    slot = made;
    return made;
  }

  std::mutex pushesMu;  // a leaf
  std::map<const floor::TableEntry*, std::weak_ptr<table_sockets::TablePushes>> pushes;

  // One of the account's table connections, given back when the token goes
  // (with the connection, or with a takeover that never ran); empty when the
  // account already holds its limit.
  static std::shared_ptr<void> TakeSlot(const std::shared_ptr<Shared>& self, const std::string& accountID) {
    {
      std::lock_guard lock(self->slotsMu);
      size_t& held = self->slots[accountID];
      if (held >= self->deps.maxSocketsPerAccount) return nullptr;
      ++held;
    }
    struct Slot {
      std::weak_ptr<Shared> owner;
      std::string accountID;
      ~Slot() {
        auto shared = owner.lock();
        if (!shared) return;
        std::lock_guard lock(shared->slotsMu);
        auto it = shared->slots.find(accountID);
        if (it != shared->slots.end() && --it->second == 0) shared->slots.erase(it);
      }
    };
    auto slot = std::make_shared<Slot>();
    slot->owner = self;
    slot->accountID = accountID;
    return slot;
  }
  std::mutex slotsMu;  // a leaf
  std::map<std::string, size_t, std::less<>> slots;  // open connections per account id
};

namespace table_sockets {

// What a connection holds of the bounds: its account's count and its
// socket's slot in the listener's ledger, given back together when the
// connection goes (or with a takeover that never ran).
struct ConnectionSlots {
  std::shared_ptr<void> account;
  web::SocketSlot socket;
};

// One open table connection. Its socket state lives on the socket's strand;
// the frame handler and the push builder run on the table workers, one of
// each at a time.
class TableConnection : public std::enable_shared_from_this<TableConnection> {
 public:
  TableConnection(std::shared_ptr<TableSockets::Shared> shared, account::Account account, store::SessionKey session,
                  floor::TableEntryPtr entry, int64_t seat, bool openedWithSeat, beast::tcp_stream stream,
                  std::shared_ptr<ConnectionSlots> slot, std::string group)
      : slot_(std::move(slot)),
        shared_(std::move(shared)),
        deps_(shared_->deps),
        group_(std::move(group)),
        account_(std::move(account)),
        session_(session),
        entry_(std::move(entry)),
        pushes_(shared_->PushesFor(shared_, entry_)),
        observed_(std::make_shared<HandObservationWriter::Source>(account_.ID)),
        seat_(seat),
        openedWithSeat_(openedWithSeat),
        standing_(seat >= 0 || openedWithSeat),
        ws_(std::move(stream)),
        closeTimer_(ws_.get_executor()),
        sendTimer_(ws_.get_executor()),
        idleTimer_(ws_.get_executor()) {}

  // On the strand: the upgrade.
  void Accept(web::http::request<web::http::string_body> request) {
    // Beast's own handshake time-out is off: it also bounds the closing
    // handshake, and when it ends a close while a read waits behind it the
    // read trips an assertion. The upgrade is bounded by the socket's
    // deadline, every close by the connection's own timer.
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.read_message_max(kTableSocketReadLimit);
    // Pings, pongs and closes from the client count as hearing from it. The
    // stream runs this inside its own reads, on the strand, and never
    // outlives the connection that owns it.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = Clock::now(); });
    // A view goes out as one frame in one write, at once: Beast's default
    // cuts a message into 4 KB frames, and with Nagle's algorithm on, the
    // socket holds the frame after the first until the client's
    // acknowledgement of it, which waits for the client to be scheduled.
    ws_.auto_fragment(false);
    beast::error_code noDelay;
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), noDelay);
    beast::get_lowest_layer(ws_).expires_after(kTableSocketSendTimeout);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      beast::get_lowest_layer(self->ws_).expires_never();
      if (ec) {
        // The endpoint has answered (400 for a non-GET or a bad upgrade).
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      self->Join();
    });
  }

 private:
  // On the strand: books the connection, else closes it at once with 1001.
  void Join() {
    std::weak_ptr<TableConnection> weak = weak_from_this();
    auto strand = ws_.get_executor();
    membership_ = deps_.sockets->Add([weak, strand](uint16_t code) {
      asio::post(strand, [weak, code] {
        if (auto self = weak.lock()) self->CloseWith(code);
      });
    });
    if (membership_) {
      // Asked to give way to a seated player, or to another client's watcher
      // at the ceiling: closed with the reason.
      slot_->socket.SetCloser([weak, strand](web::SocketSlots::Kind forWhom) {
        const std::string_view reason =
            forWhom == web::SocketSlots::Kind::kSeated ? kGaveWayReason : kGaveWayForWatcherReason;
        asio::post(strand, [weak, reason] {
          if (auto self = weak.lock()) self->CloseWith(kGaveWayCloseCode, reason);
        });
      });
    } else {
      closeStarted_ = true;
      ArmCloseDeadline();
      ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
        self->closeTimer_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      });
      return;
    }
    InTurn([](std::shared_ptr<TableConnection> self) { self->SetUp(); });
  }

  // Runs job(self) on a table worker in the client group's turn (the
  // frames' places); the place is given back once it returns. The job owns
  // `self`: nothing of the connection stays on the worker once it lets go.
  void InTurn(std::function<void(std::shared_ptr<TableConnection>)> job) {
    std::shared_ptr<TableSockets::Shared> shared = shared_;
    auto start = [shared, self = shared_from_this(), job = std::move(job)]() mutable {
      asio::post(*shared->deps.workers, [shared, self = std::move(self), job = std::move(job)]() mutable {
        const std::string group = self->group_;
        // A frame's store operations (a stored choice, a seat's preference,
        // a rebuy) are its table's work.
        store::TableWork table;
        job(std::move(self));
        shared->frames.Leave(group);
      });
    };
    (void)shared->frames.Enter(group_, std::move(start));
  }

  // On a worker: the session's end, presence, the watch, the seat's
  // connection mark.
  void SetUp() {
    std::weak_ptr<TableConnection> weak = weak_from_this();
    // The end of the login session closes the connection. A session that
    // ended before this registration is caught by the look that follows it.
    sessionWatch_ = deps_.auth->sessionEnds().Watch(session_, [weak, strand = ws_.get_executor()] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->CloseWith(kSessionEndedCloseCode, kSessionEndedReason);
      });
    });
    if (!deps_.auth->SessionLive(session_)) EndForSession();
    releaseOnline_ = deps_.auth->presence().WatchOnline(account_.ID);
    watcher_ = entry_->sess->Watch([weak] {
      if (auto self = weak.lock()) self->Wake();
    });
    if (seat_ >= 0) {
      if (entry_->tournament()) {
        disconnectTournament_ = entry_->sess->ConnectTournamentSeat(seat_, account_.Name);
      } else {
        entry_->sess->SetConnected(seat_, true);
        connectedCash_ = true;
      }
    }
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->readStarted_ = true;
      self->heard_ = Clock::now();
      self->ArmIdle(self->deps_.pingAfter);
      self->pushes_->Add(self);
      self->state_.fetch_or(kReady);
      self->Read();
      self->Wake();  // the welcome and the first view
    });
  }

  // ---- Reader ----

  // On the strand. No read starts once a close began: the close then reads
  // the peer's answer itself, and its end ends the connection.
  void Read() {
    if (ending_) return;
    if (closeStarted_) {
      if (closeDone_) BeginEnd();
      return;
    }
    reading_ = true;
    ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (ec) return self->BeginEnd();
      self->heard_ = Clock::now();
      std::string data = beast::buffers_to_string(self->readBuffer_.data());
      self->readBuffer_.consume(self->readBuffer_.size());
      self->handling_ = true;
      self->InTurn([data = std::move(data)](std::shared_ptr<TableConnection> self) {
        // The frame's own publications are pushed from here once it is
        // handled, without another worker's wake-up.
        if (self->pushes_->Deferring([&] { self->HandleFrame(data); })) self->pushes_->RunPushes();
        auto strand = self->ws_.get_executor();
        asio::post(strand, [self = std::move(self)] {
          self->handling_ = false;
          self->Read();
        });
      });
    });
  }

  // Any thread: the session has ended (or expired before the sweep that
  // deletes it): the connection closes with the reason.
  void EndForSession() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->CloseWith(kSessionEndedCloseCode, kSessionEndedReason);
    });
  }

  // On a worker. A frame acts only while the session it came with is live:
  // one read before the session ended but handled after it is dropped.
  void HandleFrame(std::string_view data) {
    if (!deps_.auth->SessionLive(session_)) return EndForSession();
    auto in = DecodeTableFrame(data);
    if (!in) return;
    if (in->type == "chat") return Chat(*in);
    if (in->type == "sitoutall" || in->type == "sitoutallbb") return SitOutAll(*in);
    SeatAction(*in);
  }

  void Chat(const Incoming& in) {
    floor::TableEntry& e = *entry_;
    std::optional<base::Error> err;
    bool filled = false;
    {
      std::lock_guard lock(e.mu);
      const bool seated = SeatOfLocked(e, account_.ID) >= 0;
      if (base::TrimSpace(in.text) == ".botfill") {
        base::Result<void> r;
        if (deps_.disableBots) {
          r = base::Fail("bots are disabled by the administrator");
        } else if (!botFillTable(e)) {
          r = base::Fail(harness::ErrBotFillPlayMoneyOnly);
        } else if (!seated) {
          r = base::Fail(harness::ErrBotFillTakeSeat);
        } else {
          r = e.sess->Chat(account_.ID, account_.Name, in.text, false);
          if (r) r = e.sess->FillPlayMoneyBots(account_.Name);
          filled = r.has_value();
        }
        if (!r) err = r.error();
      } else if (auto r = e.sess->Chat(account_.ID, account_.Name, in.text, !seated); !r) {
        err = r.error();
      }
    }
    if (filled) deps_.controls.ensureSpare(entry_);
    if (err) {
      {
        std::lock_guard lock(mu_);
        chatError_ = err->message();
      }
      Wake();
    }
  }

  bool OwnsSeat() {
    std::lock_guard lock(entry_->mu);
    return OwnsSeatLocked(*entry_, seat_, account_.ID);
  }

  void SitOutAll(const Incoming& in) {
    std::string err;
    if (!OwnsSeat()) {
      err = "take a seat before changing all-table sit-out";
    } else if (!in.enabled) {
      err = "choose whether to sit out all tables";
    } else {
      const bool all = in.type == "sitoutall";
      auto r = deps_.controls.setSitOutAllMode(account_.ID, all ? *in.enabled : false, all ? false : *in.enabled);
      if (!r) err = r.error().message();
    }
    Settle(err, in.controlID, true);
  }

  void SeatAction(const Incoming& in) {
    const std::string& type = in.type;
    if ((type == "return" || type == "rebuy") &&
        (deps_.controls.isSitOutAll(account_.ID) || deps_.controls.isSitOutAllNextBB(account_.ID)) && OwnsSeat()) {
      (void)deps_.controls.setSitOutAllMode(account_.ID, false, false);
    }
    floor::TableEntry& e = *entry_;
    std::unique_lock lock(e.mu);
    // What is stored while the entry's mutex is held (a choice, a rebuy)
    // holds every view of the table: like all of a frame's store work it is
    // the table's (InTurn), ahead of the requests waiting for the store.
    if (!OwnsSeatLocked(e, seat_, account_.ID)) {
      lock.unlock();
      Settle("take a seat before playing", in.controlID, type == "sitout" || type == "sitoutbb" || type == "return");
      return;
    }
    harness::Session& s = *e.sess;
    base::Result<void> r;
    bool records = false;
    auto choice = [&](std::string_view missing, auto&& apply) {
      if (!in.enabled) return base::Result<void>(base::Fail(std::string(missing)));
      return apply(*in.enabled);
    };
    if (type == "act") {
      if (!in.action) return;
      r = s.Act(seat_, *in.action);
    } else if (type == "return") {
      records = true;
      r = s.Return(seat_, in.option == "post" ? "post" : "wait");
    } else if (type == "sitout") {
      records = true;
      r = in.enabled.value_or(true) ? s.SitOut(seat_) : s.CancelSitOut(seat_);
    } else if (type == "sitoutbb") {
      records = true;
      r = choice("choose whether to sit out the next big blind",
                 [&](bool on) { return s.SetSitOutNextBigBlind(seat_, on); });
    } else if (type == "automuck") {
      r = choice("choose whether to Auto Muck", [&](bool on) { return s.SetAutoMuck(seat_, on); });
    } else if (type == "runitwice") {
      r = choice("choose whether to run it twice", [&](bool on) -> base::Result<void> {
        if (auto stored = deps_.store->SetRunItTwice(account_.ID, e.id, on); !stored) return stored;
        return s.SetRunItTwice(seat_, on);
      });
    } else if (type == "autoblinds") {
      r = choice("choose whether to post blinds automatically", [&](bool on) -> base::Result<void> {
        if (auto stored = deps_.store->SetAutoPostBlinds(account_.ID, e.id, on); !stored) return stored;
        return s.SetAutoPostBlinds(seat_, on);
      });
    } else if (type == "showcards") {
      r = choice("choose Show or Don't Show", [&](bool on) { return s.ChooseShow(seat_, in.token, on); });
    } else if (type == "blind") {
      if (in.option != "post" && in.option != "sitout") {
        r = base::Fail("choose post or sit out");
      } else {
        r = s.ReplyBlind(seat_, in.token, in.option == "post");
      }
    } else if (type == "rebuy") {
      r = RebuyLocked(in.to);
    } else if (type == "sit") {
      r = base::Fail("sit through POST /api/sit, then open the table with its seat");
    } else {
      return;  // an unknown frame from a seated player
    }
    lock.unlock();
    Settle(r ? std::string() : r.error().message(), in.controlID, records);
  }

  // The rebuy under the entry's mutex: the money moves onto the player's
  // saved seat in one commit, and a refused rebuy gives it back under the
  // same reference (table manager's rebuyLocked). A refund the store fails
  // stays with the table manager as a pending credit, retried by its passes
  // until booked, so the chips are never lost.
  base::Result<void> RebuyLocked(int64_t to) {
    floor::TableEntry& e = *entry_;
    if (deps_.stopping && deps_.stopping()) return base::Fail("the server is stopping; buy in again when it is back");
    const int64_t amount = to >= 1 ? to : defaultBuyIn(e.cfg);
    return deps_.tables->rebuyLocked(e, account_.ID, seat_, amount);
  }

  // The outcome of a frame: its error (empty: none), its control number when
  // the frame records one, then a wake-up of the writer.
  void Settle(const std::string& err, std::optional<int64_t> controlID, bool records) {
    {
      std::lock_guard lock(mu_);
      if (!err.empty()) error_ = err;
      if (records && controlID && *controlID >= 1 && *controlID <= kMaxControlID && *controlID > controlID_) {
        controlID_ = *controlID;
      }
    }
    Wake();
  }

  // ---- Writer ----

  // Any thread, no lock: asks for a push. Wake-ups before the push is
  // claimed coalesce into it; those after it was claimed give one more.
  // Before the set-up's end nothing is scheduled: its end wakes the
  // connection again.
  void Wake() {
    wanted_.store(true);
    if ((state_.load() & (kReady | kEnding)) == kReady) pushes_->Schedule();
  }

 public:
  const std::string& AccountID() const { return account_.ID; }
  int64_t Seat() const { return seat_; }
  bool OpenedWithSeat() const { return openedWithSeat_; }

  // Whether the socket still stands for a seat: seat_ owned, or a move
  // away from this table pending.
  bool Standing() const { return standing_.load(std::memory_order_relaxed); }
  // The seat is no longer the account's here (its owner stood up, the seat
  // is gone, the move was taken): the socket counts as a watcher's from
  // now on, and stays open.
  void Unseat() {
    if (standing_.exchange(false)) slot_->socket.Unseat();
  }

  // On the table's push job: takes the wanted push unless one is in flight,
  // the set-up is not done or the connection is ending.
  bool ClaimPush() {
    if (!wanted_.load()) return false;
    uint32_t s = state_.load();
    do {
      if ((s & kReady) == 0 || (s & (kPushing | kEnding)) != 0) return false;
    } while (!state_.compare_exchange_weak(s, s | kPushing));
    // Cleared before the wake-up is taken: a publication between the two
    // then queues a wake-up whose notifier sets wanted_ again, so the push
    // after this one shows it. The other order lost it: its wake-up stayed
    // queued with wanted_ cleared, and the queue, never taken again, called
    // the notifier no more; the connection saw no view after that.
    wanted_.store(false);
    watcher_.Queue->TryTake();
    return true;
  }

  // On the job, for a claimed push: the frames that come before the view
  // (the welcome once, then the chat error before the error), and the
  // control number the view carries.
  int64_t BeginPush(int64_t layout, std::vector<Frame>& frames) {
    if (!welcomed_) {
      welcomed_ = true;
      std::string buildID = deps_.clientBuildID ? deps_.clientBuildID() : std::string();
      frames.push_back(std::make_shared<const std::string>(
          encodeOutgoing(0, buildID, "welcome", seat_, layout, nullptr, {})));
    }
    std::string chatError, error;
    int64_t controlID = 0;
    {
      std::lock_guard lock(mu_);
      chatError = std::exchange(chatError_, {});
      error = std::exchange(error_, {});
      controlID = controlID_;
    }
    if (!chatError.empty()) {
      frames.push_back(std::make_shared<const std::string>(encodeOutgoing(0, {}, "chat_error", 0, 0, nullptr, chatError)));
    }
    if (!error.empty()) {
      frames.push_back(std::make_shared<const std::string>(encodeOutgoing(0, {}, "error", 0, 0, nullptr, error)));
    }
    return controlID;
  }

  // Hands a claimed push's frames to the connection's strand; `self` goes
  // with them, so the job keeps no reference once the strand may end the
  // connection.
  static void Deliver(std::shared_ptr<TableConnection> self, std::vector<Frame> frames) {
    auto strand = self->ws_.get_executor();
    asio::post(strand, [self = std::move(self), frames = std::move(frames)]() mutable {
      self->outbox_ = std::move(frames);
      self->Send(0);
    });
  }

  // The hands the connection was shown, for the observations' writer: a
  // durable write, so it neither delays the view it came with nor the pushes
  // behind it on the workers. A hand whose write failed is queued again by a
  // later push.
  const std::shared_ptr<HandObservationWriter::Source>& Observed() const { return observed_; }

 private:
  // On the strand: frame i of the push, each within the send time-out.
  void Send(size_t i) {
    if (ending_ || closeStarted_ || i == outbox_.size()) return PushDone();
    ws_.text(true);
    ArmSendDeadline();
    ws_.async_write(asio::buffer(*outbox_[i]), [self = shared_from_this(), i](beast::error_code ec, size_t) {
      self->sending_ = false;
      self->sendTimer_.cancel();
      if (ec) {
        // A failed or late send ends the connection: the read fails next.
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
        return self->PushDone();
      }
      self->Send(i + 1);
    });
  }

  // On the strand: a send not written within the time-out ends with the
  // socket's close. The deadline has its own timer: the stream's expiry is
  // shared with the read that waits meanwhile, and arming it for a send would
  // leave the read with the send's deadline.
  void ArmSendDeadline() {
    sending_ = true;
    const uint64_t send = ++sendCount_;
    sendTimer_.expires_after(kTableSocketSendTimeout);
    sendTimer_.async_wait([self = shared_from_this(), send](beast::error_code ec) {
      if (ec || !self->sending_ || self->sendCount_ != send) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  void PushDone() {
    outbox_.clear();
    state_.fetch_and(~kPushing);
    if (ending_) return Finish();
    if (wanted_.load()) pushes_->Schedule();
  }

  // ---- Silence ----

  // On the strand: the next look at the connection's silence, `after` from
  // now. The timer is armed once per ping interval, not per frame: a frame
  // read only notes the time.
  void ArmIdle(std::chrono::nanoseconds after) {
    idleTimer_.expires_after(after);
    idleTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->CheckSilence();
    });
  }

  // On the strand: closes a connection that answers nothing (the read then
  // fails and the connection ends as after a failed send), pings one silent
  // for the ping interval since it was last heard or pinged. Answering
  // nothing means silent for the whole deadline, and for the deadline less
  // the ping interval since the first ping sent after it was last heard.
  // That ping normally goes out a ping interval into the silence, and the
  // two agree; when it went out late (this process stalled: paused, or on a
  // swamped machine) the client still gets the whole time to answer it, and
  // a connection is never closed for a silence no ping asked it to break.
  void CheckSilence() {
    if (ending_ || closeStarted_) return;
    const Clock::time_point now = Clock::now();
    if (Asked() && now >= CloseAt()) {
      // What arrived while this process did not run (the answer among
      // them) is read first: after a stall the timer and the read come due
      // together, and another thread may already hold the read's bytes. So
      // the close waits one last look, and for bytes still unread.
      if (lastLook_ != heard_) {
        lastLook_ = heard_;
        return ArmIdle(kLastLook);
      }
      beast::error_code unknown;
      if (reading_ && beast::get_lowest_layer(ws_).socket().available(unknown) > 0 && !unknown) {
        return ArmIdle(kLastLook);
      }
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    if (!pinging_ && now - std::max(heard_, pinged_) >= deps_.pingAfter) {
      if (!Asked()) asked_ = now;
      pinging_ = true;
      pinged_ = now;
      // A failed ping needs nothing here: the read fails as well.
      ws_.async_ping({}, [self = shared_from_this()](beast::error_code) { self->pinging_ = false; });
    }
    Clock::time_point next = std::max(heard_, pinged_) + deps_.pingAfter;
    if (Asked()) next = std::min(next, CloseAt());
    ArmIdle(std::max<std::chrono::nanoseconds>(next - now, std::chrono::milliseconds(1)));
  }

  // A ping has gone out (or is going out) since the client was last heard.
  bool Asked() const { return pinging_ || asked_ > heard_; }
  std::chrono::steady_clock::time_point CloseAt() const {
    return std::max(heard_ + deps_.silence, asked_ + (deps_.silence - deps_.pingAfter));
  }

  // ---- Ending ----

  // On the strand: the stop's close (1001), or the session's end (with its
  // reason). Reading continues until the peer's answer ends it.
  void CloseWith(uint16_t code, std::string_view reason = {}) {
    if (closeStarted_ || ending_) return;
    closeStarted_ = true;
    ArmCloseDeadline();
    const websocket::close_reason why(static_cast<websocket::close_code>(code),
                                      beast::string_view(reason.data(), reason.size()));
    ws_.async_close(why, [self = shared_from_this()](beast::error_code ec) {
      self->closeDone_ = true;
      if (ec) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
      }
      // A pending read ends on its own; without one (a frame is being
      // handled, or the set-up has not finished) the end begins here or
      // when the frame's handler would read again.
      if (self->readStarted_ && !self->reading_ && !self->handling_) self->BeginEnd();
    });
  }

  // On the strand, once reading failed: the writer ends first.
  void BeginEnd() {
    if (ending_) return;
    ending_ = true;
    // A push claimed before this point ends in PushDone, which finishes.
    if ((state_.fetch_or(kEnding) & kPushing) == 0) Finish();
  }

  // On the strand, no push in flight: a normal close unless one began.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (closeStarted_ || !ws_.is_open()) return Release();
    closeStarted_ = true;
    ArmCloseDeadline();
    ws_.async_close(websocket::close_reason(websocket::close_code::normal),
                    [self = shared_from_this()](beast::error_code) { self->Release(); });
  }

  // On the strand: a close that has not ended within the send time-out (the
  // peer never answers, or keeps the TCP connection open after the closing
  // handshake) ends with the socket's close, which ends every waiting
  // operation.
  void ArmCloseDeadline() {
    closeTimer_.expires_after(kTableSocketSendTimeout);
    closeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  // The set-up undone in reverse order, on a worker (the session's mark
  // takes its mutex); the membership goes last.
  void Release() {
    closeTimer_.cancel();
    sendTimer_.cancel();
    idleTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    InTurn([](std::shared_ptr<TableConnection> self) {
      self->sessionWatch_.reset();
      self->pushes_->Remove(self.get());
      if (self->disconnectTournament_) std::exchange(self->disconnectTournament_, nullptr)();
      if (self->connectedCash_) self->entry_->sess->SetConnected(self->seat_, false);
      if (self->watcher_.Cancel) self->watcher_.Cancel();
      if (self->releaseOnline_) std::exchange(self->releaseOnline_, nullptr)();
      // Hand the membership back from the strand, after the last socket use.
      // The job's reference goes with it, so none is left on this worker
      // once the membership is back.
      auto strand = self->ws_.get_executor();
      asio::post(strand, [self = std::move(self)] {
        if (self->membership_) self->membership_->Leave();
      });
    });
  }

  // The account's connection count and the socket's slot: declared first,
  // released last (after the socket's close).
  std::shared_ptr<ConnectionSlots> slot_;
  std::shared_ptr<TableSockets::Shared> shared_;
  TableSocketDeps& deps_;
  const std::string group_;  // the client group its frames take their places under
  const account::Account account_;
  const store::SessionKey session_;  // the login session it was opened with
  const floor::TableEntryPtr entry_;
  const std::shared_ptr<TablePushes> pushes_;
  const std::shared_ptr<HandObservationWriter::Source> observed_;  // the hands it watched
  const int64_t seat_;
  const bool openedWithSeat_;
  // The socket stands for its seat (in the ledger: a seat's slot) until the
  // seat is no longer the account's.
  std::atomic<bool> standing_;
  WsStream ws_;
  asio::steady_timer closeTimer_;
  asio::steady_timer sendTimer_;  // the send deadline; strand only
  // The silence deadline and its pings; strand only.
  using Clock = std::chrono::steady_clock;
  asio::steady_timer idleTimer_;
  Clock::time_point heard_;   // the last bytes read: a frame, a pong
  Clock::time_point pinged_;  // the last ping sent
  Clock::time_point asked_;   // the first ping sent after the client was last heard
  Clock::time_point lastLook_;  // the silence (by heard_) a close is due for, looked at once more
  static constexpr std::chrono::milliseconds kLastLook{100};
  bool pinging_ = false;
  bool sending_ = false;          // strand only
  uint64_t sendCount_ = 0;        // strand only

  // Set up on a worker before the first read, released after the last.
  std::optional<web::OpenSockets::Membership> membership_;
  std::shared_ptr<void> sessionWatch_;  // the session's end closes the connection
  std::function<void()> releaseOnline_;
  harness::Watcher watcher_;
  std::function<void()> disconnectTournament_;
  bool connectedCash_ = false;

  // The reader and the writer share these, under mu_ (a leaf).
  std::mutex mu_;
  std::string error_;
  std::string chatError_;
  int64_t controlID_ = 0;

  // Wake-ups, from any thread.
  std::atomic<bool> wanted_{false};
  // The push state: kReady once the set-up is done (the strand sets it),
  // kPushing from a job's claim until the strand has sent the push, kEnding
  // once reading failed (the strand sets it; no push is claimed after).
  static constexpr uint32_t kReady = 1, kPushing = 2, kEnding = 4;
  std::atomic<uint32_t> state_{0};

  // The claimed push's own (one at a time).
  bool welcomed_ = false;

  // The strand's.
  beast::flat_buffer readBuffer_;
  std::vector<Frame> outbox_;
  bool ending_ = false;
  bool closeStarted_ = false;
  bool closeDone_ = false;
  bool reading_ = false;
  bool handling_ = false;  // a frame is being handled on a worker
  bool readStarted_ = false;  // the set-up is done: the reader owns the end
  bool finished_ = false;
};

// The table whose jobs the calling thread holds back, and whether one was
// asked for meanwhile.
struct TablePushDeferral {
  TablePushes* table = nullptr;
  bool asked = false;
};
thread_local TablePushDeferral tablePushDeferral;

bool TablePushes::Deferring(const std::function<void()>& handle) {
  TablePushDeferral& d = tablePushDeferral;
  const TablePushDeferral outer = d;
  d = TablePushDeferral{this, false};
  handle();
  const bool asked = d.asked;
  d = outer;
  return asked;
}

TablePushes::TablePushes(std::shared_ptr<TableSockets::Shared> shared, floor::TableEntryPtr entry)
    : shared_(std::move(shared)), deps_(shared_->deps), entry_(std::move(entry)) {}

void TablePushes::Schedule() {
  if (tablePushDeferral.table == this) {
    tablePushDeferral.asked = true;
    return;
  }
  if (scheduled_.exchange(true)) return;
  asio::post(*deps_.workers, [self = shared_from_this()] {
    store::TableWork table;  // what a push reads is its table's work
    self->Run();
  });
}

void TablePushes::Add(const std::shared_ptr<TableConnection>& conn) {
  std::lock_guard lock(mu_);
  conns_.emplace_back(conn.get(), conn);
}

void TablePushes::Remove(const TableConnection* conn) {
  std::lock_guard run(runMu_);
  std::lock_guard lock(mu_);
  std::erase_if(conns_, [conn](const auto& c) { return c.first == conn || c.second.expired(); });
}

// On a worker. A wake-up after the flag's reset queues the next job, which
// runs once this one is done.
void TablePushes::Run() {
  scheduled_.store(false);
  RunPushes();
}

void TablePushes::RunPushes() {
  std::lock_guard run(runMu_);
  struct Push {
    std::shared_ptr<TableConnection> conn;
    std::vector<Frame> frames;
    int64_t controlID = 0;
    int64_t viewer = -1;
    std::optional<nlohmann::ordered_json> move;
    bool unseat = false;  // the socket's seat is no longer its account's
  };
  std::vector<Push> pushes;
  {
    std::vector<std::shared_ptr<TableConnection>> live;
    {
      std::lock_guard lock(mu_);
      std::erase_if(conns_, [](const auto& c) { return c.second.expired(); });
      live.reserve(conns_.size());
      for (const auto& c : conns_) {
        if (auto held = c.second.lock()) live.push_back(std::move(held));
      }
    }
    for (auto& c : live) {
      if (c->ClaimPush()) pushes.push_back(Push{.conn = std::move(c)});
    }
  }
  if (pushes.empty()) return;
  floor::TableEntry& e = *entry_;
  const int64_t layout = e.sess->Layout();
  for (Push& p : pushes) p.controlID = p.conn->BeginPush(layout, p.frames);

  // The session's view once per viewer seat, under one hold of the entry's
  // mutex: the seats' owners cannot change between the views.
  std::vector<std::pair<int64_t, harness::View>> views;
  bool seating = false;
  {
    std::lock_guard lock(e.mu);
    const auto locked = deps_.pushEntryHold ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    seating = e.tournamentSeating;
    if (!seating) {
      for (Push& p : pushes) {
        const TableConnection& c = *p.conn;
        p.viewer = OwnsSeatLocked(e, c.Seat(), c.AccountID()) ? c.Seat() : -1;
        if (std::none_of(views.begin(), views.end(), [&](const auto& v) { return v.first == p.viewer; })) {
          harness::View view = e.sess->View(p.viewer);
          FillPlayerIDsLocked(e, view);
          views.emplace_back(p.viewer, std::move(view));
        }
        if (c.Seat() >= 0 || c.OpenedWithSeat()) {
          if (auto it = e.tournamentMoves.find(c.AccountID()); it != e.tournamentMoves.end()) {
            p.move = harness::ToJSON(it->second);
          }
          // The owners change under this mutex, and every change publishes
          // (or is followed by a wake-up), so each socket looks at its seat
          // here once it has changed.
          p.unseat = c.Standing() && p.viewer < 0 && !p.move;
        }
      }
    }
    if (deps_.pushEntryHold) deps_.pushEntryHold(std::chrono::steady_clock::now() - locked);
  }

  // The account's all-table flags (the manager's locks, no entry mutex), then
  // each distinct view text encoded once and each distinct frame built once.
  struct Flags {
    std::string account;
    bool all = false;
    bool nextBB = false;
  };
  struct Text {
    int64_t viewer;
    const std::optional<nlohmann::ordered_json>* move;
    bool all;
    bool nextBB;
    std::string text;
  };
  struct Built {
    size_t text;
    int64_t controlID;
    Frame frame;
  };
  std::vector<Flags> flags;
  std::vector<Text> texts;
  std::vector<Built> built;
  std::vector<HandObservationWriter::Observation> observed;
  for (Push& p : pushes) {
    if (p.unseat) p.conn->Unseat();
    std::string_view handID;
    if (!seating) {
      auto f = std::find_if(flags.begin(), flags.end(), [&](const Flags& x) { return x.account == p.conn->AccountID(); });
      if (f == flags.end()) {
        const std::string& account = p.conn->AccountID();
        flags.push_back(Flags{account, deps_.controls.isSitOutAll(account), deps_.controls.isSitOutAllNextBB(account)});
        f = std::prev(flags.end());
      }
      auto t = std::find_if(texts.begin(), texts.end(), [&](const Text& x) {
        return x.viewer == p.viewer && x.all == f->all && x.nextBB == f->nextBB && *x.move == p.move;
      });
      auto v = std::find_if(views.begin(), views.end(), [&](const auto& x) { return x.first == p.viewer; });
      harness::View& view = v->second;
      if (t == texts.end()) {
        // The view's four per-connection fields are set afresh for each text.
        const std::optional<nlohmann::ordered_json> own = view.TournamentMove;
        if (p.move) view.TournamentMove = p.move;
        view.SitOutAllTables = f->all;
        view.SitOutAllNextBigBlind = f->nextBB;
        texts.push_back(Text{p.viewer, &p.move, f->all, f->nextBB, harness::EncodeView(view)});
        view.TournamentMove = own;
        t = std::prev(texts.end());
      }
      const size_t ti = static_cast<size_t>(t - texts.begin());
      auto b = std::find_if(built.begin(), built.end(),
                            [&](const Built& x) { return x.text == ti && x.controlID == p.controlID; });
      if (b == built.end()) {
        built.push_back(Built{ti, p.controlID,
                              std::make_shared<const std::string>(
                                  encodeOutgoing(p.controlID, {}, "view", 0, 0, &t->text, {}))});
        b = std::prev(built.end());
      }
      p.frames.push_back(b->frame);
      handID = view.HandID;
    }
    if (!handID.empty()) observed.emplace_back(p.conn->Observed(), handID);
    TableConnection::Deliver(std::move(p.conn), std::move(p.frames));
  }
  // The views' hands, queued together (the views they point into live until
  // the end of the job).
  shared_->observations.ObserveAll(observed);
}

}  // namespace table_sockets

TableSockets::TableSockets(TableSocketDeps deps) : shared_(std::make_shared<Shared>(std::move(deps))) {}

TableSockets::~TableSockets() { StopObservations(); }

void TableSockets::StopObservations() { shared_->observations.Stop(); }

void TableSockets::Handle(const web::Request& req, web::Response& res) {
  TableSocketDeps& deps = shared_->deps;
  auto account = deps.auth->Account(req);
  auto session = Authn::SessionKeyOf(req);
  if (!account || !session) return web::WriteError(res, 401, "sign in first");
  floor::TableEntryPtr entry = deps.tables->get(web::QueryValue(req.rawQuery, "table"));
  if (!entry) return web::WriteError(res, 404, "no such table");
  const std::string seatText = web::QueryValue(req.rawQuery, "seat");
  const bool openedWithSeat = !seatText.empty();
  int64_t seat = -1;
  if (openedWithSeat) {
    auto asked = parseSeat(seatText);
    if (!asked) return web::WriteError(res, 400, "bad seat");
    std::lock_guard lock(entry->mu);
    if (OwnsSeatLocked(*entry, *asked, account->ID)) {
      seat = *asked;
    } else if (!entry->tournament() || !entry->tournamentMoves.contains(account->ID)) {
      return web::WriteError(res, 403, "that seat is not yours");
    }
  } else {
    std::lock_guard lock(entry->mu);
    seat = SeatOfLocked(*entry, account->ID);
  }
  if (seat >= 0 && !entry->tournament() &&
      !deps.location->CheckCashLocation(res, req, account->ID, "cash_reconnect")) {
    std::lock_guard lock(entry->mu);
    if (OwnsSeatLocked(*entry, seat, account->ID)) (void)entry->sess->SitOut(seat);
    return;
  }
  // The endpoint's origin rule: an Origin must name the origin this
  // request was made to, its scheme (HTTPS as the connection and its trusted
  // proxies tell it), host and port.
  if (std::string_view origin = req.Header("Origin");
      !origin.empty() &&
      !web::IsRequestOrigin(origin, req, location::IsHTTPS(deps.auth->location, LocationRequest(req)))) {
    return web::WriteError(res, 403, "request origin not allowed");
  }
  // Refused before the upgrade, as every handshake refusal is: a client that
  // has left connections behind learns why rather than seeing the socket drop.
  auto slot = std::make_shared<table_sockets::ConnectionSlots>();
  slot->account = Shared::TakeSlot(shared_, account->ID);
  if (!slot->account) {
    res.closeAfter = true;  // a refused upgrade keeps no connection
    return web::WriteCodedError(res, 429, "too_many_tables",
                                "Too many open tables for this account. Close a table to open another.");
  }
  // The client group the socket counts under: its slot, and the table
  // workers' places its frames take.
  std::string group = deps.auth->ThrottleClient(req);
  // The socket's slot among all the listener's: a seat owner's (or a
  // tournament player's moved to another table) stands for the account's
  // seat at this table, which one socket holds at a time (the newest); a
  // watcher's gives way to it at a bound.
  if (deps.socketSlots) {
    const bool seated = seat >= 0 || openedWithSeat;
    const auto took = deps.socketSlots->Open(
        group, seated ? web::SocketSlots::Kind::kSeated : web::SocketSlots::Kind::kWatcher,
        slot->socket, seated ? SeatStanding(*entry, account->ID) : std::string());
    if (took != web::SocketSlots::Take::kTaken) {
      // Nothing of the connection is kept after the answer.
      res.closeAfter = true;
      if (took == web::SocketSlots::Take::kOverShare) {
        res.Set("Retry-After", kClientSocketsRetry);
        return web::WriteCodedError(res, 429, kClientSocketsCode, kClientSocketsText);
      }
      res.Set("Retry-After", kSocketsFullRetry);
      return web::WriteCodedError(res, 503, kSocketsFullCode, kSocketsFullText);
    }
  }
  res.takeover = [shared = shared_, account = std::move(*account), session = *session, entry = std::move(entry), seat,
                  openedWithSeat, slot = std::move(slot), group = std::move(group)](
                     beast::tcp_stream stream, web::http::request<web::http::string_body> request) mutable {
    auto conn = std::make_shared<table_sockets::TableConnection>(shared, std::move(account), session, std::move(entry),
                                                                 seat, openedWithSeat, std::move(stream), std::move(slot),
                                                                 std::move(group));
    conn->Accept(std::move(request));
  };
}

}  // namespace cardora::server
