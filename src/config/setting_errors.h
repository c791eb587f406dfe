// Configuration errors that name the setting they are about and the file
// that holds it.
//
// A rule that fails for one setting says which with KeyError: its message
// then begins with the setting's key path, "provisioning.seats: seats must
// be one of [2 4 6], got 5". A key path is the TOML path of the setting:
// sections and keys joined with ".", and a list entry written "[n]" counted
// from 1, as the messages count them ("table[3].seats" for the third
// [[table]], "provisioning.games[2]"). A rule that spans a whole section
// names the section. A message that already begins with its key path keeps
// its text.
//
// ErrorSource then names the file in front: "config: games.toml:
// provisioning.seats: ...". In the split set the file is the one that owns
// the key's section; with the legacy single file it is that file; the
// settings document in the database has no file and says "database".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::config {

// The error with its key path in front (unless the message begins with it),
// still recognisable by base::Is as err. ErrorKey gives the key back.
base::Error KeyError(std::string_view key, const base::Error& err);

// The key path given to the outermost KeyError in err's chain; none when no
// rule named one.
std::optional<std::string> ErrorKey(const base::Error& err);

// Where checked configuration text came from, as its errors name it.
class ErrorSource {
 public:
  // The resolved configuration path: the legacy file, or the split set's
  // server.toml when split.
  static ErrorSource Files(std::string path, bool split);
  // The settings document held in the database.
  static ErrorSource Document();

  // The file that holds a key: the legacy file; in the split set the file
  // of the key's section, beside server.toml (the legacy tournament
  // sections count as games.toml's, whose settings replace them), and
  // server.toml itself for no key or a section of no file; "database" for
  // the document.
  std::string FileOf(const std::optional<std::string>& key) const;
  // "config: <file of the error's key>: <message>", recognisable as err.
  base::Error Name(const base::Error& err) const;
  // A key's error named at once: Name(KeyError(key, err)).
  base::Error Name(std::string_view key, const base::Error& err) const;

  bool IsDocument() const { return path_.empty(); }

 private:
  ErrorSource(std::string path, bool split) : path_(std::move(path)), split_(split) {}
  std::string path_;
  bool split_ = false;
};

}  // namespace cardora::config
