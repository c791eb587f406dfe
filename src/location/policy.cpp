/*
 * Builds the signup agreement and its JSON form. NewSignupPolicy normalizes the country list
 * before hashing it with the sentence, so the order and repeats of the input do not affect the
 * version.
 */
#include "location/policy.h"

#include <algorithm>

#include <openssl/sha.h>

#include "base/json.h"
#include "base/random.h"

namespace cardora::location {

nlohmann::ordered_json ToJson(const SignupPolicy& policy) {
  nlohmann::ordered_json j;
  j["version"] = policy.Version;
  j["text"] = policy.Text;
  // Starting from an array keeps an empty list as [] rather than null.
  j["countries"] = nlohmann::ordered_json::array();
  for (const auto& c : policy.Countries) j["countries"].push_back(c);
  return j;
}

SignupPolicy NewSignupPolicy(std::vector<std::string> countries) {
  std::sort(countries.begin(), countries.end());
  // unique drops only adjacent repeats, hence the sort first.
  countries.erase(std::unique(countries.begin(), countries.end()), countries.end());

  // The hash covers the encoded bytes, so key names, their order and the JSON formatting all shape
  // the version.
  nlohmann::ordered_json digestInput;
  digestInput["Text"] = kSignupPolicyText;
  digestInput["Countries"] = nlohmann::ordered_json::array();
  for (const auto& c : countries) digestInput["Countries"].push_back(c);
  const std::string encoded = base::DumpJSON(digestInput);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), digest);

  SignupPolicy p;
  p.Version = std::string(kSignupPolicyVersionPrefix) + base::HexEncode(std::span<const uint8_t>(digest, 16));
  p.Text = kSignupPolicyText;
  p.Countries = std::move(countries);
  return p;
}

}  // namespace cardora::location
