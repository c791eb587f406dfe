/*
 * Builds account records and checks passwords against them. NewAccount checks name and address,
 * hands the cleaned draft to WithPassword for salt, derivation and encoding, then fills in id,
 * balance and time. WithEmail and WithPassword copy the record only after their checks and
 * derivation have succeeded, so a failure leaves nothing half changed. CheckPassword repeats the
 * derivation with the salt and rounds kept in the record. The one piece of shared mutable state
 * here is the atomic rounds override, which WithPassword and SpendDummyDerivation read.
 */
#include "account/account.h"

#include <array>
#include <atomic>

#include "account/base64.h"
#include "account/password.h"
#include "account/rules.h"
#include "account/unicode.h"
#include "base/random.h"

namespace cardora::account {
namespace {

// Not a credential: no stored hash is ever derived from it.
constexpr std::string_view kDummyPassword = "dummy-password!!";
static_assert(kDummyPassword.size() == 16);

// 0: kIterations (SetHashRoundsForTesting).
std::atomic<int64_t> hashRoundsForTesting{0};

int64_t HashRounds() {
  // Relaxed order is enough: the number stands alone and no other data is published through it.
  const int64_t rounds = hashRoundsForTesting.load(std::memory_order_relaxed);
  return rounds > 0 ? rounds : kIterations;
}

}  // namespace

nlohmann::ordered_json ToJson(const Public& pub) {
  nlohmann::ordered_json j;
  j["rakePaid"] = pub.RakePaid;
  j["id"] = pub.ID;
  j["name"] = pub.Name;
  j["balance"] = pub.Balance;
  return j;
}

std::string Account::Display() const { return std::string(TrimUnicodeSpace(Name)); }

base::Result<Account> Account::WithEmail(std::string_view email) const {
  auto checked = CheckNameAndEmail(Name, email);
  if (!checked) return base::Fail(checked.error());
  Account copy = *this;
  copy.Email = std::move(checked->Email);
  return copy;
}

base::Result<Account> Account::WithPassword(std::string_view password) const {
  // The rules run first, so a refused password costs neither random bytes nor a derivation.
  if (auto ok = CheckPasswordRules(password, Name, Email); !ok) return base::Fail(ok.error());
  std::array<uint8_t, kSaltBytes> salt;
  if (auto ok = base::ReadSystemRandom(salt); !ok) return base::Fail(base::Wrap(ok.error(), "account: salt"));
  const int64_t rounds = HashRounds();
  auto key = DeriveKey(password, salt, rounds, kKeyBytes);
  if (!key) return base::Fail(base::Wrap(key.error(), "account: hash"));
  Account copy = *this;
  copy.Salt = EncodeBase64(salt);
  copy.Hash = EncodeBase64(*key);
  copy.Iterations = rounds;
  return copy;
}

bool Account::CheckPassword(std::string_view candidate) const {
  const auto salt = DecodeBase64(Salt);
  const auto stored = DecodeBase64(Hash);
  if (!salt || !stored) return false;
  // Every hash this system writes has kKeyBytes; a shorter one (an empty one
  // would derive an empty key that equals it) is never accepted.
  if (stored->size() < kKeyBytes) return false;
  // Derives as many bytes as are stored, since ConstantTimeEqual returns false for unequal
  // lengths.
  const auto key = DeriveKey(candidate, *salt, Iterations > 0 ? Iterations : kIterations, stored->size());
  if (!key) return false;
  return ConstantTimeEqual(*key, *stored);
}

base::Result<Account> NewAccount(std::string_view name, std::string_view email, std::string_view password,
                                 int64_t openingBalance, base::Time createdAt) {
  auto checked = CheckNameAndEmail(name, email);
  if (!checked) return base::Fail(checked.error());
  Account draft;
  draft.Name = std::move(checked->Name);
  draft.Email = std::move(checked->Email);
  // The draft already holds the trimmed name and lower-case address, so the password is checked
  // against the stored forms.
  auto hashed = draft.WithPassword(password);
  if (!hashed) return base::Fail(hashed.error());
  std::array<uint8_t, 16> id;
  if (auto ok = base::ReadSystemRandom(id); !ok) return base::Fail(base::Wrap(ok.error(), "account: id"));
  // 16 bytes encode to 22 characters, so an id has 26 with its prefix.
  hashed->ID = "acc_" + EncodeBase64URL(id);
  hashed->Balance = openingBalance;
  hashed->CreatedAt = createdAt;  // base::Time is always UTC
  hashed->RakePaid = 0;
  return hashed;
}

void SpendDummyDerivation() {
  std::array<uint8_t, kSaltBytes> salt;
  // Without random bytes a fixed salt is used, so the derivation still runs and its time is still
  // spent.
  if (!base::ReadSystemRandom(salt)) salt.fill(0);
  (void)DeriveKey(kDummyPassword, salt, HashRounds(), kKeyBytes);
}

int64_t SetHashRoundsForTesting(int64_t rounds) {
  return hashRoundsForTesting.exchange(rounds > 0 ? rounds : 0, std::memory_order_relaxed);
}

}  // namespace cardora::account
