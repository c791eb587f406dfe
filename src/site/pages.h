// The site's pages: what each one shows, built into a dictionary for its
// template. Values are formatted here; the templates only place them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "site/guides.h"
#include "site/messages.h"
#include "site/release_manifest.h"
#include "site/render.h"
#include "site/rng_audit.h"
#include "site/upcoming_feed.h"

namespace cardora::site {

// What the downloads directory offers at this request.
struct ReleaseView {
  DesktopRelease release;  // "latest.json"
  bool ready = false;
  bool installerReady = false;
  DesktopRelease mac;      // "latest-mac.json"
  bool macReady = false;
  // The directory holds the site's logo ("logo.svg"): the header shows it
  // only then.
  bool logoReady = false;
  bool operator==(const ReleaseView&) const = default;
};

enum class SitePage { Home, About, Licence, Jurisdictions, Learn, Audit };

struct PageData {
  SitePage page = SitePage::Home;
  ReleaseView release;          // product name and locale already defaulted
  MessageTable messages;
  std::string agreement;        // the licence page's text
  std::vector<std::string> countries;  // the jurisdictions page's names
  int64_t nowMs = 0;
  const GameGuide* guide = nullptr;    // the learning guide shown
  std::span<const GameGuide> guides;   // every guide, file order
  const RngAuditReport* audit = nullptr;  // the audit page's report
  std::vector<WebsiteTournament> upcoming;  // the home page's cards
};

// The template each page expands.
std::string_view PageTemplate(SitePage page);

// The template names the pages use, includes first.
std::span<const std::string_view> PageTemplateNames();

base::Result<std::string> RenderPage(const TemplateSet& templates, const PageData& data);

}  // namespace cardora::site
