// The site's templates on ctemplate's auto-escaping engine. Each template
// declares the HTML context with the AUTOESCAPE pragma on its first line, so
// the engine parses it at load and escapes every variable for the place it
// stands in (text, quoted attribute, URL attribute); no template may name a
// modifier of its own, which could switch that escaping off. The cache is
// the site's own and is frozen once loaded.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ctemplate {
class TemplateCache;
class TemplateDictionary;
}  // namespace ctemplate

namespace cardora::site {

inline const base::Error kBadTemplate = base::Error::Fixed("site: malformed template");

struct TemplateSource {
  std::string_view name;
  std::string_view text;
};

// The rules every template keeps, checked before the engine sees it: the
// pragma {{%AUTOESCAPE context="HTML"}} first, no variable with a modifier
// ("{{NAME:...}}"), no attribute value left unquoted.
base::Result<void> CheckTemplateText(std::string_view name, std::string_view text);

class TemplateSet {
 public:
  // Checks and parses every source; a failure names the template.
  static base::Result<std::unique_ptr<TemplateSet>> Load(std::span<const TemplateSource> sources);
  ~TemplateSet();

  // Expands `name` with `dict`; safe from any thread (the cache is frozen).
  base::Result<std::string> Expand(std::string_view name, const ctemplate::TemplateDictionary& dict) const;

 private:
  TemplateSet();
  std::unique_ptr<ctemplate::TemplateCache> cache_;
};

}  // namespace cardora::site
