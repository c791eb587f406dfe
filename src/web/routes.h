// The path multiplexer both listeners route with.
//
// A pattern without a closing slash matches only itself; one with a closing
// slash matches itself and every path below it; the longest match wins and
// "/" takes what nothing else does. A path that is not in clean form ("." or
// ".." segments, doubled slashes) is redirected (301) to its clean form, and a
// subtree's root without its slash ("/api/admin") to the form with it. A path
// that matches nothing gets the plain-text "404 page not found".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_server.h"

namespace cardora::web {

// The lexically clean form of an absolute path: "." and ".." resolved (never
// above "/"), doubled slashes joined, the closing slash kept.
std::string CleanPath(std::string_view path);

// Percent-encodes what a path may not carry as is (for Location headers).
std::string EscapePath(std::string_view path);

class Mux {
 public:
  void Handle(std::string pattern, Handler handler);
  void Serve(const Request& req, Response& res) const;
  // The pattern that would serve `path` (empty when none); redirects aside.
  std::string Match(std::string_view path) const;
  // Every pattern handled, in byte order (subtrees with their closing slash).
  std::vector<std::string> Patterns() const;

 private:
  std::map<std::string, Handler, std::less<>> exact_;
  std::map<std::string, Handler, std::less<>> subtree_;
};

}  // namespace cardora::web
