/*
 * Connects the site's page-view counter to the database in both directions. The writer saves a
 * batch of waiting views; the metrics function hands the counter a way to read the stored totals,
 * and the dashboard source reshapes the result. The returned functions hold the store, clock and
 * counter by reference, so these must outlive them.
 */
#include "server/website_counts.h"

namespace cardora::server {

site::PageViewWriter WebsiteHitWriter(store::Store& store, const base::Clock& clock) {
  return [&store, &clock](std::span<const store::WebsitePageCount> counts, base::Time firstView) {
    // The context is made anew for each write, so the deadline starts when that write does.
    return store.RecordWebsitePageHits(store::Context::WithTimeout(kWebsiteHitDeadline, clock), counts, firstView);
  };
}

base::Result<site::WebsitePageMetrics> WebsitePageMetrics(store::Store& store, const store::Context& ctx,
                                                          const site::WebsiteCounter& counter) {
  // The counter is given the read as a callback. Either read failing fails the whole result, so
  // totals are never half filled.
  return counter.PageMetrics([&]() -> base::Result<site::StoredPageViews> {
    auto hits = store.WebsitePageHits(ctx);
    if (!hits) return base::Fail(hits.error());
    auto total = store.WebsiteHits(ctx);
    if (!total) return base::Fail(total.error());
    site::StoredPageViews stored;
    stored.pages = std::move(hits->Pages);
    stored.since = hits->Since;
    stored.hits = *total;
    return stored;
  });
}

std::function<base::Result<admin::DashboardPageMetrics>(const store::Context&)> DashboardPageMetricsSource(
    store::Store& store, const site::WebsiteCounter& counter) {
  return [&store, &counter](const store::Context& ctx) -> base::Result<admin::DashboardPageMetrics> {
    auto metrics = WebsitePageMetrics(store, ctx, counter);
    if (!metrics) return base::Fail(metrics.error());
    admin::DashboardPageMetrics out;
    out.pages.reserve(metrics->pages.size());
    for (auto& page : metrics->pages) out.pages.push_back({std::move(page.path), page.views5m, std::move(page.viewsTotal)});
    out.since = std::move(metrics->since);
    out.hitsTotal = std::move(metrics->hitsTotal);
    return out;
  };
}

}  // namespace cardora::server
