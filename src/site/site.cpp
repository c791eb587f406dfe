/*
 * Serves the public site from memory. Create loads the built-in templates, messages, guides, audit
 * report and assets once and fails on the first bad one, apart from absent assets. Handle answers
 * the upcoming feed first, then assets, then pages; a page goes through CurrentRelease and
 * CachedPage, which calls Data and RenderPage only when the kept copy no longer fits. The cache
 * slots and the upcoming list are atomic shared pointers replaced whole, so requests on several
 * threads need no lock. Guides must not change after Create, because slots are worked out from
 * their position.
 */
#include "site/site.h"

#include <openssl/sha.h>

#include <array>
#include <optional>

#include <fmt/format.h>

#include "site/site_files.h"
#include "site/website_traffic.h"
#include "web/static_files.h"

namespace cardora::site {

namespace {

struct AssetEntry {
  std::string_view path;
  std::string_view file;
  std::string_view type;
};

// The guide style sheet, the upcoming script and the audit report join when
// their pages do.
constexpr std::array<AssetEntry, 10> kAssetTable = {{
    {"/site.css", "site/site.css", "text/css; charset=utf-8"},
    {"/site-learn.css", "site/learn.css", "text/css; charset=utf-8"},
    {"/site-carousel.js", "site/carousel.js", "text/javascript; charset=utf-8"},
    {"/site-upcoming.js", "site/upcoming.js", "text/javascript; charset=utf-8"},
    {"/site/usdc.png", "site/usdc.png", "image/png"},
    {"/site/polygon.svg", "site/polygon.svg", "image/svg+xml"},
    {"/rng-audit.json", "site/rng-audit.json", "application/json"},
    {"/site/promo/01-lobby.png", "site/promo/01-lobby.png", "image/png"},
    {"/site/promo/02-razz.png", "site/promo/02-razz.png", "image/png"},
    {"/site/promo/03-holdem.png", "site/promo/03-holdem.png", "image/png"},
}};

// Takes each fixed page with and without a closing slash; "/about/x" matches neither and gives
// nullopt. A path below "/learn/" counts as Learn even for an unknown guide, so the caller still
// has to look the guide up.
std::optional<SitePage> PageOf(std::string_view p) {
  if (p == "/" || p == "/index.html") return SitePage::Home;
  if (p == "/about" || p == "/about/") return SitePage::About;
  if (p == "/eula" || p == "/eula/") return SitePage::Licence;
  if (p == "/prohibited-jurisdictions" || p == "/prohibited-jurisdictions/") return SitePage::Jurisdictions;
  if (p == "/rng-audit" || p == "/rng-audit/") return SitePage::Audit;
  if (p.starts_with("/learn/")) return SitePage::Learn;
  return std::nullopt;
}

void SiteNotFound(web::Response& res) { res.Error(404, "404 page not found"); }

}  // namespace

std::string QuotedSha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out = "\"";
  // Two digits for each byte keep the length fixed: 32 bytes give 64 digits, 66 characters with
  // the quotes.
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  out += '"';
  return out;
}

base::Result<std::unique_ptr<TemplateSet>> LoadSiteTemplates() {
  std::vector<TemplateSource> sources;
  for (std::string_view name : PageTemplateNames()) {
    auto text = SiteFile(name);
    if (!text) return base::Fail(base::Detail(kBadTemplate, fmt::format("{} is missing", name)));
    sources.push_back({name, *text});
  }
  return TemplateSet::Load(sources);
}

base::Result<std::unique_ptr<Site>> Site::Create(SiteOptions options) {
  // The constructor is private, so make_unique can't call it.
  std::unique_ptr<Site> site(new Site());
  if (!options.clock) options.clock = &base::SystemClock::Get();
  site->options_ = std::move(options);
  auto templates = LoadSiteTemplates();
  if (!templates) return base::Fail(templates.error());
  site->templates_ = std::move(*templates);
  auto messages = LoadSiteMessages();
  if (!messages) return base::Fail(messages.error());
  site->messages_ = std::move(*messages);
  auto agreement = SiteFile("site/eula-en.txt");
  if (!agreement) return base::Fail("site: site/eula-en.txt is missing");
  site->agreement_ = *agreement;
  auto guides = LoadSiteGuides();
  if (!guides) return base::Fail(guides.error());
  site->guides_ = std::move(*guides);
  auto audit = LoadSiteAuditReport();
  if (!audit) return base::Fail(audit.error());
  site->audit_ = std::move(*audit);
  // Needs guides_ filled in above, as does the cache size below.
  auto tracked = TrackedWebsitePages(site->guides_);
  if (!tracked) return base::Fail(tracked.error());
  site->tracked_ = std::move(*tracked);
  // One slot for each page value up to Audit, which must stay the highest in SitePage, then one
  // for each guide. The slots start out null.
  site->cache_ = std::make_unique<std::atomic<std::shared_ptr<const RenderedPage>>[]>(
      static_cast<size_t>(SitePage::Audit) + 1 + site->guides_.size());
  for (const auto& a : kAssetTable) {
    auto bytes = SiteFile(a.file);
    if (!bytes) continue;  // served as 404 until the file ships
    site->assets_.push_back({a.path, a.file, a.type, *bytes, QuotedSha256(*bytes)});
  }
  return site;
}

std::vector<std::string> Site::PagePaths() const {
  std::vector<std::string> out = {"/", "/index.html", "/about", "/about/", "/eula", "/eula/", "/rng-audit", "/rng-audit/"};
  for (const auto& g : guides_) {
    out.push_back("/learn/" + g.id);
    out.push_back("/learn/" + g.id + "/");
  }
  return out;
}

void Site::RefreshUpcoming() {
  if (!options_.upcoming) return;
  auto last = upcoming_.load();
  // Numbers start at 1 because CachedPage uses 0 for a list never refreshed. They rise even when
  // the list is the same, so a refresh makes the home page render again. Load and store are
  // separate steps, so the numbers stay distinct only with one caller at a time.
  upcoming_.store(std::make_shared<const UpcomingList>(
      UpcomingList{options_.upcoming(options_.clock->Now()), last ? last->refresh + 1 : 1}));
}

size_t Site::Slot(SitePage page, const GameGuide* guide) const {
  if (page != SitePage::Learn || guide == nullptr) return static_cast<size_t>(page);
  // `guide` must point into guides_, as the subtraction gives its index: the third guide gets
  // Audit + 1 + 2.
  return static_cast<size_t>(SitePage::Audit) + 1 + static_cast<size_t>(guide - guides_.data());
}

std::vector<std::string> Site::AssetPaths() const {
  std::vector<std::string> out;
  for (const auto& a : kAssetTable) out.emplace_back(a.path);
  return out;
}

ReleaseView Site::CurrentRelease() const {
  ReleaseView r;
  if (options_.release) r = options_.release();
  if (r.release.productName.empty()) r.release.productName = options_.fallbackProductName;
  if (r.release.locale.empty()) r.release.locale = kDefaultLocale;
  return r;
}

PageData Site::Data(SitePage page, ReleaseView release) const {
  PageData d;
  d.page = page;
  // Must come before the next line, which moves the release away.
  d.messages = PageMessages(messages_, page == SitePage::Audit, release.release.messages);
  d.release = std::move(release);
  if (page == SitePage::Licence) d.agreement = std::string(agreement_);
  const base::Time now = options_.clock->Now();
  d.nowMs = now.UnixMilli();
  if (page == SitePage::Home && options_.upcoming) {
    auto refreshed = upcoming_.load();
    d.upcoming = refreshed ? refreshed->list : options_.upcoming(now);
  }
  if (page == SitePage::Learn) d.guides = guides_;
  if (page == SitePage::Audit) d.audit = &audit_;
  return d;
}

// Skips the cache and CurrentRelease, so an empty product name or locale in `release` is not
// filled in here.
base::Result<std::string> Site::Render(SitePage page, const ReleaseView& release, std::string_view guideId) const {
  PageData data = Data(page, release);
  if (page == SitePage::Learn) {
    data.guide = GameGuideForPath(guides_, "/learn/" + std::string(guideId));
    if (!data.guide) return base::Fail(fmt::format("site: no guide {}", guideId));
  }
  return RenderPage(*templates_, data);
}

std::shared_ptr<const std::string> Site::CachedPage(SitePage page, const GameGuide* guide, ReleaseView release,
                                                    std::vector<std::string> countries) const {
  const bool home = page == SitePage::Home;
  // Zero for the other pages, so the passing of time never makes them render again. This second
  // and the refresh number below are read before Data reads the clock and the list for itself: a
  // change in between leaves newer content under an older mark, and the next request renders again
  // instead of keeping stale content.
  const int64_t second = home ? options_.clock->Now().UnixSeconds() : 0;
  auto& slot = cache_[Slot(page, guide)];
  auto refreshed = home ? upcoming_.load() : nullptr;
  const uint64_t upcoming = refreshed ? refreshed->refresh : 0;
  // The release and the countries are compared by value. Two requests that miss together both
  // render, and the later store stays; each still sends a body made from its own release.
  if (auto kept = slot.load(); kept && kept->second == second && kept->upcoming == upcoming &&
                               kept->release == release && kept->countries == countries) {
    return kept->body;
  }
  PageData data = Data(page, release);
  data.guide = guide;
  data.countries = countries;
  auto body = RenderPage(*templates_, data);
  // A failure is not stored, so the next request tries again.
  if (!body) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*body));
  slot.store(std::make_shared<const RenderedPage>(
      RenderedPage{std::move(release), std::move(countries), second, upcoming, shared}));
  return shared;
}

void Site::Handle(const web::Request& req, web::Response& res) const {
  if (!web::ReadOnly(req, res)) return;
  const std::string& p = req.path;
  // Answered before the policy header is set, so the feed goes out without it. It asks the source
  // directly rather than using the refreshed list.
  if (p == "/site-upcoming.json") {
    const base::Time now = options_.clock->Now();
    return HandleWebsiteUpcoming(req, res, now.UnixMilli(),
                                 options_.upcoming ? options_.upcoming(now) : std::vector<WebsiteTournament>{});
  }
  res.Set("Content-Security-Policy", kSiteCSP);
  // A path in the table whose file is not built in ends in 404 here and is not tried as a page.
  for (const auto& a : kAssetTable) {
    if (a.path != p) continue;
    for (const auto& served : assets_) {
      if (served.path != p) continue;
      res.Set("Content-Type", served.contentType);
      res.Set("Cache-Control", "no-cache");
      return web::ServeContent(req, res, served.bytes, served.etag);
    }
    return SiteNotFound(res);
  }
  auto page = PageOf(p);
  if (!page) return SiteNotFound(res);
  const GameGuide* guide = nullptr;
  if (*page == SitePage::Learn && !(guide = GameGuideForPath(guides_, p))) return SiteNotFound(res);
  std::vector<std::string> countries;
  if (*page == SitePage::Jurisdictions) {
    auto rows = options_.jurisdictions ? options_.jurisdictions() : base::Result<std::vector<std::string>>{};
    if (!rows) return res.Error(503, "Could not load prohibited jurisdictions. Please retry.");
    countries = std::move(*rows);
  }
  res.Set("Cache-Control", "no-store");
  res.Set("Content-Type", "text/html; charset=utf-8");
  // Placed after the 404 and 503 returns, so those are not counted, but before rendering, so a
  // view counts even if the template fails.
  if (req.method == "GET" && options_.recordHit) options_.recordHit(req);
  auto body = CachedPage(*page, guide, CurrentRelease(), std::move(countries));
  // The listener drops a HEAD reply's body and keeps its length.
  if (!body) return req.method == "HEAD" ? res.Write(200, std::string()) : res.Error(500, "500 Internal Server Error");
  // The rendered page is sent from the cache itself, not copied.
  res.WriteShared(200, std::move(body));
}

}  // namespace cardora::site
