// Requests from outside as the location checks read them: the peer address,
// forwarding headers and trusted-proxy prefixes never crash ClientIP,
// IsHTTPS or Observe; a client address found prints and parses back to
// itself, and every observation has one of the seven statuses.
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "location/checker.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  // Fields separated by NUL: remote address, then header values in turn
  // X-Forwarded-For, X-Forwarded-Proto, X-Real-IP, X-Forwarded-For, ...
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find('\0', start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos || fields.size() > 64) break;
    start = end + 1;
  }
  static const char* const kNames[] = {"X-Forwarded-For", "X-Forwarded-Proto", "X-Real-IP"};
  location::Request request{std::string(fields[0]), false, {}};
  for (size_t i = 1; i < fields.size(); ++i) request.Headers.emplace_back(kNames[(i - 1) % 3], std::string(fields[i]));

  static const auto checker = [] {
    location::Config config;
    config.TrustedProxies = {"10.0.0.0/8", "127.0.0.0/8", "fd00::/8", "::ffff:0:0/96"};
    auto c = location::Checker::Unavailable(config);
    c->Build = 1'780'000'000;
    c->Now = [] { return base::Time::Unix(1'780'000'000); };
    c->Lookup = [](const location::IPAddr& a) -> base::Result<std::string> {
      if (a.size() == 4 && a.data()[3] == 7) return base::Fail("lookup failed");
      return std::string(a.size() == 4 && a.data()[0] < 128 ? "US" : "XK");
    };
    return c;
  }();

  const location::IPAddr ip = checker->ClientIP(request);
  if (ip.IsValid()) {
    FUZZ_CHECK(location::IPAddr::Parse(ip.String()) == ip);
    FUZZ_CHECK(!ip.Is4In6());
  }
  (void)checker->IsHTTPS(request);
  const location::Observation obs = checker->Observe(request);
  FUZZ_CHECK(obs.IP == ip.String());
  static const std::string_view kStatuses[] = {"disabled", "loopback", "database_unavailable", "database_stale",
                                               "lookup_error", "located", "unknown"};
  bool known = false;
  for (auto s : kStatuses) known = known || obs.Status == s;
  FUZZ_CHECK_MSG(known, obs.Status);
  FUZZ_CHECK(obs.Country.empty() == (obs.Status != "located"));

  if (auto prefix = location::IPPrefix::Parse(fields[0])) FUZZ_CHECK(prefix->Contains(prefix->Addr()));
  return 0;
}
