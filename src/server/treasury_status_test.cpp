// The treasury status route over loopback: the reply and its key order, the
// unpause rule, HEAD, and the plain-text refusal of other methods.
#include "server/treasury_status.h"

#include <gtest/gtest.h>

#include "web/http_test_support.h"

namespace cardora::server {
namespace {

using web::testing::Client;
using web::testing::LoopbackServer;

// "0x", 38 zeros and "7E" make 42 characters, the length of an address with 40 hex digits.
const std::string kStatusTreasury = "0x" + std::string(38, '0') + "7E";

// The flag is true only for "ready", so a "treasury_paused" status has it false. The unpause rule
// therefore has to go by the reason, not by this flag.
payments::Status ScannerReason(const std::string& reason) {
  return payments::Status{reason == "ready", reason, 10, 9, base::Time::Unix(1'800'000'000), 0, ""};
}

TEST(TreasuryStatusTest, OverLoopback) {
  config::PaymentSettings settings;
  settings.TreasuryAddress = kStatusTreasury;
  settings.DepositsEnabled = true;
  // Captured by reference below, so changing it later changes what the running server sees. It is
  // declared before the services and the server, and so outlives both.
  bool stopping = false;
  payments::MoneyServices money(settings, [&stopping] { return stopping; });
  LoopbackServer server([&](const web::Request& q, web::Response& r) { HandleTreasuryStatus(money, kStatusTreasury, q, r); });
  Client client(server.Port());

  // No scanner runs yet.
  auto r = client.Get(std::string(kTreasuryStatusPath));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/json");
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  // Compared as text rather than parsed, which pins the key order and the trailing newline as well
  // as the values.
  EXPECT_EQ(r.body, "{\"treasuryAddress\":\"" + kStatusTreasury +
                        "\",\"tokenAddress\":\"0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359\",\"chainId\":137,"
                        "\"decimals\":6,\"unpauseReady\":false,\"depositStatus\":\"scanner_disabled\","
                        "\"depositsConfigured\":true}\n");

  payments::Status scanner = ScannerReason("ready");
  // The callback returns the variable's current value, so assigning to scanner in the loop changes
  // the next reply without attaching again.
  money.AttachScanner([&scanner] { return scanner; });
  struct Case {
    std::string reason;
    bool stopping;
    bool ready;
  } cases[] = {
      {"ready", false, true},
      {"treasury_paused", false, true},
      {"scanner_syncing", false, false},
      {"scanner_unavailable", false, false},
      {"ready", true, false},
      {"treasury_paused", true, false},
  };
  // The reason must come back unchanged in each case. Only "ready" and "treasury_paused" allow an
  // unpause, and the last two cases show that stopping overrides both.
  for (const auto& c : cases) {
    scanner = ScannerReason(c.reason);
    stopping = c.stopping;
    auto body = nlohmann::json::parse(client.Get(std::string(kTreasuryStatusPath)).body);
    EXPECT_EQ(body["depositStatus"], c.reason);
    EXPECT_EQ(body["unpauseReady"], c.ready) << c.reason << " stopping=" << c.stopping;
  }

  // HEAD: the headers of GET and no body; the connection stays usable.
  stopping = false;
  // Restores a known state, since the loop ended with a paused treasury and a stopping server. The
  // GET and the HEAD then describe the same reply and their lengths can be compared.
  scanner = ScannerReason("ready");
  const std::string length = client.Get(std::string(kTreasuryStatusPath)).Header("content-length");
  auto head = client.Do("HEAD", std::string(kTreasuryStatusPath), {}, "", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("content-length"), length);
  // A stray body after HEAD would be taken for the start of this reply, so a clean 200 shows that
  // the connection is still in step.
  EXPECT_EQ(client.Get(std::string(kTreasuryStatusPath)).status, 200);

  for (std::string method : {"POST", "PUT", "DELETE"}) {
    auto refused = client.Do(method, std::string(kTreasuryStatusPath), {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.body, "use GET or HEAD\n") << method;
    EXPECT_EQ(refused.Header("allow"), "GET, HEAD") << method;
    EXPECT_EQ(refused.Header("content-type"), "text/plain; charset=utf-8") << method;
  }
}

// The scanner's reason and the deposit setting are reported independently: with deposits off the
// status still says "ready", but unpauseReady is false. It calls TreasuryStatus directly, without
// a server.
TEST(TreasuryStatusTest, ADisabledScannerStillReportsItsReason) {
  config::PaymentSettings settings;  // deposits_enabled off, endpoints set
  // The stopping callback is left empty. With deposits not configured, the && in TreasuryStatus
  // ends before it asks whether the services are stopping.
  payments::MoneyServices money(settings, {});
  money.AttachScanner([] { return ScannerReason("ready"); });
  auto status = TreasuryStatus(money, "");
  EXPECT_EQ(status["treasuryAddress"], "");
  EXPECT_EQ(status["depositStatus"], "ready");
  EXPECT_EQ(status["unpauseReady"], false);
  EXPECT_EQ(status["depositsConfigured"], false);
}

}  // namespace
}  // namespace cardora::server
