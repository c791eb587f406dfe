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

}  // namespace cardora::server
