/*
 * Checks template sources, parses them into a private ctemplate cache and expands them by name.
 * Load stops at the first source that breaks a rule and hands out a set only when all have parsed,
 * so Expand works on a complete, frozen cache.
 */
#include "site/render.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>
#include <re2/re2.h>

#include <fmt/format.h>

namespace cardora::site {

namespace {

constexpr std::string_view kAutoEscapePragma = "{{%AUTOESCAPE context=\"HTML\"}}";

base::Result<void> TemplateFault(std::string_view name, std::string_view why) {
  return base::Fail(base::Detail(kBadTemplate, fmt::format("{}: {}", name, why)));
}

}  // namespace

base::Result<void> CheckTemplateText(std::string_view name, std::string_view text) {
  if (!text.starts_with(kAutoEscapePragma)) return TemplateFault(name, "does not begin with the AUTOESCAPE pragma");
  // Every marker but comments and the pragma: a ':' there is a modifier.
  static const RE2 kMarker(R"(\{\{([^!%][^}]*)\}\})");
  re2::StringPiece rest(text.data(), text.size());
  std::string inner;
  // Each match moves rest past itself, so the loop visits the markers in turn. For {{NAME:none}}
  // it captures "NAME:none" and the colon refuses the template.
  while (RE2::FindAndConsume(&rest, kMarker, &inner)) {
    if (inner.find(':') != std::string::npos) return TemplateFault(name, fmt::format("modifier in {{{{{}}}}}", inner));
  }
  // An attribute whose value starts with a marker and no quote.
  static const RE2 kUnquoted(R"(=\s*\{\{)");
  // href={{X}} is refused and href="{{X}}" passes; spaces after the equals sign make no
  // difference.
  if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), kUnquoted)) {
    return TemplateFault(name, "unquoted attribute value");
  }
  return {};
}

TemplateSet::TemplateSet() : cache_(std::make_unique<ctemplate::TemplateCache>()) {}
// Defined here because the header only forward-declares TemplateCache, and unique_ptr needs the
// complete type to delete it.
TemplateSet::~TemplateSet() = default;

base::Result<std::unique_ptr<TemplateSet>> TemplateSet::Load(std::span<const TemplateSource> sources) {
  std::unique_ptr<TemplateSet> set(new TemplateSet());
  for (const auto& s : sources) {
    if (auto ok = CheckTemplateText(s.name, s.text); !ok) return base::Fail(ok.error());
    const ctemplate::TemplateString key(s.name.data(), s.name.size());
    // The strip mode is part of the cache's key, so Expand must pass the same DO_NOT_STRIP to find
    // the template.
    if (!set->cache_->StringToTemplateCache(key, s.text.data(), s.text.size(), ctemplate::DO_NOT_STRIP)) {
      return base::Fail(base::Detail(kBadTemplate, fmt::format("{}: does not parse", s.name)));
    }
  }
  // Must follow the last insertion, since a frozen cache takes no more templates.
  set->cache_->Freeze();
  return set;
}

base::Result<std::string> TemplateSet::Expand(std::string_view name, const ctemplate::TemplateDictionary& dict) const {
  std::string out;
  const ctemplate::TemplateString key(name.data(), name.size());
  if (!cache_->ExpandNoLoad(key, ctemplate::DO_NOT_STRIP, &dict, nullptr, &out)) {
    return base::Fail(base::Detail(kBadTemplate, fmt::format("{}: expansion failed", name)));
  }
  return out;
}

}  // namespace cardora::site
