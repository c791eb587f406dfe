// The settings editor on a real SQLite file with the live applications
// replaced by seams: a failed application reported after a save and retried
// by the next read, the stop's refusal of saves only, and the refusals of
// bodies no settings reader should walk.
#include "admin/admin_settings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/settings_load.h"
#include "store/test_util.h"

namespace cardora::admin {
namespace {

constexpr char kSettingsAdmin[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

class SettingsEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(dir_.File("club.db"), clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    auto document = config::importDocument(config::Default());
    ASSERT_TRUE(document) << document.error();
    auto decoded = config::decodeSettingsDocument(*document, {}, {});
    ASSERT_TRUE(decoded) << decoded.error();
    running_ = *decoded;
    expectedBalance_ = running_.StartingBalance;
  }

  SettingsEditor& Editor() {
    if (!editor_) {
      SettingsSources sources;
      sources.store = store_.get();
      sources.clock = &clock_;
      sources.running = &running_;
      sources.activeRevision = 1;
      sources.stopping = [this] { return stopping_; };
      sources.applyTournaments = [this](const config::Config&) -> base::Result<void> {
        ++tournamentCalls_;
        if (tournamentFails_) return base::Fail("server is draining");
        return {};
      };
      // A request applies the configuration it decoded from the current
      // document; a stored document that does not decode, the document.
      sources.applyCash = [this](const nlohmann::json& document) -> base::Result<void> {
        EXPECT_TRUE(document.contains("starting_balance"));
        ++documentCashCalls_;
        return Cash();
      };
      sources.applyCashDecoded = [this](const config::Config& next) -> base::Result<void> {
        EXPECT_EQ(next.StartingBalance, expectedBalance_);
        return Cash();
      };
      editor_ = std::make_unique<SettingsEditor>(std::move(sources));
    }
    return *editor_;
  }

  base::Result<void> Cash() {
    ++cashCalls_;
    if (cashFailures_ > 0) {
      --cashFailures_;
      return base::Fail("tables: build failed");
    }
    return {};
  }

  web::Response Call(const std::string& method, const std::string& body = "",
                     const std::string& type = "application/json") {
    web::Request req;
    req.method = method;
    req.path = std::string(kAdminSettingsPath);
    req.body = body;
    if (!type.empty()) req.headers.set("Content-Type", type);
    AdminProof admin;
    admin.Address = kSettingsAdmin;
    web::Response res;
    Editor().HandleAdminConfiguration(req, res, admin);
    return res;
  }

  static nlohmann::ordered_json Body(const web::Response& res) { return nlohmann::ordered_json::parse(res.body); }

  // A save of the current document with one key changed.
  std::string Save(const nlohmann::ordered_json& reply, const std::string& key, const nlohmann::json& value) {
    nlohmann::json document = reply["document"];
    document[key] = value;
    return nlohmann::json{{"revision", reply["revision"]}, {"document", document}}.dump();
  }

  store::testing::TempDir dir_;
  base::ManualClock clock_{base::Time::Date(2026, 12, 16, 12, 0, 0)};
  std::unique_ptr<store::Store> store_;
  config::Config running_;
  std::unique_ptr<SettingsEditor> editor_;
  bool stopping_ = false;
  bool tournamentFails_ = false;
  int cashFailures_ = 0;
  int tournamentCalls_ = 0;
  int cashCalls_ = 0;
  int documentCashCalls_ = 0;
  int64_t expectedBalance_ = 0;
};

TEST_F(SettingsEditorTest, AFailedApplicationIsReportedAndTheNextReadRetriesIt) {
  auto first = Call("GET");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto read = Body(first);
  std::vector<std::string> keys;
  for (const auto& [key, value] : read.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"revision", "document", "schema", "updatedAt", "actor", "source",
                                            "restartRequired", "applyError", "activeRevision", "weeklyPreview"}));
  EXPECT_EQ(read["revision"], 1);
  EXPECT_EQ(read["source"], "running settings");
  EXPECT_EQ(read["applyError"], "");
  EXPECT_EQ(read["restartRequired"], false);

  struct Case {
    std::string name;
    bool tournamentFails;
    int cashFailures;
    std::string applyError;
  } cases[] = {
      {"cash", false, 1, "Settings saved; cash-table changes have not applied. Reload to retry: tables: build failed"},
      {"tournaments", true, 0,
       "Settings saved; tournament provisioning needs a retry or restart: server is draining"},
      {"both", true, 1,
       "Settings saved; tournament provisioning needs a retry or restart: server is draining; "
       "Settings saved; cash-table changes have not applied. Reload to retry: tables: build failed"},
  };
  int64_t balance = 20000;
  for (const auto& c : cases) {
    const auto current = Body(Call("GET"));
    tournamentFails_ = c.tournamentFails;
    cashFailures_ = c.cashFailures;
    expectedBalance_ = ++balance;
    auto saved = Call("POST", Save(current, "starting_balance", balance));
    ASSERT_EQ(saved.status, 200) << c.name << " " << saved.body;
    EXPECT_EQ(Body(saved)["applyError"], c.applyError) << c.name;
    EXPECT_EQ(Body(saved)["document"]["starting_balance"], balance) << c.name;
    // A read applies the cash tables again; the tournaments only with a save.
    const int tournamentCalls = tournamentCalls_;
    auto again = Call("GET");
    EXPECT_EQ(Body(again)["applyError"], "") << c.name;
    EXPECT_EQ(tournamentCalls_, tournamentCalls) << c.name;
  }
  EXPECT_EQ(store::testing::SqliteCli(dir_.File("club.db"),
                                      "SELECT revision, actor FROM server_configuration WHERE id = 1;")
                .out,
            std::string("4|") + kSettingsAdmin + "\n");
}

TEST_F(SettingsEditorTest, WhileStoppingOnlyReadsAreServed) {
  const auto read = Body(Call("GET"));
  stopping_ = true;
  auto refused = Call("POST", Save(read, "starting_balance", 5));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "{\"error\":\"server is stopping\"}\n");
  auto again = Call("GET");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Body(again)["revision"], 1);
  EXPECT_EQ(tournamentCalls_, 0);
}

TEST_F(SettingsEditorTest, BodiesRefusedBeforeAnyReaderWalksThem) {
  const auto read = Body(Call("GET"));
  const std::string revision = read["revision"].dump();
  const std::string document = read["document"].dump();
  expectedBalance_ = read["document"]["starting_balance"].get<int64_t>();
  std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string name, method, body, type;
    int status;
    std::string error;
  } cases[] = {
      {"other method", "PUT", "", "", 405, "use GET or POST"},
      {"not JSON", "POST", "{}", "text/plain", 415, "send a JSON body"},
      {"over 2 MiB", "POST",
       R"({"revision":)" + revision + R"(,"document":)" + document + std::string(kMaxSettingsBody, ' ') + "}",
       "application/json", 400, "invalid settings document"},
      {"nested past 64 levels", "POST", R"({"revision":)" + revision + R"(,"document":{"db":)" + deep + "}}",
       "application/json", 400, "invalid settings document"},
      {"revision as a fraction", "POST", R"({"revision":1.0,"document":)" + document + "}", "application/json", 400,
       "invalid settings document"},
      {"keys in another case", "POST", R"({"Revision":)" + revision + R"(,"DOCUMENT":)" + document + "}",
       "application/json", 200, ""},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.body, c.type);
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body.substr(0, 200);
    if (!c.error.empty()) {
      EXPECT_EQ(res.body, "{\"error\":\"" + c.error + "\"}\n") << c.name;
    }
  }
}

TEST_F(SettingsEditorTest, StoredDocumentThatIsNoObject) {
  ASSERT_EQ(Call("GET").status, 200);
  store::testing::RawDB(dir_.File("club.db")).Exec("UPDATE server_configuration SET document = '[]'");
  for (const char* method : {"GET", "POST"}) {
    auto res = Call(method, "{}");
    EXPECT_EQ(res.status, 500) << method;
    EXPECT_EQ(res.body, "{\"error\":\"stored settings are invalid\"}\n") << method;
  }
}

// restartRequired on clubs started as the server starts one: the first
// start imports the files (or the built-in settings) and stores them as
// revision 1, a later start decodes the stored document, and the editor
// compares with that start's configuration. A club whose restart-only
// settings never changed asks for no restart, whatever spelling its stored
// document uses for them; each change of one restart-only key does, until
// it is saved back.
class RestartRequiredTest : public ::testing::Test {
 protected:
  // One start of the club in dir_ ("server.toml" there, or the built-in
  // settings without it), its import committed as the server does once it
  // holds its ports.
  void Start() {
    ASSERT_NO_FATAL_FAILURE(Stop());
    auto loaded = config::loadDatabaseConfiguration(dir_.File("server.toml"), "", "");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    if (loaded->Import) {
      auto committed = config::commitImport(*loaded->Store, *loaded->Import);
      ASSERT_TRUE(committed.has_value()) << committed.error();
      loaded->Stored = *committed;
    }
    started_ = std::move(*loaded);
    SettingsSources sources;
    sources.store = started_->Store.get();
    sources.clock = &clock_;
    sources.running = &started_->Running;
    sources.activeRevision = started_->Stored.Revision;
    editor_ = std::make_unique<SettingsEditor>(std::move(sources));
  }
  void Stop() {
    editor_.reset();
    if (started_) {
      ASSERT_TRUE(started_->Store->Close().has_value());
    }
    started_.reset();
  }
  void TearDown() override { Stop(); }

  std::pair<int, nlohmann::json> Call(const std::string& method, const std::string& body = "") {
    web::Request req;
    req.method = method;
    req.path = std::string(kAdminSettingsPath);
    req.body = body;
    req.headers.set("Content-Type", "application/json");
    AdminProof admin;
    admin.Address = kSettingsAdmin;
    web::Response res;
    editor_->HandleAdminConfiguration(req, res, admin);
    return {res.status, nlohmann::json::parse(res.body)};
  }
  std::pair<int, nlohmann::json> SaveDocument(const nlohmann::json& reply, const nlohmann::json& document) {
    return Call("POST", nlohmann::json{{"revision", reply["revision"]}, {"document", document}}.dump());
  }

  store::testing::TempDir dir_;
  base::ManualClock clock_{base::Time::Date(2026, 12, 16, 12, 0, 0)};
  std::optional<config::DatabaseConfiguration> started_;
  std::unique_ptr<SettingsEditor> editor_;
};

TEST_F(RestartRequiredTest, UnchangedClubsAskForNoRestartAndEachRestartOnlyChangeDoes) {
  namespace fs = std::filesystem;
  // The same settings as the built-in ones (those of the example files),
  // spelled as the normal form does not: as an older database, or a hand,
  // may have stored them.
  const std::string otherSpelling =
      "UPDATE server_configuration SET document = json_remove(json_set(document,"
      " '$.pacing.seed', 0,"                    // a number, not decimal text
      " '$.pacing.hand_delay', '5000ms',"       // "5s"
      " '$.pacing.tick', '0.04s',"              // "40ms"
      " '$.storage.replay_max_rows', 0,"        // zero reads as 10000
      " '$.admin.sign_in_hosts', json('[]')),"  // empty, written
      " '$.geoip.trusted_proxies',"             // empty, left out
      " '$.pacing.seat_offer_seconds')";        // left out: its default, 60
  // The example files saying the same in other words.
  const std::vector<std::pair<std::string, std::string>> otherFileSpelling = {
      {"hand_delay = \"5s\"", "hand_delay = \"5000ms\""},
      {"tick = \"40ms\"", "tick = \"0.04s\""},
      {"replay_max_rows = 10000", "replay_max_rows = 0"},
      {"trusted_proxies = []", ""},
      {"sign_in_hosts = []", ""},
  };
  struct Case {
    std::string name;
    bool exampleFiles;
    std::vector<std::pair<std::string, std::string>> fileEdits;  // in server.toml
    std::string rewrite;  // run on the stored document before a second start
  } cases[] = {
      {"built-in settings", false, {}, ""},
      {"the example files", true, {}, ""},
      {"the example files spelled otherwise", true, otherFileSpelling, ""},
      {"the built-in settings stored otherwise", false, {}, otherSpelling},
      {"the example files stored otherwise", true, {}, otherSpelling},
  };
  // One restart-only key changed at a time, and one key that applies live.
  struct Change {
    std::string pointer;
    nlohmann::json value;
    bool restart;
  } changes[] = {
      {"/addr", "127.0.0.1:9019", true},
      {"/static", "../web/other", true},
      {"/downloads", "../other-downloads", true},
      {"/debug_view", false, true},
      {"/starting_balance", 10001, true},
      {"/pacing/hand_delay", "6s", true},
      {"/pacing/seed", "7", true},
      {"/storage/replay_max_days", 8, true},
      {"/geoip/max_age_days", 44, true},
      {"/admin/sign_in_hosts", {"club.example"}, true},
      {"/provisioning/keep_empty", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    if (c.exampleFiles) {
      // CTest runs the package's tests in its source directory.
      for (const char* name : {"server.toml", "games.toml", "payments.toml"}) {
        fs::copy_file(fs::path("../../docs/examples") / name, dir_.File(name));
      }
      std::string server;
      {
        std::ifstream in(dir_.File("server.toml"), std::ios::binary);
        server.assign(std::istreambuf_iterator<char>(in), {});
      }
      for (const auto& [from, to] : c.fileEdits) {
        const size_t at = server.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        server.replace(at, from.size(), to);
      }
      std::ofstream(dir_.File("server.toml"), std::ios::binary | std::ios::trunc) << server;
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    // Every case holds these settings, however spelled.
    ASSERT_EQ(started_->Running.Pacing.HandDelay, std::chrono::seconds(5));
    ASSERT_EQ(started_->Running.Pacing.Tick, std::chrono::milliseconds(40));
    ASSERT_EQ(started_->Running.Pacing.SeatOfferSeconds, 60);
    ASSERT_EQ(started_->Running.Storage.ReplayMaxRows, 10000);
    ASSERT_TRUE(started_->Running.Admin.SignInHosts.empty());
    ASSERT_TRUE(started_->Running.GeoIP.TrustedProxies.empty());
    if (!c.rewrite.empty()) {
      ASSERT_NO_FATAL_FAILURE(Stop());
      const std::string db = dir_.File("cardora.db");
      ASSERT_EQ(store::testing::SqliteCli(db, c.rewrite).status, 0);
      ASSERT_NO_FATAL_FAILURE(Start());
      // The start took the stored document as it is: no new revision.
      EXPECT_EQ(store::testing::SqliteCli(db, "SELECT revision, json_type(document, '$.pacing.seed') "
                                              "FROM server_configuration").out,
                "1|integer\n");
    }
    auto [status, read] = Call("GET");
    ASSERT_EQ(status, 200) << read.dump();
    EXPECT_EQ(read["revision"], 1);
    EXPECT_EQ(read["actor"], "migration");
    EXPECT_EQ(read["restartRequired"], false);
    const nlohmann::json stored = read["document"];
    // Saved back as it was read.
    auto [resaved, unchanged] = SaveDocument(read, stored);
    ASSERT_EQ(resaved, 200) << unchanged.dump();
    EXPECT_EQ(unchanged["restartRequired"], false);
    nlohmann::json reply = unchanged;
    for (const Change& change : changes) {
      SCOPED_TRACE(change.pointer);
      const nlohmann::json::json_pointer at(change.pointer);
      nlohmann::json document = stored;
      ASSERT_TRUE(!document.contains(at) || document[at] != change.value) << "no change";
      document[at] = change.value;
      auto [saved, changed] = SaveDocument(reply, document);
      ASSERT_EQ(saved, 200) << changed.dump();
      EXPECT_EQ(changed["restartRequired"], change.restart);
      EXPECT_EQ(Call("GET").second["restartRequired"], change.restart);
      auto [back, restored] = SaveDocument(changed, stored);
      ASSERT_EQ(back, 200) << restored.dump();
      EXPECT_EQ(restored["restartRequired"], false);
      reply = restored;
    }
  }
}

// A stored document the rules no longer take (edited by hand): read as it
// stands, the cash tables handed the document (whose decode reports why),
// and its restart-only keys compared as they are.
TEST_F(SettingsEditorTest, StoredDocumentThatNoLongerDecodes) {
  ASSERT_EQ(Call("GET").status, 200);
  const std::string db = dir_.File("club.db");
  ASSERT_EQ(store::testing::SqliteCli(db, "CREATE TABLE kept AS SELECT document FROM server_configuration").status, 0);
  struct Case {
    std::string name, document;
    bool restart;
  } cases[] = {
      {"a live key", "json_remove(document, '$.tournaments')", false},
      {"a restart-only key", "json_set(document, '$.admin.addr', '0.0.0.0:9')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store::testing::SqliteCli(db, "UPDATE server_configuration SET document = (SELECT " + c.document +
                                                " FROM kept)")
                  .status,
              0);
    const int documentCalls = documentCashCalls_;
    auto res = Call("GET");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(Body(res)["restartRequired"], c.restart);
    EXPECT_EQ(documentCashCalls_, documentCalls + 1);
  }
}

TEST(SettingsEditorSchemaTest, HidesTheSectionsEditedElsewhere) {
  const nlohmann::json schema = SettingsEditorSchema();
  const nlohmann::json& properties = schema["properties"];
  for (const char* hidden : {"payments", "real_tournaments", "sng", "mtt", "tournament_profile", "tournament_speeds"}) {
    EXPECT_FALSE(properties.contains(hidden)) << hidden;
  }
  for (const char* shown : {"addr", "tournaments", "weekly_schedule", "table", "cash_filters"}) {
    EXPECT_TRUE(properties.contains(shown)) << shown;
  }
  EXPECT_EQ(properties["db"], (nlohmann::json{{"type", "string"}, {"readOnly", true}}));
  EXPECT_EQ(properties["pacing"]["properties"]["seed"],
            (nlohmann::json{{"type", "string"}, {"format", "integer64"}}));
}

}  // namespace
}  // namespace cardora::admin
