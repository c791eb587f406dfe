// The balance-audit route over a fake store and chain: the audit as JSON, and
// 503 for a failed read, kept for ten seconds like a result.
#include "admin/balance_audit_route.h"

#include <gtest/gtest.h>

namespace cardora::admin {
namespace {

struct RouteSources {
  base::Result<store::BalanceAuditTotals> totals = store::BalanceAuditTotals{};
  int totalsCalls = 0;

  payments::BalanceAudit::Sources Get() {
    payments::BalanceAudit::Sources s;
    s.totals = [this](const store::Context&, std::string_view) {
      ++totalsCalls;
      return totals;
    };
    s.chain = [](const store::Context&, const payments::Config&, uint64_t) -> base::Result<payments::TreasuryAuditBalance> {
      return payments::TreasuryAuditBalance{"0", 9, "0x" + std::string(64, 'b'), base::Time::Unix(1'800'000'000)};
    };
    s.scanner = [] { return std::nullopt; };
    return s;
  }
};

web::Response Serve(payments::BalanceAudit& audit, const std::string& method = "GET") {
  web::Request req;
  req.method = method;
  req.path = std::string(kBalanceAuditPath);
  web::Response res;
  HandleBalanceAudit(audit, req, res);
  return res;
}

TEST(BalanceAuditRouteTest, AuditOrUnavailable) {
  RouteSources sources;
  sources.totals = base::Fail("store: read balance audit totals: disk I/O error");
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  payments::BalanceAudit audit(payments::Config{}, sources.Get(), clock);

  web::Response failed = Serve(audit);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, "{\"error\":\"balance audit verification is unavailable\"}\n");
  // The failure is the answer for ten seconds; the store is not asked again.
  sources.totals = store::BalanceAuditTotals{};
  clock.Advance(std::chrono::seconds(9));
  EXPECT_EQ(Serve(audit).status, 503);
  EXPECT_EQ(sources.totalsCalls, 1);

  clock.Advance(std::chrono::seconds(1));
  web::Response ok = Serve(audit);
  EXPECT_EQ(ok.status, 200);
  auto body = nlohmann::ordered_json::parse(ok.body);
  EXPECT_EQ(body["status"], "pending");  // no scanner runs
  EXPECT_EQ(body["differenceUnits"], "0");
  EXPECT_EQ(body["checkedAt"], "2027-01-15T08:00:10Z");
  EXPECT_EQ(std::string(ok.headers["Cache-Control"]), "no-store");

  web::Response post = Serve(audit, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "{\"error\":\"use GET\"}\n");
}

}  // namespace
}  // namespace cardora::admin
