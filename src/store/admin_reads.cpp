// The administrator's account operations: the balance list, the view of
// one account and the edit of its address, password and play-chip balance.
#include <charconv>

#include "account/errors.h"
#include "base/json.h"
#include "base/text.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// Lengths are in bytes. Of the actor only the length is checked here.
constexpr size_t kActorBytes = 42;
constexpr size_t kMinEditRequestID = 16;
constexpr size_t kMaxEditRequestID = 80;
constexpr size_t kMaxUserName = 64;
constexpr int64_t kMaxPlayBalance = 1000000000;

// A balance written in its plain decimal form, 0..kMaxPlayBalance: no sign,
// no blank, no leading zero.
std::optional<int64_t> plainBalance(std::string_view text) {
  int64_t v = 0;
  // from_chars takes no plus sign and no leading blank, and reports overflow through ec. It stops
  // at the first character that is not a digit, so "5x" is caught by end falling short of the
  // text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Writing the number back catches what parsing lets through: "05" becomes "5" and "-0" becomes
  // "0", neither equal to its input.
  if (v < 0 || v > kMaxPlayBalance || std::to_string(v) != text) return std::nullopt;
  return v;
}

}  // namespace

// The object keeps insertion order, so the order of these lines is the order of the keys sent.
// Amounts go out as text because a reader that holds numbers as doubles loses digits above 2^53.
nlohmann::ordered_json ToJson(const AdminBalance& row) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["username"] = row.Username;
  j["playBalance"] = std::to_string(row.PlayBalance);
  j["availableUnits"] = std::to_string(row.AvailableUnits);
  j["committedUnits"] = std::to_string(row.CommittedUnits);
  j["reservedUnits"] = std::to_string(row.ReservedUnits);
  return j;
}

nlohmann::ordered_json ToJson(const AdminUser& user) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["username"] = user.Username;
  j["email"] = user.Email;
  j["playBalance"] = user.PlayBalance;
  return j;
}

base::Result<AdminUserEdit> AdminUserEditFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected(account::kInvalidDetails);
  AdminUserEdit edit;
  // Pairs each key with a pointer to its field in edit, so one loop applies the same rules to all
  // of them. A new text field needs only a new pair.
  for (auto [key, field] : {std::pair{"username", &edit.Username}, std::pair{"email", &edit.Email},
                            std::pair{"password", &edit.Password}, std::pair{"playBalance", &edit.PlayBalance},
                            std::pair{"expectedEmail", &edit.ExpectedEmail},
                            std::pair{"expectedPlayBalance", &edit.ExpectedPlayBalance},
                            std::pair{"requestId", &edit.RequestID}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    // Numbers are refused rather than converted: "playBalance": 5 fails where "5" passes.
    if (!it->is_string()) return std::unexpected(account::kInvalidDetails);
    *field = it->get<std::string>();
  }
  return edit;
}

// adminRequest compares this text byte for byte with the recorded one. Changing the order or form
// of its parts would turn a repeat of an already recorded edit into a conflict.
std::string adminRequestQuote(const AdminUserEdit& edit, std::string_view checkedEmail) {
  nlohmann::json quote = nlohmann::json::array(
      {std::string(checkedEmail), edit.PlayBalance, edit.ExpectedEmail, edit.ExpectedPlayBalance,
       !edit.Password.empty()});
  return base::DumpJSON(quote);
}

base::Result<std::vector<store::AdminBalance>> Store::AdminBalances(const Context& ctx, int64_t offset) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<std::vector<store::AdminBalance>> {
    // Each total is its own subquery: joining both ledgers to the account would pair their rows
    // and count amounts several times. coalesce turns the sum over no rows into 0. The id settles
    // the order of names that differ only in case, so pages do not overlap while the accounts stay
    // the same.
    auto st = tx.Query(
        "SELECT a.name, "
        "(SELECT coalesce(sum(amount), 0) FROM ledger WHERE account_id = a.id), "
        "(SELECT coalesce(sum(available_delta), 0) FROM usdc_ledger WHERE account_id = a.id), "
        "(SELECT coalesce(sum(committed_delta), 0) FROM usdc_ledger WHERE account_id = a.id), "
        "(SELECT coalesce(sum(reserved_delta), 0) FROM usdc_ledger WHERE account_id = a.id) "
        "FROM accounts a ORDER BY a.name COLLATE NOCASE, a.id LIMIT 100 OFFSET ?1",
        offset);
    if (!st) return std::unexpected(st.error());
    std::vector<store::AdminBalance> out;
    while (true) {
      // Step has three answers: an error, true for a row to read, and false at the end.
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out.push_back({st->Text(0), st->Int(1), st->Int(2), st->Int(3), st->Int(4)});
    }
    return out;
  });
}

base::Result<store::AdminUser> Store::AdminUser(const Context& ctx, std::string_view userName) {
  const std::string_view name = base::TrimSpace(userName);
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<store::AdminUser> {
    // The name matches in either ASCII case, and the view shows the stored spelling, not the one
    // asked for.
    auto row = tx.Row("SELECT id, name, email FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
    if (!row) {
      if (base::Is(row.error(), kNoRows)) return std::unexpected(account::kNoAccount);
      return std::unexpected(row.error());
    }
    store::AdminUser user{row->Text(1), row->Text(2), ""};
    auto balance = ledgerBalance(tx, row->TextView(0));
    if (!balance) return std::unexpected(balance.error());
    user.PlayBalance = std::to_string(*balance);
    return user;
  });
}

// Checks the form of the request, prepares the new address and password outside the transaction,
// then compares and writes inside it. Either the account, ledger, sessions and audit row all
// change together or nothing does.
base::Result<void> Store::AdminUpdateUser(std::string_view actor, const AdminUserEdit& edit) {
  if (actor.size() != kActorBytes || edit.RequestID.size() < kMinEditRequestID || edit.RequestID.size() > kMaxEditRequestID ||
      edit.Username.size() > kMaxUserName) {
    return std::unexpected(account::kInvalidDetails);
  }
  const auto balance = plainBalance(edit.PlayBalance);
  if (!balance) return std::unexpected(account::InvalidDetails("play balance must be a whole number from 0 to 1000000000"));

  // This copy is read before the transaction begins, so its hash and salt are compared with the
  // row again below.
  auto stored = accountBy(AccountKey::kName, base::TrimSpace(edit.Username));
  if (!stored) return std::unexpected(stored.error());
  // The address check and the password's key derivation run before the
  // connection is taken; the transaction then checks that nothing moved.
  auto updated = stored->WithEmail(edit.Email);
  if (!updated) return std::unexpected(updated.error());
  // An empty password means "keep the present one": hash, salt and iterations then stay as read
  // and are written back unchanged.
  const bool passwordSent = !edit.Password.empty();
  if (passwordSent) {
    updated = updated->WithPassword(edit.Password);
    if (!updated) return std::unexpected(updated.error());
  }
  // Uses the address after WithEmail, so two spellings that come to the same stored address count
  // as the same request.
  const std::string quote = adminRequestQuote(edit, updated->Email);

  std::vector<EndedSession> ended;
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    // Must precede the comparisons below. After an edit from 500 to 200, a repeat still expects
    // 500 and would be refused as stale instead of being answered as done.
    auto recorded = adminRequest(tx, actor, "edit_user", stored->ID, edit.RequestID, quote);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded) return {};

    auto row = tx.Row("SELECT email, hash, salt FROM accounts WHERE id = ?1", stored->ID);
    if (!row) return std::unexpected(row.error());
    const std::string oldEmail = row->Text(0);
    // The address is held against what the administrator saw, the hash and salt against the copy
    // read earlier. Without the latter, a password change made in between would be undone by the
    // UPDATE.
    if (oldEmail != edit.ExpectedEmail || row->TextView(1) != stored->Hash || row->TextView(2) != stored->Salt) {
      return std::unexpected(kAdminRequestConflict);
    }
    auto oldBalance = ledgerBalance(tx, stored->ID);
    if (!oldBalance) return std::unexpected(oldBalance.error());
    if (std::to_string(*oldBalance) != edit.ExpectedPlayBalance) return std::unexpected(kAdminRequestConflict);

    auto changed = tx.Run("UPDATE accounts SET email = ?2, salt = ?3, hash = ?4, iterations = ?5 WHERE id = ?1",
                          stored->ID, updated->Email, updated->Salt, updated->Hash, updated->Iterations);
    if (!changed) {
      // The new address belongs to another account; returning an error from here also drops the
      // whole transaction.
      if (isUnique(changed.error())) return std::unexpected(account::kEmailTaken);
      return std::unexpected(changed.error());
    }
    // Ledger rows are added, not altered, so the difference is posted: going from 500 to 200 posts
    // -300. An unchanged balance posts nothing.
    if (*balance != *oldBalance) {
      auto posted = tx.Run(
          "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", stored->ID,
          *balance - *oldBalance, ledger::kAdminAdjustment, edit.RequestID, base::FormatRFC3339Nano(now()));
      if (!posted) return std::unexpected(posted.error());
    }
    // A change of password or address signs the member out everywhere; a change of balance alone
    // leaves the sessions. The deleted rows are gathered in ended for use after the commit.
    if (passwordSent || updated->Email != oldEmail) {
      auto gone = endSessions(
          tx, tx.Query("DELETE FROM sessions WHERE account_id = ?1 RETURNING token_hash, account_id", stored->ID), ended);
      if (!gone) return gone;
    }
    // This JSON type sorts its keys, so the stored text does not depend on the order of these
    // lines. Of the password it holds only whether one was sent.
    nlohmann::json details = nlohmann::json::object();
    details["username"] = stored->Name;
    details["oldEmail"] = oldEmail;
    details["email"] = updated->Email;
    details["oldPlayBalance"] = *oldBalance;
    details["playBalance"] = *balance;
    details["passwordChanged"] = passwordSent;
    return adminRecord(tx, actor, "edit_user", stored->ID, edit.RequestID, quote, details);
  });
  // Told only once the transaction has succeeded, so no session is reported ended whose deletion
  // was rolled back. For a repeated request the list is empty.
  if (done) live_.Tell(ended);
  return done;
}

}  // namespace cardora::store
