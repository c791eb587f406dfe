// The store's records of accounts, login sessions and location declarations
// and checks (store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "location/checker.h"
#include "location/policy.h"

namespace cardora::store {

// Accounts, login sessions and location records.

// A registered member's details. JSON is not needed: handlers show them.
struct PersonalNames {
  std::string FirstName;
  std::string LastName;
  std::string DateOfBirth;  // "YYYY-MM-DD", empty when none is stored

  bool operator==(const PersonalNames&) const = default;
};

// A new login session: the token for the cookie (43 URL-safe base64
// characters) and its expiry.
struct NewSessionGrant {
  std::string Token;
  base::Time Expiry;
};

// The login sessions one account may hold at once: well above one person's
// devices, and a bound on the rows and memory a stream of sign-ins with the
// same password can hold.
inline constexpr int64_t kSessionsPerAccount = 100;

// SHA-256 of the token text, standard base64 without padding: the key of a
// stored session and of its jurisdiction consent.
std::string tokenHash(std::string_view token);

// The current jurisdiction declaration.
inline constexpr std::string_view kLocationConsentVersion = "2026-11-03-v2";
inline constexpr std::string_view kLocationConsentText =
    "I confirm that I am legally permitted to access and use this service from my current location.";

// A member's jurisdiction declaration. JSON keys in order: "signupAgreement"
// (left out when absent), "country", "version", "text", "acceptedAt",
// "observation".
struct LocationDeclaration {
  std::optional<location::SignupPolicy> SignupAgreement;  // stored with a new declaration; never filled when read
  std::string Country;
  std::string Version;     // kLocationConsentVersion once consented; empty at registration
  std::string Text;        // kLocationConsentText once consented
  std::string AcceptedAt;  // as stored; ignored when writing
  location::Observation Observation;  // the observation made at registration
};
nlohmann::ordered_json ToJson(const LocationDeclaration& declaration);

// One row of the location-check log. JSON keys in order: "id", "accountId",
// "event", "ip", "country", "baseline", "reason", "databaseBuild",
// "lastSeen", "attempts".
struct LocationCheck {
  int64_t ID = 0;
  std::string AccountID;
  std::string Event;
  std::string IP;
  std::string Country;
  std::string Baseline;
  std::string Reason;
  int64_t DatabaseBuild = 0;
  std::string LastSeen;
  int64_t Attempts = 0;
};
nlohmann::ordered_json ToJson(const LocationCheck& check);

// The signup agreement an account accepted, with the time it did.
struct AcceptedSignupAgreement {
  location::SignupPolicy Policy;
  std::string AcceptedAt;
};

}  // namespace cardora::store
