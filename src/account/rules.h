// The checks behind NewAccount, WithEmail and WithPassword, in the order the
// first failure is reported.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::account {

struct NameAndEmail {
  std::string Name;   // trimmed, case kept
  std::string Email;  // EmailKey
};

// Name: 2 to 16 characters of letters, decimal digits, spaces, '-' and '_'.
// Address: at most 254 bytes, one '@', a non-empty local part, a domain with
// a '.' that neither starts nor ends it, no space, tab, CR or LF.
base::Result<NameAndEmail> CheckNameAndEmail(std::string_view name, std::string_view email);

// At least 8 characters, at most 256 bytes, not blank, and (trimmed, case
// folded) not the name, or the e-mail address when the name is blank.
base::Result<void> CheckPasswordRules(std::string_view password, std::string_view name, std::string_view email);

}  // namespace cardora::account
