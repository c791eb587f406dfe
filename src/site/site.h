// The public web site: the pages, their assets, and the plain-text errors of
// the site, served from the files built into the executable.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "site/guides.h"
#include "site/messages.h"
#include "site/pages.h"
#include "site/render.h"
#include "site/rng_audit.h"
#include "site/upcoming_feed.h"
#include "web/http_server.h"

namespace cardora::site {

// The site's fixed Content-Security-Policy.
inline constexpr std::string_view kSiteCSP =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'self'; img-src 'self'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

inline constexpr std::string_view kDefaultProductName = "Cardora";
inline constexpr std::string_view kDefaultLocale = "en";

struct SiteOptions {
  // Used wherever the release names no product.
  std::string fallbackProductName{kDefaultProductName};
  // The releases offered now; absent means nothing is offered.
  std::function<ReleaseView()> release;
  // Prohibited jurisdictions' names in byte order.
  std::function<base::Result<std::vector<std::string>>()> jurisdictions;
  // Counts a page view (GET only, after the headers are set).
  std::function<void(const web::Request&)> recordHit;
  // The upcoming weekly tournaments at now, labelled (the home page and
  // "/site-upcoming.json"); absent lists none.
  std::function<std::vector<WebsiteTournament>(base::Time now)> upcoming;
  const base::Clock* clock = nullptr;  // defaults to the system clock
};

// One built-in asset as the site serves it.
struct SiteAsset {
  std::string_view path;
  std::string_view file;
  std::string_view contentType;
  std::string_view bytes;
  std::string etag;  // quoted SHA-256 hex of the bytes
};

class Site {
 public:
  // Parses the templates and message tables and digests the assets; any
  // failure is a malformed built-in file.
  static base::Result<std::unique_ptr<Site>> Create(SiteOptions options);

  void Handle(const web::Request& req, web::Response& res) const;

  // The asset paths: they read only memory, so they may run on the I/O threads.
  std::vector<std::string> AssetPaths() const;
  // The page paths that never wait once the upcoming list is refreshed by
  // its owner (every page but the jurisdictions, which reads the store):
  // they read memory and the two release manifests, and may run on the I/O
  // threads too.
  std::vector<std::string> PagePaths() const;

  // Takes the upcoming tournaments now (the tournament manager's lock) for
  // the home page. Once called, pages use the list it took and never take
  // that lock themselves: the owner calls it again every second. Before the
  // first call the home page asks for the list as it renders.
  void RefreshUpcoming();
  const std::vector<SiteAsset>& Assets() const { return assets_; }

  // Renders a page without a request (benchmarks, tests); a guide page
  // names its guide by id.
  base::Result<std::string> Render(SitePage page, const ReleaseView& release, std::string_view guideId = {}) const;

  // The guides in file order and the tracked pages (counter slots) they
  // complete.
  const std::vector<GameGuide>& Guides() const { return guides_; }
  const std::vector<std::string>& TrackedPages() const { return tracked_; }

 private:
  Site() = default;
  ReleaseView CurrentRelease() const;
  PageData Data(SitePage page, ReleaseView release) const;
  // The page's bytes for this release (and list of countries), rendered once
  // and kept while they stay the same; the home page, which carries the
  // time and the upcoming tournaments, is kept for the second it was
  // rendered in. Null when the template fails.
  std::shared_ptr<const std::string> CachedPage(SitePage page, const GameGuide* guide, ReleaseView release,
                                                std::vector<std::string> countries) const;

  // One rendered page and what it was rendered from.
  struct RenderedPage {
    ReleaseView release;
    std::vector<std::string> countries;
    int64_t second = 0;    // the home page's Unix second
    uint64_t upcoming = 0;  // and the upcoming list's refresh
    std::shared_ptr<const std::string> body;
  };
  // The upcoming list as last refreshed, with its refresh's number.
  struct UpcomingList {
    std::vector<WebsiteTournament> list;
    uint64_t refresh = 0;
  };
  // The cache slot of a page: one per page, the guides' after the others.
  size_t Slot(SitePage page, const GameGuide* guide) const;

  SiteOptions options_;
  std::unique_ptr<TemplateSet> templates_;
  SiteMessages messages_;
  std::string_view agreement_;
  std::vector<SiteAsset> assets_;
  std::vector<GameGuide> guides_;
  RngAuditReport audit_;
  std::vector<std::string> tracked_;
  // Read and replaced whole, without a lock: requests run on the I/O threads.
  std::unique_ptr<std::atomic<std::shared_ptr<const RenderedPage>>[]> cache_;
  std::atomic<std::shared_ptr<const UpcomingList>> upcoming_;  // null before the first refresh
};

// The templates the pages use, in `files` order with the checks applied.
base::Result<std::unique_ptr<TemplateSet>> LoadSiteTemplates();

// Lower-case hexadecimal SHA-256 of `bytes` in double quotes.
std::string QuotedSha256(std::string_view bytes);

}  // namespace cardora::site
