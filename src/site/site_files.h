// The site's files built into the executable: page templates, message
// tables, the licence text, style sheets, scripts and images, each under its
// name "site/...".
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cardora::site {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// Every built-in file, sorted by name (generated at build time).
std::span<const EmbeddedFile> EmbeddedFiles();

// The bytes of the built-in file `name`; nullopt when there is none.
std::optional<std::string_view> SiteFile(std::string_view name);

// The wallet pages built into the executable, each under its path below
// the pages directory ("deposit/index.html", "admin/admin.js", ...),
// sorted by name (generated at build time).
namespace wallet {
std::span<const EmbeddedFile> EmbeddedFiles();
}  // namespace wallet

// The built-in wallet page file `name`; nullopt when there is none.
std::optional<std::string_view> WalletPageFile(std::string_view name);

}  // namespace cardora::site
