#include "site/site_files.h"

#include <algorithm>

namespace cardora::site {

std::optional<std::string_view> SiteFile(std::string_view name) {
  auto files = EmbeddedFiles();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->bytes;
}

}  // namespace cardora::site
