/*
 * Pins down the account rules, the password hash and the base64 codec. The validation tests run
 * tables in which an empty detail means the input is accepted, and detailOf reduces an error to
 * the sentence people see. The hash tests compare DeriveKey with known vectors and with OpenSSL,
 * or start from knownAccount, a record with a precomputed hash. Two pieces of process-wide state
 * matter: the derivation counter, which is read as a difference, and the rounds override, which
 * has to be put back because other tests expect 210,000 rounds.
 */
#include "account/account.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "account/base64.h"
#include "account/password.h"
#include "account/rules.h"
#include "base/time.h"

namespace cardora::account {
namespace {

using base::Time;

// Repeats whole strings, so a multi-byte letter can be counted in characters: 16 times a two-byte
// letter gives 32 bytes. The std::string fill constructor repeats a single char only.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An address of exactly n bytes.
std::string emailOfBytes(size_t n) {
  // The domain takes 12 bytes, so n = 254 gives 242 letters before it. n must be at least 12, or
  // the unsigned subtraction wraps around.
  const std::string domain = "@example.com";
  return std::string(n - domain.size(), 'a') + domain;
}

// Checks that err is kInvalidDetails by identity and by its text, then returns what follows the
// 26-character prefix. It uses EXPECT because gtest's ASSERT macros need a function returning
// void, so a mismatch is recorded and the function goes on.
std::string detailOf(const base::Error& err) {
  const std::string prefix = "account: invalid details: ";
  EXPECT_TRUE(base::Is(err, kInvalidDetails)) << err.message();
  EXPECT_EQ(err.message().rfind(prefix, 0), 0u) << err.message();
  return err.message().substr(prefix.size());
}

// An empty wantName or wantEmail means that value is not compared; such a row only shows that the
// input is accepted.
struct NameEmailCase {
  std::string name, email;
  std::string detail;  // empty: accepted
  std::string wantName = "", wantEmail = "";
};

// The rows sit on both sides of each limit. Names are counted in characters, so 16 two-byte
// letters pass and 17 fail, while the address limit is met at 254 bytes and broken at 255. The
// last row has a bad name and a bad address and expects the name's sentence, which fixes the order
// of the checks.
TEST(CheckNameAndEmail, Table) {
  const std::string kBadName = "a name may hold letters, digits, spaces, '-' and '_'";
  const std::string kLength = "a name is 2 to 16 characters";
  const std::string kBadEmail = "that is not an email address";
  const std::string ok = "p@example.com";
  const std::vector<NameEmailCase> cases = {
      {"A", ok, kLength},
      {repeat("a", 17), ok, kLength},
      {"ab", ok, ""},
      {repeat("a", 16), ok, ""},
      {repeat("\u00e9", 16), ok, ""},  // 16 two-byte letters, 32 bytes
      {repeat("\u00e9", 17), ok, kLength},
      {"  Ann Lee  ", ok, "", "Ann Lee"},
      {"\u3000Ann\u00a0", ok, "", "Ann"},  // Unicode blanks trimmed
      {"12345", ok, ""},
      {"\u0967\u0968\u0969", ok, ""},  // Devanagari digits (Nd)
      {"\u5f20\u4f1f", ok, ""},
      {"a-b_c d", ok, ""},
      {"ann.lee", ok, kBadName},
      {"ann@lee", ok, kBadName},
      {"o'neil", ok, kBadName},
      {"ann\tlee", ok, kBadName},
      {"\u2163\u2163", ok, kBadName},  // Roman numeral: Nl, not Nd
      {"ab\xff", ok, kBadName},        // invalid UTF-8
      {"ab\xc3", ok, kBadName},        // truncated sequence
      {"ab", "  Pat@Example.COM ", "", "ab", "pat@example.com"},
      {"ab", "\u00c9ric@example.com", "", "ab", "\u00e9ric@example.com"},
      {"ab", emailOfBytes(254), ""},
      {"ab", emailOfBytes(255), kBadEmail},
      {"ab", "@example.com", kBadEmail},
      {"ab", "a@b@example.com", kBadEmail},
      {"ab", "a@example", kBadEmail},
      {"ab", "a@.example.com", kBadEmail},
      {"ab", "a@example.com.", kBadEmail},
      {"ab", "a\tb@example.com", kBadEmail},
      {"ab", "a b@example.com", kBadEmail},
      {"ab", "", kBadEmail},
      // The name is checked first.
      {"a", "bad", kLength},
  };
  for (const auto& c : cases) {
    // Adds the row to every failure message inside this pass of the loop, since the line number
    // alone would not tell the rows apart.
    SCOPED_TRACE(c.name + " / " + c.email);
    auto got = CheckNameAndEmail(c.name, c.email);
    if (c.detail.empty()) {
      // ASSERT leaves the whole test here, because reading got-> without a value would be invalid;
      // the remaining rows are then not run.
      ASSERT_TRUE(got.has_value()) << got.error();
      if (!c.wantName.empty()) {
        EXPECT_EQ(got->Name, c.wantName);
      }
      if (!c.wantEmail.empty()) {
        EXPECT_EQ(got->Email, c.wantEmail);
      }
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(detailOf(got.error()), c.detail);
    }
  }
}

// As in the table above, an empty detail means the password is accepted.
struct PasswordCase {
  std::string password, name, email, detail;
};

// The lower limit counts characters and the upper one bytes: 7 two-byte letters are too short
// although they fill 14 bytes, and 129 of them are too long because they fill 258. Eight blanks
// pass the length check and are then refused as empty. The comparison with the name ignores case
// and surrounding blanks, and the address takes the name's place only when the name is blank.
TEST(CheckPasswordRules, Table) {
  const std::string kShort = "a password is at least 8 characters";
  const std::string kLong = "that password is too long";
  const std::string kEmpty = "that password is empty";
  const std::string kSame = "the password cannot be your name or email";
  const std::string e = "ann@example.com";
  const std::vector<PasswordCase> cases = {
      {"1234567", "Ann", e, kShort},
      {"12345678", "Ann", e, ""},
      {repeat("\u00e9", 7), "Ann", e, kShort},  // 14 bytes, 7 characters
      {repeat("x", 256), "Ann", e, ""},
      {repeat("x", 257), "Ann", e, kLong},
      {repeat("\u00e9", 129), "Ann", e, kLong},  // 129 characters, 258 bytes
      {"        ", "Ann", e, kEmpty},
      {"\t\t\t\t\t\t\t\t", "Ann", e, kEmpty},
      {"  annalisa  ", "AnnaLisa", e, kSame},
      {"ANNALISA", "annalisa", e, kSame},
      {"\u00c9RICFOOBAR", "\u00e9ricfoobar", e, kSame},  // folding covers non-ASCII
      {e, "AnnaLisa", e, ""},                            // the own address is allowed with a name
      {"Ann@Example.com", "   ", e, kSame},              // blank name: the address is compared
      {"pass\xffword", "Ann", e, ""},                    // invalid UTF-8 is still a password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " / " + c.name);
    auto got = CheckPasswordRules(c.password, c.name, c.email);
    if (c.detail.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(detailOf(got.error()), c.detail);
    }
  }
}

TEST(Keys, TrimAndLowerOverUnicode) {
  // Only the ends are trimmed: the em space after the name goes, the blank inside it stays.
  EXPECT_EQ(NameKey("  \u00c9RIC Lee\u2003"), "\u00e9ric lee");
  EXPECT_EQ(EmailKey(" Pat@EXAMPLE.com\n"), "pat@example.com");
  EXPECT_EQ(NameKey("\u0394\u0399\u039a"), "\u03b4\u03b9\u03ba");
  EXPECT_EQ(NameKey("ab\xff"), "ab\xff");  // bad bytes kept
}

// Display trims the name, while the public form carries it exactly as the record holds it.
// Comparing the whole JSON text fixes the key order as well, and shows that the hash set above
// does not appear in the reply.
TEST(Account, DisplayAndPublic) {
  Account a;
  a.RakePaid = 7;
  a.ID = "acc_x";
  a.Name = " Ann ";
  a.Balance = 1000;
  a.Hash = "secret";
  EXPECT_EQ(a.Display(), "Ann");
  EXPECT_EQ(ToJson(a.ToPublic()).dump(), R"({"rakePaid":7,"id":"acc_x","name":" Ann ","balance":1000})");
}

// Each vector asks for 64 bytes, two SHA-256 outputs of 32, so the step from the first PBKDF2
// block to the second is covered as well.
TEST(Password, RFC7914Vectors) {
  struct Case {
    std::string password, salt;
    int64_t iterations;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    auto key = DeriveKey(c.password, {reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size()},
                         c.iterations, 64);
    ASSERT_TRUE(key.has_value());
    std::string hex;
    // Two digits per byte keep leading zeros; without them 0x04 would print as one digit and shift
    // the rest of the text.
    for (uint8_t b : *key) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, c.hex);
  }
}

// Hashes stored before the derivation moved off OpenSSL must still verify:
// the same bytes as OpenSSL's PBKDF2 for passwords and salts of every length,
// keys longer than one SHA-256 block, and rounds up to the stored default.
TEST(Password, DerivesWhatOpenSSLDerives) {
  struct Case {
    std::string password;
    std::vector<uint8_t> salt;
    int64_t iterations;
    size_t keyLength;
  };
  std::vector<uint8_t> longSalt(200);
  // Fills the salt with varied bytes; the cast keeps the low 8 bits, so i = 7 gives 270, stored as
  // 14.
  for (size_t i = 0; i < longSalt.size(); ++i) longSalt[i] = static_cast<uint8_t>(i * 37 + 11);
  // The lengths are picked around block edges: 33 bytes is one SHA-256 output plus one byte, 100
  // is three plus four. A 300-byte password is longer than HMAC's 64-byte block and is hashed down
  // first. The explicit length 10 keeps the zero byte and what follows it, where a plain C string
  // would end after three characters.
  const std::vector<Case> cases = {
      {"", {}, 1, 32},
      {"correct horse battery", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 210'000, 32},
      {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac", {0xff, 0x00, 0x80}, 3, 33},
      {std::string(300, 'x'), longSalt, 2, 100},
      {std::string("nul\0inside", 10), {7}, 1'000, 64},
  };
  for (const auto& c : cases) {
    // Prints sizes rather than the password, which may hold zero bytes or be 300 characters long.
    SCOPED_TRACE(fmt::format("{} bytes, {} rounds, {} out", c.password.size(), c.iterations, c.keyLength));
    std::vector<uint8_t> want(c.keyLength);
    // OpenSSL returns 1 on success; checking it keeps a failed call from leaving zeros in want as
    // the expected key.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()), c.salt.data(),
                                static_cast<int>(c.salt.size()), static_cast<int>(c.iterations), EVP_sha256(),
                                static_cast<int>(c.keyLength), want.data()),
              1);
    auto got = DeriveKey(c.password, c.salt, c.iterations, c.keyLength);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
}

// As `openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"correct horse battery"
// -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:210000 PBKDF2` prints it.
Account knownAccount() {
  // Built anew on each call, so a test may change its copy and still compare it with a fresh one.
  // ID, Balance and CreatedAt keep their defaults.
  Account a;
  a.Name = "Ann";
  a.Email = "ann@example.com";
  a.Salt = "AAECAwQFBgcICQoLDA0ODw";
  a.Hash = "dw2ytVjoFUq7i4rKsvzVGllX6G1aElZh/4uutezowes";
  a.Iterations = 210'000;
  return a;
}

TEST(Password, KnownHashMatches) {
  const Account a = knownAccount();
  EXPECT_TRUE(a.CheckPassword("correct horse battery"));
  EXPECT_FALSE(a.CheckPassword("correct horse battery "));  // as typed: no trimming
  EXPECT_FALSE(a.CheckPassword("Correct horse battery"));
  Account zero = a;
  zero.Iterations = 0;  // read as 210,000
  EXPECT_TRUE(zero.CheckPassword("correct horse battery"));
  Account other = a;
  // One round fewer gives a different key, which shows that the record's own count is used and not
  // the default.
  other.Iterations = 209'999;
  EXPECT_FALSE(other.CheckPassword("correct horse battery"));
}

// The rows are refused at different points. The empty hash and the 1-byte one decode well and are
// stopped by the length check, while '=', '_' and '!' are outside the standard alphabet and make
// the decoding itself fail.
TEST(Password, MalformedStoredValuesNeverMatch) {
  struct Case {
    std::string salt, hash;
  };
  // An empty stored hash would derive an empty key that compares equal to it;
  // a 1-byte one falls to one guess in 256. Only full-length keys are accepted.
  const std::vector<Case> cases = {
      {"AAECAwQFBgcICQoLDA0ODw", ""},
      {"AAECAwQFBgcICQoLDA0ODw", "dw"},                                            // 1 byte
      {"AAECAwQFBgcICQoLDA0ODw", "dw2ytVjoFUq7i4rKsvzVGllX6G1aElZh/4uutezow"},    // 31 bytes
      {"AAECAwQFBgcICQoLDA0ODw", "dw2ytVjoFUq7i4rKsvzVGllX6G1aElZh/4uutezowes="},  // padded
      {"AAECAwQFBgcICQoLDA0ODw", "dw2ytVjoFUq7i4rKsvzVGllX6G1aElZh_4uutezowes"},   // URL alphabet
      {"AAECAwQFBgcICQoLDA0OD!", "dw2ytVjoFUq7i4rKsvzVGllX6G1aElZh/4uutezowes"},
  };
  const Account base = knownAccount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt + " / " + c.hash);
    // Starts from a record that verifies, so the replaced salt or hash is the only reason for a
    // refusal.
    Account a = base;
    a.Salt = c.salt;
    a.Hash = c.hash;
    // Any password at all, including the empty one.
    EXPECT_FALSE(a.CheckPassword(""));
    EXPECT_FALSE(a.CheckPassword("correct horse battery"));
    EXPECT_FALSE(a.CheckPassword("x"));
  }
}

TEST(Password, WithPasswordHashesAndLeavesTheOriginal) {
  const Account before = knownAccount();
  auto changed = before.WithPassword("a new password");
  ASSERT_TRUE(changed.has_value()) << changed.error();
  // The defaulted comparison covers every field, so a change to any part of the original would
  // show.
  EXPECT_EQ(before, knownAccount());
  // Unpadded base64 needs 4n/3 characters rounded up: 22 for the 16-byte salt and 43 for the
  // 32-byte key.
  EXPECT_EQ(changed->Salt.size(), 22u);
  EXPECT_EQ(changed->Hash.size(), 43u);
  EXPECT_EQ(changed->Iterations, 210'000);
  // Setting a password draws a new salt instead of reusing the stored one.
  EXPECT_NE(changed->Salt, before.Salt);
  EXPECT_TRUE(changed->CheckPassword("a new password"));
  EXPECT_FALSE(changed->CheckPassword("correct horse battery"));

  // This password breaks two rules, having 3 characters and matching the name apart from case, so
  // only the kind of error is checked and not its sentence.
  auto refused = before.WithPassword("ANN");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), kInvalidDetails));
}

// Covers both ends of NewAccount: a full record from untidy input, and refusals that come before
// any derivation.
TEST(NewAccount, BuildsTheRecordAndSpendsNoHashOnBadDetails) {
  const Time now = Time::Date(2026, 3, 1, 12, 30, 5);
  auto a = NewAccount("  Ann Lee ", " Ann@Example.com", "a long password", 500, now);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->Name, "Ann Lee");
  EXPECT_EQ(a->Email, "ann@example.com");
  EXPECT_EQ(a->Balance, 500);
  EXPECT_EQ(a->RakePaid, 0);
  EXPECT_EQ(a->CreatedAt, now);
  // Four characters of prefix and 22 for the 16 random bytes; the search below starts at index 4,
  // just past the prefix.
  ASSERT_EQ(a->ID.size(), 26u);
  EXPECT_EQ(a->ID.substr(0, 4), "acc_");
  EXPECT_EQ(a->ID.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
            std::string::npos);
  EXPECT_TRUE(a->CheckPassword("a long password"));

  // The counter covers the whole process and earlier tests have raised it, so only its change says
  // anything.
  const uint64_t before = DerivationCountForTesting();
  auto bad = NewAccount("x", "ann@example.com", "a long password", 0, now);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(DerivationCountForTesting(), before);
  // With its blanks this password has 9 characters and passes the length rule; trimmed and
  // lower-cased it equals the name. It is refused before DeriveKey, so the counter stays put.
  auto sameAsName = NewAccount("Ann Lee", "ann@example.com", " ann lee ", 0, now);
  ASSERT_FALSE(sameAsName.has_value());
  EXPECT_EQ(detailOf(sameAsName.error()), "the password cannot be your name or email");
  EXPECT_EQ(DerivationCountForTesting(), before);
}

// Test programs about other subjects hash with fewer rounds; what they make
// keeps its rounds and verifies whatever the hook says later.
TEST(Password, LoweredRoundsAreStoredWithTheHash) {
  // The destructor also runs when an ASSERT leaves the test early. Without it the lowered rounds
  // would carry over into later tests in the same process.
  struct Restore {
    ~Restore() { SetHashRoundsForTesting(0); }
  } restore;
  // The returned 0 also shows that no earlier test left an override behind.
  EXPECT_EQ(SetHashRoundsForTesting(1'000), 0);
  auto made = knownAccount().WithPassword("a new password");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->Iterations, 1'000);
  const auto salt = DecodeBase64(made->Salt);
  ASSERT_TRUE(salt.has_value());
  // Repeats the derivation by hand from the stored salt, which proves that 1,000 rounds were
  // really run and not merely written into the record.
  const auto key = DeriveKey("a new password", *salt, 1'000, kKeyBytes);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(made->Hash, EncodeBase64(*key));

  // The dummy derivation returns nothing, so the counter is the way to see that exactly one took
  // place.
  const uint64_t before = DerivationCountForTesting();
  SpendDummyDerivation();
  EXPECT_EQ(DerivationCountForTesting() - before, 1u);

  // The override is removed before checking, so new hashes would use 210,000 rounds again. The
  // match below therefore depends on the 1,000 kept in the record.
  EXPECT_EQ(SetHashRoundsForTesting(0), 1'000);
  EXPECT_TRUE(made->CheckPassword("a new password"));
  EXPECT_FALSE(made->CheckPassword("a new password "));
  // Returns 0 because the line above cleared the override. The -5 is stored as 0, which the next
  // call reads back.
  EXPECT_EQ(SetHashRoundsForTesting(-5), 0);  // 0 or less: kIterations
  EXPECT_EQ(SetHashRoundsForTesting(0), 0);
}

// The new address is trimmed and lower-cased in the copy, while the original keeps its old one.
// Text without an '@' is refused.
TEST(WithEmail, ChecksAndKeepsTheName) {
  Account a = knownAccount();
  a.Name = "Ann";
  auto changed = a.WithEmail(" NEW@Example.com ");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->Email, "new@example.com");
  EXPECT_EQ(changed->Name, "Ann");
  EXPECT_EQ(a.Email, "ann@example.com");
  EXPECT_FALSE(a.WithEmail("nope").has_value());
}

// Ages are counted by calendar date. Someone born on 29 February 2008 is still under age on 28
// February 2026 and turns 18 on 1 March, as 2026 has no 29 February. The malformed rows show that
// missing zeros, other separators and a sign are refused, not repaired.
TEST(CheckBirthDate, Table) {
  struct Case {
    std::string date;
    Time now;
    enum { kOK, kUnder, kInvalid } want;
  };
  // The last second of the day: 15 March must still count as today and 16 March as the future,
  // whatever the hour.
  const Time mar15 = Time::Date(2026, 3, 15, 23, 59, 59);
  const std::vector<Case> cases = {
      {"2026-03-15", mar15, Case::kUnder},  // today: valid, underage
      {"2008-03-15", mar15, Case::kOK},     // exactly 18 years
      {"2008-03-16", mar15, Case::kUnder},  // one day short
      {"2008-02-29", Time::Date(2026, 2, 28), Case::kUnder},
      {"2008-02-29", Time::Date(2026, 3, 1), Case::kOK},
      {"2008-02-30", mar15, Case::kInvalid},
      {"2007-02-29", mar15, Case::kInvalid},
      {"2008-2-01", mar15, Case::kInvalid},
      {"2008-02-1", mar15, Case::kInvalid},
      {"08-02-01", mar15, Case::kInvalid},
      {"2008/02/01", mar15, Case::kInvalid},
      {"2008-13-01", mar15, Case::kInvalid},
      {"2008-00-10", mar15, Case::kInvalid},
      {"+008-02-01", mar15, Case::kInvalid},
      {"2026-03-16", mar15, Case::kInvalid},  // tomorrow
      {"", mar15, Case::kInvalid},
      {"1900-01-01", mar15, Case::kOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date + " at " + base::FormatRFC3339(c.now));
    auto got = CheckBirthDate(c.date, c.now);
    switch (c.want) {
      case Case::kOK:
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.date);
        break;
      case Case::kUnder:
        ASSERT_FALSE(got.has_value());
        // Compares with SameAs because a wrapped error would not do here; detailOf cannot be used
        // either, as this error does not carry its prefix.
        EXPECT_TRUE(got.error().SameAs(kUnderage)) << "underage is returned itself, unwrapped";
        break;
      case Case::kInvalid:
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(detailOf(got.error()), "Enter a valid date of birth.");
        break;
    }
  }
}

// Each refusal has its own sentence: blank, over-long and invalid UTF-8 input gets the length one,
// a digit or underscore the one about characters, and permitted marks without a single letter the
// short one. The combining accent comes back as it went in, not merged into one letter.
TEST(PersonalName, Table) {
  const std::string kLength = "Enter your first and last name (1\u201380 characters each).";
  const std::string kChars = "Enter your first and last name using letters, spaces, apostrophes or hyphens.";
  const std::string kNone = "Enter your first and last name.";
  struct Case {
    std::string in, detail, want;
  };
  const std::vector<Case> cases = {
      {"A", "", "A"},
      {"  Mary Ann  ", "", "Mary Ann"},
      {"O\u2019Brien-Smith", "", "O\u2019Brien-Smith"},
      {"Jos\u0065\u0301", "", "Jos\u0065\u0301"},  // combining acute accent
      {"L\u00b7l", "", "L\u00b7l"},
      {"J. R.", "", "J. R."},
      {repeat("a", 80), "", repeat("a", 80)},
      {repeat("a", 81), kLength, ""},
      {"   ", kLength, ""},
      {"ab\xff", kLength, ""},
      {"'--'", kNone, ""},
      {"R2D2", kChars, ""},
      {"Ann_Lee", kChars, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = PersonalName(c.in);
    if (c.detail.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(detailOf(got.error()), c.detail);
    }
  }
}

TEST(Base64, RoundTripAndStrictness) {
  const std::vector<uint8_t> bytes = {0xfb, 0xff, 0x00, 0x10};
  // The first three bytes, 0xfbff00, split into 62, 63, 60 and 0, which reach the two characters
  // where the alphabets differ. The last byte, 0x10, gives 4 and 0, written "EA" without padding.
  EXPECT_EQ(EncodeBase64(bytes), "+/8AEA");
  EXPECT_EQ(EncodeBase64URL(bytes), "-_8AEA");
  EXPECT_EQ(DecodeBase64("+/8AEA"), bytes);
  EXPECT_FALSE(DecodeBase64("+/8AEA==").has_value());
  EXPECT_FALSE(DecodeBase64("-_8AEA").has_value());
  // Five characters are one full group and a single one left over, which cannot hold a byte.
  EXPECT_FALSE(DecodeBase64("AAAAA").has_value());
  // Empty text is valid and gives an empty vector, not nullopt, so callers have to check the
  // length themselves, as CheckPassword does.
  EXPECT_EQ(DecodeBase64("")->size(), 0u);
}

}  // namespace
}  // namespace cardora::account
