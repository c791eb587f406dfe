// The site's pages: what each one shows, built into a dictionary for its
// template. Values are formatted here; the templates only place them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "site/messages.h"
#include "site/render.h"

namespace cardora::site {

// One desktop release as its manifest describes it.
struct DesktopRelease {
  std::string productName;
  std::string locale;
  std::string version;
  std::string markMode;       // "mask" or "image"
  std::string fileName;       // the portable archive under /downloads/
  std::string installerName;  // the Windows installer under /downloads/
  MessageTable messages;      // wording the release replaces
};

// What the downloads directory offers at this request.
struct ReleaseView {
  DesktopRelease release;  // "latest.json"
  bool ready = false;
  bool installerReady = false;
  DesktopRelease mac;      // "latest-mac.json"
  bool macReady = false;
};

enum class SitePage { Home, About, Licence, Jurisdictions };

struct PageData {
  SitePage page = SitePage::Home;
  ReleaseView release;          // product name and locale already defaulted
  MessageTable messages;
  std::string agreement;        // the licence page's text
  std::vector<std::string> countries;  // the jurisdictions page's names
  int64_t nowMs = 0;
};

// The template each page expands.
std::string_view PageTemplate(SitePage page);

// The template names the pages use, includes first.
std::span<const std::string_view> PageTemplateNames();

base::Result<std::string> RenderPage(const TemplateSet& templates, const PageData& data);

}  // namespace cardora::site
