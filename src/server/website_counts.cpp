#include "server/website_counts.h"

namespace cardora::server {

std::function<base::Result<void>(std::string_view)> WebsiteHitWriter(store::Store& store, const base::Clock& clock) {
  return [&store, &clock](std::string_view path) {
    return store.RecordWebsitePageHit(store::Context::WithTimeout(kWebsiteHitDeadline, clock), path);
  };
}

base::Result<site::WebsitePageMetrics> WebsitePageMetrics(store::Store& store, const store::Context& ctx,
                                                          const site::WebsiteCounter& counter) {
  auto hits = store.WebsitePageHits(ctx);
  if (!hits) return base::Fail(hits.error());
  site::StoredPageViews stored;
  stored.pages = std::move(hits->Pages);
  stored.since = hits->Since;
  return counter.PageMetrics(stored);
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
    return out;
  };
}

}  // namespace cardora::server
