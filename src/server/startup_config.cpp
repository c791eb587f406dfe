// The two off-line configuration modes: checking the file set and
// converting a legacy file into the split set.
#include <filesystem>

#include "config/config_load.h"
#include "config/config_migrate.h"
#include "config/settings_load.h"
#include "configfiles/configfiles.h"
#include "server/startup.h"

namespace cardora::server {

base::Result<void> CheckConfiguration(const Flags& flags) {
  // The file set is read first, so a missing file is reported and no
  // default file is written by this mode.
  auto files = configfiles::Read(flags.config);
  if (!files) return base::Fail(files.error());
  auto loaded = config::Load(flags.config);
  if (!loaded) return base::Fail(loaded.error());
  // The rules the first start applies when it imports the files.
  if (auto r = config::checkImport(*loaded); !r) return base::Fail(r.error());
  return {};
}

base::Result<void> MigrateConfiguration(const Flags& flags) {
  if (!flags.configOutput.empty()) return config::migrateConfig(flags.migrateConfig, flags.configOutput);
  const std::filesystem::path dir = std::filesystem::path(flags.migrateConfig).parent_path();
  return config::migrateConfig(flags.migrateConfig, dir.empty() ? std::filesystem::path(".").string() : dir.string());
}

}  // namespace cardora::server
