// Account details from outside (sign-up and sign-in forms): the name, e-mail,
// password, birth-date and personal-name rules never crash on any bytes,
// and what they accept has the shape they promise. Stored salts and hashes
// decode without crashing and re-encode to the same bytes.
#include <string>

#include "account/account.h"
#include "account/base64.h"
#include "account/rules.h"
#include "account/unicode.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  // Two fields from one input: split at the first NUL.
  const size_t cut = text.find('\0');
  const std::string_view first = text.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

  if (auto checked = account::CheckNameAndEmail(first, second)) {
    const size_t n = account::CountRunes(checked->Name);
    FUZZ_CHECK(n >= 2 && n <= 16);
    FUZZ_CHECK(account::ValidUTF8(checked->Name));
    FUZZ_CHECK(checked->Email == account::EmailKey(second));
    FUZZ_CHECK(checked->Email.size() <= 254);
  } else {
    FUZZ_CHECK(base::Is(checked.error(), account::kInvalidDetails));
  }

  if (auto ok = account::CheckPasswordRules(first, second, second); !ok) {
    FUZZ_CHECK(base::Is(ok.error(), account::kInvalidDetails));
  } else {
    FUZZ_CHECK(first.size() <= 256 && account::CountRunes(first) >= 8);
  }

  if (auto date = account::CheckBirthDate(text, base::Time::Date(2026, 6, 1))) {
    FUZZ_CHECK(*date == text && text.size() == 10);
  } else {
    FUZZ_CHECK(base::Is(date.error(), account::kInvalidDetails) || date.error().SameAs(account::kUnderage));
  }

  if (auto name = account::PersonalName(text)) {
    FUZZ_CHECK(account::ValidUTF8(*name));
    FUZZ_CHECK(account::TrimUnicodeSpace(*name) == *name);
  }

  const std::string_view trimmed = account::TrimUnicodeSpace(text);
  FUZZ_CHECK(account::TrimUnicodeSpace(trimmed) == trimmed);
  (void)account::NameKey(text);
  (void)account::CountRunes(text);

  if (auto bytes = account::DecodeBase64(text)) {
    const std::string again = account::EncodeBase64(*bytes);
    auto back = account::DecodeBase64(again);
    FUZZ_CHECK(back && *back == *bytes);
  }
  return 0;
}
