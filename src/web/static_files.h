// Files from a directory as a file server serves them, and a single-page
// application: its built files, and its index page for every other path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "web/http_server.h"

namespace cardora::web {

// Serves one file as a file server does: type from the extension,
// Last-Modified / If-Modified-Since, a single byte range; a path ending in
// "/index.html" is redirected to its directory. `urlPath` is the cleaned
// request path, `file` the joined file system path.
// The file is sent from its descriptor in chunks, never read whole.
void ServeFile(const Request& req, Response& res, const std::string& urlPath, const std::string& file);

// Serves an open regular file as ServeFile does: Last-Modified and
// If-Modified-Since from `st`, a single byte range, HEAD without a body, the
// type from `name`'s extension unless the caller set one. Takes `fd` over
// (closed with the reply on every path). `onSent` runs on a request worker
// when the reply's write ends (see FileBody); it does not run for a 416.
void ServeOpenFile(const Request& req, Response& res, int fd, const struct stat& st, std::string_view name,
                   std::function<void(bool ok, int64_t bytes)> onSent = {});

// Serves bytes held in memory: a strong `etag` (quoted, sent as ETag)
// answered 304 to a matching If-None-Match or "*", a single byte range, HEAD
// without a body; no Last-Modified. The caller sets Content-Type and
// Cache-Control.
void ServeContent(const Request& req, Response& res, std::string_view content, std::string_view etag);

// The content type a file server gives a file of this name by its extension
// (case ignored); empty for an unknown one.
std::string_view ContentTypeByExtension(std::string_view name);

// The GET and HEAD gate of the read-only pages: true for GET and HEAD; any
// other method is answered 405 "use GET or HEAD" with Allow "GET, HEAD".
bool ReadOnly(const Request& req, Response& res);

// The directory joined with the cleaned form of `urlPath`; empty when
// the path holds a NUL. Never leaves `dir`.
std::string JoinClean(const std::string& dir, std::string_view urlPath);

// A single-page application's build directory, the text of the 404 when it
// holds no index.html, and the headers its index page carries when it is
// served for a path that names no file.
struct SinglePageApp {
  std::string_view dir;
  std::string_view notBuilt;
  std::span<const std::pair<std::string_view, std::string_view>> fallbackHeaders;
};

// The file of `app.dir` at the request's cleaned path; for a path that names
// no file, the index page under "/" with the fallback headers, or a plain
// 404 with `notBuilt` when there is no index page. A path holding a NUL is a
// 400. Never leaves the directory.
void ServeSinglePageApp(const SinglePageApp& app, const Request& req, Response& res);

}  // namespace cardora::web
