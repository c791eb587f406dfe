// The signup agreement every new member accepts: the prohibited countries
// and a fixed sentence, versioned by a digest of both.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cardora::location {

inline constexpr std::string_view kSignupPolicyText =
    "I agree not to use this service to play real-money or play-money games while located in any of the "
    "prohibited jurisdictions listed above.";
inline constexpr std::string_view kSignupPolicyVersionPrefix = "2026-10-22-signup-v1-";

// JSON keys in order: "version", "text", "countries" (an array, never null).
struct SignupPolicy {
  std::string Version;
  std::string Text;
  std::vector<std::string> Countries;  // sorted by byte value, each once

  bool operator==(const SignupPolicy&) const = default;
};
nlohmann::ordered_json ToJson(const SignupPolicy& policy);

// Sorts and de-duplicates the codes (any text is accepted), and versions the
// result: the prefix and the first 16 bytes, in hex, of the SHA-256 of
// {"Text":<sentence>,"Countries":[<codes>]}. The version changes exactly when
// the set of codes (or the sentence) does.
SignupPolicy NewSignupPolicy(std::vector<std::string> countries);

}  // namespace cardora::location
