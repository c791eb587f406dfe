/*
 * Turns names, addresses, passwords and dates of birth as typed into either the value to keep or a
 * refusal with its text. Checks run in a fixed order and the first failure decides the answer.
 * Text is walked through DecodeRuneAt and the helpers built on it, so a limit in characters and a
 * limit in bytes can differ for the same input. The name and address checks look at the trimmed
 * (and, for the address, lower-cased) form, which is also the form handed back.
 */
#include "account/rules.h"

#include <fmt/format.h>

#include "account/account.h"
#include "account/unicode.h"

namespace cardora::account {
namespace {

constexpr size_t kMinName = 2, kMaxName = 16;
// The minimum counts characters and the maximum counts bytes: 100 three-byte characters pass the
// first test but, at 300 bytes, fail the second.
constexpr size_t kMinPassword = 8, kMaxPasswordBytes = 256;
constexpr size_t kMaxEmailBytes = 254;

// An empty name passes here, because the caller has already checked the length. A bad byte belongs
// to no category and so fails the name.
bool validName(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    char32_t r;
    i += DecodeRuneAt(name, i, r);
    if (!(IsLetter(r) || IsDecimalDigit(r) || r == ' ' || r == '-' || r == '_')) return false;
  }
  return true;
}

bool validEmail(std::string_view email) {
  if (email.size() > kMaxEmailBytes) return false;
  const size_t at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  if (local.empty()) return false;
  // The search for '.' must come first: for "a@" the domain is empty, and front() or back() on an
  // empty view is undefined.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  return email.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

base::Result<NameAndEmail> CheckNameAndEmail(std::string_view name, std::string_view email) {
  NameAndEmail out{std::string(TrimUnicodeSpace(name)), EmailKey(email)};
  // Counted after trimming, so outer spaces cannot lift a one-character name to the minimum.
  const size_t count = CountRunes(out.Name);
  if (count < kMinName || count > kMaxName) {
    return base::Fail(InvalidDetails(fmt::format("a name is {} to {} characters", kMinName, kMaxName)));
  }
  if (!validName(out.Name)) {
    return base::Fail(InvalidDetails("a name may hold letters, digits, spaces, '-' and '_'"));
  }
  if (!validEmail(out.Email)) return base::Fail(InvalidDetails("that is not an email address"));
  return out;
}

base::Result<void> CheckPasswordRules(std::string_view password, std::string_view name, std::string_view email) {
  if (CountRunes(password) < kMinPassword) {
    return base::Fail(InvalidDetails(fmt::format("a password is at least {} characters", kMinPassword)));
  }
  if (password.size() > kMaxPasswordBytes) return base::Fail(InvalidDetails("that password is too long"));
  // The length tests above see the untrimmed password, so eight spaces get past them and are
  // refused only by the emptiness test here.
  const std::string_view trimmed = TrimUnicodeSpace(password);
  if (trimmed.empty()) return base::Fail(InvalidDetails("that password is empty"));
  std::string_view other = TrimUnicodeSpace(name);
  if (other.empty()) other = email;
  if (FoldCase(trimmed) == FoldCase(other)) {
    return base::Fail(InvalidDetails("the password cannot be your name or email"));
  }
  return {};
}

std::string NameKey(std::string_view name) { return ToLowerUnicode(TrimUnicodeSpace(name)); }
std::string EmailKey(std::string_view email) { return ToLowerUnicode(TrimUnicodeSpace(email)); }

base::Result<std::string> CheckBirthDate(std::string_view date, base::Time now) {
  const auto invalid = [] { return base::Fail(InvalidDetails("Enter a valid date of birth.")); };
  // The size test keeps the fixed positions read here and in the loop inside the view.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return invalid();
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t k = 0; k < lengths[p]; ++k) {
      const char c = date[starts[p] + k];
      if (c < '0' || c > '9') return invalid();
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const int year = parts[0], month = parts[1], day = parts[2];
  // The upper bound of the day depends on the month, so it is left to the print-back comparison.
  if (month < 1 || month > 12 || day < 1) return invalid();
  // A date that carries over (the 30th of February) prints back differently.
  if (base::FormatDate(base::Time::Date(year, month, day)) != date) return invalid();

  const std::string today = base::FormatDate(now);
  if (std::string_view(today) < date) return invalid();  // same fixed layout: text order is date order
  const int ty = std::stoi(today.substr(0, 4)), tm = std::stoi(today.substr(5, 2)),
            td = std::stoi(today.substr(8, 2));
  int age = ty - year;
  // The birthday has not come yet this year. Born 2008-03-02, on 2026-03-01: 2026 - 2008 = 18,
  // same month, 1 < 2, so the age is 17 and refused; a day later it is 18.
  if (tm < month || (tm == month && td < day)) --age;
  if (age < 18) return base::Fail(kUnderage);
  return std::string(date);
}

base::Result<std::string> PersonalName(std::string_view name) {
  const std::string_view trimmed = TrimUnicodeSpace(name);
  const size_t count = CountRunes(trimmed);
  // CountRunes counts a bad byte as a character, so the count alone would not reveal broken UTF-8.
  if (!ValidUTF8(trimmed) || count < 1 || count > 80) {
    return base::Fail(InvalidDetails("Enter your first and last name (1\u201380 characters each)."));
  }
  // Marks and punctuation are allowed but are not enough: "-." passes the loop and is refused
  // after it.
  bool letter = false;
  for (size_t i = 0; i < trimmed.size();) {
    char32_t r;
    i += DecodeRuneAt(trimmed, i, r);
    if (IsLetter(r)) {
      letter = true;
      continue;
    }
    if (IsMark(r) || r == ' ' || r == '\'' || r == U'\u2019' || r == '-' || r == U'\u2010' || r == '.' ||
        r == U'\u00B7') {
      continue;
    }
    return base::Fail(InvalidDetails("Enter your first and last name using letters, spaces, apostrophes or hyphens."));
  }
  if (!letter) return base::Fail(InvalidDetails("Enter your first and last name."));
  return std::string(trimmed);
}

}  // namespace cardora::account
