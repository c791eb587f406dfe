/*
 * Turns a configuration into the JSON settings document and back, and reads the payment settings
 * that are kept apart from it. configurationDocument goes from records to TOML tables to JSON.
 * decodeSettingsDocument takes the opposite way through TOML text, so a stored document meets the
 * same decoder as configuration text, and then tries out each cash table and both listener
 * addresses. Payment settings do not come from the document: they are read or imported separately
 * and handed to the decoder as arguments.
 */
#include "config/settings_document.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "config/config_decode.h"
#include "config/config_migrate.h"
#include "config/listeners.h"
#include "config/provisioning.h"
#include "config/table_setup.h"
#include "config/toml_decode.h"
#include "config/tournament_catalogue.h"
#include "config/payment_settings.h"
#include "config/setting_errors.h"
#include "config/tournament_settings.h"
#include "variant/registry.h"
#include "variant/rotation.h"

namespace cardora::config {
namespace {

using namespace std::chrono_literals;

// 2 MiB. A file of exactly this size is still accepted.
constexpr size_t kMaxSettingsFile = 2'097'152;

// Tries the scalars and the list first, so what remains has to be a table; std::get throws for
// anything else.
nlohmann::json tomlToJson(const TomlValue& value) {
  if (const bool* b = std::get_if<bool>(&value.v)) return *b;
  if (const int64_t* n = std::get_if<int64_t>(&value.v)) return *n;
  if (const std::string* s = std::get_if<std::string>(&value.v)) return *s;
  if (const TomlArray* a = std::get_if<TomlArray>(&value.v)) {
    nlohmann::json out = nlohmann::json::array();
    for (const TomlValue& item : *a) out.push_back(tomlToJson(item));
    return out;
  }
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, item] : std::get<TomlTable>(value.v)) out[key] = tomlToJson(item);
  return out;
}

// 120s passes and 90s does not, having 30s left over. Zero counts as whole.
bool wholeMinutes(Duration d) { return d % std::chrono::minutes(1) == Duration{0}; }

// Writes a profile out with its values resolved, so that the document does not depend on a base
// profile.
OfferingProfile resolvedEntry(const TournamentProfile& eff) {
  OfferingProfile o;
  o.StartingBB = eff.StartingBB;
  o.StartingChips = eff.StartingChips;
  o.Label = eff.Label;
  o.Speed = eff.Speed;
  o.PayoutMode = eff.PayoutMode;
  o.DeepStack = eff.DeepStack;
  Duration mtt = eff.MTTLevelDuration;
  // Without an MTT level length of its own, a normal or unnamed speed gets 10 minutes and other
  // speeds take the ordinary level length.
  if (mtt <= Duration{0}) mtt = eff.Speed.empty() || eff.Speed == "normal" ? Duration(10min) : eff.LevelDuration;
  if (wholeMinutes(mtt)) o.MTTMinutesPerLevel = std::chrono::duration_cast<std::chrono::minutes>(mtt).count();
  // Only one of the two fields is set: 3min is stored as MinutesPerLevel 3, while 90s goes to
  // LevelDuration because whole minutes cannot hold it.
  if (wholeMinutes(eff.LevelDuration)) {
    o.MinutesPerLevel = std::chrono::duration_cast<std::chrono::minutes>(eff.LevelDuration).count();
  } else {
    o.LevelDuration = eff.LevelDuration;
  }
  return o;
}

}  // namespace

base::Result<nlohmann::json> configurationDocument(const Config& source) {
  // A copy, because the empty cash filter limits are filled in below and the caller's
  // configuration must stay as it is.
  Config cfg = source;
  if (cfg.CashFilters.MicroBelow.empty()) cfg.CashFilters.MicroBelow = "0.25";
  if (cfg.CashFilters.LowBelow.empty()) cfg.CashFilters.LowBelow = "1.00";
  if (cfg.CashFilters.MidBelow.empty()) cfg.CashFilters.MidBelow = "4.00";
  auto tables = splitTables(cfg);
  if (!tables) return std::unexpected(tables.error());
  // Only the server and games tables are merged. Payment settings stay out of the document and
  // come back through the arguments of decodeSettingsDocument.
  TomlTable merged = tables->server;
  merged.insert(merged.end(), tables->games.begin(), tables->games.end());

  if (cfg.modernTournaments) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    auto use = [&](const std::string& id) {
      // Keeps the first use of an id and drops repeats, so a profile named by several offerings is
      // resolved once.
      if (seen.insert(id).second) ids.push_back(id);
    };
    // "standard" is stored under the id "normal", the same id an offering without a profile list
    // uses.
    for (const TournamentProfile& p : cfg.TournamentProfiles) use(p.ID == "standard" ? "normal" : p.ID);
    for (const auto& [id, p] : cfg.Profiles) use(id);
    for (const TournamentOffering& o : cfg.TournamentOffers) {
      if (!o.Profiles) {
        use("normal");
      } else {
        for (const std::string& id : *o.Profiles) use(id);
      }
    }
    // Replaces the profiles of the merged table with resolved ones. The assignments after the loop
    // write through tomlFind's pointer, so merged must already have "profiles" and "tournaments".
    std::map<std::string, OfferingProfile> profiles;
    for (const std::string& id : ids) {
      auto eff = offeringProfile(cfg, id);
      if (!eff) return std::unexpected(eff.error());
      profiles[id] = resolvedEntry(*eff);
    }
    *tomlFind(merged, "profiles") = *toToml(profiles);
    *tomlFind(merged, "tournaments") = *toToml(cfg.TournamentOffers);
  }

  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : merged) doc[key] = tomlToJson(value);
  // The seed is stored as text because many JSON readers keep numbers as doubles, which are exact
  // only up to 2^53; 9007199254740993 would come back changed. decodeSettingsDocument turns the
  // text into a number again.
  if (doc.contains("pacing") && doc["pacing"].is_object()) doc["pacing"]["seed"] = fmt::format("{}", cfg.Pacing.Seed);
  return doc;
}

// An empty optional means null, and the callers leave that entry out: a key disappears, and [1,
// null, 2] becomes [1, 2]. The limits on depth and size apply at each level, with the outermost
// value at depth 0.
base::Result<std::optional<TomlValue>> settingsTOMLValue(const nlohmann::json& value, int depth) {
  if (depth > 16) return base::Fail("configuration nesting exceeds 16 levels");
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.size() > 256) return base::Fail("too many settings in a section");
      TomlTable out;
      for (const auto& [key, item] : value.items()) {
        auto converted = settingsTOMLValue(item, depth + 1);
        if (!converted) return converted;
        if (*converted) out.emplace_back(key, std::move(**converted));
      }
      return TomlValue{std::move(out)};
    }
    case nlohmann::json::value_t::array: {
      if (value.size() > 4096) return base::Fail("too many configuration list entries");
      TomlArray out;
      for (const auto& item : value) {
        auto converted = settingsTOMLValue(item, depth + 1);
        if (!converted) return converted;
        if (*converted) out.push_back(std::move(**converted));
      }
      return TomlValue{std::move(out)};
    }
    case nlohmann::json::value_t::number_integer:
      return TomlValue{value.get<int64_t>()};
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t n = value.get<uint64_t>();
      // The JSON library holds non-negative parsed numbers as unsigned, so an ordinary 5 comes
      // through here. Values above the int64 maximum are refused, since the cast would make them
      // negative.
      if (n > uint64_t(std::numeric_limits<int64_t>::max())) return base::Fail("configuration numbers must be integers");
      return TomlValue{int64_t(n)};
    }
    case nlohmann::json::value_t::number_float:
      // Goes by the JSON type and not the value, so 1.0 is refused as well.
      return base::Fail("configuration numbers must be integers");
    case nlohmann::json::value_t::string:
      return TomlValue{value.get<std::string>()};
    case nlohmann::json::value_t::boolean:
      return TomlValue{value.get<bool>()};
    default:
      return std::optional<TomlValue>{};  // null: nothing to write
  }
}

// The checks run from the outside in: the document's shape, its keys, the decoded configuration,
// then each table and listener. The first failure is returned.
base::Result<Config> decodeSettingsDocument(const nlohmann::json& document, const RealTournamentSettings& real,
                                            const PaymentSettings& payments, const ErrorSource& source) {
  if (!document.is_object()) return base::Fail("tournaments must be a list; use an empty list to disable provisioning");
  for (const auto& [key, value] : document.items()) {
    if (std::find(kDatabaseManagedKeys.begin(), kDatabaseManagedKeys.end(), key) == kDatabaseManagedKeys.end()) {
      return base::Fail(fmt::format("setting {} is not database-managed", base::Quote(key)));
    }
  }
  auto tournaments = document.find("tournaments");
  // Null has to be caught here, because settingsTOMLValue would drop the key without an error. An
  // empty list is accepted.
  if (tournaments == document.end() || tournaments->is_null()) {
    return base::Fail("tournaments must be a list; use an empty list to disable provisioning");
  }
  auto converted = settingsTOMLValue(document, 0);
  if (!converted) return std::unexpected(converted.error());
  // Both accesses rely on the object check at the top: an object always converts to a value, and
  // that value is a table.
  TomlTable table = std::get<TomlTable>((*converted)->v);
  if (TomlValue* pacing = tomlFind(table, "pacing"); pacing && pacing->isTable()) {
    if (TomlValue* seed = tomlFind(std::get<TomlTable>(pacing->v), "seed")) {
      if (const std::string* text = std::get_if<std::string>(&seed->v)) {
        int64_t n = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
        // The whole text must be one int64 number: "12x" stops early, "+5" is not accepted by
        // from_chars, and 9223372036854775808 is out of range.
        if (ec != std::errc() || end != text->data() + text->size() || text->empty()) {
          return base::Fail("seed must be a signed integer");
        }
        // Must stay after the last use of text, which points into the string that this assignment
        // destroys. A seed given as a number skips this block.
        seed->v = n;
      }
    }
  }
  // Added after the check of the document's keys, so these two sections come from the arguments.
  table.emplace_back("payments", TomlValue{recordTable(payments)});
  table.emplace_back("real_tournaments", TomlValue{TomlTable{{"enabled", TomlValue{real.Enabled}}}});
  auto text = renderToml(table, 2);
  if (!text) return std::unexpected(text.error());
  auto cfg = decodeConfiguration(*text, source, false);
  if (!cfg) return cfg;

  auto registry = variant::NewRegistry(variant::BuiltinRegistry().All());
  if (!registry) return std::unexpected(registry.error());
  // Runs parallel to offerings: keys[i] names the settings that offerings[i] was made from.
  std::vector<OfferingKeys> keys;
  auto offerings = cashOfferings(*cfg, &keys);
  if (!offerings) return std::unexpected(source.Name(offerings.error()));
  // Each table's failure names the setting it is about.
  auto tableError = [&source](const OfferingKeys& where, const base::Error& err) {
    // Seat errors name the seats key, a missing or unknown game names the game key, and all other
    // failures fall to the stakes key.
    const std::string& key = base::Is(err, kTableSeats)                                          ? where.Seats
                             : base::Is(err, kTableGame) || base::Is(err, variant::kUnknownGame) ? where.Game
                                                                                                 : where.Stakes;
    return source.Name(key, err);
  };
  for (size_t i = 0; i < offerings->size(); ++i) {
    if (auto r = cashTableSetup(*registry, (*offerings)[i], cfg->Pacing); !r) {
      return std::unexpected(tableError(keys[i], r.error()));
    }
  }
  for (size_t i = 0; i < cfg->Tables.size(); ++i) {
    const TableSettings& offering = cfg->Tables[i];
    const std::string table = fmt::format("table[{}]", i + 1);
    if (auto r = cashTableSetup(*registry, offering, cfg->Pacing); !r) {
      // The third key follows what the table uses: with blinds set, the third table's error names
      // table[3].blinds, otherwise table[3].stakes.
      return std::unexpected(tableError(
          {table + ".game", table + ".seats", table + (offering.Blinds.empty() ? ".stakes" : ".blinds")}, r.error()));
    }
  }
  if (auto r = controlAddress(cfg->Admin.Addr); !r) return std::unexpected(source.Name("admin.addr", r.error()));
  if (auto r = validateListener(cfg->Addr); !r) return std::unexpected(source.Name("addr", r.error()));
  return cfg;
}

// Sets 10 minutes for profiles of normal speed and replaces a value already there. A speed that is
// missing, empty or not a string counts as normal; a profile with another speed is left alone.
void setDefaultMTTMinutes(nlohmann::json& document) {
  auto profiles = document.find("profiles");
  if (profiles == document.end() || !profiles->is_object()) return;
  for (auto& [id, entry] : profiles->items()) {
    if (!entry.is_object()) continue;
    auto speed = entry.find("speed");
    // is_string must be tested before get, which throws for a value of another type.
    bool normal = speed == entry.end() || !speed->is_string() || speed->get<std::string>().empty() ||
                  speed->get<std::string>() == "normal";
    if (normal) entry["mtt_minutes_per_level"] = 10;
  }
}

namespace {

base::Error documentOsError(std::string_view op, std::string_view path, int err) {
  return base::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Reads at most limit + 1 bytes.
base::Result<std::string> readBounded(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(documentOsError("open", path, errno));
  std::string out;
  char buf[65536];
  // Stops once more than limit bytes are held, so a longer result tells the caller that the file
  // is too large. The last read may pass the limit by up to one buffer.
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(documentOsError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

base::Result<PaymentConfiguration> readPaymentConfiguration(const std::string& path) {
  auto bytes = readBounded(path, kMaxSettingsFile);
  if (!bytes) return std::unexpected(base::Error::Caused("payments file: " + bytes.error().message(), bytes.error()));
  if (bytes->size() > kMaxSettingsFile) return base::Fail("payments file too large");
  auto parsed = parsePaymentConfiguration(*bytes);
  // With split false, each key's error names this path, whatever section the key is in.
  if (!parsed) return std::unexpected(ErrorSource::Files(path, false).Name(parsed.error()));
  return parsed;
}

base::Result<ImportedPayments> importPaymentConfiguration(const std::string& path, const Config& imported) {
  struct stat st;
  // Only a file that surely does not exist leads to the import. Any other stat failure, such as a
  // denied directory, goes on to the read, so it is reported and not covered by imported values.
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    auto read = readPaymentConfiguration(path);
    if (!read) return std::unexpected(read.error());
    return ImportedPayments{std::move(*read), std::nullopt};
  }
  // enabled is written out even when false, because parsePaymentConfiguration takes a missing one
  // as true.
  TomlTable table{{"payments", TomlValue{recordTable(imported.Payments)}},
                  {"real_tournaments", TomlValue{TomlTable{{"enabled", TomlValue{imported.RealTournaments.Enabled}}}}}};
  auto text = renderToml(table, 2);
  if (!text) return std::unexpected(text.error());
  // Parsing the rendered text puts imported settings through the same checks as a payments file.
  // The text is returned beside the result, and nothing is written to disk here.
  auto parsed = parsePaymentConfiguration(*text);
  if (!parsed) return std::unexpected(ErrorSource::Files(path, false).Name(parsed.error()));
  return ImportedPayments{std::move(*parsed), std::move(*text)};
}

// Errors leave here without a file name; the callers add it through ErrorSource.
base::Result<PaymentConfiguration> parsePaymentConfiguration(std::string_view text) {
  auto table = parseToml(text);
  if (!table) return std::unexpected(table.error());
  PaymentConfiguration out;
  bool enabledSet = false;
  const base::Error unknown = base::Error::New("unknown payments setting");
  for (const auto& [key, value] : *table) {
    TomlDecodeState st;
    base::Result<void> r;
    if (key.str() == "payments") {
      r = tomldecode::decode(value, out.Payments, "payments", st, false);
    } else if (key.str() == "real_tournaments") {
      r = tomldecode::decode(value, out.RealTournaments, "real_tournaments", st, false);
      // Notes that the key is present, since the decoded bool alone cannot tell a written false
      // from a missing setting.
      if (const toml::table* t = value.as_table()) enabledSet = t->contains("enabled");
    } else {
      return std::unexpected(KeyError(key.str(), unknown));
    }
    if (!r) return std::unexpected(r.error());
    // Only the first unknown key of the section is reported.
    if (!st.unknown.empty()) return std::unexpected(KeyError(st.unknown.front().path, unknown));
  }
  // Also applies when the whole real_tournaments section is missing.
  if (!enabledSet) out.RealTournaments.Enabled = true;
  if (auto r = checkPaymentSettings(out.Payments); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace cardora::config
