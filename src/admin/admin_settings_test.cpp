// The settings editor on a real SQLite file with the live applications
// replaced by seams: a failed application reported after a save and retried
// by the next read, the stop's refusal of saves only, and the refusals of
// bodies no settings reader should walk.
#include "admin/admin_settings.h"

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
      // A read applies the document; a save the configuration it decoded.
      sources.applyCash = [this](const nlohmann::json& document) -> base::Result<void> {
        EXPECT_TRUE(document.contains("starting_balance"));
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
