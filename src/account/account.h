// The account record, its public form and the rules every account name,
// e-mail address, password and date of birth meets. No state, no storage:
// the store builds, reads and changes records with these functions.
//
// Records are values: WithEmail and WithPassword return a changed copy and
// leave the original as it was. The full record (salt, hash) never leaves the
// server; replies to players carry Public.
//
// Validation failures wrap kInvalidDetails (errors.h) with a sentence for
// people; failures of the random source or of the key derivation wrap their
// cause with "account: salt: ", "account: hash: " or "account: id: " and are
// internal failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/errors.h"
#include "base/error.h"
#include "base/time.h"

namespace cardora::account {

inline constexpr int64_t kIterations = 210'000;  // rounds of every hash this system makes
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kKeyBytes = 32;

// The account as shown to its owner. JSON keys in order: "rakePaid", "id",
// "name", "balance".
struct Public {
  int64_t RakePaid = 0;
  std::string ID;
  std::string Name;
  int64_t Balance = 0;

  bool operator==(const Public&) const = default;
};
nlohmann::ordered_json ToJson(const Public& pub);

struct Account {
  int64_t RakePaid = 0;    // filled in by the store; 0 in a new record
  std::string ID;          // "acc_" + 22 URL-safe base64 characters
  std::string Name;        // trimmed, case kept, 2 to 16 characters
  std::string Email;       // trimmed, lower case (EmailKey)
  std::string Salt;        // 16 bytes, unpadded standard base64
  std::string Hash;        // 32-byte PBKDF2-HMAC-SHA256 key, unpadded standard base64
  int64_t Iterations = 0;  // kIterations; 0 or less is read as kIterations
  int64_t Balance = 0;     // play chips, filled in by the store
  base::Time CreatedAt;    // UTC

  // A copy holding the checked address (the name is checked too, and kept as stored).
  base::Result<Account> WithEmail(std::string_view email) const;
  // A copy with a new salt and hash of password (checked against Name and Email).
  base::Result<Account> WithPassword(std::string_view password) const;
  // True when candidate, as typed, derives the stored hash. Never fails:
  // malformed stored values, and stored hashes shorter than 32 bytes, never match.
  bool CheckPassword(std::string_view candidate) const;

  Public ToPublic() const { return Public{RakePaid, ID, Name, Balance}; }
  // The name without surrounding white space.
  std::string Display() const;

  bool operator==(const Account&) const = default;
};

// Checks name and e-mail, hashes the password (as WithPassword), then draws
// the id. The first failing step ends it: a bad name or address costs no hash.
base::Result<Account> NewAccount(std::string_view name, std::string_view email, std::string_view password,
                                 int64_t openingBalance, base::Time createdAt);

// Comparison keys: the text trimmed of Unicode white space and lower-cased over
// all of Unicode. EmailKey is also the stored form of an address.
std::string NameKey(std::string_view name);
std::string EmailKey(std::string_view email);

// "YYYY-MM-DD" (four-digit year, two-digit month and day, a real date, not
// after today in UTC). Returns the text unchanged for an age of 18 or more,
// kUnderage (unwrapped) below, "Enter a valid date of birth." otherwise.
base::Result<std::string> CheckBirthDate(std::string_view date, base::Time now);

// A first or last name as registration stores it: trimmed, 1 to 80
// characters of letters, marks, spaces, apostrophes (' and U+2019), hyphens
// (- and U+2010), full stops and middle dots, at least one letter.
base::Result<std::string> PersonalName(std::string_view name);

// Spends exactly one derivation as WithPassword would (fresh salt, 32-byte
// key, the rounds WithPassword uses) on a fixed dummy password, and discards it: sign-in
// for an unknown account costs what a wrong password costs.
void SpendDummyDerivation();

// Test seam: the number of key derivations this process has run.
uint64_t DerivationCountForTesting();

// Test hook: the rounds of every hash made from now on (WithPassword,
// NewAccount, SpendDummyDerivation) instead of kIterations; 0 restores
// kIterations. Returns the previous value (0 when none was set). Records keep
// their rounds (Account::Iterations), so CheckPassword verifies them whatever
// the hook says later. Only test programs whose subject is not the hash call
// it; the server never does, and no setting reaches it.
int64_t SetHashRoundsForTesting(int64_t rounds);

}  // namespace cardora::account
