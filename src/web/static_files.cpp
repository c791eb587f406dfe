/*
 * Answers requests with files from disk or bytes in memory, including conditional requests, single
 * byte ranges and a single-page application's fallback page. A path is cleaned and joined to its
 * directory, opened and checked, and then its descriptor is handed on with the stat result that
 * supplies size and date. Disk files are validated by modification time and memory content by its
 * tag, and both share one range parser. Headers are set before the call that writes the reply,
 * since that call ends the work on it.
 */
#include "web/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "base/text.h"
#include "web/routes.h"

namespace cardora::web {

namespace {

// Anything that exists and is not a directory passes, so a FIFO does too; ServeFile makes the
// stricter regular-file check once it has the file open.
bool IsFile(const std::string& path, struct stat* st = nullptr) {
  struct stat local {};
  struct stat* s = st ? st : &local;
  return ::stat(path.c_str(), s) == 0 && !S_ISDIR(s->st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string_view TypeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot followed by a slash belongs to a directory name: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  // Lower-casing lets "APP.JS" match ".js". Only the last dot counts, so "app.js.map" is looked up
  // as ".map".
  std::string ext = base::ToLowerASCII(name.substr(dot));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},
      {".webm", "video/webm"},
  }};
  for (const auto& [e, type] : kTypes) {
    // The returned view points at a string literal, so it stays valid after `ext` is gone.
    if (e == ext) return type;
  }
  return {};
}

bool ParseHttpDate(std::string_view text, std::time_t& out) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // The whole text must be consumed; trailing characters make the date invalid, and the caller
  // then ignores the condition.
  if (!end || *end != '\0') return false;
  // The format is in GMT, so timegm is used; mktime would shift the result by the server's time
  // zone.
  out = timegm(&tm);
  return true;
}

// One "bytes=a-b" range over `size`; false when absent or not a single
// range (the whole file is then served); `unsatisfiable` when it names no
// byte of the file.
bool ParseRange(std::string_view header, int64_t size, int64_t& start, int64_t& length, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return false;
  std::string_view spec = base::TrimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return false;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = base::TrimSpace(spec.substr(0, dash));
  std::string_view b = base::TrimSpace(spec.substr(dash + 1));
  auto number = [](std::string_view t, int64_t& v) {
    // Eighteen digits stay below 10^18, which fits int64_t, so the multiplication below cannot
    // overflow. A longer number is treated as malformed.
    if (t.empty() || t.size() > 18) return false;
    v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  int64_t x = 0, y = 0;
  // With no first number the second is a count from the end: "bytes=-3" over 16 bytes gives start
  // 13 and length 3.
  if (a.empty()) {
    if (!number(b, y)) return false;
    if (y == 0) {
      unsatisfiable = true;
      return true;
    }
    // A suffix longer than the file means the whole file; without the clamp `start` would be
    // negative.
    if (y > size) y = size;
    start = size - y;
    length = y;
    return true;
  }
  if (!number(a, x)) return false;
  if (x >= size) {
    unsatisfiable = true;
    return true;
  }
  start = x;
  if (b.empty()) {
    length = size - x;
    return true;
  }
  if (!number(b, y) || y < x) return false;
  // Both ends are inclusive, hence the + 1 below. Over 16 bytes, "bytes=4-100" is cut to 4-15 and
  // gives length 12.
  if (y >= size) y = size - 1;
  length = y - x + 1;
  return true;
}

}  // namespace

std::string_view ContentTypeByExtension(std::string_view name) { return TypeByExtension(name); }

std::string JoinClean(const std::string& dir, std::string_view urlPath) {
  if (urlPath.find('\0') != std::string_view::npos) return {};
  std::string clean = CleanPath("/" + std::string(urlPath));
  std::string base = dir.empty() ? "." : dir;
  // The cleaned path brings its own leading slash, so a trailing one on the directory is dropped:
  // "site/" and "/a.js" give "site/a.js".
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + clean;
}

void ServeOpenFile(const Request& req, Response& res, int fd, const struct stat& st, std::string_view name,
                   std::function<void(bool, int64_t)> onSent) {
  // From here the body owns `fd`, so the early returns below need no close of their own.
  auto body = std::make_shared<FileBody>(fd, 0, static_cast<int64_t>(st.st_size));
  body->onSent = std::move(onSent);
  const int64_t size = body->length;
  const std::time_t mtime = st.st_mtime;
  res.Set("Last-Modified", HttpDate(mtime));
  if (req.method == "GET" || req.method == "HEAD") {
    std::time_t since = 0;
    auto ims = req.Header("If-Modified-Since");
    // Both times are whole seconds, and equal counts as unmodified. A file with a modification
    // time of zero or less, or an unreadable date, gets the full reply.
    if (!ims.empty() && mtime > 0 && ParseHttpDate(ims, since) && mtime <= since) {
      res.headers.erase("Content-Type");
      res.headers.erase("Content-Length");
      // The body goes along even with a 304, so the descriptor and `onSent` stay tied to the end
      // of the reply.
      return res.WriteFile(304, std::move(body));
    }
  }
  if (res.Get("Content-Type").empty()) {
    std::string_view type = TypeByExtension(name);
    if (type.empty()) {
      // No known extension: text unless the first bytes hold a NUL.
      char head[512];
      // pread leaves the descriptor's file position alone. An empty file reads 0 bytes and counts
      // as text; a failed read gives the binary type, and the test of `n` first keeps -1 from
      // being cast to a huge size.
      ssize_t n = ::pread(fd, head, sizeof head, 0);
      type = n >= 0 && std::string_view(head, static_cast<size_t>(n)).find('\0') == std::string_view::npos
                 ? "text/plain; charset=utf-8"
                 : "application/octet-stream";
    }
    res.Set("Content-Type", type);
  }
  res.Set("Accept-Ranges", "bytes");
  int64_t start = 0, length = size;
  bool unsatisfiable = false;
  auto range = req.Header("Range");
  if (!range.empty() && (req.method == "GET" || req.method == "HEAD") &&
      ParseRange(range, size, start, length, unsatisfiable)) {
    // Content-Range here carries only the full size, telling the client which ranges would be
    // valid. The body is released on return without being sent.
    if (unsatisfiable) {
      res.Set("Content-Range", fmt::format("bytes */{}", size));
      return res.Error(416, "invalid range: failed to overlap");
    }
    res.Set("Content-Range", fmt::format("bytes {}-{}/{}", start, start + length - 1, size));
    body->offset = start;
    body->length = length;
    return res.WriteFile(206, std::move(body));
  }
  res.WriteFile(200, std::move(body));
}

void ServeFile(const Request& req, Response& res, const std::string& urlPath, const std::string& file) {
  // The redirect is decided from the path alone, before the file is touched: "/docs/index.html"
  // goes to "/docs/".
  if (urlPath.ends_with("/index.html")) {
    std::string dir = urlPath.substr(0, urlPath.size() - std::string_view("index.html").size());
    res.Set("Location", EscapePath(dir));
    return res.Write(301, "");
  }
  // Non-blocking so that a FIFO cannot hold the open; regular files only.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is itself a file, which to a client is just as missing.
    // Other failures, such as denied permission, are a 500.
    if (errno == ENOENT || errno == ENOTDIR) return NotFound(req, res);
    return res.Error(500, "500 Internal Server Error");
  }
  struct stat st {};
  // The check is made on the open descriptor, not the path, so it describes the very file that
  // will be sent even if the path is replaced meanwhile. Until ServeOpenFile takes over, this
  // function must close `fd` itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotFound(req, res);
  }
  ServeOpenFile(req, res, fd, st, file);
}

namespace {

// True when an If-None-Match list names `etag` (strong comparison) or is "*".
bool NoneMatchHits(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = base::TrimSpace(header.substr(0, comma));
    // Items are compared with their quotes, so a weak tag such as W/"x" never equals the strong
    // "x".
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void ServeContent(const Request& req, Response& res, std::string_view content, std::string_view etag) {
  // Set before any condition is tested, so the 304 and 416 replies carry the tag as well.
  res.Set("ETag", etag);
  res.Set("Accept-Ranges", "bytes");
  const bool readMethod = req.method == "GET" || req.method == "HEAD";
  if (readMethod) {
    auto inm = req.Header("If-None-Match");
    if (!inm.empty() && NoneMatchHits(inm, etag)) {
      res.headers.erase("Content-Type");
      res.headers.erase("Content-Length");
      return res.Write(304, "");
    }
  }
  const int64_t size = static_cast<int64_t>(content.size());
  int64_t start = 0, length = size;
  bool unsatisfiable = false;
  auto range = req.Header("Range");
  int status = 200;
  if (!range.empty() && readMethod && ParseRange(range, size, start, length, unsatisfiable)) {
    if (unsatisfiable) {
      res.Set("Content-Range", fmt::format("bytes */{}", size));
      return res.Error(416, "invalid range: failed to overlap");
    }
    res.Set("Content-Range", fmt::format("bytes {}-{}/{}", start, start + length - 1, size));
    status = 206;
  }
  // The listener drops the body of a HEAD reply and keeps its length.
  res.Write(status, std::string(content.substr(static_cast<size_t>(start), static_cast<size_t>(length))));
}

// On false the 405 is already written, so the caller must return without writing anything more.
bool ReadOnly(const Request& req, Response& res) {
  if (req.method == "GET" || req.method == "HEAD") return true;
  res.Set("Allow", "GET, HEAD");
  res.Error(405, "use GET or HEAD");
  return false;
}

void ServeSinglePageApp(const SinglePageApp& app, const Request& req, Response& res) {
  const std::string& p = req.path;
  // This must come before JoinClean, which returns an empty path for a NUL.
  if (p.find('\0') != std::string::npos) return res.Error(400, "invalid URL path");
  const std::string dir(app.dir);
  const std::string urlPath = CleanPath("/" + p);
  const std::string file = JoinClean(dir, urlPath);
  // A directory fails this test, so "/" falls through to the index page. "/index.html" passes it
  // and is redirected by ServeFile to "/", which then arrives at the fallback.
  if (IsFile(file)) return ServeFile(req, res, urlPath, file);
  const std::string index = JoinClean(dir, "/index.html");
  if (!Exists(index)) {
    res.Set("Content-Type", "text/plain; charset=utf-8");
    return res.Write(404, std::string(app.notBuilt));
  }
  // These go on before ServeFile writes the reply, and a Content-Type among them would win over
  // the one found by extension. Passing "/" below also prevents a loop, as "/index.html" would
  // redirect to "/" again and again.
  for (const auto& [name, value] : app.fallbackHeaders) res.Set(name, value);
  // The fallback page is served under its own name without the redirect.
  return ServeFile(req, res, "/", index);
}

}  // namespace cardora::web
