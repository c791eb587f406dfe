// The listener's side of HttpServer: binding, accepting, the books of open
// connections, the connection cap and what gives way at it (shed_order.h),
// running out of descriptors, and the stop. A connection's own life (read,
// route, write, hand-over) is http_server.cpp's; the books know it by its
// standing.
#include "web/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "web/shed_order.h"

namespace cardora::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The reply to a connection accepted only to be turned away: kBusyText with
// a line feed, in plain text, Retry-After: 1.
constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 1\r\nConnection: close\r\nContent-Length: 35\r\n\r\n"
    "server busy; try again in a moment\n";
constexpr size_t kBusyBodyAt = kBusyReply.find("\r\n\r\n") + 4;
static_assert(kBusyReply.substr(kBusyBodyAt, kBusyText.size()) == kBusyText &&
              kBusyReply.size() - kBusyBodyAt == kBusyText.size() + 1 && kBusyText.size() + 1 == 35);

// Tells a connection accepted only to be turned away that the server is
// busy, without waiting on it: what it sent so far is read first, so that
// closing does not reset the connection before the reply is read.
void AnswerBusyAndClose(tcp::socket& socket) {
  const int fd = socket.native_handle();
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  (void)::send(fd, kBusyReply.data(), kBusyReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  beast::error_code ignored;
  socket.close(ignored);
}

}  // namespace

base::Result<void> HttpServer::Listen(const std::string& addr) {
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) return base::Fail(fmt::format("listen tcp {}: missing port in address", addr));
  beast::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  unsigned long portNumber = 0;
  try {
    size_t used = 0;
    portNumber = std::stoul(port, &used);
    if (used != port.size() || portNumber > 65535) throw std::invalid_argument("port");
  } catch (const std::exception&) {
    return base::Fail(fmt::format("listen tcp {}: unknown port", addr));
  }
  bool dualStack = false;
  if (host.empty()) {
    endpoints.emplace_back(asio::ip::address_v6::any(), static_cast<unsigned short>(portNumber));
    endpoints.emplace_back(asio::ip::address_v4::any(), static_cast<unsigned short>(portNumber));
    dualStack = true;
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoints.emplace_back(ip, static_cast<unsigned short>(portNumber));
    } else {
      tcp::resolver resolver(io_);
      auto results = resolver.resolve(host, port, ec);
      if (ec) return base::Fail(fmt::format("listen tcp {}: lookup {}: {}", addr, host, ec.message()));
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) endpoints.insert(endpoints.begin(), r.endpoint());
        else endpoints.push_back(r.endpoint());
      }
    }
  }
  std::string lastError = "no address";
  for (const auto& ep : endpoints) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    acceptor->open(ep.protocol(), ec);
    if (ec) {
      lastError = ec.message();
      continue;
    }
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6() && dualStack) acceptor->set_option(asio::ip::v6_only(false), ec);
    acceptor->bind(ep, ec);
    if (ec) {
      lastError = ec.message();
      if (dualStack && ec != asio::error::address_in_use) continue;
      return base::Fail(fmt::format("listen tcp {}: bind: {}", addr, lastError));
    }
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      lastError = ec.message();
      continue;
    }
    acceptor_ = std::move(acceptor);
    acceptTimer_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
    if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
  }
  return base::Fail(fmt::format("listen tcp {}: {}", addr, lastError));
}

int HttpServer::Port() const {
  if (!acceptor_) return 0;
  beast::error_code ec;
  auto ep = acceptor_->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void HttpServer::Serve() {
  asio::post(acceptor_->get_executor(), [this] { Accept(); });
}

void HttpServer::Accept() {
  if (!acceptor_ || closing_) return;
  {
    // The connections closed for room are closed by the threads that run
    // them, each in its own time: while many still hold their descriptors,
    // no more are taken (the queue keeps them) until they have gone, so the
    // process never runs out of what the cap leaves it.
    std::unique_lock lock(mu_);
    if (shedding_ > MostShedding()) {
      lock.unlock();
      acceptTimer_->expires_after(std::chrono::milliseconds(1));
      acceptTimer_->async_wait([this](beast::error_code ec) {
        if (ec == asio::error::operation_aborted || closing_) return;
        Accept();
      });
      return;
    }
  }
  asio::io_context& io = options_.connectionContext ? options_.connectionContext() : io_;
  acceptor_->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || closing_) return;
      if (ec == asio::error::connection_aborted) return Accept();  // that client is gone
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        return AcceptLater(ec);  // temporary: keep serving once it passes
      }
      if (onServeError) onServeError(base::Error::New(ec.message()));
      return;
    }
    acceptPause_ = std::chrono::milliseconds(0);
    if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Standing* standing = nullptr;
    auto conn = NewConnection(std::move(socket), standing);
    if (Register(conn, *standing)) {
      Start(conn);
    } else {
      turnedAway_.fetch_add(1, std::memory_order_relaxed);
      TurnAway(conn);
    }
    Accept();
  });
}

void HttpServer::AcceptLater(const boost::system::error_code& ec) {
  // Retrying at once would spin on the same error while the queue grows.
  // Room is made in the books for the next round, and every connection
  // waiting in the queue now is accepted on the reserve descriptor, told
  // the server is busy and closed: its client learns at once that it should
  // retry, and none waits a pause per connection ahead of it.
  {
    std::vector<std::shared_ptr<Connection>> shed;
    {
      std::lock_guard lock(mu_);
      PickToShedLocked(0, 32, nullptr, shed);
    }
    for (auto& c : shed) CloseNow(c);
    shed_.fetch_add(shed.size(), std::memory_order_relaxed);
  }
  if (reserveFd_ >= 0) {
    ::close(reserveFd_);
    reserveFd_ = -1;
    beast::error_code ignored;
    acceptor_->non_blocking(true, ignored);
    for (int i = 0; i < 1024; ++i) {
      tcp::socket queued(io_);
      beast::error_code failed;
      acceptor_->accept(queued, failed);
      if (failed) break;  // the queue is empty (or the descriptor went elsewhere)
      AnswerBusyAndClose(queued);
      turnedAway_.fetch_add(1, std::memory_order_relaxed);
    }
    reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  constexpr auto kFirstPause = std::chrono::milliseconds(10);
  constexpr auto kLongestPause = std::chrono::milliseconds(250);
  const bool first = acceptPause_.count() == 0;
  acceptPause_ = first ? kFirstPause : std::min(acceptPause_ * 2, kLongestPause);
  if (first && onLog) {
    onLog(fmt::format("{}: accept: {}; pausing accepts while it lasts", options_.name, ec.message()));
  }
  acceptTimer_->expires_after(acceptPause_);
  acceptTimer_->async_wait([this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || closing_) return;
    Accept();
  });
}

bool HttpServer::Register(const std::shared_ptr<Connection>& c, Standing& standing) {
  std::vector<std::shared_ptr<Connection>> shed;
  bool room = true;
  {
    std::lock_guard lock(mu_);
    conns_.emplace(c.get(), Booked{c, &standing});
    const size_t cap = options_.maxConnections;
    // Every descriptor counts: a connection's, a file reply's beside it,
    // and a taken-over socket's.
    const size_t takenOver = options_.socketSlots ? options_.socketSlots->Held() : 0;
    const size_t open = conns_.size() + files_.load(std::memory_order_relaxed) + takenOver - shedding_;
    if (cap > 0 && open > cap) {
      // A search costs a pass over the books: each frees a batch, and one
      // that found nothing is not repeated for a moment.
      const auto now = std::chrono::steady_clock::now();
      if (now - fruitless_ < std::chrono::milliseconds(20)) return false;
      PickToShedLocked(open - cap, std::max(open - cap, ShedBatch()), c.get(), shed);
      if (shed.empty()) fruitless_ = now;
      room = !shed.empty();
    }
  }
  for (auto& s : shed) CloseNow(s);
  shed_.fetch_add(shed.size(), std::memory_order_relaxed);
  return room;
}

void HttpServer::PickToShedLocked(size_t need, size_t want, const Connection* except,
                                  std::vector<std::shared_ptr<Connection>>& out) {
  const int64_t stalledBefore =
      SteadyNanos() - std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stalledAfter).count();
  std::vector<ShedView> views;
  std::vector<Connection*> of;
  views.reserve(conns_.size());
  of.reserve(conns_.size());
  for (const auto& [c, booked] : conns_) {
    const Standing& st = *booked.standing;
    if (st.shedding) continue;  // going already: counts for no one
    ShedView v;
    v.group = st.group;
    v.since = st.since.load(std::memory_order_relaxed);
    v.signedIn = st.signedIn.load(std::memory_order_relaxed);
    v.pickable = c != except;
    switch (st.phase.load(std::memory_order_relaxed)) {
      case Standing::kIdle: v.state = ShedView::State::kIdle; break;
      case Standing::kSending:
        v.state = v.since <= stalledBefore ? ShedView::State::kStalled : ShedView::State::kAnswering;
        break;
      case Standing::kFresh:
      case Standing::kBody: v.state = ShedView::State::kWaiting; break;
      case Standing::kQueued: v.state = ShedView::State::kQueued; break;
      default: v.state = ShedView::State::kAnswering; break;
    }
    views.push_back(v);
    of.push_back(c);
  }
  for (const size_t i : PickToShed(views, need, want)) {
    const Booked& booked = conns_.at(of[i]);
    auto live = booked.conn.lock();
    if (!live) continue;
    booked.standing->shedding = true;
    if (views[i].state == ShedView::State::kStalled) {
      booked.standing->stalledOut.store(true, std::memory_order_relaxed);
    }
    ++shedding_;
    out.push_back(std::move(live));
  }
}

void HttpServer::Regroup(Standing& standing, const std::string& group) {
  std::lock_guard lock(mu_);
  standing.group = group;
}

void HttpServer::Unregister(Connection* c) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  if (it->second.standing->shedding) --shedding_;
  conns_.erase(it);
  if (conns_.empty()) cv_.notify_all();
}

size_t HttpServer::ShedBatch() const { return std::min<size_t>(32, options_.maxConnections / 16 + 1); }

size_t HttpServer::MostShedding() const {
  return options_.maxConnections > 0 ? 2 * ShedBatch() : std::numeric_limits<size_t>::max();
}

HttpServer::Counters HttpServer::Stats() const {
  Counters out;
  {
    std::lock_guard lock(mu_);
    out.open = conns_.size();
  }
  {
    std::lock_guard lock(clientsMu_);
    out.unfinishedClients = unfinished_.size();
    out.fileClients = fileReplies_.held.size();
  }
  out.files = files_.load(std::memory_order_relaxed);
  out.takenOver = options_.socketSlots ? options_.socketSlots->Held() : 0;
  out.largestReadBuffer = largestReadBuffer_.load(std::memory_order_relaxed);
  out.shed = shed_.load(std::memory_order_relaxed);
  out.turnedAway = turnedAway_.load(std::memory_order_relaxed);
  if (largeTurns_) {
    const FairTurns::Counters large = largeTurns_->Stats();
    out.largeReplies = large.running;
    out.largeWaiting = large.waiting;
    out.largeClients = large.groups;
  }
  for (const auto* turns : {workerTurns_.get(), ownPoolTurns_.get()}) {
    if (turns == nullptr) continue;
    const FairTurns::Counters t = turns->Stats();
    out.running += t.running;
    out.waiting += t.waiting;
  }
  return out;
}

void HttpServer::CloseListener() {
  if (closing_.exchange(true)) return;
  if (!acceptor_) return;
  // The acceptor belongs to the I/O threads: close it there and wait.
  std::promise<void> done;
  auto fut = done.get_future();
  asio::post(acceptor_->get_executor(), [this, &done] {
    beast::error_code ec;
    acceptor_->close(ec);
    if (acceptTimer_) acceptTimer_->cancel();
    if (reserveFd_ >= 0) ::close(reserveFd_);
    reserveFd_ = -1;
    done.set_value();
  });
  if (fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
}

bool HttpServer::Shutdown(std::chrono::nanoseconds deadline) {
  CloseListener();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, booked] : conns_) {
      if (auto c = booked.conn.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) CloseWhenIdle(c);
  live.clear();
  std::unique_lock lock(mu_);
  bool clean = cv_.wait_for(lock, deadline, [this] { return conns_.empty(); });
  lock.unlock();
  if (!clean) Close();
  return clean;
}

void HttpServer::Close() {
  CloseListener();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    if (conns_.empty()) return;
    for (auto& [_, booked] : conns_) {
      if (auto c = booked.conn.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) CloseNow(c);
  live.clear();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(2), [this] { return conns_.empty(); });
}

base::Result<DescriptorLimit> RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return base::Fail(fmt::format("getrlimit: {}", std::strerror(errno)));
  DescriptorLimit out{lim.rlim_cur, lim.rlim_cur, lim.rlim_max};
  if (lim.rlim_cur == lim.rlim_max) return out;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return base::Fail(fmt::format("setrlimit: {}", std::strerror(errno)));
  out.after = lim.rlim_cur;
  return out;
}

}  // namespace cardora::web
