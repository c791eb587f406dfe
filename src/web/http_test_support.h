// A real server on an ephemeral loopback port and a plain client for it,
// for the tests of handlers and of the server itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/http_server.h"

namespace cardora::web::testing {

// Holds copies of what Client::Do read, so it stays valid after the connection is dropped.
struct Reply {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;  // lower-case names
  bool closed = false;  // the server asked to close the connection
  // The lookup is case-sensitive, so pass lower case: "content-type" matches, "Content-Type" finds
  // nothing. An absent header and an empty one both give ""; Count tells them apart, and also
  // shows a repeated name.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  size_t Count(const std::string& name) const { return headers.count(name); }
};

// Member order matters: server_ is built from io_ and workers_, so it is declared after them and
// destroyed before them.
class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler, HttpServerOptions options = {}, const std::string& addr = "127.0.0.1:0",
                          int workers = 4)
      : io_(2), workers_(static_cast<size_t>(workers)), server_(io_.Context(), workers_, std::move(handler), options) {
    // Port 0 in the default address lets the system pick a free port, which Port() then reports. A
    // throw here skips the destructor body, and the members clean up by their own destructors.
    auto r = server_.Listen(addr);
    if (!r) throw std::runtime_error(r.error().message());
    server_.Serve();
  }
  ~LoopbackServer() {
    // The pool is joined while the I/O threads still run, so whatever its last jobs post to the
    // context can still be carried out.
    server_.Close();
    workers_.join();
    io_.Stop();
  }
  int Port() const { return server_.Port(); }
  HttpServer& server() { return server_; }
  boost::asio::thread_pool& workers() { return workers_; }

 private:
  IoThreads io_;
  boost::asio::thread_pool workers_;
  HttpServer server_;
};

// Makes blocking calls over at most one connection, opened by the first Do and kept until a reply
// closes it. The io_context is never run, as nothing here is asynchronous.
class Client {
 public:
  explicit Client(int port) : port_(port) {}

  Reply Do(const std::string& method, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
           bool head = false) {
    namespace beast = boost::beast;
    namespace bhttp = boost::beast::http;
    // A kept-alive connection the server has since closed as idle (its
    // header timeout) fails before any reply byte: such a request never
    // reached a handler, so it is sent once more on a fresh connection.
    const bool reused = stream_ != nullptr;
    if (!stream_) Connect();
    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(bhttp::field::host, "127.0.0.1");
    // insert, unlike set, keeps earlier fields of the same name, so a test can send a header
    // twice.
    for (const auto& [k, v] : headers) req.insert(k, v);
    req.body() = body;
    // Sets Content-Length, which is 0 for a POST without a body; a GET without one carries no
    // length.
    if (!body.empty() || method == "POST") req.prepare_payload();
    auto exchange = [&] {
      bhttp::write(*stream_, req);
      bhttp::response_parser<bhttp::string_body> parser;
      parser.body_limit(64 << 20);
      // A reply to HEAD may announce a length but has no body; without the skip the read would
      // wait for it.
      parser.skip(head);
      bhttp::read(*stream_, buffer_, parser);
      return parser.release();
    };
    bhttp::response<bhttp::string_body> res;
    try {
      res = exchange();
    } catch (const boost::system::system_error& e) {
      const auto code = e.code();
      const bool stale = code == bhttp::error::end_of_stream || code == boost::asio::error::eof ||
                         code == boost::asio::error::connection_reset || code == boost::asio::error::broken_pipe;
      // Bytes in the buffer mean a reply had begun, so the request may have been handled and must
      // not be repeated.
      if (!reused || !stale || buffer_.size() != 0) throw;
      stream_.reset();
      Connect();
      res = exchange();
    }
    Reply out;
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers.emplace(name, std::string(f.value()));
    }
    out.closed = !res.keep_alive();
    // The next Do then finds no stream and connects anew.
    if (out.closed) stream_.reset();
    return out;
  }
  Reply Get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Do("GET", target, headers);
  }
  Reply Post(const std::string& target, const std::string& body, const std::string& type = "application/json",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    // An empty type sends no Content-Type at all.
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    return Do("POST", target, headers, body);
  }

 private:
  void Connect() {
    stream_ = std::make_unique<boost::beast::tcp_stream>(io_);
    stream_->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(port_)));
  }
  int port_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::beast::tcp_stream> stream_;
  // Outlives each call because a read can take in bytes past the end of one reply.
  boost::beast::flat_buffer buffer_;
};

}  // namespace cardora::web::testing
