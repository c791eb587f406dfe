/*
 * Counts page views in two places: per-second buckets for recent traffic, and waiting counters
 * that go to a store in batches. A page's position in the tracked list is its slot, and that
 * number indexes the buckets, the waiting counters and the reported metrics alike.
 * RecordWebsiteHit feeds both; Flush hands the waiting counts to the store and puts them back if
 * it fails. PageMetrics adds what still waits to the stored totals. mu_ guards the buckets, the
 * waiting counters are relaxed atomics, and flushMu_ keeps flushes apart.
 */
#include "site/website_traffic.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace cardora::site {

namespace {

constexpr std::array<std::string_view, 8> kFixedPages = {
    "/", "/about", "/eula", "/prohibited-jurisdictions", "/rng-audit", "/deposit/", "/deposit/guide.html", "/admin",
};

// The remainder takes the sign of the dividend, so second -1 gives -1, which is moved up to the
// last bucket instead of indexing below zero.
size_t BucketOf(int64_t second) {
  int64_t m = second % static_cast<int64_t>(kTrafficBuckets);
  if (m < 0) m += static_cast<int64_t>(kTrafficBuckets);
  return static_cast<size_t>(m);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Whether a bucket's second lies in (now - window, now].
bool InWindow(int64_t second, int64_t now) {
  return second <= now && second > now - static_cast<int64_t>(kTrafficBuckets);
}

}  // namespace

// Slots follow this order, fixed pages first and then the guides. A longer list is refused because
// the counters hold kTrafficPageSlots pages.
base::Result<std::vector<std::string>> TrackedWebsitePages(std::span<const GameGuide> guides) {
  std::vector<std::string> out(kFixedPages.begin(), kFixedPages.end());
  for (const auto& g : guides) out.push_back("/learn/" + g.id);
  if (out.size() > kTrafficPageSlots) return base::Fail("website page traffic bucket capacity exceeded");
  return out;
}

// Maps the spellings of a page to one slot, or -1 if it is untracked. "/about/" loses its slash
// and matches "/about"; "/" becomes empty and is restored below.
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
  // "/deposit/" lost its slash just above and needs it back to match its listed form.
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
  // A bucket still holding another second is cleared on reuse, so no timer has to expire old
  // counts.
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
  // The result can be shorter than asked for, so PageMetrics checks its size before indexing.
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
  const base::Time now = options_.clock->Now();
  traffic_.RecordPage(now, slot);
  // Without a store nothing is left waiting, as Flush would have nowhere to send it.
  if (!options_.store) return;
  waiting_[static_cast<size_t>(slot)].fetch_add(1, std::memory_order_relaxed);
  int64_t none = kNoneWaiting;
  // The first view of a batch sets its time; if another thread gets in first, the exchange fails
  // and that time stands.
  if (firstWaiting_.load(std::memory_order_relaxed) == kNoneWaiting) {
    firstWaiting_.compare_exchange_strong(none, now.UnixNano(), std::memory_order_relaxed);
  }
}

WebsiteCounter::Pending WebsiteCounter::TakeWaiting() {
  Pending taken;
  // The time first: a view after it starts the next batch's time.
  const int64_t first = firstWaiting_.exchange(kNoneWaiting, std::memory_order_relaxed);
  for (size_t i = 0; i < kTrafficPageSlots; ++i) {
    taken.pages[i] = waiting_[i].exchange(0, std::memory_order_relaxed);
    taken.total = SaturatingAdd(taken.total, taken.pages[i]);
  }
  if (taken.total > 0) {
    // A view caught between adding its count and setting its time leaves no first time here, so
    // the clock stands in.
    taken.first = base::Time::UnixNano(first == kNoneWaiting ? options_.clock->Now().UnixNano() : first);
  }
  return taken;
}

WebsiteCounter::Pending WebsiteCounter::PeekWaiting() const {
  Pending seen;
  const int64_t first = firstWaiting_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kTrafficPageSlots; ++i) {
    seen.pages[i] = waiting_[i].load(std::memory_order_relaxed);
    seen.total = SaturatingAdd(seen.total, seen.pages[i]);
  }
  if (seen.total > 0 && first != kNoneWaiting) seen.first = base::Time::UnixNano(first);
  return seen;
}

void WebsiteCounter::PutBack(const Pending& back) {
  for (size_t i = 0; i < kTrafficPageSlots; ++i) {
    if (back.pages[i] > 0) waiting_[i].fetch_add(back.pages[i], std::memory_order_relaxed);
  }
  // The earlier of the two first views.
  const int64_t mine = back.first.UnixNano();
  int64_t seen = firstWaiting_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this time is stored or one at least as
  // early is found.
  while (mine < seen && !firstWaiting_.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
  }
}

void WebsiteCounter::Flush() {
  std::lock_guard flushing(flushMu_);
  Pending taken = TakeWaiting();
  if (taken.total == 0) return;
  std::vector<store::WebsitePageCount> counts;
  for (size_t i = 0; i < options_.tracked.size() && i < kTrafficPageSlots; ++i) {
    if (taken.pages[i] == 0) continue;
    counts.push_back({options_.tracked[i], static_cast<int64_t>(std::min<uint64_t>(taken.pages[i], INT64_MAX))});
  }
  // Views arriving during this call go into the emptied counters. PutBack adds to those instead of
  // overwriting them, so a failed write keeps both.
  auto ok = options_.store(counts, taken.first);
  if (ok) return;
  PutBack(taken);
  if (options_.log) options_.log(fmt::format("record website hit: {}", ok.error().message()));
}

uint64_t WebsiteCounter::Waiting() const { return PeekWaiting().total; }

uint64_t WebsiteCounter::Count() const { return traffic_.Count(options_.clock->Now()); }

// Totals are stored plus waiting, as decimal strings: 40 stored and 2 waiting give "42". A
// negative stored count is read as 0.
WebsitePageMetrics WebsiteCounter::PageMetrics(const StoredPageViews& stored) const {
  const Pending waiting = PeekWaiting();
  WebsitePageMetrics out;
  const auto recent = traffic_.PageCounts(options_.clock->Now(), options_.tracked.size());
  out.pages.reserve(options_.tracked.size());
  for (size_t i = 0; i < options_.tracked.size(); ++i) {
    const std::string& path = options_.tracked[i];
    auto it = stored.pages.find(path);
    // The stored row stops at the largest signed 64-bit value; so does the sum.
    uint64_t total = it == stored.pages.end() || it->second < 0 ? 0 : static_cast<uint64_t>(it->second);
    if (i < kTrafficPageSlots) total = std::min<uint64_t>(SaturatingAdd(total, waiting.pages[i]), INT64_MAX);
    out.pages.push_back({path, i < recent.size() ? recent[i] : 0, std::to_string(total)});
  }
  const uint64_t hits = stored.hits < 0 ? 0 : static_cast<uint64_t>(stored.hits);
  out.hitsTotal = std::to_string(std::min<uint64_t>(SaturatingAdd(hits, waiting.total), INT64_MAX));
  if (!stored.since.IsZero()) {
    out.since = base::FormatRFC3339(stored.since);
  } else if (waiting.total > 0 && !waiting.first.IsZero()) {
    // With no stored start, the oldest waiting view supplies it, cut to whole seconds.
    out.since = base::FormatRFC3339(base::Time::Unix(waiting.first.UnixSeconds()));
  }
  return out;
}

base::Result<WebsitePageMetrics> WebsiteCounter::PageMetrics(
    const std::function<base::Result<StoredPageViews>()>& read) const {
  // Held over both the read and the sum. A flush between them would move views out of the waiting
  // counters after the stored totals were read, and the result would miss them.
  std::lock_guard flushing(flushMu_);
  auto stored = read();
  if (!stored) return base::Fail(stored.error());
  return PageMetrics(*stored);
}

}  // namespace cardora::site
