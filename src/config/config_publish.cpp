/*
 * Puts a set of configuration documents into a directory by staging them in a private
 * subdirectory, loading the staged copy as a check, and then hard-linking the files into place. A
 * lock file keeps two runs apart, and scope guards remove both the lock and the staging directory
 * on return. The documents come either straight from a Config or from a legacy source, and in the
 * second case the converted text is first decoded again and compared with what was loaded.
 */
#include "config/config_migrate.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/random.h"
#include "base/time.h"
#include "config/config_decode.h"
#include "config/config_load.h"
#include "configfiles/configfiles.h"

namespace cardora::config {

std::function<base::Result<void>(std::string_view name)> publishLinkHook;

namespace {

namespace fs = std::filesystem;

std::string publishOsError(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace

namespace {

// Removes a path (recursively) when the scope ends.
struct RemoveOnExit {
  std::string path;
  bool recursive = false;
  ~RemoveOnExit() {
    if (path.empty()) return;
    // The error_code overloads do not report failure by throwing, which matters in a destructor; a
    // failed removal goes unreported.
    std::error_code ec;
    if (recursive) {
      fs::remove_all(path, ec);
    } else {
      fs::remove(path, ec);
    }
  }
};

// Creates each missing component in turn. One that already exists is accepted, and mode applies
// only to directories made here.
base::Result<void> makeDirs(const fs::path& dir, mode_t mode) {
  fs::path current;
  for (const fs::path& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return base::Fail(publishOsError("mkdir", current.string(), errno));
    }
  }
  return {};
}

// O_EXCL makes an existing path an error instead of truncating it. The loop goes on after short
// writes and interrupted calls until all bytes are out.
base::Result<void> writePrivateFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(publishOsError("open", path, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return base::Fail(publishOsError("write", path, err));
    }
    done += size_t(n);
  }
  // The umask can narrow the mode given to open, so fchmod sets exactly 0600. The result of close
  // is checked because some file systems report write errors only there.
  if (::fchmod(fd, 0600) != 0 || ::close(fd) != 0) return base::Fail(publishOsError("close", path, errno));
  return {};
}

// link fails when the target exists, so a file that appears after the caller's own check is still
// not replaced.
base::Result<void> linkRetrying(const std::string& from, const std::string& to) {
  while (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EINTR) continue;
    return base::Fail(fmt::format("link {} {}: {}", from, to, std::strerror(errno)));
  }
  return {};
}

// Drops '-' and ':' from the time, so 2006-01-02T15:04:05Z becomes 20060102T150405Z. The random
// suffix keeps backups made in the same second apart.
std::string backupName() {
  base::Time now = base::SystemClock::Get().Now();
  std::string stamp = base::FormatRFC3339(now);  // 2006-01-02T15:04:05Z
  std::string compact;
  for (char c : stamp) {
    if (c != '-' && c != ':') compact += c;
  }
  return "cardora.toml.backup-" + compact + "-" + base::RandomBase32();
}

}  // namespace

base::Result<void> publishConfigDocuments(std::string_view dirText, const std::map<std::string, std::string>& documents,
                                          const std::optional<std::string>& legacy) {
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(dirText), ec);
  if (ec) return base::Fail(fmt::format("{}: {}", dirText, ec.message()));
  dir = dir.lexically_normal();
  // A trailing slash leaves an empty last component. "/x/conf/" is reduced to "/x/conf", so that
  // the later comparison with the staging path's parent holds.
  if (dir.has_filename() == false && dir.has_parent_path()) dir = dir.parent_path();
  if (auto r = makeDirs(dir, 0700); !r) return r;

  const std::string lockPath = (dir / ".config-migration.lock").string();
  // The existence of the file is the lock, created atomically through O_EXCL, so the descriptor
  // can be closed at once.
  int lock = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock < 0) {
    return base::Fail("configuration migration already running or directory not writable: " +
                      publishOsError("open", lockPath, errno));
  }
  ::close(lock);
  // Declared only after the open has succeeded; otherwise a run that was refused would delete the
  // lock of the run holding it.
  RemoveOnExit lockGuard{lockPath, false};

  static constexpr const char* kNames[] = {"server.toml", "games.toml", "payments.toml"};
  for (const char* name : kNames) {
    std::string target = (dir / name).string();
    struct stat st;
    // Any stat error other than ENOENT also counts as occupied, since the absence of the file
    // could not be established.
    if (::stat(target.c_str(), &st) == 0 || errno != ENOENT) return base::Fail("refusing to overwrite " + target);
  }

  // Staging sits inside the target directory because hard links cannot cross file systems. mkdtemp
  // replaces the X characters in this string in place.
  std::string stagingTemplate = (dir / ".config-migration-XXXXXX").string();
  if (::mkdtemp(stagingTemplate.data()) == nullptr) return base::Fail(publishOsError("mkdtemp", stagingTemplate, errno));
  // Guards are destroyed in reverse order, so the staging directory goes before the lock is
  // released.
  RemoveOnExit stagingGuard{stagingTemplate, true};
  fs::path staging(stagingTemplate);
  if (staging.parent_path() != dir) return base::Fail("invalid migration staging path");

  for (const auto& [name, bytes] : documents) {
    if (auto r = writePrivateFile((staging / name).string(), bytes); !r) return r;
  }
  // Runs before the first link, so a set that does not load leaves no new document in the target.
  if (auto loaded = Load((staging / "server.toml").string()); !loaded) {
    return std::unexpected(base::Error::Caused("converted configuration is invalid: " + loaded.error().message(),
                                               loaded.error()));
  }

  // The backup comes before the documents, and a failure to store it stops the publication.
  if (legacy) {
    std::string name = backupName();
    if (auto r = writePrivateFile((staging / name).string(), *legacy); !r) return r;
    if (auto r = linkRetrying((staging / name).string(), (dir / name).string()); !r) return r;
  }

  std::vector<std::string> linked;
  for (const char* name : {"games.toml", "payments.toml", "server.toml"}) {
    base::Result<void> r;
    if (publishLinkHook) r = publishLinkHook(name);
    if (r) r = linkRetrying((staging / name).string(), (dir / name).string());
    if (!r) {
      // Only names linked by this run are removed: if payments.toml fails, games.toml is taken
      // back. After success the links outlive the staging copies, as both names refer to the same
      // file.
      for (const std::string& path : linked) ::unlink(path.c_str());
      return r;
    }
    linked.push_back((dir / name).string());
  }
  return {};
}

base::Result<void> writeSplitDefaults(std::string_view dir, const Config& cfg) {
  auto docs = splitDocuments(cfg);
  if (!docs) return std::unexpected(docs.error());
  return publishConfigDocuments(dir, *docs, std::nullopt);
}

base::Result<void> migrateConfig(std::string_view source, std::string_view outDir) {
  // The original text is read separately from the parsed form because it becomes the backup, byte
  // for byte as Read returned it.
  auto read = configfiles::Read(std::string(source));
  if (!read) return std::unexpected(read.error());
  auto loaded = Load(source);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->modernTournaments) return base::Fail("source already uses tournament offerings; no legacy migration needed");
  auto docs = splitDocuments(*loaded);
  if (!docs) return std::unexpected(docs.error());
  // Decoding the rendered text again catches settings lost or altered on the way through TOML. The
  // comparison covers what the server and payments documents carry, as tournament settings change
  // shape in the conversion.
  auto server = decodeConfigurationText(docs->at("server.toml"), nullptr);
  if (!server) return std::unexpected(server.error());
  auto payments = decodeConfigurationText(docs->at("payments.toml"), nullptr);
  if (!payments) return std::unexpected(payments.error());
  const Config& a = *loaded;
  const Config& s = *server;
  bool same = sameTOML(a.Pacing, s.Pacing) && sameTOML(a.GeoIP, s.GeoIP) && sameTOML(a.Admin, s.Admin) &&
              sameTOML(a.Storage, s.Storage) && a.DB == s.DB && a.Addr == s.Addr && a.Static == s.Static &&
              a.Downloads == s.Downloads && a.DebugView == s.DebugView && a.StartingBalance == s.StartingBalance &&
              sameTOML(a.Payments, payments->Payments) &&
              a.RealTournaments.Enabled == payments->RealTournaments.Enabled;
  if (!same) return base::Fail("migration changed an operational setting");
  return publishConfigDocuments(outDir, *docs, read->Text);
}

}  // namespace cardora::config
