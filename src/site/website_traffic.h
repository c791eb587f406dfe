// Views of the public pages: a ring of one-second buckets for the last five
// minutes, and the recorder that also raises the stored totals so they
// survive restarts. Only the tracked pages count; assets, downloads and the
// JSON feeds do not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "site/guides.h"
#include "web/http_server.h"

namespace cardora::site {

inline constexpr size_t kTrafficBuckets = 300;   // seconds in the window
inline constexpr size_t kTrafficPageSlots = 32;  // tracked pages at most

// The tracked pages in slot order: the fixed pages, then "/learn/" + each
// guide id in file order. More than kTrafficPageSlots fail with "website
// page traffic bucket capacity exceeded".
base::Result<std::vector<std::string>> TrackedWebsitePages(std::span<const GameGuide> guides);

// The slot of a request path in `tracked`, or -1. "/admin/" and
// "/admin/index.html" count as "/admin", "/deposit" and
// "/deposit/index.html" as "/deposit/", "/index.html" as "/"; any other path
// loses one trailing "/".
int WebsitePageIndex(std::span<const std::string> tracked, std::string_view path);

// The ring: a fixed block of 300 buckets under one lock; nothing allocates
// when a view is recorded.
class WebsiteTraffic {
 public:
  // One view at `t` of the page in `slot` (a slot outside the table only
  // raises the total).
  void RecordPage(base::Time t, int slot);
  // Views of all tracked pages whose second lies in (s - 300, s].
  uint64_t Count(base::Time t) const;
  // The same window per slot, for the first `pages` slots.
  std::vector<uint64_t> PageCounts(base::Time t, size_t pages) const;

 private:
  struct Bucket {
    int64_t second = 0;
    uint64_t hits = 0;
    std::array<uint64_t, kTrafficPageSlots> pages{};
  };
  mutable std::mutex mu_;
  std::array<Bucket, kTrafficBuckets> buckets_{};
};

// One tracked page as the dashboard shows it.
struct WebsitePageMetric {
  std::string path;
  uint64_t views5m = 0;
  std::string viewsTotal;  // decimal text of the stored total
};

struct WebsitePageMetrics {
  std::vector<WebsitePageMetric> pages;  // tracked order
  std::string since;                     // RFC 3339, "" before any view was stored
};

// The stored totals per path and since when they count (the zero time
// before the first stored view).
struct StoredPageViews {
  std::map<std::string, int64_t> pages;
  base::Time since;
};

struct WebsiteCounterOptions {
  std::vector<std::string> tracked;
  const base::Clock* clock = nullptr;  // defaults to the system clock
  // Raises the stored totals of one tracked path; absent when the server
  // has no store.
  std::function<base::Result<void>(std::string_view path)> store;
  std::function<void(const std::string&)> log;
};

// The server's page-view counter: the ring and the stored totals.
class WebsiteCounter {
 public:
  explicit WebsiteCounter(WebsiteCounterOptions options);

  // One view: a GET of a tracked page goes into the ring, then to the
  // store; a store failure is logged as "record website hit: ..." and
  // changes nothing else.
  void RecordWebsiteHit(const web::Request& req);
  // Views of the tracked pages in the last five minutes.
  uint64_t Count() const;
  // Each tracked page with its five-minute views and stored total.
  WebsitePageMetrics PageMetrics(const StoredPageViews& stored) const;

 private:
  WebsiteCounterOptions options_;
  WebsiteTraffic traffic_;
};

}  // namespace cardora::site
