// The configuration file set.
//
// The configuration lives either in one legacy file, "cardora.toml", or in
// the split set of three files in one directory, each owning a fixed list of
// top-level sections (fileSections). Read finds the file for a path, reads
// the split set, checks that every section sits in its own file and merges
// the three into one TOML text for the configuration decoder. Every file read
// here is limited to 2 MiB: a file of 2,097,152 bytes or more is refused.
//
// Errors name the file by its path beside the resolved server.toml
// ("/srv/club/games.toml: ...", "games.toml: ..." for a relative one); a
// missing file stays recognisable through the wrapping:
// base::Is(err, kFileNotFound).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::configfiles {

inline const base::Error kFileNotFound = base::Error::Fixed("no such file or directory");

inline constexpr size_t kMaxFileBytes = 2097152;

struct FileSections {
  std::string_view File;
  std::vector<std::string_view> Keys;
};
// "server.toml", "games.toml" and "payments.toml" with the keys each owns.
const std::vector<FileSections>& fileSections();

inline constexpr std::string_view kServerFile = "server.toml";
inline constexpr std::string_view kLegacyFile = "cardora.toml";

// The configuration file for a path: a directory means its "server.toml";
// a missing "server.toml" beside an existing "cardora.toml" means the latter.
std::string Resolve(const std::string& path);

// The file's bytes, refusing 2 MiB or more ("config <path> exceeds 2 MiB").
base::Result<std::string> read(const std::string& path);

struct Configuration {
  std::string Text;  // TOML
  std::string Path;  // the resolved path
  bool Split = false;
  // The split set's files as read, in the order above: each one's name and
  // text, so that a reader can name the file (and its line) of a setting.
  struct File {
    std::string Name;
    std::string Text;
  };
  std::vector<File> Files;
};
base::Result<Configuration> Read(const std::string& path);

}  // namespace cardora::configfiles
