/*
 * Gives handlers lookups over the parsed headers and lets them fill a Response whose body has one
 * source at a time. Each Write method sets the status and drops the other sources, because Body
 * prefers a shared body over the plain one. Error goes through Write, and NotFound through Error.
 * The address and date helpers at the end depend on none of this.
 */
#include "web/http_message.h"

#include <unistd.h>

#include "base/text.h"

namespace cardora::web {

// The view points into headers, so it must not outlive the field or a change to it.
std::string_view Request::Header(std::string_view name) const {
  auto it = headers.find(BeastView(name));
  if (it == headers.end()) return {};
  return {it->value().data(), it->value().size()};
}

std::vector<std::string> Request::Cookies(std::string_view name) const {
  std::vector<std::string> out;
  // Beast keeps fields of one name next to each other, so the walk can stop at the first other
  // name.
  for (auto it = headers.find(http::field::cookie); it != headers.end() && it->name() == http::field::cookie;
       ++it) {
    std::string_view line(it->value().data(), it->value().size());
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = base::TrimSpace(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      // The first equals sign splits the pair, so "a=b=c" has the value "b=c".
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (base::TrimSpace(part.substr(0, eq)) != name) continue;
      std::string_view value = base::TrimSpace(part.substr(eq + 1));
      // The size test keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      out.emplace_back(value);
    }
  }
  return out;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  auto all = Cookies(name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::string_view Response::Get(std::string_view name) const {
  auto it = headers.find(BeastView(name));
  if (it == headers.end()) return {};
  return {it->value().data(), it->value().size()};
}

// Copying is deleted, so one object closes the descriptor; a negative fd means there is none.
FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

void Response::Write(int s, std::string b) {
  status = s;
  body = std::move(b);
  sharedBody.reset();
  file.reset();
  written = true;
}

void Response::WriteShared(int s, std::shared_ptr<const std::string> shared) {
  status = s;
  body.clear();
  sharedBody = std::move(shared);
  file.reset();
  written = true;
}

void Response::WriteFile(int s, std::shared_ptr<FileBody> f) {
  status = s;
  body.clear();
  sharedBody.reset();
  file = std::move(f);
  written = true;
}

void Response::Error(int s, std::string_view message) {
  // A length set earlier for another body would not match the message.
  headers.erase(http::field::content_length);
  Set("Content-Type", "text/plain; charset=utf-8");
  Set("X-Content-Type-Options", "nosniff");
  Write(s, std::string(message) + "\n");
}

void NotFound(const Request&, Response& res) { res.Error(404, "404 page not found"); }

bool SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
    // For "[::1]:80" close is 4: the host is the 3 characters from 1, the port starts at 6.
    host = std::string(addr.substr(1, close - 1));
    port = std::string(addr.substr(close + 2));
    return port.find(':') == std::string::npos;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return false;  // v6 needs brackets
  host = std::string(addr.substr(0, colon));
  port = std::string(addr.substr(colon + 1));
  return true;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  // gmtime_r fills the caller's tm, so threads share no buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace cardora::web
