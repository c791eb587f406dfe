/*
 * Turns a path into one configuration text. Resolve settles which file is meant, and the resolved
 * file name alone decides how Read goes on: "server.toml" leads to the split set, any other name
 * to a single file returned as it stands. For the split set, the table in fileSections drives the
 * work: it gives the files to read, their order and the sections each may hold. The first failure
 * ends the read, so a caller gets the whole configuration or an error.
 */
#include "configfiles/configfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include "base/text.h"
#include "configfiles/toml_reader.h"

namespace cardora::configfiles {

namespace fs = std::filesystem;

// A new top-level section must be added here, or Read refuses it as unknown. The order also
// decides which file's error is reported first and the order of Configuration::Files.
const std::vector<FileSections>& fileSections() {
  static const std::vector<FileSections> sections = {
      {"server.toml",
       {"addr", "static", "downloads", "debug_view", "db", "starting_balance", "pacing", "storage", "geoip", "admin"}},
      {"games.toml",
       {"provisioning", "table", "fast", "cash_filters", "tournament_defaults", "profiles", "tournaments",
        "weekly_schedule"}},
      {"payments.toml", {"payments", "real_tournaments"}},
  };
  return sections;
}

// The checks use the error_code overloads, so a path that cannot be examined does not throw. With
// neither file in "/srv/club", the result is "/srv/club/server.toml", and the failure comes later,
// when it is opened.
std::string Resolve(const std::string& path) {
  std::error_code ec;
  fs::path resolved(path);
  if (fs::is_directory(resolved, ec)) resolved /= std::string(kServerFile);
  if (resolved.filename() == kServerFile && !fs::exists(resolved, ec)) {
    fs::path legacy = resolved.parent_path() / std::string(kLegacyFile);
    if (fs::exists(legacy, ec)) return legacy.string();
  }
  return resolved.string();
}

namespace {

// Takes the error number as an argument because the calls made here may overwrite errno.
base::Error osError(std::string_view op, const std::string& path, int err) {
  std::string message = fmt::format("{} {}: {}", op, path, std::strerror(err));
  if (err == ENOENT) return base::Error::Caused(message, kFileNotFound);
  return base::Error::New(message);
}

}  // namespace

base::Result<std::string> read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  // Read in pieces: a small file costs a small buffer, not the limit.
  std::string data;
  char buf[65536];
  // Each return past this point closes fd by hand, and a new early return must do the same.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything; trying again loses no data.
      if (errno == EINTR) continue;
      // Saved first, since close may set errno itself.
      int err = errno;
      ::close(fd);
      return std::unexpected(osError("read", path, err));
    }
    if (n == 0) break;
    // Checked before appending, so data never reaches the limit: a total of 2,097,151 bytes passes
    // and one more is refused.
    if (data.size() + static_cast<size_t>(n) >= kMaxFileBytes) {
      ::close(fd);
      return base::Fail(fmt::format("config {} exceeds 2 MiB", path));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

base::Result<Configuration> Read(const std::string& path) {
  std::string resolved = Resolve(path);
  fs::path file(resolved);
  // The text is not parsed here and Files stays empty, so section ownership is not checked for a
  // single file.
  if (file.filename() != kServerFile) {
    auto text = read(resolved);
    if (!text) return std::unexpected(text.error());
    return Configuration{std::move(*text), resolved, false};
  }

  toml::table merged;
  std::vector<Configuration::File> files;
  for (const auto& section : fileSections()) {
    std::string name(section.File);
    // Errors name the file by its path beside the resolved server.toml, as
    // the configuration's own errors do: "games.toml" beside a relative
    // "server.toml", "/srv/club/games.toml" beside "/srv/club/server.toml".
    const std::string path = (file.parent_path() / name).string();
    auto text = read(path);
    // All three files are required: a missing one fails the whole read.
    if (!text) return std::unexpected(base::Wrap(text.error(), path));
    toml::parse_result parsed = toml::parse(*text, name);
    if (!parsed) {
      const auto& err = parsed.error();
      const auto& where = err.source().begin;
      return base::Fail(fmt::format("{}: {} (line {}, column {})", path, err.description(), where.line,
                                    where.column));
    }
    toml::table table = std::move(parsed).table();
    for (auto&& [key, value] : table) {
      std::string_view k = key.str();
      bool owned = false;
      for (auto owner : section.Keys) owned = owned || owner == k;
      if (!owned) {
        return base::Fail(fmt::format("{}: setting {} belongs in another file or is unknown", path, base::Quote(k)));
      }
      // insert keeps a value that is already there, so without this check a second one would be
      // dropped silently.
      if (merged.contains(k)) return base::Fail(fmt::format("duplicate configuration section {}", base::Quote(k)));
      merged.insert(key, value);
    }
    // Moved only now, after the parser and the messages have used both.
    files.push_back({std::move(name), std::move(*text)});
  }
  std::ostringstream out;
  // The text is written anew from the merged table, so its line numbers do not match those of the
  // files.
  out << toml::toml_formatter(merged);
  return Configuration{out.str(), resolved, true, std::move(files)};
}

}  // namespace cardora::configfiles
