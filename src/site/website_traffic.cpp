#include "site/website_traffic.h"

#include <fmt/format.h>

namespace cardora::site {

namespace {

constexpr std::array<std::string_view, 8> kFixedPages = {
    "/", "/about", "/eula", "/prohibited-jurisdictions", "/rng-audit", "/deposit/", "/deposit/guide.html", "/admin",
};

size_t BucketOf(int64_t second) {
  int64_t m = second % static_cast<int64_t>(kTrafficBuckets);
  if (m < 0) m += static_cast<int64_t>(kTrafficBuckets);
  return static_cast<size_t>(m);
}

// Whether a bucket's second lies in (now - window, now].
bool InWindow(int64_t second, int64_t now) {
  return second <= now && second > now - static_cast<int64_t>(kTrafficBuckets);
}

}  // namespace

base::Result<std::vector<std::string>> TrackedWebsitePages(std::span<const GameGuide> guides) {
  std::vector<std::string> out(kFixedPages.begin(), kFixedPages.end());
  for (const auto& g : guides) out.push_back("/learn/" + g.id);
  if (out.size() > kTrafficPageSlots) return base::Fail("website page traffic bucket capacity exceeded");
  return out;
}

int WebsitePageIndex(std::span<const std::string> tracked, std::string_view path) {
  std::string_view p = path;
  if (p == "/admin/" || p == "/admin/index.html") {
    p = "/admin";
  } else if (p == "/deposit" || p == "/deposit/index.html") {
    p = "/deposit/";
  } else if (p == "/index.html") {
    p = "/";
  } else if (p.ends_with('/')) {
    p.remove_suffix(1);
  }
  if (p.empty()) p = "/";
  if (p == "/deposit") p = "/deposit/";
  for (size_t i = 0; i < tracked.size(); ++i) {
    if (tracked[i] == p) return static_cast<int>(i);
  }
  return -1;
}

void WebsiteTraffic::RecordPage(base::Time t, int slot) {
  const int64_t s = t.UnixSeconds();
  std::lock_guard lock(mu_);
  Bucket& b = buckets_[BucketOf(s)];
  if (b.second != s) {
    b.second = s;
    b.hits = 0;
    b.pages.fill(0);
  }
  ++b.hits;
  if (slot >= 0 && static_cast<size_t>(slot) < kTrafficPageSlots) ++b.pages[static_cast<size_t>(slot)];
}

uint64_t WebsiteTraffic::Count(base::Time t) const {
  const int64_t s = t.UnixSeconds();
  uint64_t sum = 0;
  std::lock_guard lock(mu_);
  for (const Bucket& b : buckets_) {
    if (InWindow(b.second, s)) sum += b.hits;
  }
  return sum;
}

std::vector<uint64_t> WebsiteTraffic::PageCounts(base::Time t, size_t pages) const {
  const int64_t s = t.UnixSeconds();
  pages = std::min(pages, kTrafficPageSlots);
  std::array<uint64_t, kTrafficPageSlots> sums{};
  {
    std::lock_guard lock(mu_);
    for (const Bucket& b : buckets_) {
      if (!InWindow(b.second, s)) continue;
      for (size_t i = 0; i < kTrafficPageSlots; ++i) sums[i] += b.pages[i];
    }
  }
  return std::vector<uint64_t>(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(pages));
}

WebsiteCounter::WebsiteCounter(WebsiteCounterOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &base::SystemClock::Get();
}

void WebsiteCounter::RecordWebsiteHit(const web::Request& req) {
  if (req.method != "GET") return;
  const int slot = WebsitePageIndex(options_.tracked, req.path);
  if (slot < 0) return;
  traffic_.RecordPage(options_.clock->Now(), slot);
  if (!options_.store) return;
  if (auto ok = options_.store(options_.tracked[static_cast<size_t>(slot)]); !ok && options_.log) {
    options_.log(fmt::format("record website hit: {}", ok.error().message()));
  }
}

uint64_t WebsiteCounter::Count() const { return traffic_.Count(options_.clock->Now()); }

WebsitePageMetrics WebsiteCounter::PageMetrics(const StoredPageViews& stored) const {
  WebsitePageMetrics out;
  const auto recent = traffic_.PageCounts(options_.clock->Now(), options_.tracked.size());
  out.pages.reserve(options_.tracked.size());
  for (size_t i = 0; i < options_.tracked.size(); ++i) {
    const std::string& path = options_.tracked[i];
    auto it = stored.pages.find(path);
    out.pages.push_back({path, i < recent.size() ? recent[i] : 0,
                         std::to_string(it == stored.pages.end() ? 0 : it->second)});
  }
  if (!stored.since.IsZero()) out.since = base::FormatRFC3339(stored.since);
  return out;
}

}  // namespace cardora::site
