// The path helpers of the router: CleanPath gives an absolute path without
// empty, "." or ".." segments that cleans to itself; EscapePath writes only
// the characters a path may carry as they are, and percent-decodes back to
// its input; the router's Match answers for every clean path.
#include <string>

#include "fuzz/check.h"
#include "web/routes.h"

using namespace cardora;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path = fuzz::AsText(data, size);
  const std::string clean = web::CleanPath(path);
  FUZZ_CHECK_MSG(!clean.empty() && clean.front() == '/', clean);
  FUZZ_CHECK_MSG(web::CleanPath(clean) == clean, clean);
  FUZZ_CHECK_MSG(clean == "/" || clean.find("//") == std::string::npos, clean);
  for (std::string_view dots : {"/./", "/../"}) FUZZ_CHECK_MSG(clean.find(dots) == std::string::npos, clean);
  FUZZ_CHECK_MSG(!clean.ends_with("/.") && !clean.ends_with("/.."), clean);

  const std::string escaped = web::EscapePath(path);
  std::string decoded;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    FUZZ_CHECK_MSG(c > 0x20 && c < 0x7f && c != '?' && c != '#' && c != '"' && c != '<' && c != '>', escaped);
    if (c != '%') {
      decoded += c;
      continue;
    }
    FUZZ_CHECK_MSG(i + 2 < escaped.size(), escaped);
    const int high = hexValue(escaped[i + 1]), low = hexValue(escaped[i + 2]);
    FUZZ_CHECK_MSG(high >= 0 && low >= 0, escaped);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  FUZZ_CHECK_MSG(decoded == path, escaped);

  static const web::Mux mux = [] {
    web::Mux m;
    for (const char* pattern : {"/", "/api/", "/api/admin/", "/static/", "/health"}) {
      m.Handle(pattern, [](const web::Request&, web::Response&) {});
    }
    return m;
  }();
  FUZZ_CHECK_MSG(!mux.Match(clean).empty(), clean);
  return 0;
}
