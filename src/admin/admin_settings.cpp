#include "admin/admin_settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/text.h"
#include "config/settings_document.h"
#include "config/weekly_schedule.h"
#include "store/sql.h"
#include "web/json_io.h"

namespace cardora::admin {

namespace {

constexpr std::string_view kInvalidSettingsDocument = "invalid settings document";
// Deeper bodies are refused before anything walks them (the settings
// reader stops at 16 levels anyway).
constexpr int kMaxSettingsNesting = 64;

// The restart-only keys of a document as one encoding.
std::string restartKeysOf(const nlohmann::json& document) {
  nlohmann::json keys = nlohmann::json::object();
  for (std::string_view key : kRestartOnlyKeys) {
    auto it = document.find(key);
    if (it != document.end()) keys[std::string(key)] = *it;
  }
  return base::DumpJSON(keys);
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

// The save request: one JSON object and nothing after it, with only the keys
// "revision" (a whole number) and "document" (present, not null), matched as
// the other request readers match keys. Integers stay exact; every other
// number is a float, which the settings reader refuses.
struct SaveRequest {
  int64_t revision = 0;
  nlohmann::json document;
};

std::optional<SaveRequest> readSaveRequest(std::string_view body) {
  if (body.size() > kMaxSettingsBody) return std::nullopt;
  bool tooDeep = false;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(
        body,
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxSettingsNesting) tooDeep = true;
          return !tooDeep;
        },
        true);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (tooDeep || !value.is_object()) return std::nullopt;
  SaveRequest out;
  bool haveDocument = false;
  for (auto& [key, item] : value.items()) {
    std::string_view name;
    for (std::string_view field : {"revision", "document"}) {
      if (key == field) name = field;
    }
    if (name.empty()) {
      for (std::string_view field : {"revision", "document"}) {
        if (equalFold(key, field)) {
          name = field;
          break;
        }
      }
    }
    if (name.empty()) return std::nullopt;
    if (item.is_null()) continue;
    if (name == "revision") {
      auto revision = base::JSONInteger<int64_t>(item);
      if (!revision) return std::nullopt;
      out.revision = *revision;
    } else {
      out.document = std::move(item);
      haveDocument = true;
    }
  }
  if (!haveDocument) return std::nullopt;
  return out;
}

// The value of `db`, absent and null alike.
const nlohmann::json* dbOf(const nlohmann::json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("db");
  if (it == document.end() || it->is_null()) return nullptr;
  return &*it;
}

bool sameDB(const nlohmann::json& a, const nlohmann::json& b) {
  const nlohmann::json* x = dbOf(a);
  const nlohmann::json* y = dbOf(b);
  if (x == nullptr || y == nullptr) return x == y;
  return base::DumpJSON(*x) == base::DumpJSON(*y);
}

}  // namespace

nlohmann::json SettingsEditorSchema() {
  nlohmann::json schema = config::settingsSchema<config::Config>();
  nlohmann::json& properties = schema["properties"];
  for (std::string_view hidden : {"payments", "real_tournaments", "sng", "mtt", "tournament_profile",
                                  "tournament_speeds"}) {
    properties.erase(std::string(hidden));
  }
  properties["db"]["readOnly"] = true;
  properties["pacing"]["properties"]["seed"] = {{"type", "string"}, {"format", "integer64"}};
  return schema;
}

SettingsEditor::SettingsEditor(SettingsSources sources)
    : sources_(std::move(sources)), schemaText_(base::DumpJSON(SettingsEditorSchema())) {
  if (sources_.running != nullptr) {
    if (auto document = config::configurationDocument(*sources_.running)) {
      startupRestartKeys_ = restartKeysOf(*document);
    }
  }
}

void SettingsEditor::HandleAdminConfiguration(const web::Request& req, web::Response& res, const AdminProof& admin) {
  if (req.method != "GET" && req.method != "POST") return web::WriteError(res, 405, "use GET or POST");
  std::lock_guard configuration(configurationMu_);
  store::Store& store = *sources_.store;
  // 1.
  auto stored = store.ServerConfiguration();
  if (!stored) {
    if (!base::Is(stored.error(), store::kNoRows)) return web::WriteError(res, 500, "could not read server settings");
    auto document = config::configurationDocument(*sources_.running);
    if (!document) return web::WriteError(res, 500, "could not initialize settings");
    stored = store.InitializeServerConfiguration(base::DumpJSON(*document), "running settings");
    if (!stored) return web::WriteError(res, 500, "could not read server settings");
  }
  // 2.
  auto current = base::ParseJSON(stored->Document);
  if (!current || !current->is_object()) return web::WriteError(res, 500, "stored settings are invalid");
  std::string applyError;
  // The current document's configuration: a save's own decode, else the
  // stored document's.
  std::optional<config::Config> decoded;
  // 3.
  if (req.method == "POST") {
    if (sources_.stopping && sources_.stopping()) return web::WriteError(res, 503, "server is stopping");
    if (!web::RequireJSON(req)) return web::WriteError(res, 415, "send a JSON body");
    auto request = readSaveRequest(req.body);
    if (!request) return web::WriteError(res, 400, kInvalidSettingsDocument);
    if (request->revision != stored->Revision) {
      return web::WriteError(res, 409, store::kConfigurationChanged.message());
    }
    if (!sameDB(request->document, *current)) {
      return web::WriteError(res, 400,
                             "database location is a startup argument; use -db when relocating the database");
    }
    auto next = config::decodeSettingsDocument(request->document, sources_.running->RealTournaments,
                                               sources_.running->Payments);
    if (!next) return web::WriteError(res, 400, next.error().message());
    auto normalised = config::configurationDocument(*next);
    if (!normalised) return web::WriteError(res, 400, normalised.error().message());
    auto row = store.SaveServerConfiguration(request->revision, base::DumpJSON(*normalised), admin.Address);
    if (!row) {
      if (base::Is(row.error(), store::kConfigurationChanged)) {
        return web::WriteError(res, 409, store::kConfigurationChanged.message());
      }
      return web::WriteError(res, 500, "could not save server settings");
    }
    stored = std::move(row);
    current = std::move(*normalised);
    decoded = std::move(*next);
    if (sources_.applyTournaments) {
      if (auto applied = sources_.applyTournaments(*decoded); !applied) {
        applyError = "Settings saved; tournament provisioning needs a retry or restart: " + applied.error().message();
      }
    }
  }
  // The stored document as a save would have stored it. A document stored
  // in another form of the same settings (an older server's, or one edited
  // by hand: keys left out while empty or default, a duration or the seed
  // spelled otherwise) is what the process started from, and must not read
  // as a changed restart-only key. One that no longer decodes is compared as
  // it stands, and its cash-table application reports why.
  std::optional<nlohmann::json> normalStored;
  if (!decoded && sources_.running != nullptr) {
    if (auto fromStored = config::decodeSettingsDocument(*current, sources_.running->RealTournaments,
                                                         sources_.running->Payments)) {
      if (auto normal = config::configurationDocument(*fromStored)) normalStored = std::move(*normal);
      decoded = std::move(*fromStored);
    }
  }
  // 4.
  base::Result<void> applied;
  if (decoded && sources_.applyCashDecoded) {
    applied = sources_.applyCashDecoded(*decoded);
  } else if (sources_.applyCash) {
    applied = sources_.applyCash(*current);
  }
  if (!applied) {
    if (!applyError.empty()) applyError += "; ";
    applyError += "Settings saved; cash-table changes have not applied. Reload to retry: ";
    applyError += applied.error().message();
  }
  // 5.
  const bool restartRequired = startupRestartKeys_.empty() ||
                               restartKeysOf(normalStored ? *normalStored : *current) != startupRestartKeys_;
  // 6. The document and schema are written as they are; the short keys
  // around them keep their order.
  const base::Time now = sources_.clock != nullptr ? sources_.clock->Now() : base::SystemClock::Get().Now();
  std::string body = fmt::format("{{\"revision\":{},\"document\":", stored->Revision);
  body += base::DumpJSON(*current);
  body += ",\"schema\":";
  body += schemaText_;
  nlohmann::ordered_json tail;
  tail["updatedAt"] = stored->UpdatedAt;
  tail["actor"] = stored->Actor;
  tail["source"] = stored->Source;
  tail["restartRequired"] = restartRequired;
  tail["applyError"] = applyError;
  tail["activeRevision"] = sources_.activeRevision;
  tail["weeklyPreview"] = config::weeklySchedulePreview(*current, now);
  std::string rest = base::DumpJSON(tail);
  body += ',';
  body.append(rest, 1);  // without its opening brace
  web::WriteJSONText(res, 200, std::move(body));
}

}  // namespace cardora::admin
