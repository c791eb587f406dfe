// The server's side of the page-view counters: the store write of one view
// and the dashboard's figures, joining the stored totals with the ring the
// site keeps.
#pragma once

#include <functional>
#include <string_view>

#include "admin/dashboard.h"
#include "base/error.h"
#include "base/time.h"
#include "site/website_traffic.h"
#include "store/context.h"
#include "store/store.h"

namespace cardora::server {

// How long one view's store write may take. The request never cancels it:
// the deadline is its only bound.
inline constexpr base::Duration kWebsiteHitDeadline = std::chrono::seconds(5);

// The recorder's store write: one view of a tracked path.
std::function<base::Result<void>(std::string_view)> WebsiteHitWriter(store::Store& store, const base::Clock& clock);

// Each tracked page's five-minute and stored views, and since when pages are
// counted; a failed read is the caller's to answer.
base::Result<site::WebsitePageMetrics> WebsitePageMetrics(store::Store& store, const store::Context& ctx,
                                                          const site::WebsiteCounter& counter);

// The dashboard's page metrics: WebsitePageMetrics in the admin API's form.
std::function<base::Result<admin::DashboardPageMetrics>(const store::Context&)> DashboardPageMetricsSource(
    store::Store& store, const site::WebsiteCounter& counter);

}  // namespace cardora::server
