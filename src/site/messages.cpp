/*
 * Turns flat JSON text into message tables and layers them into the wording of one page.
 * LoadSiteMessages reads three site files through ParseMessageTable and stops at the first
 * failure, so a caller gets a full set or an error. PageMessages then builds a fresh copy per call
 * and leaves the loaded tables untouched.
 */
#include "site/messages.h"

#include <nlohmann/json.hpp>

#include "site/site_files.h"

namespace cardora::site {

base::Result<MessageTable> ParseMessageTable(std::string_view json) {
  MessageTable out;
  bool ok = true;
  // The callback parser sees duplicate keys, which the DOM would fold.
  std::string key;
  int depth = 0;
  auto callback = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    depth = d;
    switch (event) {
      case E::key:
        key = value.get<std::string>();
        // A key's text is stored as soon as its value arrives, so finding it in the output here
        // means the object has named it before.
        if (key.empty() || out.contains(key)) ok = false;
        break;
      case E::value:
        // Strings directly inside the top object arrive at depth 1, so {"a":"b"} fills one entry.
        // A document that is a lone string arrives at depth 0 and is refused.
        if (d == 1 && value.is_string()) {
          out.emplace(key, value.get<std::string>());
        } else {
          ok = false;
        }
        break;
      case E::object_start:
        if (d != 0) ok = false;
        break;
      case E::array_start:
        ok = false;
        break;
      default:
        break;
    }
    // Returning true keeps the parse going after a refusal, so a later syntax error is still
    // reported with the parser's own detail.
    return true;
  };
  try {
    auto doc = nlohmann::json::parse(json.begin(), json.end(), callback);
    if (!doc.is_object()) ok = false;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Detail(kBadMessageTable, e.what()));
  }
  (void)depth;
  if (!ok) return base::Fail(kBadMessageTable);
  return out;
}

namespace {

base::Result<MessageTable> BuiltInTable(std::string_view name, bool required) {
  auto bytes = SiteFile(name);
  if (!bytes) {
    if (required) return base::Fail(base::Detail(kBadMessageTable, std::string(name) + " is missing"));
    return MessageTable{};
  }
  auto table = ParseMessageTable(*bytes);
  if (!table) return base::Fail(base::Detail(table.error(), std::string(name)));
  return table;
}

}  // namespace

base::Result<SiteMessages> LoadSiteMessages() {
  SiteMessages m;
  auto common = BuiltInTable("site/en.json", true);
  if (!common) return base::Fail(common.error());
  auto about = BuiltInTable("site/about-en.json", true);
  if (!about) return base::Fail(about.error());
  auto audit = BuiltInTable("site/rng-en.json", false);
  if (!audit) return base::Fail(audit.error());
  m.common = std::move(*common);
  m.about = std::move(*about);
  m.audit = std::move(*audit);
  return m;
}

MessageTable PageMessages(const SiteMessages& tables, bool auditPage, const MessageTable& manifest) {
  MessageTable out = tables.common;
  for (const auto& [k, v] : auditPage ? tables.audit : tables.about) out.insert_or_assign(k, v);
  for (const auto& [k, v] : manifest) {
    auto it = out.find(k);
    if (it != out.end()) it->second = v;
  }
  return out;
}

}  // namespace cardora::site
