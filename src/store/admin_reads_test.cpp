/*
 * Tests the administrator's balance list, account view and account edit, with their JSON forms.
 * Rows are planted by raw SQL on a second connection to the Store's file, which gives the tests
 * known ids, hashes and session counts without going through sign-up. The edit tests start from
 * one harmless edit of Ann, change a part of it, and compare the tables before and after. Together
 * they hold the edit to three rules: a refusal writes nothing, a success writes only what changed
 * plus its audit row, and a repeated request id has no second effect.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/json.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::RawDB;
using testing::TempDir;

// 42 bytes long, the length AdminUpdateUser demands of an actor: 2 for "0x", 39 digits and the
// final letter.
const std::string kReadsActor = "0x" + std::string(39, '4') + "d";

class AdminReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("club.db");
    // No clock is passed here, so the checks below leave out the created_at columns the Store
    // fills.
    auto opened = Store::Open(file_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDB>(file_);
  }

  // The salt and hash are plain marker texts built from the id, so a test can see at once whether
  // an edit replaced them. Nobody can sign in to such an account until a password is set. The
  // address also comes from the id, which keeps it unique.
  void account(const std::string& id, const std::string& name, int64_t balance) {
    raw_->Exec(fmt::format(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
        "('{0}', '{1}', '{0}@example.com', 'salt-{0}', 'hash-{0}', 1, '2026-01-01T00:00:00Z')",
        id, name));
    // A zero balance is left without a ledger row, so reads of it also cover the sum over no rows.
    if (balance != 0) {
      raw_->Exec(fmt::format(
          "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES ('{}', {}, 'opening', 'opening', "
          "'2026-01-01T00:00:00Z')",
          id, balance));
    }
  }

  // The expiry lies far ahead, so sessions that go missing were ended by the edit and not by age.
  void sessions(const std::string& id, int n) {
    for (int i = 0; i < n; ++i) {
      raw_->Exec(fmt::format(
          "INSERT INTO sessions(token_hash, account_id, expires_at, created_at) VALUES ('{0}-{1}', '{0}', "
          "'2099-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
          id, i));
    }
  }

  // The edit the administrator makes after viewing Ann with 500 chips.
  AdminUserEdit annEdit() const {
    AdminUserEdit e;
    // Written unlike the stored "Ann" on purpose, so each edit also goes through the trimming and
    // case-blind lookup.
    e.Username = " ann ";
    e.Email = "acc_a@example.com";
    // Address and balance equal what is expected, so left alone this edit changes nothing; each
    // test alters the fields it is about.
    e.PlayBalance = "500";
    e.ExpectedEmail = "acc_a@example.com";
    e.ExpectedPlayBalance = "500";
    e.RequestID = "edit-request-0001";
    return e;
  }

  // Everything an edit may touch.
  std::string snapshot() {
    // The four results run together into one text, so a single comparison covers them all. Each
    // query is ordered, which keeps equal contents equal as text.
    return raw_->Query(
        "SELECT id, email, salt, hash FROM accounts ORDER BY id;"
        "SELECT account_id, amount, kind, ref FROM ledger ORDER BY id;"
        "SELECT account_id, count(*) FROM sessions GROUP BY account_id ORDER BY 1;"
        "SELECT request_id, action, target, request_json, details FROM admin_actions ORDER BY 1;");
  }

  TempDir dir_;
  std::string file_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDB> raw_;
};

TEST_F(AdminReadsTest, BalanceListPagesByNameThenID) {
  // 103 accounts; "ann" and "Ann" differ only in case and keep id order.
  // Today's schema refuses such a pair; a file from before its unique name
  // index may hold one.
  raw_->Exec("DROP INDEX accounts_name");
  account("acc_z", "ann", 7);
  account("acc_y", "Ann", 3);
  // Numbers are padded to three digits, so that order by name is also order by number, from
  // Player000 to Player100. With the two above, that makes 103 accounts.
  for (int i = 0; i < 101; ++i) account(fmt::format("acc_{:03}", i), fmt::format("Player{:03}", i), 0);
  // Two movements that must be added up column by column: available 100 - 1 = 99, committed 20 + 0
  // = 20, reserved 3 + 1 = 4.
  raw_->Exec(
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "VALUES ('acc_z', 100, 20, 3, 'deposit', 'r1', 'x'), ('acc_z', -1, 0, 1, 'withdrawal_reserved', 'r2', 'x')");

  auto first = store_->AdminBalances(Context(), 0);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 100u);
  // Ignoring case the two names are equal, so the id decides: acc_y comes before acc_z although it
  // was inserted later.
  EXPECT_EQ((*first)[0], (AdminBalance{"Ann", 3, 0, 0, 0}));
  EXPECT_EQ((*first)[1], (AdminBalance{"ann", 7, 99, 20, 4}));
  EXPECT_EQ(base::DumpJSON(ToJson((*first)[1])),
            R"({"username":"ann","playBalance":"7","availableUnits":"99","committedUnits":"20","reservedUnits":"4"})");

  auto rest = store_->AdminBalances(Context(), 100);
  ASSERT_TRUE(rest.has_value());
  // 103 accounts less the page of 100 leaves Player098, Player099 and Player100.
  ASSERT_EQ(rest->size(), 3u);
  EXPECT_EQ(rest->back().Username, "Player100");
  // An offset past the end gives an empty page, not an error.
  auto past = store_->AdminBalances(Context(), 500);
  ASSERT_TRUE(past.has_value());
  EXPECT_TRUE(past->empty());
}

TEST_F(AdminReadsTest, UserViewByTrimmedNameIgnoringCase) {
  account("acc_a", "Ann", 1500);
  // The name asked for has blanks and other capitals; the answer must show the stored spelling.
  auto user = store_->AdminUser(Context(), "  aNN ");
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(base::DumpJSON(ToJson(*user)), R"({"username":"Ann","email":"acc_a@example.com","playBalance":"1500"})");
  auto none = store_->AdminUser(Context(), "Nobody");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), account::kNoAccount));
}

TEST_F(AdminReadsTest, EditRefusals) {
  account("acc_a", "Ann", 500);
  account("acc_b", "Bob", 0);
  const std::string balanceDetail = "account: invalid details: play balance must be a whole number from 0 to 1000000000";
  struct Case {
    const char* name;
    std::function<void(AdminUserEdit&)> change;
    std::string actor;
    base::Error want;
    std::string text;  // the full message when it matters
  };
  // Lengths and amounts sit just past their limits: 15 and 81 bytes for the id, 65 for the name,
  // 1000000001 for the balance. The cases down to the empty address fail before the transaction
  // begins, the last three inside it, where the refusal must also undo or prevent every write.
  const Case cases[] = {
      {"short actor", [](AdminUserEdit&) {}, "0x1234", account::kInvalidDetails, "account: invalid details"},
      {"short request id", [](AdminUserEdit& e) { e.RequestID = std::string(15, 'r'); }, kReadsActor,
       account::kInvalidDetails, "account: invalid details"},
      {"long request id", [](AdminUserEdit& e) { e.RequestID = std::string(81, 'r'); }, kReadsActor,
       account::kInvalidDetails, "account: invalid details"},
      {"long user name", [](AdminUserEdit& e) { e.Username = std::string(65, 'a'); }, kReadsActor,
       account::kInvalidDetails, "account: invalid details"},
      {"balance over the limit", [](AdminUserEdit& e) { e.PlayBalance = "1000000001"; }, kReadsActor,
       account::kInvalidDetails, balanceDetail},
      {"negative balance", [](AdminUserEdit& e) { e.PlayBalance = "-1"; }, kReadsActor, account::kInvalidDetails,
       balanceDetail},
      {"plus sign", [](AdminUserEdit& e) { e.PlayBalance = "+5"; }, kReadsActor, account::kInvalidDetails, balanceDetail},
      {"leading zero", [](AdminUserEdit& e) { e.PlayBalance = "05"; }, kReadsActor, account::kInvalidDetails,
       balanceDetail},
      {"leading blank", [](AdminUserEdit& e) { e.PlayBalance = " 5"; }, kReadsActor, account::kInvalidDetails,
       balanceDetail},
      {"empty balance", [](AdminUserEdit& e) { e.PlayBalance = ""; }, kReadsActor, account::kInvalidDetails,
       balanceDetail},
      {"unknown account", [](AdminUserEdit& e) { e.Username = "Nobody"; }, kReadsActor, account::kNoAccount, ""},
      {"empty address", [](AdminUserEdit& e) { e.Email = ""; }, kReadsActor, account::kInvalidDetails, ""},
      {"another account's address", [](AdminUserEdit& e) { e.Email = "ACC_B@example.com"; }, kReadsActor,
       account::kEmailTaken, ""},
      {"stale address", [](AdminUserEdit& e) { e.ExpectedEmail = "old@example.com"; }, kReadsActor,
       kAdminRequestConflict, ""},
      {"stale balance", [](AdminUserEdit& e) { e.ExpectedPlayBalance = "499"; }, kReadsActor, kAdminRequestConflict, ""},
  };
  // Taken once for all cases: a refusal must leave the tables as they were, so each case starts
  // from the same state.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdminUserEdit e = annEdit();
    c.change(e);
    auto done = store_->AdminUpdateUser(c.actor, e);
    ASSERT_FALSE(done.has_value());
    // base::Is also accepts an error that carries added detail, such as the balance message; where
    // the wording counts, the text is compared below.
    EXPECT_TRUE(base::Is(done.error(), c.want)) << done.error();
    if (!c.text.empty()) {
      EXPECT_EQ(done.error().message(), c.text);
    }
    EXPECT_EQ(snapshot(), before);
  }
  // The limit itself is allowed, which shows that the balance case above fails for being one too
  // high.
  AdminUserEdit top = annEdit();
  top.PlayBalance = "1000000000";
  EXPECT_TRUE(store_->AdminUpdateUser(kReadsActor, top).has_value());
}

TEST_F(AdminReadsTest, EditEffects) {
  struct Case {
    const char* name;
    std::string email, balance, password;
    // Bars separate the columns: account, amount, kind and the request id as reference.
    std::string wantLedger;    // rows after the opening 500
    std::string wantSessions;  // Ann's sessions left
    bool newHash;
  };
  // Ann starts with 500 chips and three sessions. Balance changes post the difference and keep the
  // sessions; a new address or password ends all three. "|0" is what count(*) gives over no rows:
  // one line, with the account id empty.
  const Case cases[] = {
      {"no change", "acc_a@example.com", "500", "", "", "acc_a|3\n", false},
      {"lower the balance", "acc_a@example.com", "200", "", "acc_a|-300|admin_adjustment|edit-request-0001\n",
       "acc_a|3\n", false},
      {"raise the balance", "acc_a@example.com", "501", "", "acc_a|1|admin_adjustment|edit-request-0001\n",
       "acc_a|3\n", false},
      {"new address", " New@Example.com ", "500", "", "", "|0\n", false},
      {"new password", "acc_a@example.com", "500", "a new long passphrase", "", "|0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses the same ids and the same request id, so the audit rows must go as well;
    // otherwise the second case would be refused as a conflict with the first. Accounts go last
    // because the other rows refer to them.
    raw_->Exec("DELETE FROM sessions; DELETE FROM admin_actions; DELETE FROM ledger; DELETE FROM accounts;");
    account("acc_a", "Ann", 500);
    account("acc_b", "Bob", 0);
    sessions("acc_a", 3);
    // Bob's one session is the control: ending Ann's must not touch it.
    sessions("acc_b", 1);
    AdminUserEdit e = annEdit();
    e.Email = c.email;
    e.PlayBalance = c.balance;
    e.Password = c.password;
    auto done = store_->AdminUpdateUser(kReadsActor, e);
    ASSERT_TRUE(done.has_value()) << done.error();
    // The opening row is filtered out, so an empty answer means the edit posted nothing.
    EXPECT_EQ(raw_->Query("SELECT account_id, amount, kind, ref FROM ledger WHERE kind <> 'opening'"), c.wantLedger);
    EXPECT_EQ(raw_->Query("SELECT account_id, count(*) FROM sessions WHERE account_id = 'acc_a'"), c.wantSessions);
    EXPECT_EQ(raw_->Int("SELECT count(*) FROM sessions WHERE account_id = 'acc_b'"), 1);
    // The comparisons come out as 1 or 0, so "1|1" means that both hash and salt were replaced,
    // and "0|0" that both are still the markers.
    EXPECT_EQ(raw_->Query("SELECT hash <> 'hash-acc_a', salt <> 'salt-acc_a' FROM accounts WHERE id = 'acc_a'"),
              c.newHash ? "1|1\n" : "0|0\n");
    const std::string email = account::EmailKey(c.email);
    EXPECT_EQ(raw_->Query("SELECT email FROM accounts WHERE id = 'acc_a'"), email + "\n");
    // Checks the audit row in full: the request as a JSON array, then the details with their keys
    // in alphabetical order. The password shows up in both as true or false only.
    EXPECT_EQ(raw_->Query("SELECT request_id, actor, action, target, request_json, details FROM admin_actions"),
              fmt::format("edit-request-0001|{}|edit_user|acc_a|[\"{}\",\"{}\",\"acc_a@example.com\",\"500\",{}]|"
                          "{{\"email\":\"{}\",\"oldEmail\":\"acc_a@example.com\",\"oldPlayBalance\":500,"
                          "\"passwordChanged\":{},\"playBalance\":{},\"username\":\"Ann\"}}\n",
                          kReadsActor, email, c.balance, c.password.empty() ? "false" : "true", email,
                          c.password.empty() ? "false" : "true", c.balance));
    if (c.newHash) {
      // The marker hash could not be signed in with, so success proves that the new password was
      // really derived and stored.
      auto signedIn = store_->Authenticate("acc_a@example.com", c.password);
      EXPECT_TRUE(signedIn.has_value());
    }
  }
}

TEST_F(AdminReadsTest, RepeatedRequestID) {
  account("acc_a", "Ann", 500);
  AdminUserEdit e = annEdit();
  e.PlayBalance = "200";
  ASSERT_TRUE(store_->AdminUpdateUser(kReadsActor, e).has_value());
  // The balance is now 200 while the edit still expects 500; only the recorded request lets the
  // repeat below succeed.
  const std::string after = snapshot();

  // The same request again: answered as done, although the account moved on.
  EXPECT_TRUE(store_->AdminUpdateUser(kReadsActor, e).has_value());
  EXPECT_EQ(snapshot(), after);

  struct Case {
    const char* name;
    std::function<void(AdminUserEdit&)> change;
    std::string actor;
  };
  // All reuse the recorded id with something different. The second one expects 200, which is the
  // true balance by now, and is still refused because the request text differs. The other
  // administrator's id has a valid length, so it is the comparison of actors that refuses it. The
  // added password only turns the last part of the text from false to true.
  const Case conflicts[] = {
      {"another balance", [](AdminUserEdit& x) { x.PlayBalance = "300"; }, kReadsActor},
      {"another expectation", [](AdminUserEdit& x) { x.ExpectedPlayBalance = "200"; }, kReadsActor},
      {"another administrator", [](AdminUserEdit&) {}, "0x" + std::string(39, '5') + "e"},
      {"a password now", [](AdminUserEdit& x) { x.Password = "a new long passphrase"; }, kReadsActor},
  };
  for (const auto& c : conflicts) {
    SCOPED_TRACE(c.name);
    AdminUserEdit x = e;
    c.change(x);
    auto done = store_->AdminUpdateUser(c.actor, x);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(base::Is(done.error(), kAdminRequestConflict)) << done.error();
    // A conflict must leave both the account and the first request's audit row untouched.
    EXPECT_EQ(snapshot(), after);
  }
}

TEST_F(AdminReadsTest, EditDecodesFromJson) {
  // The null password must come out as an empty field, the same as if the key were absent.
  auto e = AdminUserEditFromJson(nlohmann::json::parse(
      R"({"username":"Ann","email":"a@b.c","password":null,"playBalance":"5","expectedEmail":"x",)"
      R"("expectedPlayBalance":"4","requestId":"r"})"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Username, "Ann");
  EXPECT_EQ(e->Password, "");
  // The last element is false because no password was sent.
  EXPECT_EQ(adminRequestQuote(*e, "a@b.c"), R"(["a@b.c","5","x","4",false])");
  // A balance given as a JSON number is refused, not turned into text.
  auto bad = AdminUserEditFromJson(nlohmann::json::parse(R"({"playBalance":5})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::Is(bad.error(), account::kInvalidDetails));
}

}  // namespace
}  // namespace cardora::store
