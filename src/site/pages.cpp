/*
 * Turns a PageData into finished HTML by filling one ctemplate dictionary and expanding the page's
 * template with it. RenderPage first sets the wording, links and release flags as template-global
 * data, then adds the includes, then the sections that belong only to the chosen page. The order
 * of the cards, countries and agreement lines in the output is the order in which their section
 * dictionaries are added. The dictionary lives for one call, so nothing carries over between
 * pages.
 */
#include "site/pages.h"

#include <array>

#include <ctemplate/template_dictionary.h>

#include "site/template_text.h"
#include "web/routes.h"

namespace cardora::site {

namespace {

constexpr std::array<std::string_view, 9> kPageTemplateNames = {
    "site/header.html", "site/footer.html", "site/about-card.html", "site/index.html",
    "site/about.html",  "site/eula.html",   "site/jurisdictions.html", "site/learn.html",
    "site/rng-audit.html",
};

void Section(ctemplate::TemplateDictionary& d, std::string_view name, bool show) {
  // Sections are hidden until shown, so a false flag needs no call of its own.
  if (show) d.ShowTemplateGlobalSection(TemplateText(name));
}

void Value(ctemplate::TemplateDictionary& d, std::string_view name, std::string_view value) {
  d.SetTemplateGlobalValue(TemplateText(name), TemplateText(value));
}

void Include(ctemplate::TemplateDictionary& d, std::string_view marker, std::string_view file) {
  // An include dictionary does not inherit ordinary values from its parent. The header, footer and
  // about card therefore see only what Value and Section set globally.
  d.AddIncludeDictionary(TemplateText(marker))->SetFilename(TemplateText(file));
}

// The home page's cards, the game labels by code ("upcomingGame_" + code)
// and which of the grid and the empty sentence shows.
void FillUpcoming(ctemplate::TemplateDictionary& d, const std::vector<WebsiteTournament>& upcoming,
                  const MessageTable& messages) {
  constexpr std::string_view kGamePrefix = "upcomingGame_";
  // The map is sorted, so the keys with this prefix lie side by side: start at the first one and
  // stop at the first key without it. A key "upcomingGame_x" gives a game with CODE "x".
  for (auto it = messages.lower_bound(kGamePrefix); it != messages.end() && it->first.starts_with(kGamePrefix); ++it) {
    auto* game = d.AddSectionDictionary("UPCOMING_GAME");
    game->SetValue("CODE", TemplateText(std::string_view(it->first).substr(kGamePrefix.size())));
    game->SetValue("LABEL", TemplateText(it->second));
  }
  d.ShowSection(upcoming.empty() ? "NO_UPCOMING" : "HAS_UPCOMING");
  for (const auto& t : upcoming) {
    auto* card = d.AddSectionDictionary("UPCOMING_CARD");
    card->SetValue("STARTS_MS", TemplateText(std::to_string(t.startsAt.UnixMilli())));
    card->SetValue("STARTS_AT", TemplateText(base::FormatRFC3339(t.startsAt)));
    card->SetValue("START_LABEL", TemplateText(t.startLabel));
    card->SetValue("DATE_LABEL", TemplateText(t.dateLabel));
    card->SetValue("NAME", TemplateText(t.name));
    card->SetValue("BUYIN", TemplateText(t.buyinLabel));
    auto label = messages.find(std::string(kGamePrefix) + t.game);
    // A game without a label in the messages shows its raw code instead of an empty label.
    card->SetValue("GAME_LABEL", TemplateText(label != messages.end() ? std::string_view(label->second) : t.game));
    if (!t.guaranteeLabel.empty()) {
      // The label has a section of its own, so a card without a guarantee leaves out the
      // surrounding markup as well.
      card->ShowSection("GUARANTEE");
      card->SetValue("GUARANTEE_LABEL", TemplateText(t.guaranteeLabel));
    }
  }
}

}  // namespace

std::string_view PageTemplate(SitePage page) {
  switch (page) {
    case SitePage::Home: return "site/index.html";
    case SitePage::About: return "site/about.html";
    case SitePage::Licence: return "site/eula.html";
    case SitePage::Jurisdictions: return "site/jurisdictions.html";
    case SitePage::Learn: return "site/learn.html";
    case SitePage::Audit: return "site/rng-audit.html";
  }
  // Reached only by a value outside the enumerators. A new page needs a case above, and its file
  // in kPageTemplateNames.
  return {};
}

std::span<const std::string_view> PageTemplateNames() { return kPageTemplateNames; }

base::Result<std::string> RenderPage(const TemplateSet& templates, const PageData& data) {
  ctemplate::TemplateDictionary dict("page");
  const ReleaseView& r = data.release;
  // Template-global values reach the header, footer and about card too.
  for (const auto& [key, text] : data.messages) {
    // The prefix keeps message keys apart from the fixed names below: the key "headline" becomes
    // M_headline, and a key "VERSION" cannot replace the release's VERSION.
    std::string name = "M_" + key;
    Value(dict, name, text);
  }
  Value(dict, "LOCALE", r.release.locale);
  Value(dict, "PRODUCT", r.release.productName);
  Value(dict, "MARK_MODE", r.release.markMode);
  Value(dict, "VERSION", r.release.version);
  // Each name is one path segment: "#", "?" or "/" in it cannot cut the link.
  Value(dict, "ZIP_HREF", "/downloads/" + web::EscapePath(r.release.fileName));
  // The installer is optional, so an empty name stands in when there is none. Whether the template
  // shows its part is decided separately by INSTALLER_READY.
  Value(dict, "INSTALLER_HREF",
        "/downloads/" + web::EscapePath(r.release.installer ? r.release.installer->fileName : std::string()));
  Value(dict, "MAC_HREF", "/downloads/" + web::EscapePath(r.mac.fileName));
  Value(dict, "NOW_MS", std::to_string(data.nowMs));
  Section(dict, "READY", r.ready);
  // The logo, installer and Mac sections all need the main release to be ready too. With r.ready
  // false, a true macReady shows nothing and NOT_READY opens alone.
  Section(dict, "LOGO_READY", r.ready && r.logoReady);
  Section(dict, "NOT_READY", !r.ready);
  Section(dict, "INSTALLER_READY", r.ready && r.installerReady);
  Section(dict, "MAC_READY", r.ready && r.macReady);
  const bool home = data.page == SitePage::Home;
  Section(dict, "IS_HOME", home);
  Section(dict, "NOT_HOME", !home);
  Include(dict, "HEADER", "site/header.html");
  Include(dict, "FOOTER", "site/footer.html");
  // On the other pages the marker has no dictionary, and ctemplate expands such an include to
  // nothing.
  if (home || data.page == SitePage::About) Include(dict, "ABOUT_CARD", "site/about-card.html");
  if (data.page == SitePage::Licence) {
    // One section per line: the escaper turns line breaks inside a value
    // into spaces, so the breaks come from the template.
    std::string_view rest = data.agreement;
    // The text "a\n\nb" gives three lines, "a", an empty one and "b", the first two with BREAK. A
    // final line break closes its line and leaves rest empty, so it adds no further line. Without
    // any break, substr takes the whole remainder and the loop ends.
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      auto* line = dict.AddSectionDictionary("AGREEMENT_LINE");
      line->SetValue("TEXT", TemplateText(rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      line->ShowSection("BREAK");
      rest.remove_prefix(nl + 1);
    }
  }
  if (home) FillUpcoming(dict, data.upcoming, data.messages);
  if (data.page == SitePage::Jurisdictions) {
    if (data.countries.empty()) {
      dict.ShowSection("NO_COUNTRIES");
    } else {
      dict.ShowSection("HAS_COUNTRIES");
      for (const auto& name : data.countries) dict.AddSectionDictionary("COUNTRIES")->SetValue("NAME", TemplateText(name));
    }
  }
  // A null guide, like a null audit report below, skips the filling, and the page is still
  // expanded with the common values.
  if (data.page == SitePage::Learn && data.guide) FillLearnPage(dict, *data.guide, data.guides, data.messages);
  if (data.page == SitePage::Audit && data.audit) FillAuditPage(dict, *data.audit);
  return templates.Expand(PageTemplate(data.page), dict);
}

}  // namespace cardora::site
