// The site's message tables: every visible sentence of a page comes from one
// of them, so a release manifest can replace wording without new templates.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::site {

using MessageTable = std::map<std::string, std::string, std::less<>>;

inline const base::Error kBadMessageTable = base::Error::Fixed("site: malformed message table");

// A JSON object of key to text; anything else (another value type, a
// duplicate key, an empty key) is kBadMessageTable.
base::Result<MessageTable> ParseMessageTable(std::string_view json);

// The built-in tables, parsed once at start.
struct SiteMessages {
  MessageTable common;  // site/en.json, every page
  MessageTable about;   // site/about-en.json, every page but the audit page
  MessageTable audit;   // site/rng-en.json, the audit page (empty until it ships)
};

base::Result<SiteMessages> LoadSiteMessages();

// One page's table: the common table, then the about or audit table over
// it, then each manifest value whose key the table already holds (a
// manifest adds no keys).
MessageTable PageMessages(const SiteMessages& tables, bool auditPage, const MessageTable& manifest);

}  // namespace cardora::site
