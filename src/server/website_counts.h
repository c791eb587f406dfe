// The server's side of the page-view counters: the store write of the views
// waiting and the dashboard's figures, joining the stored totals with the
// ring and the waiting views the site keeps.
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

// How long one write of the waiting views may take; no request cancels it.
inline constexpr base::Duration kWebsiteHitDeadline = std::chrono::seconds(5);

// The counter's store write: the views waiting, in one transaction.
site::PageViewWriter WebsiteHitWriter(store::Store& store, const base::Clock& clock);

// Each tracked page's five-minute and stored views, and since when pages are
// counted; a failed read is the caller's to answer.
base::Result<site::WebsitePageMetrics> WebsitePageMetrics(store::Store& store, const store::Context& ctx,
                                                          const site::WebsiteCounter& counter);

// The dashboard's page metrics: WebsitePageMetrics in the admin API's form.
std::function<base::Result<admin::DashboardPageMetrics>(const store::Context&)> DashboardPageMetricsSource(
    store::Store& store, const site::WebsiteCounter& counter);

}  // namespace cardora::server
