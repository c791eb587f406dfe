// Members entering and leaving tournaments, and their acknowledgements of the
// start and result notices.
//
// RegisterEntry holds the manager's mutex and then the table manager's
// arrivalMu to its end, so a registration never interleaves with the
// maintenance pass, a seat arrival or another registration. Every entry is
// charged, and every withdrawal refunded, by the save that stores the
// changed record: a refusal leaves the record and every balance unchanged.
// Acknowledge holds only the manager's mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tournament/manager.h"

namespace cardora::tournament {

// The messages of a refused registration, in the order they are tested.
inline const base::Error kTournamentNotFound = base::Error::Fixed("tournament not found");
inline const base::Error kRegistrationClosed = base::Error::Fixed("registration is closed");
inline const base::Error kRegistrationDisabled = base::Error::Fixed("registration is disabled");
inline const base::Error kRegistrationHasClosed = base::Error::Fixed("registration has closed");
inline const base::Error kClientIsExiting = base::Error::Fixed("the client is exiting");
inline const base::Error kUnverifiedAddress =
    base::Error::Fixed("could not verify your network address for tournament registration");
inline const base::Error kCouldNotSaveNetworkCheck =
    base::Error::Fixed("could not save tournament network verification");
inline const base::Error kSharedAddress = base::Error::Fixed(
    "another player using your IP address is already registered for this tournament; you can register for a "
    "different tournament");
inline const base::Error kTournamentFull = base::Error::Fixed("tournament is full");
inline const base::Error kPrizePoolRange =
    base::Error::Fixed("tournament prize pool exceeds supported accounting range");
inline const base::Error kRunningNotRefundable =
    base::Error::Fixed("a running tournament registration cannot be refunded");
// Acknowledgement refusals.
inline const base::Error kAssignmentChanged = base::Error::Fixed("table assignment changed; retry");
inline const base::Error kCouldNotSaveAck = base::Error::Fixed("could not save acknowledgement");

// The reason of both location rows recorded for a shared address.
inline constexpr std::string_view kSharedAddressReason = "shared_tournament_ip";

// The body of both tournament POST routes.
struct TournamentRequest {
  std::string ID;
  bool Unregister = false;  // registration only
  std::string Type;         // acknowledgement only: "start" or "result"
  int64_t Assignment = 0;   // the seat assignment the start notice showed
};

struct RegistrationCall {
  std::string TournamentID;
  std::string AccountID;
  std::string AccountName;
  bool Unregister = false;
  std::string ClientAddress;
};

// The address a registration is recorded under: an IPv4-mapped IPv6
// address as its IPv4 address, which must be global unicast (private ranges
// included) or loopback and carry no zone; nullopt otherwise.
std::optional<std::string> RegistrationAddress(std::string_view text);

// Enters or withdraws the account. Once the entry is stored the call
// succeeds: an error of the start that follows is only logged ("SNG start:
// <error>") and the pass starts the tournament later.
base::Result<void> RegisterEntry(TournamentManager& manager, const RegistrationCall& call);

// Sets the account's startAck ("start", refused with kAssignmentChanged when
// any of its entrants quotes another assignment) or resultAck ("result")
// and saves only when a flag changed (kCouldNotSaveAck on a refused save).
// kTournamentNotFound for an unknown id.
base::Result<void> Acknowledge(TournamentManager& manager, std::string_view tournamentID, std::string_view accountID,
                               std::string_view type, int64_t assignment);

}  // namespace cardora::tournament
