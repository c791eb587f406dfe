// The payments test program's main: libcurl's process-wide set-up runs once,
// before any test starts a thread, and config's check gets this package's
// payment rules.
#include <gtest/gtest.h>

#include "base/abort.h"
#include "payments/payment_config.h"
#include "payments/rpc_client.h"

int main(int argc, char** argv) {
  if (!cardora::payments::InitTransport()) cardora::base::Abort("payments_test: curl_global_init failed");
  cardora::payments::InstallPaymentSettingsRules();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
