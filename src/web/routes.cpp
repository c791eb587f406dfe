/*
 * Routes a request by its path to one of the registered handlers, held in two maps: exact patterns
 * and subtrees. Serve first redirects a path that is not clean, then looks for the best pattern,
 * then redirects a subtree root that lacks its slash, and only then calls the handler or answers
 * not found. Both redirects keep the query.
 */
#include "web/routes.h"

#include <algorithm>
#include <vector>

namespace cardora::web {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes size() so that a path ending in "/" yields one last empty segment, which is
  // skipped.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg.empty() || seg == ".") {
      // skip
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  // Only a literal closing slash is kept: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
  if (path.back() == '/') out += '/';
  return out;
}

std::string EscapePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127: 0xC3 becomes "%C3". A "%"
  // is not kept either and becomes "%25".
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> Mux::Patterns() const {
  std::vector<std::string> out;
  out.reserve(exact_.size() + subtree_.size());
  for (const auto& [pattern, handler] : exact_) out.push_back(pattern);
  for (const auto& [pattern, handler] : subtree_) out.push_back(pattern);
  std::sort(out.begin(), out.end());
  return out;
}

void Mux::Handle(std::string pattern, Handler handler) {
  if (!pattern.empty() && pattern.back() == '/') {
    subtree_[std::move(pattern)] = std::move(handler);
  } else {
    exact_[std::move(pattern)] = std::move(handler);
  }
}

std::string Mux::Match(std::string_view path) const {
  if (exact_.contains(path)) return std::string(path);
  std::string best;
  for (const auto& [pattern, _] : subtree_) {
    // The pattern's closing slash keeps "/api/" from taking "/apiary".
    if (path.starts_with(pattern) && pattern.size() > best.size()) best = pattern;
  }
  return best;
}

namespace {

void Redirect(Response& res, const std::string& path, const std::string& rawQuery) {
  std::string location = EscapePath(path);
  if (!rawQuery.empty()) location += "?" + rawQuery;
  res.Set("Location", location);
  res.Set("Content-Type", "text/html; charset=utf-8");
  res.Write(301, "<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

void Mux::Serve(const Request& req, Response& res) const {
  if (req.method != "CONNECT") {
    std::string clean = CleanPath(req.path);
    if (clean != req.path) return Redirect(res, clean, req.rawQuery);
  }
  std::string pattern = Match(req.path);
  // A subtree's root asked for without its slash.
  if (!req.path.ends_with('/')) {
    std::string slashed = req.path + "/";
    // With "/" and "/api/admin/" registered, "/api/admin" matches only "/", which is shorter than
    // the slashed form, so it redirects. An exact "/api/admin" is served instead.
    if (subtree_.contains(slashed) && !exact_.contains(req.path) &&
        (pattern.empty() || pattern.size() < slashed.size())) {
      return Redirect(res, slashed, req.rawQuery);
    }
  }
  if (pattern.empty()) return NotFound(req, res);
  if (auto it = exact_.find(pattern); it != exact_.end()) return it->second(req, res);
  // Match returns only keys of the two maps, so a pattern not in exact_ is found here.
  subtree_.find(pattern)->second(req, res);
}

}  // namespace cardora::web
