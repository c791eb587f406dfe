// The messages handlers see: a request as read, the reply a handler builds
// (from memory, a shared body or an open file), and what a handler hands a
// connection over with (a WebSocket upgrade).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace cardora::web {

namespace http = boost::beast::http;

// Beast's own string view from the standard one.
inline boost::beast::string_view BeastView(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view StdView(boost::beast::string_view s) { return {s.data(), s.size()}; }

// One request as handlers see it. `path` is the percent-decoded path of the
// target; `rawQuery` the text after "?" as sent.
struct Request {
  std::string method;
  std::string target;
  std::string path;
  std::string rawQuery;
  http::fields headers;
  std::string body;
  // The socket's peer as "host:port" ("[::1]:5000" for IPv6); IPv4 peers on
  // a dual-stack socket appear in IPv4 form.
  std::string remoteAddr;
  bool tls = false;
  unsigned version = 11;

  // First value of a header; empty when absent.
  std::string_view Header(std::string_view name) const;
  // Every value of the cookie `name` in header order.
  std::vector<std::string> Cookies(std::string_view name) const;
  // The first cookie named `name`, if any.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// A reply body read from an open file: `length` bytes from `offset`, sent in
// bounded chunks, never read whole. The descriptor is closed when the last
// holder lets it go (after the write, or with an unsent reply).
struct FileBody {
  FileBody(int fd, int64_t offset, int64_t length) : fd(fd), offset(offset), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd = -1;
  int64_t offset = 0;
  int64_t length = 0;
  // Runs once the reply's write has ended, on a request worker (never on an
  // I/O thread): whether the whole reply went out, and how many body bytes
  // did (0 for HEAD and bodiless statuses).
  std::function<void(bool ok, int64_t bytes)> onSent;
};

// A taken-over connection: the socket and the request that asked for it.
using Takeover =
    std::function<void(boost::beast::tcp_stream stream, http::request<http::string_body> request)>;

// The reply a handler builds. Headers set by middleware before the handler
// stay unless replaced.
struct Response {
  int status = 200;
  http::fields headers;
  std::string body;
  // A body kept by its owner (a rendered page held for many requests), sent
  // as it is instead of `body`: handing it out costs no copy.
  std::shared_ptr<const std::string> sharedBody;
  std::shared_ptr<FileBody> file;  // sent instead of `body` when set
  bool written = false;        // a status was chosen (Write* called)
  bool closeAfter = false;     // close the connection once the reply is sent
  std::optional<std::chrono::nanoseconds> writeTimeout;  // this reply only
  std::optional<std::chrono::nanoseconds> readTimeout;   // the next request's body
  Takeover takeover;           // set to take the connection over after the reply

  void Set(std::string_view name, std::string_view value) { headers.set(BeastView(name), BeastView(value)); }
  std::string_view Get(std::string_view name) const;
  void Add(std::string_view name, std::string_view value) { headers.insert(BeastView(name), BeastView(value)); }
  void Write(int status, std::string body);
  // The body is `shared`, read by the listener where it lies.
  void WriteShared(int status, std::shared_ptr<const std::string> shared);
  // The body to send from memory: the shared one when set, else `body`.
  std::string_view Body() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }
  // The body comes from `file`; HEAD sends its length only.
  void WriteFile(int status, std::shared_ptr<FileBody> file);
  // A plain-text error as the web's usual error helper writes it: the
  // message, a line feed, text/plain and nosniff.
  void Error(int status, std::string_view message);
};

using Handler = std::function<void(const Request&, Response&)>;

// "404 page not found".
void NotFound(const Request&, Response& res);

// Splits "host:port", "[v6]:port" into host and port; false when it does not
// have that form.
bool SplitHostPort(std::string_view addr, std::string& host, std::string& port);

// `t` as an HTTP date (IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::time_t t);

}  // namespace cardora::web
