/*
 * Puts a setting's key path and its file in front of a configuration error while the original
 * stays in the cause chain. KeyError stores the key as a link of its own, ErrorKey finds that link
 * again by the shape of the chain, and ErrorSource::Name uses it to choose the file. KeyError and
 * isKeyLink therefore have to agree on the layout of the links.
 */
#include "config/setting_errors.h"

#include <filesystem>

#include <fmt/format.h>

#include "configfiles/configfiles.h"

namespace cardora::config {
namespace {

// The message begins with the key path itself, or with a path inside it
// ("tournaments[2]: ..." for "tournaments").
bool beginsWithKey(std::string_view message, std::string_view key) {
  // The character after the key must end a path part, so "geoip" does not match "geoipx: y".
  if (key.empty() || !message.starts_with(key)) return false;
  if (message.size() == key.size()) return true;
  const char next = message[key.size()];
  return next == ' ' || next == ':' || next == '.' || next == '[';
}

// A key error is three links: the text, the key path, the error it names.
// The middle link's message is the key alone and is never shown.
bool isKeyLink(const base::Error& outer) {
  const base::Error* key = outer.cause();
  if (key == nullptr || key->cause() == nullptr || key->message().empty()) return false;
  const std::string& named = key->cause()->message();
  const std::string& text = outer.message();
  if (text == named) return beginsWithKey(named, key->message());
  // The exact length comes first, so the key, ": " and the named text cover the whole message
  // without overlap or gap.
  return text.size() == key->message().size() + 2 + named.size() && text.starts_with(key->message()) &&
         text.compare(key->message().size(), 2, ": ") == 0 && text.ends_with(named);
}

}  // namespace

base::Error KeyError(std::string_view key, const base::Error& err) {
  std::string text = beginsWithKey(err.message(), key) ? err.message() : fmt::format("{}: {}", key, err.message());
  return base::Error::Caused(std::move(text), base::Error::Caused(std::string(key), err));
}

std::optional<std::string> ErrorKey(const base::Error& err) {
  // Goes from the outermost link inwards, so with nested KeyErrors the last key added wins.
  for (const base::Error* e = &err; e != nullptr; e = e->cause()) {
    if (isKeyLink(*e)) return e->cause()->message();
  }
  return std::nullopt;
}

ErrorSource ErrorSource::Files(std::string path, bool split) { return ErrorSource(std::move(path), split); }

ErrorSource ErrorSource::Document() { return ErrorSource("", false); }

std::string ErrorSource::FileOf(const std::optional<std::string>& key) const {
  if (IsDocument()) return "database";
  if (!split_ || !key) return path_;
  // "table[3].seats" gives "table"; a key with neither "." nor "[" is its own section.
  const std::string_view section = std::string_view(*key).substr(0, key->find_first_of(".["));
  std::string_view file;
  for (const auto& owner : configfiles::fileSections()) {
    for (std::string_view k : owner.Keys) {
      if (k == section) file = owner.File;
    }
  }
  for (std::string_view legacy : {"sng", "mtt", "tournament_profile", "tournament_speeds"}) {
    if (section == legacy) file = "games.toml";
  }
  if (file.empty()) return path_;
  // A bare "server.toml" has an empty parent path, which gives plain "games.toml".
  return (std::filesystem::path(path_).parent_path() / file).string();
}

base::Error ErrorSource::Name(const base::Error& err) const {
  return base::Error::Caused(fmt::format("config: {}: {}", FileOf(ErrorKey(err)), err.message()), err);
}

base::Error ErrorSource::Name(std::string_view key, const base::Error& err) const { return Name(KeyError(key, err)); }

}  // namespace cardora::config
