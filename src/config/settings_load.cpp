#include "config/settings_load.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/json.h"
#include "config/config_load.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/toml_decode.h"
#include "configfiles/configfiles.h"
#include "store/sql.h"

namespace cardora::config {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxBootstrapFile = 2'097'152;

std::string absolutePath(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

base::Error fileError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(fmt::format("payments file: {} {}: {}", op, path, std::strerror(err)));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Writes `text` whole to `path` (created or truncated, mode 0600) and syncs it.
base::Result<void> writeSynced(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fileError("open", path, errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(fileError("write", path, err));
    }
    done += size_t(n);
  }
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fileError("sync", path, err));
  }
  if (::close(fd) != 0) return std::unexpected(fileError("close", path, errno));
  return {};
}

// Renames `from` to `to`, which must not exist, and syncs the directory so
// that the new name survives a crash.
base::Result<void> renameIntoPlace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the flag: the same test, not atomic with the
    // rename, which the instance lock makes enough here.
    if ((errno != EINVAL && errno != ENOSYS) || exists(to)) return std::unexpected(fileError("rename", from, errno));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(fileError("rename", from, errno));
  }
  std::string dir = fs::path(to).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileError("open", dir, errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(fileError("sync", dir, err));
  return {};
}

// With the settings stored and no payments file: the first start's file,
// left under its temporary name, goes into place when it reads as a
// payments file (it was synced before the settings were stored).
base::Result<void> completeImportedPayments(const std::string& paymentsPath) {
  const std::string temp = importedPaymentsTemp(paymentsPath);
  if (exists(paymentsPath) || !exists(temp)) return {};
  if (!readPaymentConfiguration(temp)) return {};
  return renameIntoPlace(temp, paymentsPath);
}

}  // namespace

std::string importedPaymentsTemp(const std::string& paymentsPath) { return paymentsPath + ".tmp"; }

base::Result<std::string> configurationDBPath(const std::string& configPath, const std::string& dbFlag) {
  if (!dbFlag.empty()) return absolutePath(dbFlag);
  const std::string resolved = configfiles::Resolve(configPath);
  std::string db;
  int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    return base::Fail(fmt::format("open {}: {}", resolved, std::strerror(errno)));
  }
  if (fd >= 0) {
    std::string text;
    char buf[65536];
    while (text.size() <= kMaxBootstrapFile) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return base::Fail(fmt::format("read {}: {}", resolved, std::strerror(err)));
      }
      if (n == 0) break;
      text.append(buf, size_t(n));
    }
    ::close(fd);
    if (text.size() > kMaxBootstrapFile) return base::Fail("bootstrap file too large");
    auto table = parseToml(text);
    if (!table) return std::unexpected(table.error());
    if (const toml::node* node = table->get("db")) {
      const auto* s = node->as_string();
      if (!s) return std::unexpected(tomldecode::typeError(*node, "db", "string"));
      db = s->get();
    }
  }
  if (db.empty()) db = "cardora.db";
  fs::path p(db);
  if (!db.starts_with("/")) p = fs::path(resolved).parent_path() / p;
  return absolutePath(p);
}

base::Result<nlohmann::json> importDocument(const Config& loaded) {
  auto doc = configurationDocument(loaded);
  if (!doc) return doc;
  setDefaultMTTMinutes(*doc);
  return doc;
}

base::Result<void> checkImport(const Config& loaded, const ErrorSource& source) {
  auto doc = importDocument(loaded);
  if (!doc) return std::unexpected(doc.error());
  if (auto r = decodeSettingsDocument(*doc, loaded.RealTournaments, loaded.Payments, source); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

base::Result<DatabaseConfiguration> loadDatabaseConfiguration(const std::string& configFlag, const std::string& dbFlag,
                                                              const std::string& paymentsFlag) {
  const std::string resolved = configfiles::Resolve(configFlag);
  auto dbPath = configurationDBPath(resolved, dbFlag);
  if (!dbPath) return std::unexpected(dbPath.error());
  auto opened = store::Store::Open(*dbPath);
  if (!opened) return std::unexpected(opened.error());
  DatabaseConfiguration out;
  out.Store = std::move(*opened);
  auto fail = [&](const base::Error& err) -> base::Result<DatabaseConfiguration> {
    (void)out.Store->Close();
    out.Store.reset();
    return std::unexpected(err);
  };
  const std::string paymentsPath =
      paymentsFlag.empty() ? (fs::path(resolved).parent_path() / "payments.toml").string() : paymentsFlag;

  PaymentConfiguration payments;
  auto row = out.Store->ServerConfiguration();
  if (!row && base::Is(row.error(), store::kNoRows)) {
    // The first start: the files, prepared here and written by
    // commitImport once the start holds its ports. Nothing is written here.
    Config imported;
    ErrorSource source = ErrorSource::Files(resolved, false);
    // Only a configuration missing altogether (no server.toml and no
    // legacy file) takes the defaults; a split set missing a sibling of its
    // server.toml fails as Load does.
    auto read = configfiles::Read(resolved);
    struct stat st;
    const bool missing = !read && base::Is(read.error(), configfiles::kFileNotFound) &&
                         ::stat(resolved.c_str(), &st) != 0 && errno == ENOENT;
    if (!read && !missing) return fail(base::Error::Caused("config: " + read.error().message(), read.error()));
    if (!read) {
      imported = Default();
    } else {
      auto loaded = Load(resolved);
      if (!loaded) return fail(loaded.error());
      imported = std::move(*loaded);
      source = ErrorSource::Files(read->Path, read->Split);
    }
    imported.DB = *dbPath;
    auto doc = importDocument(imported);
    if (!doc) return fail(doc.error());
    auto importedPayments = importPaymentConfiguration(paymentsPath, imported);
    if (!importedPayments) return fail(importedPayments.error());
    payments = std::move(importedPayments->Settings);
    if (auto check = decodeSettingsDocument(*doc, payments.RealTournaments, payments.Payments, source); !check) {
      return fail(check.error());
    }
    std::string document = base::DumpJSON(*doc);
    // The store refuses a larger document; it is refused here, before the
    // start binds anything.
    if (document.size() > store::kMaxConfigurationDocument) {
      return fail(base::Error::New("invalid configuration document"));
    }
    out.Stored.Revision = 1;
    out.Stored.Document = document;
    out.Stored.Actor = "migration";
    out.Stored.Source = read ? resolved : std::string(kBuiltInSource);
    out.Import =
        PendingImport{std::move(document), out.Stored.Source, paymentsPath, std::move(importedPayments->Text)};
  } else {
    if (!row) return fail(row.error());
    out.Stored = *row;
    if (auto completed = completeImportedPayments(paymentsPath); !completed) return fail(completed.error());
    // The payments file is read at every start.
    auto read = readPaymentConfiguration(paymentsPath);
    if (!read) return fail(read.error());
    payments = std::move(*read);
  }

  auto parsed = base::ParseJSON(out.Stored.Document);
  if (!parsed) return fail(parsed.error());
  auto cfg = decodeSettingsDocument(*parsed, payments.RealTournaments, payments.Payments);
  if (!cfg) return fail(cfg.error());
  cfg->DB = *dbPath;
  // A stored document under another path than its own: the path this start
  // opened becomes a new revision. (The import's document has it already.)
  auto storedDB = parsed->find("db");
  if (storedDB == parsed->end() || !storedDB->is_string() || storedDB->get<std::string>() != *dbPath) {
    (*parsed)["db"] = *dbPath;
    auto saved = out.Store->SaveServerConfiguration(out.Stored.Revision, base::DumpJSON(*parsed), "bootstrap relocation");
    if (!saved) return fail(saved.error());
    out.Stored = *saved;
  }
  out.Running = std::move(*cfg);
  return out;
}

base::Result<store::ServerConfiguration> commitImport(store::Store& store, const PendingImport& import) {
  const std::string temp = importedPaymentsTemp(import.PaymentsPath);
  if (import.PaymentsText) {
    if (auto written = writeSynced(temp, *import.PaymentsText); !written) {
      ::unlink(temp.c_str());
      return std::unexpected(written.error());
    }
  } else {
    ::unlink(temp.c_str());  // one an earlier start left, unused
  }
  auto stored = store.InitializeServerConfiguration(import.Document, import.Source);
  if (!stored) {
    if (import.PaymentsText) ::unlink(temp.c_str());
    return stored;
  }
  if (import.PaymentsText) {
    if (auto placed = renameIntoPlace(temp, import.PaymentsPath); !placed) return std::unexpected(placed.error());
  }
  return stored;
}

}  // namespace cardora::config
