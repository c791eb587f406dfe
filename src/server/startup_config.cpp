// The two off-line configuration modes: checking the file set and
// converting a legacy file into the split set.
#include <filesystem>

#include "config/config_load.h"
#include "config/config_migrate.h"
#include "config/settings_document.h"
#include "config/settings_load.h"
#include "configfiles/configfiles.h"
#include "server/payout_key_check.h"
#include "server/startup.h"

namespace cardora::server {

namespace {

// The payment settings the start would run with: the payments file it
// reads (the -payments flag, else payments.toml beside the configuration),
// or, while that file does not exist, the one the first start writes from
// the configuration. The file is never written here.
base::Result<config::PaymentSettings> StartPayments(const Flags& flags, const std::string& resolved,
                                                    const config::Config& loaded) {
  const std::string path = !flags.payments.empty()
                               ? flags.payments
                               : (std::filesystem::path(resolved).parent_path() / "payments.toml").string();
  auto read = config::importPaymentConfiguration(path, loaded);
  if (!read) return base::Fail(read.error());
  return read->Settings.Payments;
}

}  // namespace

base::Result<void> CheckConfiguration(const Flags& flags) {
  // The file set is read first, so a missing file is reported and no
  // default file is written by this mode.
  auto files = configfiles::Read(flags.config);
  if (!files) return base::Fail(base::Error::Caused("config: " + files.error().message(), files.error()));
  auto loaded = config::Load(flags.config);
  if (!loaded) return base::Fail(loaded.error());
  // The rules the first start applies when it imports the files.
  if (auto r = config::checkImport(*loaded, config::ErrorSource::Files(files->Path, files->Split)); !r) {
    return base::Fail(r.error());
  }
  // The payout key the start loads, from the payments it would read.
  auto payments = StartPayments(flags, files->Path, *loaded);
  if (!payments) return base::Fail(payments.error());
  return CheckPayoutKey(*payments);
}

base::Result<void> MigrateConfiguration(const Flags& flags) {
  if (!flags.configOutput.empty()) return config::migrateConfig(flags.migrateConfig, flags.configOutput);
  const std::filesystem::path dir = std::filesystem::path(flags.migrateConfig).parent_path();
  return config::migrateConfig(flags.migrateConfig, dir.empty() ? std::filesystem::path(".").string() : dir.string());
}

}  // namespace cardora::server
