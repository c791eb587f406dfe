/*
 * Checks the text an operator sees when a configuration is refused: which file and which setting
 * it names. Most cases write real files to a fresh temporary directory, run them through the
 * loader and then the import check, and compare the whole message. The table-driven tests cover
 * the split set and the single legacy file, and the last two tests call KeyError, ErrorKey and
 * ErrorSource directly, without files.
 */
#include "config/setting_errors.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config_load.h"
#include "config/settings_load.h"
#include "configfiles/configfiles.h"

namespace cardora::config {
namespace {

namespace fs = std::filesystem;

// A temporary directory that lives as long as the object. Each case makes its own, so no file of
// one case is seen by the next.
class ErrorsDir {
 public:
  ErrorsDir() {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable string that the test owns.
    std::string tmpl = (fs::temp_directory_path() / "cardora-errors-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ErrorsDir() {
    // With an error_code, remove_all reports a failure there instead of throwing, which a
    // destructor must not do. The result is ignored because a leftover directory does not change
    // what was tested.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Only joins the name to the directory; the file need not exist. The same expression gives the
  // path to write and the path expected in the message.
  std::string operator/(std::string_view name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// loader opens the file. An existing file is replaced.
void writeText(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// What the first start refuses of a file set, as -check-config reports it:
// the loader's error, else the import's.
std::string firstStartError(const std::string& path) {
  // Read comes first because its Path and Split tell checkImport how to name files. Its failures
  // get "read: " in front, so they cannot be mistaken for an expected message, which begins with
  // "config: ".
  auto read = configfiles::Read(path);
  if (!read) return "read: " + read.error().message();
  auto loaded = Load(path);
  if (!loaded) return loaded.error().message();
  auto imported = checkImport(*loaded, ErrorSource::Files(read->Path, read->Split));
  // Success is the empty string. A case whose rule no longer refuses its input then fails the
  // comparison instead of passing unnoticed.
  return imported ? std::string() : imported.error().message();
}

// A valid split set; each case adds to one of its files.
constexpr std::string_view kServerTop = "addr = \"127.0.0.1:9100\"\n";
// Kept apart from kServerTop because a TOML key belongs to the last header above it. A top-level
// key such as starting_balance has to go in before this section.
constexpr std::string_view kAdminSection = "[admin]\naddr = \"127.0.0.1:9101\"\n";
// Top-level as well, so it stands before every section. It sets an empty offering list, and so
// cannot be combined with [[tournaments]] blocks, which would define the same key again.
constexpr std::string_view kGamesTop = "tournaments = []\n";
constexpr std::string_view kOneTable = "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n";

// One refused configuration and the message it must give. The three texts are whole files, so a
// line number in a message counts from the top of that file.
struct ErrorCase {
  const char* name;
  std::string server;    // the whole of server.toml
  std::string games;     // the whole of games.toml
  std::string payments;  // the whole of payments.toml
  const char* file;      // the file the error names
  const char* key;       // the setting it names; "" when its own text names it
  const char* message;   // the rule's text, unchanged
};

// Puts top before [admin] and sections after it. A top-level key passed as sections would end up
// in [admin] and test another setting.
std::string serverFile(std::string_view top = "", std::string_view sections = "") {
  return std::string(kServerTop) + std::string(top) + std::string(kAdminSection) + std::string(sections);
}
// For cases without offerings of their own. Cases that add [[tournaments]] blocks build their text
// directly, since kGamesTop has already set that key to a list.
std::string gamesFile(std::string_view sections) { return std::string(kGamesTop) + std::string(sections); }

// Each case breaks one rule in an otherwise accepted set, so the first failure reported is the one
// under test. A new case should keep to that, because only one error comes back.
TEST(SettingErrorsTest, EachErrorNamesItsFileAndSetting) {
  const std::string provisioning(kOneTable);
  // Only the fourth table has a bad seat count; the first and third leave seats out and the second
  // has 2. The expected key is table[4].seats, so the count starts at 1 and includes the tables
  // that pass.
  const std::string fourTables =
      "[[table]]\ngame = \"nlhe\"\n[[table]]\ngame = \"plo\"\nseats = 2\n[[table]]\ngame = \"razz\"\n"
      "[[table]]\ngame = \"stud\"\nseats = 3\n";
  // The cases fall into three groups: rules met while loading, rules met when the settings
  // document is made, and decoding errors. The last group has an empty key because its messages
  // already hold the setting's name in their own text.
  const ErrorCase cases[] = {
      // The rules of the configuration.
      {"a table of games.toml", serverFile(), gamesFile(provisioning + fourTables), "", "games.toml", "table[4].seats",
       "table 4: seats must be 2, 4, or 6, got 3"},
      {"a table without a game", serverFile(), gamesFile(provisioning + "[[table]]\ngame = \" \"\n"), "", "games.toml",
       "table[1].game", "table 1 has no game"},
      {"a treasury of payments.toml", serverFile(), gamesFile(provisioning),
       "[payments]\ntreasury_address = \"0x12\"\n", "payments.toml", "payments.treasury_address",
       "payments.treasury_address must be empty or a nonzero treasury contract address (not the USDC token "
       "address)"},
      {"no table at all", serverFile(), gamesFile("[provisioning]\ngames = []\n"), "", "games.toml",
       "provisioning.games", "at least one table is needed: set [provisioning] games, or add [[table]] blocks"},
      {"an empty provisioning game", serverFile(),
       gamesFile("[provisioning]\ngames = [\"nlhe\", \" \"]\nstakes = [1]\n"), "", "games.toml",
       "provisioning.games[2]", "provisioning game 2 is empty"},
      {"a replay row limit", serverFile("", "[storage]\nreplay_max_rows = -1\n"), gamesFile(provisioning), "",
       "server.toml", "storage.replay_max_rows",
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      {"a replay byte limit", serverFile("", "[storage]\nreplay_max_bytes = -1\n"), gamesFile(provisioning), "",
       "server.toml", "storage.replay_max_bytes",
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      {"a replay retention", serverFile("", "[storage]\nreplay_max_days = 36501\n"), gamesFile(provisioning), "",
       "server.toml", "storage.replay_max_days",
       "replay storage limits must be positive and retention must not exceed 36500 days"},
      {"a pacing count", serverFile("", "[pacing]\nsit_out_orbits = -1\n"), gamesFile(provisioning), "", "server.toml",
       "pacing.sit_out_orbits", "the pacing seconds and orbit counts cannot be negative"},
      {"a pacing duration", serverFile("", "[pacing]\nbot_delay = \"-1s\"\n"), gamesFile(provisioning), "",
       "server.toml", "pacing.bot_delay", "durations cannot be negative"},
      {"a starting balance", serverFile("starting_balance = -1\n"), gamesFile(provisioning), "", "server.toml",
       "starting_balance", "starting_balance cannot be negative"},
      {"a fast clock", serverFile(), gamesFile(provisioning + "[fast]\naction_seconds = -1\n"), "", "games.toml",
       "fast.action_seconds", "invalid fast clock"},
      {"a cash filter", serverFile(), gamesFile(provisioning + "[cash_filters]\nlow_below = \"0.10\"\n"), "",
       "games.toml", "cash_filters", "cash filter thresholds must increase: Micro < Low < Mid"},
      {"a geoip setting", serverFile("", "[geoip]\nmax_age_days = 400\n"), gamesFile(provisioning), "", "server.toml",
       "geoip.max_age_days", "geoip max_age_days must be from 1 to 365"},
      {"a banned country", serverFile("", "[geoip]\nbanned_countries = [\"US\", \"XX\"]\n"), gamesFile(provisioning),
       "", "server.toml", "geoip.banned_countries[2]", "invalid banned country \"XX\""},
      {"a real-money stake", serverFile(),
       gamesFile("[provisioning]\ngames = [\"nlhe\"]\nstakes = [1, 10001]\nreal_money = true\n"), "", "games.toml",
       "provisioning.stakes[2]", "invalid real-money cash stakes/buy-in"},
      {"a tournament offering", serverFile(),
       "[[tournaments]]\nformat = \"hu\"\ngames = [\"nlhe\"]\nprofiles = [\"nope\"]\n" + provisioning, "",
       "games.toml", "tournaments[1]", "unknown profile \"nope\""},
      {"a tournament format", serverFile(),
       "[[tournaments]]\nformat = \"hu\"\ngames = [\"nlhe\"]\n[[tournaments]]\nformat = \"7-max\"\n"
       "games = [\"nlhe\"]\n" + provisioning,
       "", "games.toml", "tournaments[2].format", "format must be heads-up, 6-max, 12man, 18man, 24man or mtt"},
      {"a weekly schedule", serverFile(), gamesFile(provisioning + "[weekly_schedule]\ntimezone = \"CET\"\n"), "",
       "games.toml", "weekly_schedule", "weekly tournament schedule timezone must be UTC"},
      {"a global buy-in list", serverFile(), gamesFile(provisioning),
       "[real_tournaments]\nsng_buyins_usdc = [\"1.00\"]\n", "payments.toml", "real_tournaments.sng_buyins_usdc",
       "set real_buyins on each [[tournaments]] offering instead of global real-money buy-in lists"},
      // The rules of the settings document the first start makes.
      {"provisioned seats", serverFile(), gamesFile("[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\nseats = 5\n"),
       "", "games.toml", "provisioning.seats", "seats must be one of [2 4 6], got 5"},
      {"an unknown provisioned game", serverFile(),
       gamesFile("[provisioning]\ngames = [\"nlhe\", \"badgame\"]\nstakes = [1]\n"), "", "games.toml",
       "provisioning.games[2]", "unknown game \"badgame\": try horse, nlhe, or a game id"},
      {"a rotation of an unknown game", serverFile(), gamesFile(provisioning + "[[table]]\ngame = \"nlhe,bogus\"\n"),
       "", "games.toml", "table[1].game", "variant: rotation dealers_choice names unknown game bogus"},
      {"an unknown fast game", serverFile(), gamesFile(provisioning + "[fast]\ngames = [\"nlhe\", \"poker\"]\n"), "",
       "games.toml", "fast.games[2]", "unknown game \"poker\": try horse, nlhe, or a game id"},
      {"no stakes level", serverFile(), gamesFile("[provisioning]\ngames = [\"nlhe\"]\n"), "", "games.toml",
       "provisioning.stakes", "provisioning needs at least one stakes level"},
      {"tables without provisioned games", serverFile(), gamesFile("[[table]]\ngame = \"plo\"\n"), "", "games.toml",
       "provisioning.games", "provisioning needs at least one game"},
      {"a control listener off loopback", "addr = \"127.0.0.1:9100\"\n[admin]\naddr = \"0.0.0.0:9101\"\n",
       gamesFile(provisioning), "", "server.toml", "admin.addr", "control listener must bind to loopback"},
      {"a control port", "addr = \"127.0.0.1:9100\"\n[admin]\naddr = \"127.0.0.1:0\"\n", gamesFile(provisioning), "",
       "server.toml", "admin.addr", "listener port must be between 1 and 65535"},
      {"a public port", "addr = \"127.0.0.1:65536\"\n[admin]\naddr = \"127.0.0.1:9101\"\n", gamesFile(provisioning), "",
       "server.toml", "addr", "listener port must be between 1 and 65535"},
      {"a public address", "addr = \"nocolon\"\n[admin]\naddr = \"127.0.0.1:9101\"\n", gamesFile(provisioning), "",
       "server.toml", "addr", "invalid listener address \"nocolon\""},
      // Decoding, file by file: the message names the key itself, and the
      // line is the file's own.
      {"an unknown key of games.toml", serverFile(), gamesFile(provisioning + "[fast]\nbogus = 1\n"), "", "games.toml",
       "", "unknown setting(s): fast.bogus"},
      {"a type in games.toml", serverFile(), gamesFile(provisioning + "seats = \"six\"\n"), "", "games.toml", "",
       "toml: line 5 (last key \"provisioning.seats\"): incompatible types: TOML value has type string; destination "
       "has type integer"},
      {"a duration in payments.toml", serverFile(), gamesFile(provisioning), "[payments]\nscan_interval = 5\n",
       "payments.toml", "",
       "toml: line 2 (last key \"payments.scan_interval\"): want a duration like \"3s\" or \"700ms\": missing unit "
       "in duration \"5\""},
  };
  for (const ErrorCase& c : cases) {
    // Adds the case name to a failure, which would otherwise show only the line shared by all
    // cases.
    SCOPED_TRACE(c.name);
    ErrorsDir dir;
    // All three files are written even when a text is empty, so payments.toml always exists and
    // the set has the same shape in each case.
    writeText(dir / "server.toml", c.server);
    writeText(dir / "games.toml", c.games);
    writeText(dir / "payments.toml", c.payments);
    const std::string_view key = c.key, message = c.message;
    // Follows KeyError: a message that begins with its key stays as it is, and others get "key: "
    // in front. "starting_balance cannot be negative" is unchanged, while "invalid fast clock"
    // becomes "fast.action_seconds: invalid fast clock".
    const std::string named =
        key.empty() || message.starts_with(key) ? std::string(message) : std::string(key) + ": " + std::string(message);
    // Compares the whole message, so a second prefix, a wrong directory or a changed rule text
    // fails too.
    EXPECT_EQ(firstStartError(dir / "server.toml"), "config: " + (dir / c.file) + ": " + named);
  }
}

// The same rules with the legacy single file: the file is that one.
TEST(SettingErrorsTest, TheLegacyFileNamesItself) {
  // The single file's text is in the games field; server and payments stay empty and are not
  // written here. The keys match those of a split set, and only the file name differs.
  const ErrorCase cases[] = {
      {"a table", "", "[[table]]\ngame = \"stud\"\nseats = 3\n", "", "cardora.toml", "table[1].seats",
       "table 1: seats must be 2, 4, or 6, got 3"},
      {"provisioned seats", "", "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\nseats = 5\n", "", "cardora.toml",
       "provisioning.seats", "seats must be one of [2 4 6], got 5"},
      {"a treasury", "", "[payments]\ntreasury_address = \"0x12\"\n", "", "cardora.toml", "payments.treasury_address",
       "payments.treasury_address must be empty or a nonzero treasury contract address (not the USDC token "
       "address)"},
      {"a control listener", "", "[admin]\naddr = \"0.0.0.0:9101\"\n", "", "cardora.toml", "admin.addr",
       "control listener must bind to loopback"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorsDir dir;
    // addr goes first because it is a top-level key and the case text opens a section.
    std::string text = "addr = \"127.0.0.1:9100\"\n" + c.games;
    // A case with its own [provisioning] must not get a second one, since TOML refuses a table
    // defined twice. For the others the added text begins with its own header and so closes the
    // section before it.
    if (!c.games.starts_with("[provisioning]")) text += kOneTable;
    writeText(dir / "cardora.toml", text);
    // The same prefix rule as in the split test, so both layouts must give the same text after the
    // file name.
    EXPECT_EQ(firstStartError(dir / "cardora.toml"),
              "config: " + (dir / "cardora.toml") + ": " +
                  (std::string_view(c.message).starts_with(c.key) ? std::string(c.message)
                                                                  : std::string(c.key) + ": " + c.message));
  }
}

// Covers the chain as well as the text: the original error must still be found by base::Is, and
// the key must come back exactly as it was given.
TEST(SettingErrorsTest, KeyErrorKeepsTheErrorAndItsText) {
  const base::Error fixed = base::Error::Fixed("seats must be one of [2 4 6]");
  const base::Error keyed = KeyError("provisioning.seats", fixed);
  EXPECT_EQ(keyed.message(), "provisioning.seats: seats must be one of [2 4 6]");
  EXPECT_TRUE(base::Is(keyed, fixed));
  EXPECT_EQ(ErrorKey(keyed), "provisioning.seats");
  // A text that begins with its key (or a path inside it) keeps its text.
  EXPECT_EQ(KeyError("starting_balance", base::Error::New("starting_balance cannot be negative")).message(),
            "starting_balance cannot be negative");
  // The character after "tournaments" is "[", which counts as the start of a path inside the key,
  // so the more exact path already in the text is kept.
  EXPECT_EQ(KeyError("tournaments", base::Error::New("tournaments[2]: specify games")).message(),
            "tournaments[2]: specify games");
  // Here the next character is "x". The text names a different word that merely starts with the
  // same letters, so the key is still put in front.
  EXPECT_EQ(KeyError("geoip", base::Error::New("geoipx: y")).message(), "geoip: geoipx: y");
  // The outermost key names the setting; wrapping keeps it.
  EXPECT_EQ(ErrorKey(KeyError("tournaments", KeyError("tournaments[2]", fixed))), "tournaments");
  // The search goes past the link that Wrap adds and finds the key link below it.
  EXPECT_EQ(ErrorKey(base::Wrap(keyed, "import")), "provisioning.seats");
  EXPECT_EQ(ErrorKey(fixed), std::nullopt);
  // "a: b" looks like a key prefix, but no link in the chain holds a key. The text alone must not
  // be taken for one.
  EXPECT_EQ(ErrorKey(base::Wrap(fixed, "a: b")), std::nullopt);
}

// FileOf goes by the key's section only; neither the files nor the settings have to exist, so
// these paths are never opened.
TEST(SettingErrorsTest, TheFileOfAKey) {
  const ErrorSource split = ErrorSource::Files("/etc/cardora/server.toml", true);
  EXPECT_EQ(split.FileOf("provisioning.seats"), "/etc/cardora/games.toml");
  EXPECT_EQ(split.FileOf("table[3].seats"), "/etc/cardora/games.toml");
  EXPECT_EQ(split.FileOf("payments.payout_wallet_address"), "/etc/cardora/payments.toml");
  // real_tournaments belongs to payments.toml, although its name resembles the tournament settings
  // kept in games.toml.
  EXPECT_EQ(split.FileOf("real_tournaments.enabled"), "/etc/cardora/payments.toml");
  EXPECT_EQ(split.FileOf("admin.addr"), "/etc/cardora/server.toml");
  EXPECT_EQ(split.FileOf("sng.entry"), "/etc/cardora/games.toml");
  // Without a key there is no section to look up, so the path that was given is named.
  EXPECT_EQ(split.FileOf(std::nullopt), "/etc/cardora/server.toml");
  // A path without a directory must give a bare file name, with no "/" or "./" in front.
  EXPECT_EQ(ErrorSource::Files("server.toml", true).FileOf("provisioning"), "games.toml");
  // With split false the section is not looked at, so even a payments key names the one file.
  EXPECT_EQ(ErrorSource::Files("/x/cardora.toml", false).FileOf("payments.rpc_urls"), "/x/cardora.toml");
  EXPECT_EQ(ErrorSource::Document().FileOf("provisioning.seats"), "database");
  // The overload that takes a key adds the key first and the source second, which gives the order
  // source, key, message.
  EXPECT_EQ(
      ErrorSource::Document().Name("admin.addr", base::Error::New("control listener must bind to loopback")).message(),
      "config: database: admin.addr: control listener must bind to loopback");
}

}  // namespace
}  // namespace cardora::config
