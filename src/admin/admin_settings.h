// "/api/admin/settings": the administrator reads the club's settings document
// with a description of its fields, and saves an edited one against the
// revision it was read at; a saved document is applied at once where the
// running server can take it (the tournament catalogue and the cash tables).
//
// GET and POST (others 405 "use GET or POST"), strictly one at a time
// (configurationMu, taken before the tournament manager's mutex and the
// table manager's arrivalMu, never after them):
//  1. the stored document; none yet: the start-up configuration's, stored
//     with source "running settings" (500 "could not initialize settings",
//     500 "could not read server settings");
//  2. 500 "stored settings are invalid" unless it is a JSON object;
//  3. POST: 503 "server is stopping"; 415 "send a JSON body"; a body of at
//     most 2 MiB holding one object of "revision" and "document" and nothing
//     after it, else 400 "invalid settings document"; 409 "configuration
//     changed; reload before saving" for another revision; 400 when `db`
//     changes; the decode and normalisation errors as 400 with their text;
//     the save with the administrator as actor (409 when the row moved on,
//     else 500 "could not save server settings"); then the tournament
//     application, whose error goes to applyError;
//  4. GET and POST: the cash tables from the current document (from the
//     configuration decoded from it once per request; a GET retries a
//     failed application), the error appended to applyError;
//  5. restartRequired: a restart-only key means another value than in the
//     start-up configuration's document (the current document compared in
//     the normal form a save stores, so another spelling of the same
//     settings is no change);
//  6. 200 {revision, document, schema, updatedAt, actor, source,
//     restartRequired, applyError, activeRevision, weeklyPreview}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "admin/wallet_sign_in.h"
#include "base/error.h"
#include "base/time.h"
#include "config/config.h"
#include "store/store.h"
#include "web/http_server.h"

namespace cardora::admin {

inline constexpr std::string_view kAdminSettingsPath = "/api/admin/settings";
// The largest settings body read; one byte more reaches the handler (400),
// so the listener's limit for the path is one byte above it.
inline constexpr size_t kMaxSettingsBody = 2 * 1024 * 1024;
inline constexpr size_t kSettingsBodyLimit = kMaxSettingsBody + 1;

// The top-level keys that take effect only at the next start.
inline constexpr std::array<std::string_view, 10> kRestartOnlyKeys{
    "addr", "static", "downloads", "debug_view", "db", "starting_balance", "pacing", "storage", "geoip", "admin"};

struct SettingsSources {
  store::Store* store = nullptr;
  const base::Clock* clock = nullptr;
  // The configuration the process started with (its payment sections are
  // the payments file's).
  const config::Config* running = nullptr;
  // The stored revision the process applied at start.
  int64_t activeRevision = 0;
  // True once the orderly stop has begun.
  std::function<bool()> stopping;
  // The tournament manager's applyConfiguration; empty without a manager.
  std::function<base::Result<void>(const config::Config&)> applyTournaments;
  // The table manager's applyCashConfigurationFromDocument with the payment
  // settings; empty leaves the cash tables alone.
  std::function<base::Result<void>(const nlohmann::json&)> applyCash;
  // The same application from the current document's configuration, which
  // the request has decoded already (a save's, or the stored document's
  // for the restart check), so it is not decoded twice: the table manager's
  // applyCashConfiguration. Empty, or the document does not decode: applyCash.
  std::function<base::Result<void>(const config::Config&)> applyCashDecoded;
};

// The field description the editor sends: the configuration's schema
// without the sections edited elsewhere, `db` read-only and the seed as text.
nlohmann::json SettingsEditorSchema();

class SettingsEditor {
 public:
  explicit SettingsEditor(SettingsSources sources);
  SettingsEditor(const SettingsEditor&) = delete;
  SettingsEditor& operator=(const SettingsEditor&) = delete;

  void HandleAdminConfiguration(const web::Request& req, web::Response& res, const AdminProof& admin);

 private:
  SettingsSources sources_;
  // The restart-only keys of the start-up configuration's document, as text
  // (empty when that document could not be built: every save then needs a
  // restart).
  std::string startupRestartKeys_;
  std::string schemaText_;
  std::mutex configurationMu_;
};

}  // namespace cardora::admin
