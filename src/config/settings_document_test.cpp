/*
 * Checks by tables and round trips which listener addresses and sign-in hosts are accepted, how a
 * configuration turns into its database document and back, and what schema the settings editor
 * gets. The decoding tests encode a default configuration with configurationDocument, change the
 * JSON or the record, and hand the result to decodeSettingsDocument. Refusals are compared by
 * their full message, which makes the wording itself part of what is tested. The payments sections
 * go to the decoder as separate arguments, since the document does not hold them.
 */
#include "config/settings_document.h"

#include <gtest/gtest.h>

#include "config/listeners.h"
#include "config/rules.h"
#include "config/toml_write.h"
#include "base/text.h"

namespace cardora::config {
namespace {

TEST(ListenerTest, ControlAddress) {
  struct Case {
    const char* addr;
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"localhost:8091", ""},
      {"[::1]:8091", ""},
      {"127.0.0.1:8091", ""},
      {"127.1.2.3:8091", ""},
      {"0.0.0.0:8091", "control listener must bind to loopback"},
      {":8091", "control listener must bind to loopback"},
      {"example.com:8091", "control listener must bind to loopback"},
      {"127.0.0.1:0", "listener port must be between 1 and 65535"},
      {"127.0.0.1:65536", "listener port must be between 1 and 65535"},
      {"127.0.0.1", "invalid listener address \"127.0.0.1\""},
      {"::1:8091", "invalid listener address \"::1:8091\""},
  };
  for (const Case& c : cases) {
    auto got = controlAddress(c.addr);
    if (std::string_view(c.want).empty()) {
      ASSERT_TRUE(got.has_value()) << c.addr << ": " << got.error();
      // An accepted address comes back as written; localhost is not replaced by a number.
      EXPECT_EQ(*got, c.addr);
    } else {
      ASSERT_FALSE(got.has_value()) << c.addr;
      EXPECT_EQ(got.error().message(), c.want) << c.addr;
    }
  }
  // The general listener rule has no loopback condition: the empty and wildcard hosts that
  // controlAddress refuses above pass here, and 65535 is the highest port.
  EXPECT_TRUE(validateListener(":9009").has_value());
  EXPECT_TRUE(validateListener("0.0.0.0:65535").has_value());
}

// An accepted entry comes back in lower case, so Club.Example:8443 becomes club.example:8443, and
// a port is kept if one was given. Schemes, paths, user parts and spaces are refused, as are empty
// labels, a trailing dot and labels that begin or end with a hyphen. Brackets are for IPv6
// addresses alone, and such an address needs them even without a port.
TEST(ListenerTest, AdminSignInHost) {
  struct Case {
    const char* entry;
    const char* want;  // the entry as kept; nullptr: refused
  };
  const Case cases[] = {
      {"club.example", "club.example"},
      {"Club.Example:8443", "club.example:8443"},
      {"localhost", "localhost"},
      {"203.0.113.5:9009", "203.0.113.5:9009"},
      {"[2001:DB8::1]", "[2001:db8::1]"},
      {"[::1]:65535", "[::1]:65535"},
      {"a-b.example", "a-b.example"},
      {"", nullptr},
      {"https://club.example", nullptr},
      {"club.example/admin", nullptr},
      {"club.example:", nullptr},
      {"club.example:0", nullptr},
      {"club.example:65536", nullptr},
      {"club.example:84a3", nullptr},
      {"club.example:8443:1", nullptr},
      {"user@club.example", nullptr},
      {"club example", nullptr},
      {"club..example", nullptr},
      {".club.example", nullptr},
      {"club.example.", nullptr},
      {"-club.example", nullptr},
      {"club-.example", nullptr},
      {"2001:db8::1", nullptr},
      {"[2001:db8::1", nullptr},
      {"[club.example]", nullptr},
      {"[::1]8443", nullptr},
      {"[::1%eth0]", nullptr},
  };
  for (const Case& c : cases) {
    auto got = adminSignInHost(c.entry);
    if (c.want != nullptr) {
      ASSERT_TRUE(got.has_value()) << c.entry << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.entry;
      // One message serves all these refusals, so it quotes the entry to show which one is meant.
      EXPECT_EQ(got.error().message(), base::Quote(c.entry) + " is not a host name with an optional port, such "
                                                               "as \"club.example\" or \"club.example:8443\"");
    }
  }
  // A DNS label holds at most 63 bytes, so 64 letters before the dot fail and 63 pass.
  EXPECT_FALSE(adminSignInHost(std::string(64, 'a') + ".example").has_value());
  EXPECT_TRUE(adminSignInHost(std::string(63, 'a') + ".example").has_value());
}

// With no hosts configured, the answer is the three loopback names on the listener's port,
// followed by the listener's own host when that is neither a wildcard nor one of the three.
// Club.Example:443 thus gives four entries, the last being club.example:443. A configured list
// replaces all of this, and its entries gain no port.
TEST(ListenerTest, AdminSignInHostsDefaultToTheListenersNames) {
  using Hosts = std::vector<std::string>;
  // Vectors compare in order, so this sequence is part of the expected result.
  const Hosts loopback = {"127.0.0.1:9009", "localhost:9009", "[::1]:9009"};
  struct Case {
    const char* listener;
    Hosts configured, want;
  };
  const Case cases[] = {
      {":9009", {}, loopback},
      {"0.0.0.0:9009", {}, loopback},
      {"[::]:9009", {}, loopback},
      {"127.0.0.1:9009", {}, loopback},
      {"localhost:9009", {}, loopback},
      {"[::1]:9009", {}, loopback},
      {"203.0.113.5:9009", {}, {"127.0.0.1:9009", "localhost:9009", "[::1]:9009", "203.0.113.5:9009"}},
      {"[2001:DB8::5]:8000", {}, {"127.0.0.1:8000", "localhost:8000", "[::1]:8000", "[2001:db8::5]:8000"}},
      {"Club.Example:443", {}, {"127.0.0.1:443", "localhost:443", "[::1]:443", "club.example:443"}},
      // Set, the list is the whole answer.
      {":9009", {"Club.Example"}, {"club.example"}},
      {"127.0.0.1:9009", {"club.example", "127.0.0.1:9009"}, {"club.example", "127.0.0.1:9009"}},
  };
  for (const Case& c : cases) EXPECT_EQ(adminSignInHosts(c.listener, c.configured), c.want) << c.listener;
}

// Each call builds a new document, so a test may change its own copy. The check is an EXPECT
// because gtest's ASSERT macros return without a value and do not compile in a function that
// returns one.
nlohmann::json defaultDocument() {
  Config c = Default();
  c.DB = "/var/lib/cardora/cardora.db";
  auto doc = configurationDocument(c);
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return *doc;
}

// The setting travels through the files, the rules and the document.
TEST(SettingsDocumentTest, AdminSignInHostsRoundTrip) {
  Config c = Default();
  c.DB = "/var/lib/cardora/cardora.db";
  // Mixed case tells a kept spelling from a normalised one: adminSignInHost would give
  // club.example:8443, but the document and the decoded record must hold the entry as typed.
  c.Admin.SignInHosts = {"club.example", "Club.Example:8443"};
  auto doc = configurationDocument(c);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // In nlohmann's brace syntax the two host texts form an array; a list becomes an object when all
  // its elements are two-element arrays that begin with a string.
  EXPECT_EQ((*doc)["admin"], (nlohmann::json{{"addr", "127.0.0.1:8091"},
                                             {"sign_in_hosts", {"club.example", "Club.Example:8443"}}}));
  auto back = decodeSettingsDocument(*doc, c.RealTournaments, c.Payments);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->Admin, c.Admin);
  // Unset, the document leaves it out, as the documents stored before it.
  EXPECT_FALSE(defaultDocument()["admin"].contains("sign_in_hosts"));
  (*doc)["admin"]["sign_in_hosts"] = {"club.example", "club.example/admin"};
  // List positions in messages count from one: the refused entry is the second, hence
  // sign_in_hosts[2].
  auto refused = decodeSettingsDocument(*doc, c.RealTournaments, c.Payments);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "config: database: admin.sign_in_hosts[2]: \"club.example/admin\" is not a host name with an optional "
            "port, such as \"club.example\" or \"club.example:8443\"");
}

TEST(SettingsDocumentTest, DefaultDocumentShape) {
  nlohmann::json doc = defaultDocument();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  // The check runs one way: a key outside the list fails, but a listed key that the default
  // document lacks does not.
  for (const std::string& key : keys) {
    EXPECT_NE(std::find(kDatabaseManagedKeys.begin(), kDatabaseManagedKeys.end(), key), kDatabaseManagedKeys.end())
        << key;
  }
  // The decoder refuses a document without this list, so the encoder has to write it for a default
  // configuration too.
  EXPECT_TRUE(doc.contains("tournaments"));
  EXPECT_TRUE(doc["pacing"]["seed"].is_string());
  EXPECT_EQ(doc["pacing"]["tick"], "40ms");
  EXPECT_FALSE(doc.contains("payments"));
  EXPECT_FALSE(doc.contains("sng"));
  // Equal settings, byte-equal text.
  EXPECT_EQ(doc.dump(), defaultDocument().dump());
}

// Faults in the document's form, such as a section that does not belong, a fraction or too much
// nesting, give a bare message. Faults against the configuration rules also carry the source and
// the setting, as in "config: database: admin.addr".
TEST(SettingsDocumentTest, DecodeTable) {
  struct Case {
    // Names the case in failure output, since the change itself is a function and cannot be
    // printed.
    const char* name;
    std::function<void(nlohmann::json&)> apply;
    std::string want;  // "" decodes
  };
  // Becomes 17 objects wrapped around the number 1, one more than the 16 levels the message
  // allows.
  nlohmann::json deep = 1;
  for (int i = 0; i < 17; ++i) deep = nlohmann::json{{"x", deep}};
  // Size is limited as well as depth: 257 keys in one section are refused, as are the 4097 list
  // entries further down.
  nlohmann::json wide = nlohmann::json::object();
  for (int i = 0; i < 257; ++i) wide[fmt::format("k{}", i)] = 1;
  // 1e3 equals 1000 but is parsed as a floating-point number, so it is refused like 1.5.
  // 9223372036854775808 is one more than int64_t holds and is parsed as an unsigned integer, so
  // refusing it takes a range check, not just a test for fractions.
  const Case cases[] = {
      {"default", [](nlohmann::json&) {}, ""},
      {"payments", [](nlohmann::json& d) { d["payments"] = nlohmann::json::object(); },
       "setting \"payments\" is not database-managed"},
      {"tournaments missing", [](nlohmann::json& d) { d.erase("tournaments"); },
       "tournaments must be a list; use an empty list to disable provisioning"},
      {"tournaments null", [](nlohmann::json& d) { d["tournaments"] = nullptr; },
       "tournaments must be a list; use an empty list to disable provisioning"},
      {"fraction", [](nlohmann::json& d) { d["starting_balance"] = 1.5; }, "configuration numbers must be integers"},
      {"exponent", [](nlohmann::json& d) { d["starting_balance"] = nlohmann::json::parse("1e3"); },
       "configuration numbers must be integers"},
      {"2^63", [](nlohmann::json& d) { d["starting_balance"] = nlohmann::json::parse("9223372036854775808"); },
       "configuration numbers must be integers"},
      {"seed text", [](nlohmann::json& d) { d["pacing"]["seed"] = "x"; }, "seed must be a signed integer"},
      {"depth 17", [&](nlohmann::json& d) { d["tournament_defaults"] = deep; },
       "configuration nesting exceeds 16 levels"},
      {"257 keys", [&](nlohmann::json& d) { d["profiles"] = wide; }, "too many settings in a section"},
      {"4097 entries", [](nlohmann::json& d) { d["provisioning"]["stakes"] = std::vector<int>(4097, 1); },
       "too many configuration list entries"},
      {"rule", [](nlohmann::json& d) { d["starting_balance"] = -1; },
       "config: database: starting_balance cannot be negative"},
      {"control", [](nlohmann::json& d) { d["admin"]["addr"] = "0.0.0.0:8091"; },
       "config: database: admin.addr: control listener must bind to loopback"},
      {"listener", [](nlohmann::json& d) { d["addr"] = ":0"; },
       "config: database: addr: listener port must be between 1 and 65535"},
      {"unknown game", [](nlohmann::json& d) { d["provisioning"]["games"] = {"Horse"}; },
       "config: database: provisioning.games[1]: unknown game \"Horse\": try horse, nlhe, or a game id"},
  };
  for (const Case& c : cases) {
    nlohmann::json doc = defaultDocument();
    c.apply(doc);
    auto got = decodeSettingsDocument(doc, RealTournamentSettings{.Enabled = true}, PaymentSettings{});
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(SettingsDocumentTest, SeedAndEmptyTournamentsRoundTrip) {
  Config c = Default();
  // The largest int64_t needs 63 bits, more than the 53 a double keeps, so a JSON reader that
  // stores numbers as doubles would change it. Decimal text keeps all its digits.
  c.Pacing.Seed = std::numeric_limits<int64_t>::max();
  auto doc = configurationDocument(c);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["pacing"]["seed"], "9223372036854775807");
  auto text = doc->dump();
  auto back = decodeSettingsDocument(nlohmann::json::parse(text), RealTournamentSettings{}, PaymentSettings{});
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->Pacing.Seed, std::numeric_limits<int64_t>::max());
  // No database-managed key carries this flag; a decoded document has it set.
  EXPECT_TRUE(back->modernTournaments);
  // Follows the RealTournamentSettings passed in, not anything in the document.
  EXPECT_FALSE(back->RealTournaments.Enabled);
}

// A value already present does not protect a profile: the one with the empty speed has 3 and ends
// with 10, whereas turbo keeps its 3. The bare profile has neither key and gains the minutes.
TEST(SettingsDocumentTest, DefaultMTTMinutes) {
  nlohmann::json doc = {{"profiles",
                         {{"turbo", {{"speed", "turbo"}, {"mtt_minutes_per_level", 3}}},
                          {"normal", {{"speed", ""}, {"mtt_minutes_per_level", 3}}},
                          {"bare", nlohmann::json::object()}}}};
  setDefaultMTTMinutes(doc);
  EXPECT_EQ(doc["profiles"]["turbo"]["mtt_minutes_per_level"], 3);
  EXPECT_EQ(doc["profiles"]["normal"]["mtt_minutes_per_level"], 10);
  EXPECT_EQ(doc["profiles"]["bare"]["mtt_minutes_per_level"], 10);
}

TEST(SettingsDocumentTest, Schema) {
  nlohmann::json schema = settingsSchema<Config>();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["properties"]["pacing"]["properties"]["tick"], (nlohmann::json{{"type", "string"}, {"format", "duration"}}));
  EXPECT_EQ(schema["properties"]["profiles"]["type"], "map");
  EXPECT_EQ(schema["properties"]["table"]["items"]["properties"]["seats"]["type"], "integer");
  // A uint64_t is described as a string, just as a std::string is, whereas an int64_t is an
  // integer.
  EXPECT_EQ(schema["properties"]["payments"]["properties"]["deposit_start_block"]["type"], "string");
  // The schema lists the keys that Fields visits, so a member it leaves out, like this one, does
  // not reach the settings editor.
  EXPECT_FALSE(schema["properties"].contains("modernTournaments"));
}

}  // namespace
}  // namespace cardora::config
