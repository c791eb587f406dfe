// Client downloads hosted outside: the switch and base URL the operator sets
// in the environment (read on every use), the URLs built from them, and the
// HTTPS client that reads the release manifest published there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace cardora::site {

inline constexpr std::string_view kExternalDownloadsEnv = "ORVIK_EXTERNAL_DOWNLOADS";
inline constexpr std::string_view kExternalBaseEnv = "ORVIK_EXTERNAL_DOWNLOAD_BASE_URL";
// Used when the base variable is unset or empty: a reserved name that never
// resolves, so a forgotten setting fails visibly instead of sending players
// to someone else's host.
inline constexpr std::string_view kDefaultExternalBase = "https://downloads.cardora.invalid/client/";

inline const base::Error kBadExternalBase =
    base::Error::Fixed("external download base must be an HTTPS URL without credentials, query or fragment");

// ORVIK_EXTERNAL_DOWNLOADS is exactly "true".
bool ExternalDownloadsOn();

// The base (the variable, else the default) with its path's final "/"s
// dropped, then "/" and `name` (escaped as one path segment); kBadExternalBase
// unless the base is https with a host, no user information, no query (not
// even a bare "?"), no fragment and no opaque part.
base::Result<std::string> ExternalDownloadURL(std::string_view name);
// The same from a given base.
base::Result<std::string> ExternalDownloadURLFrom(std::string_view base, std::string_view name);

// One answer of the outside host.
struct FetchReply {
  int status = 0;
  std::string body;                     // GET only
  std::optional<int64_t> contentLength; // HEAD only; absent when not sent
};

// Reads the outside host: https only, redirects never followed (a redirect
// is the answer), "Cache-Control: no-cache" on every request.
class ReleaseFetcher {
 public:
  virtual ~ReleaseFetcher() = default;
  // A body longer than `maxBody` bytes fails.
  virtual base::Result<FetchReply> Get(const std::string& url, size_t maxBody, base::Time deadline) = 0;
  virtual base::Result<FetchReply> Head(const std::string& url, base::Time deadline) = 0;
};

// libcurl. `caFile` empty means the system's certificates; `clock` turns
// deadlines into time-outs.
class CurlReleaseFetcher final : public ReleaseFetcher {
 public:
  explicit CurlReleaseFetcher(std::string caFile = "", const base::Clock& clock = base::SystemClock::Get());
  base::Result<FetchReply> Get(const std::string& url, size_t maxBody, base::Time deadline) override;
  base::Result<FetchReply> Head(const std::string& url, base::Time deadline) override;

 private:
  base::Result<FetchReply> Fetch(const std::string& url, bool head, size_t maxBody, base::Time deadline);
  std::string caFile_;
  const base::Clock& clock_;
};

}  // namespace cardora::site
