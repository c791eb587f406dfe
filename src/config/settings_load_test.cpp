#include "config/settings_load.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config_load.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "configfiles/configfiles.h"

namespace cardora::config {
namespace {

namespace fs = std::filesystem;

class SettingsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cardora-settings-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(std::string_view name) const { return (fs::path(dir_) / name).string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // One text value read by a second connection.
  std::string query(const std::string& db, const std::string& sql) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return out;
  }
  std::string dir_;
};

TEST_F(SettingsLoadTest, FirstStartImportsDefaultsOnce) {
  auto first = loadDatabaseConfiguration(dir_, "", "");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->Stored.Revision, 1);
  EXPECT_EQ(first->Stored.Actor, "migration");
  // No file was read: the source says so.
  EXPECT_EQ(first->Stored.Source, kBuiltInSource);
  EXPECT_EQ(first->Running.DB, at("cardora.db"));
  ASSERT_TRUE(first->Import.has_value());
  // Prepared, not written: that waits for the start to hold its ports.
  EXPECT_FALSE(fs::exists(at("payments.toml")));
  EXPECT_EQ(query(at("cardora.db"), "SELECT count(*) FROM server_configuration"), "0");
  auto committed = commitImport(*first->Store, *first->Import);
  ASSERT_TRUE(committed.has_value()) << committed.error();
  EXPECT_EQ(committed->Revision, 1);
  EXPECT_EQ(committed->Actor, "migration");
  EXPECT_EQ(committed->Source, kBuiltInSource);
  EXPECT_EQ(committed->Document, first->Stored.Document);
  ASSERT_TRUE(first->Store->Close().has_value());

  EXPECT_TRUE(fs::exists(at("payments.toml")));
  EXPECT_FALSE(fs::exists(at("server.toml")));
  EXPECT_EQ(fs::status(at("payments.toml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string py = "python3 -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], \"rb\")); "
                   "assert set(d) == {\"payments\", \"real_tournaments\"}, d; "
                   "assert d[\"real_tournaments\"] == {\"enabled\": True}, d' '" + at("payments.toml") + "'";
  EXPECT_EQ(std::system(py.c_str()), 0);

  const std::string db = at("cardora.db");
  EXPECT_EQ(query(db, "SELECT json_type(document, '$.pacing.seed') FROM server_configuration"), "text");
  EXPECT_EQ(query(db, "SELECT json_extract(document, '$.db') FROM server_configuration"), db);
  EXPECT_EQ(query(db, "SELECT json_type(document, '$.tournaments') FROM server_configuration"), "array");
  EXPECT_EQ(query(db, "SELECT count(*) FROM server_configuration_history"), "0");

  // A changed TOML file is not read again; a changed payments file is.
  write(at("server.toml"), "starting_balance = 5\n");
  write(at("payments.toml"), "[real_tournaments]\nenabled = false\n");
  auto second = loadDatabaseConfiguration(dir_, "", "");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->Import.has_value());
  EXPECT_EQ(second->Running.StartingBalance, 10000);
  EXPECT_FALSE(second->Running.RealTournaments.Enabled);
  EXPECT_EQ(second->Stored.Revision, 1);
  ASSERT_TRUE(second->Store->Close().has_value());

  // The same database under another path: one relocation revision.
  fs::copy_file(db, at("copy.db"));
  auto moved = loadDatabaseConfiguration(dir_, at("copy.db"), "");
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->Stored.Revision, 2);
  EXPECT_EQ(moved->Stored.Actor, "bootstrap relocation");
  EXPECT_EQ(moved->Running.DB, at("copy.db"));
  ASSERT_TRUE(moved->Store->Close().has_value());
  EXPECT_EQ(query(at("copy.db"), "SELECT count(*) FROM server_configuration_history"), "1");
  EXPECT_EQ(query(at("copy.db"), "SELECT json_extract(document, '$.db') FROM server_configuration"), at("copy.db"));
}

// A first start that never committed its import (it could not bind a port,
// say) stored nothing: the next start imports the files as they are then,
// payments file included, and writes the payments file only at its commit.
TEST_F(SettingsLoadTest, AnUncommittedImportIsReadAgain) {
  struct Case {
    std::string name;
    std::string configFile;  // written before the failed start, then corrected
    std::string before, after;
    std::string wantAdmin;
    bool paymentsWritten;  // the corrected start writes payments.toml
  } cases[] = {
      {"a split set", "server.toml", "addr = \"127.0.0.1:7101\"\n[admin]\naddr = \"127.0.0.1:7102\"\n",
       "addr = \"127.0.0.1:7101\"\n[admin]\naddr = \"127.0.0.1:7103\"\n", "127.0.0.1:7103", false},
      {"a legacy file", "cardora.toml",
       "addr = \"127.0.0.1:7101\"\n[admin]\naddr = \"127.0.0.1:7102\"\n[real_tournaments]\nenabled = true\n"
       "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n",
       "addr = \"127.0.0.1:7101\"\n[admin]\naddr = \"127.0.0.1:7103\"\n[real_tournaments]\nenabled = false\n"
       "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n",
       "127.0.0.1:7103", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (c.configFile == "server.toml") {
      write(at("games.toml"), "tournaments = []\n[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n");
      write(at("payments.toml"), "");
    }
    write(at(c.configFile), c.before);
    auto failed = loadDatabaseConfiguration(at(c.configFile), "", "");
    ASSERT_TRUE(failed.has_value()) << failed.error();
    EXPECT_EQ(failed->Running.Admin.Addr, "127.0.0.1:7102");
    ASSERT_TRUE(failed->Store->Close().has_value());
    EXPECT_EQ(fs::exists(at("payments.toml")), !c.paymentsWritten);

    write(at(c.configFile), c.after);
    auto again = loadDatabaseConfiguration(at(c.configFile), "", "");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->Running.Admin.Addr, c.wantAdmin);
    ASSERT_TRUE(again->Import.has_value());
    EXPECT_EQ(again->Import->PaymentsText.has_value(), c.paymentsWritten);
    ASSERT_TRUE(commitImport(*again->Store, *again->Import).has_value());
    ASSERT_TRUE(again->Store->Close().has_value());
    EXPECT_EQ(query(at("cardora.db"), "SELECT json_extract(document, '$.admin.addr') FROM server_configuration"),
              c.wantAdmin);
    EXPECT_EQ(query(at("cardora.db"), "SELECT revision || ' ' || actor FROM server_configuration"), "1 migration");
    if (c.paymentsWritten) {
      // Written from the corrected file, readable by the owner alone.
      EXPECT_NE(read(at("payments.toml")).find("enabled = false"), std::string::npos) << read(at("payments.toml"));
      EXPECT_EQ(fs::status(at("payments.toml")).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    // Committed once, the document is the configuration from then on.
    write(at(c.configFile), c.before);
    auto later = loadDatabaseConfiguration(at(c.configFile), "", "");
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_FALSE(later->Import.has_value());
    EXPECT_EQ(later->Running.Admin.Addr, c.wantAdmin);
    ASSERT_TRUE(later->Store->Close().has_value());
  }
}

// The first start's import is whole or nothing, whatever the moment its
// start ends: the payments file appears under its own name only once the
// settings are stored. Each case leaves the directory and the database as a
// start ended at that moment leaves them, and the next start goes on from
// there.
TEST_F(SettingsLoadTest, TheImportIsWholeOrNothing) {
  const std::string legacy = "addr = \"127.0.0.1:7101\"\n[real_tournaments]\nenabled = false\n"
                             "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n";
  auto exec = [](const std::string& db, const std::string& sql) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(conn);
  };
  const std::string temp = importedPaymentsTemp(at("payments.toml"));
  EXPECT_EQ(temp, at("payments.toml.tmp"));
  auto fresh = [&] {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    write(at("cardora.toml"), legacy);
  };
  auto settingsRows = [&] { return query(at("cardora.db"), "SELECT count(*) FROM server_configuration"); };

  // The store refuses the insert: no settings and no payments file, under
  // either name; the next start imports as if none had been tried.
  {
    SCOPED_TRACE("a refused insert");
    fresh();
    auto first = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(first.has_value()) << first.error();
    exec(at("cardora.db"), "CREATE TRIGGER refuse_settings BEFORE INSERT ON server_configuration "
                           "BEGIN SELECT RAISE(ABORT, 'the test refuses settings'); END;");
    auto refused = commitImport(*first->Store, *first->Import);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("the test refuses settings"), std::string::npos) << refused.error();
    ASSERT_TRUE(first->Store->Close().has_value());
    EXPECT_EQ(settingsRows(), "0");
    EXPECT_FALSE(fs::exists(at("payments.toml")));
    EXPECT_FALSE(fs::exists(temp));
    exec(at("cardora.db"), "DROP TRIGGER refuse_settings");
    auto again = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->Import.has_value());
    ASSERT_TRUE(commitImport(*again->Store, *again->Import).has_value());
    ASSERT_TRUE(again->Store->Close().has_value());
    EXPECT_EQ(settingsRows(), "1");
    EXPECT_EQ(read(at("payments.toml")), *again->Import->PaymentsText);
  }

  // Ended inside the temporary file's write (half of it there), before the
  // insert: nothing is imported; the next start writes the file whole.
  {
    SCOPED_TRACE("ended inside the write");
    fresh();
    auto first = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::string whole = *first->Import->PaymentsText;
    ASSERT_TRUE(first->Store->Close().has_value());
    write(temp, whole.substr(0, whole.size() / 2));
    auto again = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->Import.has_value());
    EXPECT_FALSE(fs::exists(at("payments.toml")));
    ASSERT_TRUE(commitImport(*again->Store, *again->Import).has_value());
    ASSERT_TRUE(again->Store->Close().has_value());
    EXPECT_EQ(read(at("payments.toml")), whole);
    EXPECT_FALSE(fs::exists(temp));
  }

  // Ended after the insert, before the rename: the settings are stored and
  // the file is whole under its temporary name; the next start puts it in
  // place and runs with it.
  {
    SCOPED_TRACE("ended before the rename");
    fresh();
    auto first = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(commitImport(*first->Store, *first->Import).has_value());
    ASSERT_TRUE(first->Store->Close().has_value());
    const std::string whole = read(at("payments.toml"));
    fs::rename(at("payments.toml"), temp);
    auto again = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_FALSE(again->Import.has_value());
    EXPECT_FALSE(again->Running.RealTournaments.Enabled);
    ASSERT_TRUE(again->Store->Close().has_value());
    EXPECT_EQ(read(at("payments.toml")), whole);
    EXPECT_FALSE(fs::exists(temp));
  }

  // A temporary file that does not read as a payments file is never put in
  // place: the start fails on the missing payments file, as without it.
  {
    SCOPED_TRACE("an unreadable temporary file");
    fresh();
    auto first = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(commitImport(*first->Store, *first->Import).has_value());
    ASSERT_TRUE(first->Store->Close().has_value());
    fs::remove(at("payments.toml"));
    write(temp, "[payments\n");
    auto again = loadDatabaseConfiguration(at("cardora.toml"), "", "");
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().message().starts_with("payments file: open " + at("payments.toml"))) << again.error();
    EXPECT_FALSE(fs::exists(at("payments.toml")));
  }
}

// server.toml with a sibling missing is a broken set, not a missing
// configuration: the first start refuses it instead of importing the
// defaults in place of the operator's settings.
TEST_F(SettingsLoadTest, FirstStartRefusesAPartialSplitSet) {
  write(at("server.toml"), "addr = \"127.0.0.1:7777\"\n");
  auto noGames = loadDatabaseConfiguration(dir_, "", "");
  ASSERT_FALSE(noGames.has_value());
  EXPECT_TRUE(noGames.error().message().starts_with("config: " + at("games.toml") + ": ")) << noGames.error();
  EXPECT_TRUE(base::Is(noGames.error(), configfiles::kFileNotFound));

  write(at("games.toml"), "tournaments = []\n[provisioning]\ngames = [\"nlhe\"]\nstakes = [2]\n");
  fs::remove(at("payments.toml"));
  auto noPayments = loadDatabaseConfiguration(dir_, "", "");
  ASSERT_FALSE(noPayments.has_value());
  EXPECT_TRUE(noPayments.error().message().starts_with("config: " + at("payments.toml") + ": ")) << noPayments.error();
  EXPECT_EQ(query(at("cardora.db"), "SELECT count(*) FROM server_configuration"), "0");
}

// What the import refuses, checked on the loaded configuration alone.
TEST_F(SettingsLoadTest, CheckImportRunsTheImportRules) {
  struct Case {
    std::string text;
    std::string err;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n", ""},
      {"[provisioning]\ngames = [\"nlhe\"]\n", "provisioning.stakes: provisioning needs at least one stakes level"},
      {"[[table]]\ngame = \"plo\"\n", "provisioning.games: provisioning needs at least one game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(at("cardora.toml"), c.text);
    auto loaded = Load(at("cardora.toml"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto checked = checkImport(*loaded, ErrorSource::Files(at("cardora.toml"), false));
    EXPECT_EQ(checked ? std::string() : checked.error().message(),
              c.err.empty() ? c.err : "config: " + at("cardora.toml") + ": " + c.err);
  }
}

TEST_F(SettingsLoadTest, PaymentsFileErrors) {
  // Errors of its content name the file and the setting.
  write(at("payments.toml"), "[payments]\nbogus = 1\n");
  EXPECT_EQ(readPaymentConfiguration(at("payments.toml")).error().message(),
            "config: " + at("payments.toml") + ": payments.bogus: unknown payments setting");
  write(at("payments.toml"), "other = 1\n");
  EXPECT_EQ(readPaymentConfiguration(at("payments.toml")).error().message(),
            "config: " + at("payments.toml") + ": other: unknown payments setting");
  EXPECT_TRUE(readPaymentConfiguration(at("missing.toml")).error().message().starts_with("payments file: "));

  // Exactly 2 MiB passes this reader; one byte more does not.
  std::string text = "[real_tournaments]\nenabled = false\n";
  text += "#" + std::string(2097152 - text.size() - 2, 'x') + "\n";
  ASSERT_EQ(text.size(), 2097152u);
  write(at("payments.toml"), text);
  auto ok = readPaymentConfiguration(at("payments.toml"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_FALSE(ok->RealTournaments.Enabled);
  write(at("payments.toml"), text + "\n");
  EXPECT_EQ(readPaymentConfiguration(at("payments.toml")).error().message(), "payments file too large");

  write(at("payments.toml"), "[payments]\n");
  auto absent = readPaymentConfiguration(at("payments.toml"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->RealTournaments.Enabled);
}

TEST_F(SettingsLoadTest, DatabasePath) {
  EXPECT_EQ(*configurationDBPath(dir_, ""), at("cardora.db"));
  write(at("server.toml"), "db = \"data/x.db\"\n");
  EXPECT_EQ(*configurationDBPath(dir_, ""), at("data/x.db"));
  write(at("server.toml"), "db = \"/abs/x.db\"\n");
  EXPECT_EQ(*configurationDBPath(at("server.toml"), ""), "/abs/x.db");
  EXPECT_EQ(*configurationDBPath(dir_, "/flag/y.db"), "/flag/y.db");

  std::string text = "db = \"b.db\"\n";
  text += "#" + std::string(2097152 - text.size() - 2, 'x') + "\n";
  write(at("server.toml"), text);
  EXPECT_EQ(*configurationDBPath(dir_, ""), at("b.db"));
  write(at("server.toml"), text + "\n");
  EXPECT_EQ(configurationDBPath(dir_, "").error().message(), "bootstrap file too large");
}

TEST_F(SettingsLoadTest, ImportedProfilesGetTenMinuteMTTLevels) {
  Config c = Default();
  c.modernTournaments = true;
  c.TournamentOffers.push_back({.Games = {"nlhe"}, .Format = "6-max", .Profiles = std::vector<std::string>{"turbo", "normal"}});
  auto doc = configurationDocument(c);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  (*doc)["profiles"]["turbo"]["mtt_minutes_per_level"] = 3;
  setDefaultMTTMinutes(*doc);
  EXPECT_EQ((*doc)["profiles"]["turbo"]["mtt_minutes_per_level"], 3);
  EXPECT_EQ((*doc)["profiles"]["normal"]["mtt_minutes_per_level"], 10);
}

}  // namespace
}  // namespace cardora::config
