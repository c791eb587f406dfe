// Views of the public pages: a ring of one-second buckets for the last five
// minutes, and the recorder that also raises the stored totals so they
// survive restarts. Only the tracked pages count; assets, downloads and the
// JSON feeds do not.
//
// A view costs no database write of its own: the views since the last write
// wait in memory and go to the store together, in one transaction, when the
// owner calls Flush (the maintenance pass, once a second, and once more at
// an orderly stop). A crash loses the views of the last second at most; the
// dashboard's totals add what is waiting to what is stored.
#pragma once

#include <array>
#include <atomic>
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
#include "store/admin_records.h"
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
  std::string viewsTotal;  // decimal text of the total, stored and waiting
};

struct WebsitePageMetrics {
  std::vector<WebsitePageMetric> pages;  // tracked order
  std::string since;                     // RFC 3339, "" before any view was stored
  std::string hitsTotal;                 // decimal text: all tracked pages, stored and waiting
};

// The stored totals per path and since when they count (the zero time
// before the first stored view).
struct StoredPageViews {
  std::map<std::string, int64_t> pages;
  base::Time since;
  int64_t hits = 0;  // the stored total of all pages ("website_hits")
};

// Adds views of tracked paths to their stored totals in one write; the
// time is that of the first view among them.
using PageViewWriter =
    std::function<base::Result<void>(std::span<const store::WebsitePageCount> counts, base::Time firstView)>;

struct WebsiteCounterOptions {
  std::vector<std::string> tracked;
  const base::Clock* clock = nullptr;  // defaults to the system clock
  // Absent when the server has no store: then nothing waits.
  PageViewWriter store;
  std::function<void(const std::string&)> log;
};

// The server's page-view counter: the ring, the views waiting for their
// write, and the stored totals.
class WebsiteCounter {
 public:
  explicit WebsiteCounter(WebsiteCounterOptions options);

  // One view: a GET of a tracked page goes into the ring and waits for the
  // next Flush. Never touches the store.
  void RecordWebsiteHit(const web::Request& req);
  // Writes every view waiting, in one store call. A failure is logged as
  // "record website hit: ..." and the views wait for the next call. Calls
  // are taken one at a time.
  void Flush();
  // Views recorded and not yet written.
  uint64_t Waiting() const;
  // Views of the tracked pages in the last five minutes.
  uint64_t Count() const;
  // Each tracked page with its five-minute views and its total: the stored
  // one plus what waits.
  WebsitePageMetrics PageMetrics(const StoredPageViews& stored) const;
  // The same with the stored totals read by `read`, which runs while no
  // write is under way, so a view is counted once, stored or waiting. A
  // failed read is returned.
  base::Result<WebsitePageMetrics> PageMetrics(const std::function<base::Result<StoredPageViews>()>& read) const;

 private:
  struct Pending {
    std::array<uint64_t, kTrafficPageSlots> pages{};
    uint64_t total = 0;
    base::Time first;  // of the first view waiting; meaningful when total > 0
  };
  Pending TakeWaiting();
  void PutBack(const Pending& back);
  Pending PeekWaiting() const;

  WebsiteCounterOptions options_;
  WebsiteTraffic traffic_;
  mutable std::mutex flushMu_;    // held by Flush and the reads of the stored totals
  // The views waiting, counted without a lock: a write takes each slot's
  // count by exchange, so a view is in this write or the next, once.
  static constexpr int64_t kNoneWaiting = INT64_MAX;
  std::array<std::atomic<uint64_t>, kTrafficPageSlots> waiting_{};
  std::atomic<int64_t> firstWaiting_{kNoneWaiting};  // Unix nanoseconds of the first view waiting
};

}  // namespace cardora::site
