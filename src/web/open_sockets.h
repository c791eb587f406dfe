// The WebSockets a server holds open, so that an orderly stop can close them
// all with "going away" and wait for their workers before whatever they use
// is shut down.
//
// A connection joins with Add, giving the way to ask it to close. It keeps
// the Membership it gets back until its last worker (reader and writer) has
// ended; destroying the membership takes the connection off the books.
// CloseAll refuses newcomers, asks every open connection to close with 1001
// and returns once every membership has been given back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace cardora::web {

// The WebSocket close code of a server going down.
inline constexpr uint16_t kCloseGoingAway = 1001;

class OpenSockets {
 public:
  // Asks one connection to close with the given code. It is called with the
  // registry's lock held: it must only ask (queue a close frame, cancel the
  // socket), never wait for the connection's workers or give a membership
  // back on the calling thread.
  using Closer = std::function<void(uint16_t code)>;

  class Membership {
   public:
    Membership() = default;
    Membership(Membership&& other) noexcept;
    Membership& operator=(Membership&& other) noexcept;
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;
    ~Membership();
    // Gives the membership back now (the connection's workers have ended).
    void Leave();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class OpenSockets;
    Membership(OpenSockets* owner, uint64_t id) : owner_(owner), id_(id) {}
    OpenSockets* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  OpenSockets() = default;
  OpenSockets(const OpenSockets&) = delete;
  OpenSockets& operator=(const OpenSockets&) = delete;

  // Books a connection. Empty once CloseAll has begun: the caller then closes
  // the connection itself with kCloseGoingAway.
  std::optional<Membership> Add(Closer close);
  // Refuses newcomers, asks every open connection to close with 1001, then
  // waits until every membership has been given back.
  void CloseAll();
  // Connections on the books.
  size_t Open() const;

 private:
  void Remove(uint64_t id);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Closer> open_;
  uint64_t next_ = 0;
  bool closing_ = false;
};

}  // namespace cardora::web
