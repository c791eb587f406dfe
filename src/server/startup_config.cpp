// Start-up's reading of the configuration: the database path of the flags,
// the settings document (imported from the TOML files at the first start),
// the payments file, and the two off-line configuration modes.
#include <filesystem>

#include <fmt/format.h>

#include "base/json.h"
#include "configfiles/configfiles.h"
#include "server/config.h"
#include "server/config_decode.h"
#include "server/listeners.h"
#include "server/settings_document.h"
#include "server/startup.h"
#include "server/toml_parse.h"
#include "store/sql.h"

namespace cardora::server {

namespace {

namespace fs = std::filesystem;

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = fs::absolute(path, ec);
  return (ec ? fs::path(path) : abs).lexically_normal().string();
}

// The bootstrap file's top-level `db`, when the file exists.
base::Result<std::string> BootstrapDB(const std::string& resolved) {
  std::error_code ec;
  if (!fs::exists(resolved, ec)) return std::string();
  auto text = configfiles::read(resolved);
  if (!text) return base::Fail(text.error());
  if (text->size() >= configfiles::kMaxFileBytes) return base::Fail("bootstrap file too large");
  auto table = parseToml(*text);
  if (!table) return base::Fail(table.error());
  if (auto db = (*table)["db"].value<std::string>()) return *db;
  return std::string();
}

ServerSettings FromConfig(const Config& cfg) {
  ServerSettings s;
  s.addr = cfg.Addr;
  s.adminAddr = cfg.Admin.Addr;
  s.staticDir = cfg.Static;
  s.downloads = cfg.Downloads;
  s.debugView = cfg.DebugView;
  s.startingBalance = cfg.StartingBalance;
  s.geoip = cfg.GeoIP;
  s.unseatAfterSeconds = cfg.Pacing.UnseatAfterSeconds;
  s.ratholeOrbits = cfg.Pacing.RatholeOrbits;
  s.rpcURLs = cfg.Payments.RPCURLs;
  return s;
}

// The file set decoded and checked.
base::Result<Config> LoadFiles(const configfiles::Configuration& files) {
  auto cfg = decodeConfiguration(files.Text, files.Path, files.Split);
  if (!cfg) return base::Fail(cfg.error());
  if (auto r = Check(*cfg); !r) return base::Fail(r.error());
  return cfg;
}

std::string PaymentsPath(const Flags& flags, const std::string& resolved) {
  if (!flags.payments.empty()) return flags.payments;
  return (fs::path(resolved).parent_path() / "payments.toml").string();
}

}  // namespace

base::Result<std::string> DatabasePath(const Flags& flags) {
  if (!flags.db.empty()) return Absolute(flags.db);
  const std::string resolved = configfiles::Resolve(flags.config);
  auto db = BootstrapDB(resolved);
  if (!db) return base::Fail(db.error());
  std::string path = db->empty() ? "cardora.db" : *db;
  if (!path.starts_with("/")) path = (fs::path(resolved).parent_path() / path).string();
  return Absolute(path);
}

base::Result<LoadedSettings> LoadSettings(const Flags& flags) {
  const std::string resolved = configfiles::Resolve(flags.config);
  auto dbPath = DatabasePath(Flags{.config = resolved, .db = flags.db});
  if (!dbPath) return base::Fail(dbPath.error());
  auto opened = store::Store::Open(*dbPath);
  if (!opened) return base::Fail(opened.error());
  std::unique_ptr<store::Store> st = std::move(*opened);
  auto fail = [&](const base::Error& e) -> base::Result<LoadedSettings> {
    (void)st->Close();
    return base::Fail(e);
  };
  const std::string paymentsPath = PaymentsPath(flags, resolved);
  auto row = st->ServerConfiguration();
  if (!row && base::Is(row.error(), store::kNoRows)) {
    // The first start imports the TOML files once.
    Config imported;
    auto files = configfiles::Read(resolved);
    if (!files) {
      if (!base::Is(files.error(), configfiles::kFileNotFound)) return fail(files.error());
      imported = Default();
    } else {
      auto loaded = LoadFiles(*files);
      if (!loaded) return fail(loaded.error());
      imported = std::move(*loaded);
    }
    imported.DB = *dbPath;
    auto document = configurationDocument(imported);
    if (!document) return fail(document.error());
    setDefaultMTTMinutes(*document);
    auto payments = readPaymentConfiguration(paymentsPath, &imported);
    if (!payments) return fail(payments.error());
    if (auto check = decodeSettingsDocument(*document, payments->RealTournaments, payments->Payments); !check) {
      return fail(check.error());
    }
    row = st->InitializeServerConfiguration(base::DumpJSON(*document), resolved);
  }
  if (!row) return fail(row.error());
  auto payments = readPaymentConfiguration(paymentsPath, nullptr);
  if (!payments) return fail(payments.error());
  auto document = base::ParseJSON(row->Document);
  if (!document) return fail(document.error());
  auto cfg = decodeSettingsDocument(*document, payments->RealTournaments, payments->Payments);
  if (!cfg) return fail(cfg.error());
  cfg->DB = *dbPath;
  auto stored = document->find("db");
  if (stored == document->end() || !stored->is_string() || stored->get<std::string>() != *dbPath) {
    (*document)["db"] = *dbPath;
    auto saved = st->SaveServerConfiguration(row->Revision, base::DumpJSON(*document), "bootstrap relocation");
    if (!saved) return fail(saved.error());
    row = std::move(saved);
  }
  LoadedSettings out;
  out.settings = FromConfig(*cfg);
  out.store = std::move(st);
  out.row = std::move(*row);
  return out;
}

base::Result<void> CheckConfiguration(const Flags& flags) {
  auto files = configfiles::Read(flags.config);
  if (!files) return base::Fail(files.error());
  auto loaded = LoadFiles(*files);
  if (!loaded) return base::Fail(loaded.error());
  return {};
}

base::Result<void> MigrateConfiguration(const Flags& flags) {
  // The converter of the legacy file is not part of this build yet.
  return base::Fail(fmt::format("configuration migration of {} is not available in this build", flags.migrateConfig));
}

}  // namespace cardora::server
