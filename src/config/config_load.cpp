/*
 * Loads the configuration from a path, creating default files when there are none. Reading yields
 * the single files and their merged text: each file is first decoded alone, so that errors carry
 * its own name and lines, then the merged text is decoded, filled and checked. A missing legacy
 * file or server.toml leads to defaults being written; other read errors go back to the caller.
 */
#include "config/config_load.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "config/config_decode.h"
#include "config/config_migrate.h"
#include "config/rules.h"
#include "config/setting_errors.h"
#include "config/toml_write.h"
#include "configfiles/configfiles.h"

namespace cardora::config {
namespace {

namespace fs = std::filesystem;

// `err` is passed in, so the caller can save errno before another call changes it.
base::Error osError(std::string_view op, std::string_view path, int err) {
  return base::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

base::Error configError(std::string_view what, std::string_view path, const base::Error& cause) {
  return base::Error::Caused(fmt::format("config: {} {}: {}", what, path, cause.message()), cause);
}

}  // namespace

base::Result<void> writeDefault(std::string_view pathText, const Config& cfg) {
  const std::string path(pathText);
  const std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty() && dir != ".") {
    fs::path current;
    // Makes one level at a time: for a/b/cardora.toml first a, then a/b. Levels that already exist
    // pass through EEXIST.
    for (const fs::path& part : fs::path(dir)) {
      current /= part;
      if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(configError("create", dir, osError("mkdir", current.string(), errno)));
      }
    }
  }
  // Encoded before the open, since O_TRUNC empties an existing file; a failed encoding leaves it
  // untouched.
  auto text = encodeConfiguration(cfg, 0);
  if (!text) return std::unexpected(configError("write", path, text.error()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(configError("create", path, osError("open", path, errno)));
  // Written in pieces of 4096 bytes.
  size_t done = 0;
  while (done < text->size()) {
    size_t chunk = std::min<size_t>(4096, text->size() - done);
    ssize_t n = ::write(fd, text->data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(configError("write", path, osError("write", path, err)));
    }
    // A short write advances by what was written, and the next round resumes there.
    done += size_t(n);
  }
  if (::close(fd) != 0) return std::unexpected(osError("close", path, errno));
  return {};
}

base::Result<Config> Load(std::string_view pathText) {
  const std::string path(pathText);
  auto read = configfiles::Read(path);
  if (!read) {
    if (base::Is(read.error(), configfiles::kFileNotFound)) {
      const std::string resolved = configfiles::Resolve(path);
      const bool split = fs::path(resolved).filename() == configfiles::kServerFile;
      if (!split) {
        if (auto r = writeDefault(path, Default()); !r) return std::unexpected(r.error());
        return Default();
      }
      struct stat st;
      // Defaults are written only when server.toml itself is missing. If it exists, the error
      // below is returned and the settings already there are not replaced.
      if (::stat(resolved.c_str(), &st) != 0 && errno == ENOENT) {
        if (auto r = writeSplitDefaults(fs::path(resolved).parent_path().string(), Default()); !r) {
          return std::unexpected(r.error());
        }
        // server.toml exists by now, so a file still missing ends in the error below rather than
        // in a loop.
        return Load(resolved);
      }
    }
    return std::unexpected(base::Error::Caused("config: " + read.error().message(), read.error()));
  }
  // Each file of the split set alone first: a key it does not know, or a
  // value of the wrong type, is named with that file and its own line.
  for (const configfiles::Configuration::File& file : read->Files) {
    if (auto alone = decodeConfigurationText(file.Text, nullptr); !alone) {
      const std::string path = (fs::path(read->Path).parent_path() / file.Name).string();
      // Passed as not split, so the error is named after this one file.
      return std::unexpected(ErrorSource::Files(path, false).Name(alone.error()));
    }
  }
  return decodeConfiguration(read->Text, ErrorSource::Files(read->Path, read->Split), read->Split);
}

}  // namespace cardora::config
