#include "server/table_ws.h"

#include <atomic>
#include <charconv>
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

// The host:port an Origin header names ("scheme://host:port/..."), empty
// when it names none ("null", no scheme).
std::string_view originHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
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

struct TableSockets::Shared {
  TableSocketDeps deps;
};

namespace {

// One open table connection. Its socket state lives on the socket's strand;
// the frame handler and the push builder run on the request workers, one of
// each at a time.
class TableConnection : public std::enable_shared_from_this<TableConnection> {
 public:
  TableConnection(std::shared_ptr<TableSockets::Shared> shared, account::Account account, floor::TableEntryPtr entry,
                  int64_t seat, bool openedWithSeat, beast::tcp_stream stream)
      : shared_(std::move(shared)),
        deps_(shared_->deps),
        account_(std::move(account)),
        entry_(std::move(entry)),
        seat_(seat),
        openedWithSeat_(openedWithSeat),
        ws_(std::move(stream)),
        closeTimer_(ws_.get_executor()),
        sendTimer_(ws_.get_executor()) {}

  // On the strand: the upgrade.
  void Accept(web::http::request<web::http::string_body> request) {
    // Beast's own handshake time-out is off: it also bounds the closing
    // handshake, and when it ends a close while a read waits behind it the
    // read trips an assertion. The upgrade is bounded by the socket's
    // deadline, every close by the connection's own timer.
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.read_message_max(kTableSocketReadLimit);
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
    if (!membership_) {
      closeStarted_ = true;
      ArmCloseDeadline();
      ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
        self->closeTimer_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      });
      return;
    }
    asio::post(*deps_.workers, [self = shared_from_this()] { self->SetUp(); });
  }

  // On a worker: presence, the watch, the seat's connection mark.
  void SetUp() {
    releaseOnline_ = deps_.auth->presence().WatchOnline(account_.ID);
    std::weak_ptr<TableConnection> weak = weak_from_this();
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
      std::string data = beast::buffers_to_string(self->readBuffer_.data());
      self->readBuffer_.consume(self->readBuffer_.size());
      self->handling_ = true;
      asio::post(*self->deps_.workers, [self, data = std::move(data)] {
        self->HandleFrame(data);
        asio::post(self->ws_.get_executor(), [self] {
          self->handling_ = false;
          self->Read();
        });
      });
    });
  }

  // On a worker.
  void HandleFrame(std::string_view data) {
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

  void Log(const std::string& line) {
    if (deps_.log) deps_.log(line);
  }

  // ---- Writer ----

  // Any thread, no lock: asks for a push. Wake-ups before the push is built
  // coalesce into it; those after it began give one more.
  void Wake() {
    wanted_.store(true);
    if (!kickQueued_.exchange(true)) {
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Kick(); });
    }
  }

  // On the strand.
  // A publication may wake the connection while its set-up is still
  // storing the watcher: the first push waits for the set-up's end, which
  // wakes it.
  void Kick() {
    kickQueued_.store(false);
    if (!readStarted_ || ending_ || pushing_ || !wanted_.load()) return;
    pushing_ = true;
    asio::post(*deps_.workers, [self = shared_from_this()] { self->BuildPush(); });
  }

  // On a worker: the frames of one push, then their sending on the strand.
  void BuildPush() {
    // Cleared before the wake-up is taken: a publication between the two
    // then queues a wake-up whose notifier sets wanted_ again, so the push
    // after this one shows it. The other order lost it: its wake-up stayed
    // queued with wanted_ cleared, and the queue, never taken again, called
    // the notifier no more; the connection saw no view after that.
    wanted_.store(false);
    watcher_.Queue->TryTake();
    std::vector<std::string> frames;
    const int64_t layout = entry_->sess->Layout();
    if (!welcomed_) {
      welcomed_ = true;
      std::string buildID = deps_.clientBuildID ? deps_.clientBuildID() : std::string();
      frames.push_back(encodeOutgoing(0, buildID, "welcome", seat_, layout, nullptr, {}));
    }
    std::string chatError, error;
    int64_t controlID = 0;
    {
      std::lock_guard lock(mu_);
      chatError = std::exchange(chatError_, {});
      error = std::exchange(error_, {});
      controlID = controlID_;
    }
    if (!chatError.empty()) frames.push_back(encodeOutgoing(0, {}, "chat_error", 0, 0, nullptr, chatError));
    if (!error.empty()) frames.push_back(encodeOutgoing(0, {}, "error", 0, 0, nullptr, error));
    std::optional<harness::View> view;
    {
      floor::TableEntry& e = *entry_;
      std::lock_guard lock(e.mu);
      const auto locked = deps_.pushEntryHold ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      if (!e.tournamentSeating) {
        const int64_t viewer = OwnsSeatLocked(e, seat_, account_.ID) ? seat_ : -1;
        view = e.sess->View(viewer);
        FillPlayerIDsLocked(e, *view);
        if (seat_ >= 0 || openedWithSeat_) {
          if (auto it = e.tournamentMoves.find(account_.ID); it != e.tournamentMoves.end()) {
            view->TournamentMove = harness::ToJSON(it->second);
          }
        }
      }
      if (deps_.pushEntryHold) deps_.pushEntryHold(std::chrono::steady_clock::now() - locked);
    }
    if (view) {
      view->SitOutAllTables = deps_.controls.isSitOutAll(account_.ID);
      view->SitOutAllNextBigBlind = deps_.controls.isSitOutAllNextBB(account_.ID);
      const std::string text = harness::EncodeView(*view);
      frames.push_back(encodeOutgoing(controlID, {}, "view", 0, 0, &text, {}));
    }
    asio::post(ws_.get_executor(), [self = shared_from_this(), frames = std::move(frames)]() mutable {
      self->outbox_ = std::move(frames);
      self->Send(0);
    });
    if (view && !view->HandID.empty()) ObserveLater(view->HandID);
  }

  // The hand's observation is a durable write: it goes to a worker of its
  // own rather than delaying the view it came with. One runs at a time per
  // connection; a hand whose write failed is tried again by a later push.
  void ObserveLater(const std::string& handID) {
    {
      std::lock_guard lock(mu_);
      if (handID == observedHand_ || handID == observeQueued_) return;
      observeQueued_ = handID;
      if (observing_) return;
      observing_ = true;
    }
    asio::post(*deps_.workers, [self = shared_from_this()] { self->Observe(); });
  }

  // On a worker: the queued observations, the latest hand each time.
  void Observe() {
    for (;;) {
      std::string hand;
      {
        std::lock_guard lock(mu_);
        hand = observeQueued_;
        if (hand.empty()) {
          observing_ = false;
          return;
        }
      }
      auto r = deps_.store->ObserveHand(account_.ID, hand);
      if (!r) Log(fmt::format("observe hand {}: {}", hand, r.error()));
      std::lock_guard lock(mu_);
      if (r) observedHand_ = hand;
      if (observeQueued_ == hand) observeQueued_.clear();
    }
  }

  // On the strand: frame i of the push, each within the send time-out.
  void Send(size_t i) {
    if (ending_ || closeStarted_ || i == outbox_.size()) return PushDone();
    ws_.text(true);
    ArmSendDeadline();
    ws_.async_write(asio::buffer(outbox_[i]), [self = shared_from_this(), i](beast::error_code ec, size_t) {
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
    pushing_ = false;
    if (ending_) return Finish();
    if (wanted_.load()) Kick();
  }

  // ---- Ending ----

  // On the strand: the stop's close (1001). Reading continues until the
  // peer's answer ends it.
  void CloseWith(uint16_t code) {
    if (closeStarted_ || ending_) return;
    closeStarted_ = true;
    ArmCloseDeadline();
    ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](beast::error_code ec) {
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
    if (!pushing_) Finish();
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
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    asio::post(*deps_.workers, [self = shared_from_this()] {
      if (self->disconnectTournament_) std::exchange(self->disconnectTournament_, nullptr)();
      if (self->connectedCash_) self->entry_->sess->SetConnected(self->seat_, false);
      if (self->watcher_.Cancel) self->watcher_.Cancel();
      if (self->releaseOnline_) std::exchange(self->releaseOnline_, nullptr)();
      // Hand the membership back from the strand, after the last socket use.
      asio::post(self->ws_.get_executor(), [self] {
        if (self->membership_) self->membership_->Leave();
      });
    });
  }

  std::shared_ptr<TableSockets::Shared> shared_;
  TableSocketDeps& deps_;
  const account::Account account_;
  const floor::TableEntryPtr entry_;
  const int64_t seat_;
  const bool openedWithSeat_;
  WsStream ws_;
  asio::steady_timer closeTimer_;
  asio::steady_timer sendTimer_;  // the send deadline; strand only
  bool sending_ = false;          // strand only
  uint64_t sendCount_ = 0;        // strand only

  // Set up on a worker before the first read, released after the last.
  std::optional<web::OpenSockets::Membership> membership_;
  std::function<void()> releaseOnline_;
  harness::Watcher watcher_;
  std::function<void()> disconnectTournament_;
  bool connectedCash_ = false;

  // The reader and the writer share these, under mu_ (a leaf).
  std::mutex mu_;
  std::string error_;
  std::string chatError_;
  int64_t controlID_ = 0;
  std::string observedHand_;  // the last hand stored as observed
  std::string observeQueued_;  // a hand to store next
  bool observing_ = false;     // a worker is storing observations

  // Wake-ups, from any thread.
  std::atomic<bool> wanted_{false};
  std::atomic<bool> kickQueued_{false};

  // The push builder's own (one at a time).
  bool welcomed_ = false;

  // The strand's.
  beast::flat_buffer readBuffer_;
  std::vector<std::string> outbox_;
  bool pushing_ = false;
  bool ending_ = false;
  bool closeStarted_ = false;
  bool closeDone_ = false;
  bool reading_ = false;
  bool handling_ = false;  // a frame is being handled on a worker
  bool readStarted_ = false;  // the set-up is done: the reader owns the end
  bool finished_ = false;
};

}  // namespace

TableSockets::TableSockets(TableSocketDeps deps) : shared_(std::make_shared<Shared>(Shared{std::move(deps)})) {}

void TableSockets::Handle(const web::Request& req, web::Response& res) {
  TableSocketDeps& deps = shared_->deps;
  auto account = deps.auth->Account(req);
  if (!account) return web::WriteError(res, 401, "sign in first");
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
  // The endpoint's origin rule: an Origin must name this request's Host.
  if (std::string_view origin = req.Header("Origin");
      !origin.empty() && !base::EqualFoldASCII(originHost(origin), req.Header("Host"))) {
    return web::WriteError(res, 403, "request origin not allowed");
  }
  res.takeover = [shared = shared_, account = std::move(*account), entry = std::move(entry), seat, openedWithSeat](
                     beast::tcp_stream stream, web::http::request<web::http::string_body> request) mutable {
    auto conn = std::make_shared<TableConnection>(shared, std::move(account), std::move(entry), seat, openedWithSeat,
                                                  std::move(stream));
    conn->Accept(std::move(request));
  };
}

}  // namespace cardora::server
