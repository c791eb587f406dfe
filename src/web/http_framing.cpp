/*
 * Judges a request by its header and target alone, before its body matters, and keeps no state
 * between calls. FramingFault takes the Transfer-Encoding list apart with ForEachListed and
 * returns a reason, or an empty view when nothing is wrong. ValidHost is the character check
 * shared by the Host header and the authority that SplitAbsoluteTarget cuts out.
 */
#include "web/http_framing.h"

#include "base/text.h"
#include "web/http_message.h"

namespace cardora::web {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The elements of a comma-separated header list, of every line of `field`,
// without the empty ones.
template <class Fields, class Each>
void ForEachListed(const Fields& fields, http::field field, Each each) {
  // Repeated header lines count as one list: "a,, b" on one line and "c" on the next yield a, b
  // and c.
  for (auto [it, end] = fields.equal_range(field); it != end; ++it) {
    std::string_view rest = StdView(it->value());
    for (;;) {
      const size_t comma = rest.find(',');
      if (const std::string_view item = base::TrimSpace(rest.substr(0, comma)); !item.empty()) each(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

}  // namespace

bool DecodePath(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must exist: "%4" at the end fails, while "%2F" gives 2 * 16 + 15 = 47, a slash.
    // On failure out keeps what was decoded so far.
    if (i + 2 >= raw.size()) return false;
    int hi = HexValue(raw[i + 1]);
    int lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// An empty host passes, since the loop meets nothing to refuse.
bool ValidHost(std::string_view host) {
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string_view FramingFault(const http::fields& msg, unsigned version, bool chunked) {
  if (msg.find(http::field::transfer_encoding) == msg.end()) {
    if (chunked) return "unsupported Transfer-Encoding";
  } else {
    size_t codings = 0;
    bool onlyChunked = false;
    ForEachListed(msg, http::field::transfer_encoding, [&](std::string_view coding) {
      ++codings;
      onlyChunked = base::EqualFoldASCII(coding, "chunked");
    });
    // "gzip, chunked" counts two codings and is refused although the last is chunked; an empty
    // value counts none and is refused too.
    if (codings != 1 || !onlyChunked || !chunked || version < 11 ||
        msg.find(http::field::content_length) != msg.end()) {
      return "unsupported Transfer-Encoding";
    }
  }
  const size_t hosts = msg.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && version >= 11)) return "one Host header required";
  if (hosts == 1 && !ValidHost(StdView(msg.at(http::field::host)))) return "invalid Host header";
  return {};
}

bool SplitAbsoluteTarget(std::string_view target, std::string& origin, std::string& host) {
  size_t at = 0;
  if (target.size() >= 7 && base::EqualFoldASCII(target.substr(0, 7), "http://")) {
    at = 7;
  } else if (target.size() >= 8 && base::EqualFoldASCII(target.substr(0, 8), "https://")) {
    at = 8;
  } else {
    return false;
  }
  const std::string_view rest = target.substr(at);
  const size_t end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, end);
  // ValidHost accepts an empty string, so emptiness is tested here.
  if (authority.empty() || authority.find('@') != std::string_view::npos || !ValidHost(authority)) return false;
  host = std::string(authority);
  origin = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (origin.front() == '?') origin.insert(origin.begin(), '/');
  return true;
}

}  // namespace cardora::web
