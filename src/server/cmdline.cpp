/*
 * Turns the argument list into a Flags value and builds the matching usage text. ParseFlags walks
 * the arguments left to right, handles help and the one switch itself, and asks TextField where a
 * text value goes. The kFlags table feeds only the usage text, so a new flag needs an entry there
 * and also a branch in ParseFlags or TextField.
 */
#include "server/cmdline.h"

#include <optional>

#include <fmt/format.h>

namespace cardora::server {

namespace {

struct FlagInfo {
  const char* name;
  bool isSwitch;
  const char* usage;
  const char* def;
};

constexpr FlagInfo kFlags[] = {
    {"check-config", true, "validate configuration and exit without starting the server", ""},
    {"check-geoip", false, "verify a GeoIP MMDB file and exit without starting the server", ""},
    {"config", false, "server.toml and sibling games.toml/payments.toml; legacy cardora.toml remains supported",
     "server.toml"},
    {"config-output", false, "migration output directory; defaults to the source file directory", ""},
    {"db", false, "database containing server settings; TOML is imported once", ""},
    {"migrate-config", false, "convert this legacy TOML without starting a server or accessing the database", ""},
    {"payments", false, "payments.toml; defaults beside the migration config", ""},
};

std::string* TextField(Flags& f, std::string_view name) {
  if (name == "config") return &f.config;
  if (name == "db") return &f.db;
  if (name == "payments") return &f.payments;
  if (name == "migrate-config") return &f.migrateConfig;
  if (name == "config-output") return &f.configOutput;
  if (name == "check-geoip") return &f.checkGeoIP;
  return nullptr;
}

}  // namespace

std::string Usage(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& f : kFlags) {
    out += fmt::format("  -{}{}\n    \t{}", f.name, f.isSwitch ? "" : " string", f.usage);
    if (f.def[0] != '\0') out += fmt::format(" (default \"{}\")", f.def);
    out += "\n";
  }
  return out;
}

base::Result<Flags> ParseFlags(const std::vector<std::string>& args, bool& help) {
  Flags flags;
  help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be a flag and also stops the loop; whatever follows the stop is
    // not returned.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    if (arg == "--") break;
    // One or two dashes are removed, so "--db=x" and "-db=x" both leave "db=x", while "---db"
    // still starts with a dash and fails.
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return base::Fail(fmt::format("bad flag syntax: {}", arg));
    std::string_view name = body;
    std::optional<std::string> value;
    // Splits at the first '=' only: "-db=a=b" gives the name db and the value a=b.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      help = true;
      return base::Fail("flag: help requested");
    }
    // The switch does not take the next argument: in "-check-config false" the word false is a
    // non-flag and ends parsing with the switch on.
    if (name == "check-config") {
      if (!value || *value == "true" || *value == "1" || *value == "t" || *value == "T" || *value == "TRUE" ||
          *value == "True") {
        flags.checkConfig = true;
      } else if (*value == "false" || *value == "0" || *value == "f" || *value == "F" || *value == "FALSE" ||
                 *value == "False") {
        flags.checkConfig = false;
      } else {
        return base::Fail(fmt::format("invalid boolean value \"{}\" for -check-config: parse error", *value));
      }
      continue;
    }
    std::string* target = TextField(flags, name);
    if (!target) return base::Fail(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return base::Fail(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken as it is, even with a leading dash, and the index moves past it
      // so that it is not parsed as a flag.
      value = args[++i];
    }
    *target = *value;
    // Lets a caller tell "-config server.toml" from the default of the same text.
    if (name == "config") flags.configNamed = true;
  }
  return flags;
}

}  // namespace cardora::server
