// This test program's accounts hash their passwords with 1,000 PBKDF2 rounds
// instead of the production count: the tests here are about what the server
// does with accounts, not about the hash (account_test checks that, with the
// real count), and every sign-up and sign-in would otherwise cost a full
// derivation (a good part of this program's run time under AddressSanitizer).
// Records keep their round count, so verification is the same code path.
#include <cstdint>

#include "account/account.h"

namespace cardora::server {
namespace {

// Set before main, so before any test makes an account.
[[maybe_unused]] const int64_t serverTestsPreviousHashRounds = account::SetHashRoundsForTesting(1'000);

}  // namespace
}  // namespace cardora::server
