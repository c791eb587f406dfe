/*
 * Finds built-in site and wallet files by exact name with one shared lookup.
 */
#include "site/site_files.h"

#include <algorithm>

namespace cardora::site {

namespace {

// A binary search, so `files` must be sorted by name. lower_bound may stop at the next greater
// name, hence the equality check.
std::optional<std::string_view> findEmbedded(std::span<const EmbeddedFile> files, std::string_view name) {
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->bytes;
}

}  // namespace

std::optional<std::string_view> SiteFile(std::string_view name) { return findEmbedded(EmbeddedFiles(), name); }

std::optional<std::string_view> WalletPageFile(std::string_view name) {
  return findEmbedded(wallet::EmbeddedFiles(), name);
}

}  // namespace cardora::site
