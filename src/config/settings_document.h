// The settings document: the running configuration as one JSON object kept
// in the database, and the payments file read at every start.
//
// The document holds exactly the 18 database-managed keys in their TOML
// form (objects in byte order, durations as text, pacing.seed as decimal
// text, db absolute). [payments] and real_tournaments.enabled never enter it:
// whoever decodes a document supplies them from the payments file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"
#include "config/setting_errors.h"
#include "config/toml_write.h"

namespace cardora::config {

inline constexpr std::array<std::string_view, 18> kDatabaseManagedKeys{
    "addr",        "static",     "downloads", "debug_view",   "db",          "starting_balance",
    "pacing",      "storage",    "geoip",     "admin",        "provisioning", "table",
    "fast",        "cash_filters", "profiles", "tournaments", "tournament_defaults", "weekly_schedule"};

// The document of a configuration (keys in byte order).
base::Result<nlohmann::json> configurationDocument(const Config& cfg);

// A checked configuration from a document and the payments file's sections.
// The rules' errors name the setting they are about and the source: the
// database's document ("config: database: admin.addr: ..."), or, for the
// document the first start makes of the files, the file that holds it.
base::Result<Config> decodeSettingsDocument(const nlohmann::json& document, const RealTournamentSettings& real,
                                            const PaymentSettings& payments,
                                            const ErrorSource& source = ErrorSource::Document());

// One JSON value as the TOML writer takes it (integers only, bounded sizes).
base::Result<std::optional<TomlValue>> settingsTOMLValue(const nlohmann::json& value, int depth);

// Every profile whose speed is missing, empty or "normal" gets an MTT level of 10 minutes.
void setDefaultMTTMinutes(nlohmann::json& document);

struct PaymentConfiguration {
  PaymentSettings Payments;
  RealTournamentSettings RealTournaments;
};
// Reads the payments file. Errors of its content name the file and the
// setting ("config: <path>: payments...").
base::Result<PaymentConfiguration> readPaymentConfiguration(const std::string& path);
// The payments file as the import takes it: the file when it exists; else
// the one the import writes from the imported configuration ([payments] and
// real_tournaments.enabled), read from `Text`, which commitImport writes
// once the start commits its import (settings_load.h).
struct ImportedPayments {
  PaymentConfiguration Settings;
  std::optional<std::string> Text;  // set when the file is missing
};
base::Result<ImportedPayments> importPaymentConfiguration(const std::string& path, const Config& imported);
// The payments file's text: only [payments] and [real_tournaments], checked;
// real_tournaments.enabled is true unless the text sets it. Rule failures
// name their setting (setting_errors.h), not yet the file.
base::Result<PaymentConfiguration> parsePaymentConfiguration(std::string_view text);

// The schema of a record, for the settings editor.
template <class T>
nlohmann::json settingsSchema();

namespace schemadetail {
template <class T>
struct Schema;
template <>
struct Schema<bool> {
  static nlohmann::json get() { return {{"type", "boolean"}}; }
};
template <>
struct Schema<int64_t> {
  static nlohmann::json get() { return {{"type", "integer"}}; }
};
template <>
struct Schema<uint64_t> {
  static nlohmann::json get() { return {{"type", "string"}}; }
};
template <>
struct Schema<std::string> {
  static nlohmann::json get() { return {{"type", "string"}}; }
};
template <>
struct Schema<Duration> {
  static nlohmann::json get() { return {{"type", "string"}, {"format", "duration"}}; }
};
template <class T>
struct Schema<std::optional<T>> {
  static nlohmann::json get() { return Schema<T>::get(); }
};
template <class T>
struct Schema<std::vector<T>> {
  static nlohmann::json get() { return {{"type", "array"}, {"items", Schema<T>::get()}}; }
};
template <class T>
struct Schema<std::map<std::string, T>> {
  static nlohmann::json get() { return {{"type", "map"}, {"items", Schema<T>::get()}}; }
};
template <ConfigRecord R>
struct Schema<R> {
  static nlohmann::json get() {
    nlohmann::json props = nlohmann::json::object();
    R probe{};
    Fields<R>::Each(probe, [&](const char* key, auto& field, unsigned) {
      props[key] = Schema<std::remove_cvref_t<decltype(field)>>::get();
    });
    return {{"type", "object"}, {"properties", props}};
  }
};
}  // namespace schemadetail

template <class T>
nlohmann::json settingsSchema() {
  return schemadetail::Schema<T>::get();
}

}  // namespace cardora::config
