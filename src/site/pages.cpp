#include "site/pages.h"

#include <array>

#include <ctemplate/template_dictionary.h>

namespace cardora::site {

namespace {

constexpr std::array<std::string_view, 7> kPageTemplateNames = {
    "site/header.html", "site/footer.html", "site/about-card.html", "site/index.html",
    "site/about.html",  "site/eula.html",   "site/jurisdictions.html",
};

ctemplate::TemplateString Str(std::string_view s) { return {s.data(), s.size()}; }

void Section(ctemplate::TemplateDictionary& d, std::string_view name, bool show) {
  if (show) d.ShowTemplateGlobalSection(Str(name));
}

void Value(ctemplate::TemplateDictionary& d, std::string_view name, std::string_view value) {
  d.SetTemplateGlobalValue(Str(name), Str(value));
}

void Include(ctemplate::TemplateDictionary& d, std::string_view marker, std::string_view file) {
  d.AddIncludeDictionary(Str(marker))->SetFilename(Str(file));
}

}  // namespace

std::string_view PageTemplate(SitePage page) {
  switch (page) {
    case SitePage::Home: return "site/index.html";
    case SitePage::About: return "site/about.html";
    case SitePage::Licence: return "site/eula.html";
    case SitePage::Jurisdictions: return "site/jurisdictions.html";
  }
  return {};
}

std::span<const std::string_view> PageTemplateNames() { return kPageTemplateNames; }

base::Result<std::string> RenderPage(const TemplateSet& templates, const PageData& data) {
  ctemplate::TemplateDictionary dict("page");
  const ReleaseView& r = data.release;
  // Template-global values reach the header, footer and about card too.
  for (const auto& [key, text] : data.messages) {
    std::string name = "M_" + key;
    Value(dict, name, text);
  }
  Value(dict, "LOCALE", r.release.locale);
  Value(dict, "PRODUCT", r.release.productName);
  Value(dict, "MARK_MODE", r.release.markMode);
  Value(dict, "VERSION", r.release.version);
  Value(dict, "ZIP_HREF", "/downloads/" + r.release.fileName);
  Value(dict, "INSTALLER_HREF", "/downloads/" + r.release.installerName);
  Value(dict, "MAC_HREF", "/downloads/" + r.mac.fileName);
  Value(dict, "NOW_MS", std::to_string(data.nowMs));
  Section(dict, "READY", r.ready);
  Section(dict, "NOT_READY", !r.ready);
  Section(dict, "INSTALLER_READY", r.ready && r.installerReady);
  Section(dict, "MAC_READY", r.ready && r.macReady);
  const bool home = data.page == SitePage::Home;
  Section(dict, "IS_HOME", home);
  Section(dict, "NOT_HOME", !home);
  Include(dict, "HEADER", "site/header.html");
  Include(dict, "FOOTER", "site/footer.html");
  if (home || data.page == SitePage::About) Include(dict, "ABOUT_CARD", "site/about-card.html");
  if (data.page == SitePage::Licence) {
    // One section per line: the escaper turns line breaks inside a value
    // into spaces, so the breaks come from the template.
    std::string_view rest = data.agreement;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      auto* line = dict.AddSectionDictionary("AGREEMENT_LINE");
      line->SetValue("TEXT", Str(rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      line->ShowSection("BREAK");
      rest.remove_prefix(nl + 1);
    }
  }
  if (data.page == SitePage::Jurisdictions) {
    if (data.countries.empty()) {
      dict.ShowSection("NO_COUNTRIES");
    } else {
      dict.ShowSection("HAS_COUNTRIES");
      for (const auto& name : data.countries) dict.AddSectionDictionary("COUNTRIES")->SetValue("NAME", Str(name));
    }
  }
  return templates.Expand(PageTemplate(data.page), dict);
}

}  // namespace cardora::site
