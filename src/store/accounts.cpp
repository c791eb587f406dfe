// Accounts: creation (all or nothing), sign-in, password changes and reads.
#include "account/unicode.h"
#include "store/store.h"

namespace cardora::store {
namespace {

using account::Account;

// Creates accounts, checks sign-ins, changes passwords and reads accounts back through the store's
// SQL connection. Both public create calls meet in createAccount, which writes the account and the
// rows that belong to it in one transaction. Reads by id, email or name go through accountBy to
// accountByTx, which joins the account row with its ledger balance and rake total; sign-in and
// password changes start from that same read. Password work is done between connection uses, so a
// change must prove in its own transaction that the state it read still holds.
base::Result<void> ran(const base::Result<int>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

base::Result<Account> Store::CreateRegisteredAccount(std::string_view name, std::string_view email,
                                                     std::string_view password, int64_t openingBalance,
                                                     std::string_view firstName, std::string_view lastName,
                                                     std::string_view dateOfBirth,
                                                     const store::LocationDeclaration& declaration) {
  // The details are checked before createAccount, so a bad birth date or name is refused before
  // any key derivation or write. What is stored is the text the checks return, not the caller's
  // input.
  auto born = account::CheckBirthDate(dateOfBirth, now());
  if (!born) return std::unexpected(born.error());
  auto first = account::PersonalName(firstName);
  if (!first) return std::unexpected(first.error());
  auto last = account::PersonalName(lastName);
  if (!last) return std::unexpected(last.error());
  const PersonalDetails details{std::move(*first), std::move(*last), std::move(*born)};
  return createAccount(name, email, password, openingBalance, &details, &declaration);
}

base::Result<Account> Store::CreateAccount(std::string_view name, std::string_view email, std::string_view password,
                                           int64_t openingBalance, const store::LocationDeclaration* declaration) {
  // Null details mean no personal-name or birth-date rows are written. The declaration may be null
  // too.
  return createAccount(name, email, password, openingBalance, nullptr, declaration);
}

base::Result<Account> Store::createAccount(std::string_view name, std::string_view email, std::string_view password,
                                           int64_t openingBalance, const PersonalDetails* details,
                                           const store::LocationDeclaration* declaration) {
  const base::Time created = now();
  // The key derivation runs here, before the connection is taken.
  auto record = account::NewAccount(name, email, password, openingBalance, created);
  if (!record) return std::unexpected(record.error());

  // These two flags tell apart the ways the transaction can fail: the body never ran, the body
  // returned an error, or the body completed and the commit failed.
  bool begun = false, finished = false;
  auto stored = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    begun = true;
    // A name listed in bot_transfer_recipients is refused whatever its ASCII case. Finding a row
    // is the failure here and kNoRows is the way on; any other error means the lookup itself
    // failed and must not pass for a free name.
    auto recipient = tx.Row("SELECT 1 FROM bot_transfer_recipients WHERE name = ?1 COLLATE NOCASE", record->Name);
    if (recipient) return std::unexpected(account::kNameTaken);
    if (!base::Is(recipient.error(), kNoRows)) return std::unexpected(recipient.error());

    auto inserted = tx.Run(
        "INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        record->ID, record->Name, record->Email, record->Salt, record->Hash, record->Iterations,
        base::FormatRFC3339(record->CreatedAt));
    if (!inserted) {
      // The unique index decides about duplicates, so two signups racing for one name or email
      // cannot both succeed. Only the error text says which column clashed: a message naming
      // accounts.email gives kEmailTaken, and every other unique clash is reported as kNameTaken.
      if (isUnique(inserted.error())) {
        if (inserted.error().message().find("accounts.email") != std::string::npos) {
          return std::unexpected(account::kEmailTaken);
        }
        return std::unexpected(account::kNameTaken);
      }
      return std::unexpected(base::Wrap(inserted.error(), "store: create account"));
    }

    if (details != nullptr) {
      if (auto done = ran(tx.Run("INSERT INTO account_personal_names(account_id, first_name, last_name) "
                                 "VALUES (?1, ?2, ?3)",
                                 record->ID, details->FirstName, details->LastName));
          !done) {
        return done;
      }
      // No birth date means no row, which PersonalNames later reads as empty text.
      if (!details->DateOfBirth.empty()) {
        if (auto done = ran(tx.Run("INSERT INTO account_birth_dates(account_id, date_of_birth) VALUES (?1, ?2)",
                                   record->ID, details->DateOfBirth));
            !done) {
          return done;
        }
      }
    }

    // The opening balance exists in the database only as a ledger row, since the accounts insert
    // carries no balance. Opening with 500 writes one 'opening' row of 500; opening with 0 writes
    // none.
    if (openingBalance > 0) {
      auto opened = tx.Run(
          "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, 'opening', 'opening', ?3)",
          record->ID, openingBalance, base::FormatRFC3339(now()));
      if (!opened) return std::unexpected(base::Wrap(opened.error(), "store: opening balance"));
    }

    if (declaration != nullptr) {
      // Saved in the same transaction, so a declaration that cannot be stored also undoes the
      // account.
      if (auto saved = saveLocationDeclaration(tx, record->ID, *declaration); !saved) return saved;
    }
    finished = true;
    return {};
  });
  if (!stored) {
    // Errors from the body go back as they are, so callers can still match kNameTaken or
    // kEmailTaken; only failures to begin or to commit get a prefix here.
    if (!begun) return std::unexpected(base::Wrap(stored.error(), "store"));
    if (finished) return std::unexpected(base::Wrap(stored.error(), "store: commit"));
    return std::unexpected(stored.error());
  }
  // The returned record is filled in from what was just written instead of being read again.
  record->Balance = openingBalance;
  record->RakePaid = 0;
  return record;
}

base::Result<Account> Store::accountBy(AccountKey key, std::string_view value) {
  return conn_.With([&](sql::Tx& tx) { return accountByTx(tx, key, value); });
}

// Runs inside the caller's transaction, so the account, balance and rake reads share it. The three
// queries must list the same columns in the same order, because the row is decoded by position
// below.
base::Result<Account> Store::accountByTx(sql::Tx& tx, AccountKey key, std::string_view value) {
  std::string_view query;
  switch (key) {
    case AccountKey::kID:
      query = "SELECT id, name, email, salt, hash, iterations, created_at FROM accounts WHERE id = ?1";
      break;
    case AccountKey::kEmail:
      query =
          "SELECT id, name, email, salt, hash, iterations, created_at FROM accounts WHERE email = ?1 COLLATE NOCASE";
      break;
    case AccountKey::kName:
      query =
          "SELECT id, name, email, salt, hash, iterations, created_at FROM accounts WHERE name = ?1 COLLATE NOCASE";
      break;
  }
  Account a;
  {
    // The row lives only in this block, so it is destroyed before the next queries run on the same
    // transaction.
    auto row = tx.Row(query, value);
    if (!row) {
      if (base::Is(row.error(), kNoRows)) return std::unexpected(account::kNoAccount);
      return std::unexpected(base::Wrap(row.error(), "store: read account"));
    }
    a.ID = row->Text(0);
    a.Name = row->Text(1);
    a.Email = row->Text(2);
    a.Salt = row->Text(3);
    a.Hash = row->Text(4);
    a.Iterations = row->Int(5);
    // A time that does not parse leaves CreatedAt at its default; the read still succeeds.
    if (auto created = base::ParseRFC3339(row->TextView(6))) a.CreatedAt = *created;
  }

  auto balance = ledgerBalance(tx, a.ID);
  if (!balance) return std::unexpected(balance.error());
  a.Balance = *balance;
  auto rake = tx.Int("SELECT amount FROM account_rake_totals WHERE account_id = ?1", a.ID);
  // An account without a rake row is normal: RakePaid keeps its initial value. Any other error
  // fails the whole read.
  if (rake) {
    a.RakePaid = *rake;
  } else if (!base::Is(rake.error(), kNoRows)) {
    return std::unexpected(rake.error());
  }
  return a;
}

base::Result<Account> Store::AccountByID(std::string_view id) { return accountBy(AccountKey::kID, id); }
base::Result<Account> Store::AccountByEmail(std::string_view email) { return accountBy(AccountKey::kEmail, email); }

base::Result<Account> Store::authenticate(AccountKey key, std::string_view value, std::string_view password) {
  auto found = accountBy(key, value);
  if (!found) {
    if (base::Is(found.error(), account::kNoAccount)) {
      // Cost what a wrong password costs, so the answer's timing does not
      // tell whether the account exists.
      account::SpendDummyDerivation();
      return std::unexpected(account::kBadLogin);
    }
    // A store failure is passed on as itself, so it is not mistaken for a wrong password.
    return found;
  }
  if (!found->CheckPassword(password)) return std::unexpected(account::kBadLogin);
  return found;
}

base::Result<Account> Store::Authenticate(std::string_view email, std::string_view password) {
  return authenticate(AccountKey::kEmail, account::EmailKey(email), password);
}

base::Result<Account> Store::AuthenticateUsername(std::string_view name, std::string_view password) {
  // Surrounding space is trimmed here and case is left to the query: " Ann " finds an account
  // stored as "ann".
  return authenticate(AccountKey::kName, account::TrimUnicodeSpace(name), password);
}

base::Result<void> Store::ChangePassword(std::string_view accountID, std::string_view currentPassword,
                                         std::string_view newPassword, std::string_view keepSessionToken) {
  auto current = accountBy(AccountKey::kID, accountID);
  if (!current) return std::unexpected(current.error());
  if (!current->CheckPassword(currentPassword)) return std::unexpected(account::kBadLogin);
  // currentPassword has just been proved right, so comparing the two texts is enough to detect an
  // unchanged password.
  if (newPassword == currentPassword) {
    return std::unexpected(account::InvalidDetails("choose a different new password"));
  }
  auto changed = current->WithPassword(newPassword);
  if (!changed) return std::unexpected(changed.error());

  // A new password also ends the other login sessions: a session stolen
  // before the change must not outlive it. Guarded by the salt and hash read
  // above, so of two changes from the same state only the first applies.
  const std::string keep = keepSessionToken.empty() ? std::string() : tokenHash(keepSessionToken);
  // Set when the guarded update matches no row, so that case can be told from a store error after
  // the transaction.
  bool raced = false;
  std::vector<EndedSession> ended;
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    auto updated = tx.Run(
        "UPDATE accounts SET salt = ?1, hash = ?2, iterations = ?3 WHERE id = ?4 AND hash = ?5 AND salt = ?6",
        changed->Salt, changed->Hash, changed->Iterations, current->ID, current->Hash, current->Salt);
    if (!updated) return std::unexpected(updated.error());
    // If two changes both read hash H1 and the first stores H2, the second's WHERE finds no row
    // with H1 and updates 0 rows. The password it checked is no longer the current one, hence
    // kBadLogin.
    if (*updated != 1) {
      raced = true;
      return std::unexpected(account::kBadLogin);
    }
    // Deleting in the same transaction as the update means the new password and the end of the
    // other sessions take effect together or not at all.
    return endSessions(
        tx,
        tx.Query("DELETE FROM sessions WHERE account_id = ?1 AND token_hash <> ?2 RETURNING token_hash, account_id",
                 current->ID, keep),
        ended);
  });
  // Told only after the commit: had the transaction failed, those sessions would still be valid.
  if (done) live_.Tell(ended);
  if (!done) {
    if (raced) return std::unexpected(account::kBadLogin);
    return std::unexpected(base::Wrap(done.error(), "store: change password"));
  }
  return {};
}

// The names row is required and the birth date optional: an account made without details yields
// the lookup's kNoRows error, while a missing birth date becomes empty text through the LEFT JOIN
// and COALESCE.
base::Result<store::PersonalNames> Store::PersonalNames(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<store::PersonalNames> {
    auto row = tx.Row(
        "SELECT p.first_name, p.last_name, COALESCE(b.date_of_birth, '') FROM account_personal_names p "
        "LEFT JOIN account_birth_dates b ON b.account_id = p.account_id WHERE p.account_id = ?1",
        accountID);
    if (!row) return std::unexpected(row.error());
    return store::PersonalNames{row->Text(0), row->Text(1), row->Text(2)};
  });
}

}  // namespace cardora::store
