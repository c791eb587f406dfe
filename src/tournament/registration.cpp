/*
 * Turns a request to enter, leave or acknowledge into a changed copy of the held record and passes
 * that copy to the manager's save. RegisterEntry runs the checks shared by entering and leaving,
 * then RegisterInto or WithdrawFrom goes on with the numbered steps and adds the money rows that
 * match the change. The held record is not edited here, so a refusal at any step just drops the
 * copy. The order of the steps decides which error a caller sees when several apply.
 */
#include "tournament/registration.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/random.h"
#include "location/checker.h"
#include "location/ip.h"
#include "tournament/clock.h"
#include "tournament/names.h"
#include "tournament/record_json.h"

namespace cardora::tournament {
namespace {

// Index of the account's entrant in t (the last match), or -1.
int64_t EntrantIndexOf(const SNGTournament& t, std::string_view accountID) {
  // Without this test an empty account id would match a member entry that has no account id.
  if (accountID.empty()) return -1;
  for (int64_t i = static_cast<int64_t>(t.Players.size()) - 1; i >= 0; --i) {
    if (!t.Players[i].Bot && t.Players[i].AccountID == accountID) return i;
  }
  return -1;
}

// A record with an offering key passes whatever the switches say, and so does an mtt with a custom
// name. Other mtts follow MTT.Enabled, and the remaining kinds follow SNG.Enabled.
bool RegistrationDisabledByConfig(const SNGTournament& t, const config::Config& conf) {
  if (!t.OfferingKey.empty()) return false;
  if (t.Kind == "mtt") return t.CustomName.empty() && !conf.MTT.Enabled;
  return !conf.SNG.Enabled;
}

// guarantee - (entry * entrants + extra purchases), never below 0; a sum
// past the integer range leaves no overlay.
int64_t HouseOverlayAfterEntry(const SNGTournament& t) {
  // Bots count as entrants too, at the configured entry. With a guarantee of 1000 and an entry of
  // 100, nine entrants without extra purchases leave 100; eleven would give -100, which becomes 0.
  int64_t paid = 0;
  if (__builtin_mul_overflow(t.Config.Entry, static_cast<int64_t>(t.Players.size()), &paid)) return 0;
  for (const SNGPlayer& p : t.Players) {
    if (__builtin_add_overflow(paid, p.ExtraPaid, &paid)) return 0;
  }
  int64_t overlay = 0;
  if (__builtin_sub_overflow(t.Guarantee, paid, &overlay)) return 0;
  return std::max<int64_t>(overlay, 0);
}

// Writes one row for each of the two accounts under the same event, and stops at the first write
// that fails.
base::Result<void> RecordSharedAddress(store::Store& db, const std::string& tournamentID,
                                       const std::string& address, std::string_view first,
                                       std::string_view second) {
  const std::string event = "tournament_shared_ip:" + tournamentID;
  location::Observation obs;
  obs.IP = address;
  for (std::string_view account : {first, second}) {
    if (auto recorded = db.RecordLocationCheck(account, event, "", kSharedAddressReason, obs); !recorded) {
      return recorded;
    }
  }
  return {};
}

// Takes the record by value and changes it freely until the save. An account that is already
// entered gets success without a save, so a repeated request is not charged twice.
base::Result<void> RegisterInto(TournamentManager& manager, SNGTournament copy, const RegistrationCall& call,
                         bool late, base::Time now) {
  // 8.
  if (EntrantIndexOf(copy, call.AccountID) >= 0) return {};
  // 9.
  std::optional<std::string> address = RegistrationAddress(call.ClientAddress);
  if (!address) return base::Fail(kUnverifiedAddress);
  // 10. Bots never block an address.
  for (const SNGPlayer& p : copy.Players) {
    if (p.Bot || p.AccountID.empty() || p.RegistrationIP != *address) continue;
    // The entry is refused either way; a failed write only changes which error is returned.
    if (!RecordSharedAddress(manager.tables().store(), copy.ID, *address, call.AccountID, p.AccountID)) {
      return base::Fail(kCouldNotSaveNetworkCheck);
    }
    return base::Fail(kSharedAddress);
  }
  // 11.
  const int64_t capacity = Capacity(copy);
  // A capacity of 0 means no limit, so it must not be compared with the number of entrants.
  if (capacity > 0 && static_cast<int64_t>(copy.Players.size()) >= capacity) return base::Fail(kTournamentFull);
  // 12.
  if (auto limit = manager.tables().checkSeatLimit(call.AccountID); !limit) return limit;
  // 13.
  const int64_t perEntry = std::max<int64_t>(copy.Config.Entry, 1);
  // Keeps entry times entrants within 64 bits once this entrant is added: n below max / entry - 1
  // means n + 1 is below max / entry. A free tournament counts as entry 1, which avoids dividing
  // by zero.
  if (static_cast<int64_t>(copy.Players.size()) >= std::numeric_limits<int64_t>::max() / perEntry - 1) {
    return base::Fail(kPrizePoolRange);
  }
  // 14.
  if (late) {
    // One more entrant moves the places already given down by one: the first two out of eight,
    // placed 8 and 7, become 9 and 8. Place 0 means still unplaced and stays.
    for (SNGPlayer& p : copy.Players) {
      if (p.Place > 0) ++p.Place;
    }
  }
  // 15.
  SNGPlayer entrant;
  entrant.PendingSeat = late;
  entrant.EntrantID = base::RandomBase32();
  entrant.AccountID = call.AccountID;
  entrant.Name = call.AccountName;
  entrant.RegistrationIP = *address;
  entrant.Stack = copy.Config.StartingChips;
  entrant.EntryPaid = copy.Config.Entry;
  entrant.Seat = -1;
  if (late) {
    // The bank is kept in milliseconds, so 45 seconds become 45000; a product out of range leaves
    // an empty bank.
    const int64_t seconds = manager.liveConfig()->Pacing.TimeBankSeconds;
    if (__builtin_mul_overflow(seconds, int64_t{1000}, &entrant.Bank)) entrant.Bank = 0;
  }
  // Must come before the overlay is worked out, since that counts the entrants in the record.
  copy.Players.push_back(std::move(entrant));
  // 16.
  copy.NextBotAt = now + std::max<base::Duration>(std::chrono::seconds(30), copy.Config.BotRegisterDelay);
  // 17.
  if (late) copy.HouseOverlay = HouseOverlayAfterEntry(copy);
  // 18.
  const std::string id = copy.ID;
  // A negative amount charges the account. The id was copied beforehand because the record is
  // moved into the save.
  std::vector<store::TournamentMoney> rows{{call.AccountID, -copy.Config.Entry, std::string(store::sng::kEntry)}};
  if (auto saved = manager.save(std::move(copy), std::move(rows)); !saved) return saved;
  // 19. The entry is stored and charged: a start that fails now is the
  // pass's to retry, never the member's refusal.
  if (!late) {
    if (const SNGTournament* held = manager.find(id); held != nullptr) {
      if (auto after = manager.afterRegistration(*held); !after) {
        manager.tables().log(fmt::format("SNG start: {}", after.error()));
      }
    }
  }
  return {};
}

// A running tournament refuses before the entrant is looked up, so even an account that never
// entered gets that error. Before the start, such an account gets success and nothing is saved.
base::Result<void> WithdrawFrom(TournamentManager& manager, SNGTournament copy, const RegistrationCall& call,
                            bool late) {
  // 8.
  if (late) return base::Fail(kRunningNotRefundable);
  // 9.
  const int64_t at = EntrantIndexOf(copy, call.AccountID);
  if (at < 0) return {};
  // 10.
  copy.Players.erase(copy.Players.begin() + at);
  std::vector<store::TournamentMoney> rows{{call.AccountID, copy.Config.Entry, std::string(store::sng::kRefund)}};
  const bool membersLeft =
      std::any_of(copy.Players.begin(), copy.Players.end(), [](const SNGPlayer& p) { return !p.Bot; });
  // Once the last member has left, bots stay only where the record allows them. Otherwise each bot
  // gets a refund row with an empty account id, written before the bots are erased because the
  // rows are made from the list: two bots at entry 100 give two rows of 100.
  if (!membersLeft && !TournamentBotsAllowed(&copy)) {
    for (const SNGPlayer& p : copy.Players) {
      if (p.Bot) rows.push_back({"", copy.Config.Entry, std::string(store::sng::kBotRefund)});
    }
    std::erase_if(copy.Players, [](const SNGPlayer& p) { return p.Bot; });
  }
  // 11.
  return manager.save(std::move(copy), std::move(rows));
}

}  // namespace

std::optional<std::string> RegistrationAddress(std::string_view text) {
  // A zone names an interface of one host, so "fe80::1%eth0" is turned away before parsing.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  // Unmapping comes first so that the tests below judge the IPv4 address inside a mapped one, and
  // so that one address has one text form.
  location::IPAddr addr = location::IPAddr::Parse(text).Unmap();
  if (!addr.IsValid()) return std::nullopt;
  if (!addr.IsGlobalUnicast() && !addr.IsLoopback()) return std::nullopt;
  return addr.String();
}

base::Result<void> RegisterEntry(TournamentManager& manager, const RegistrationCall& call) {
  auto lock = manager.lock();
  auto arrivals = manager.tables().lockArrivals();
  // Read once, after both locks are held, so the late-entry test and the start-time test below
  // judge the same moment.
  const base::Time now = manager.clock()->Now();
  // 1.
  const SNGTournament* held = manager.find(call.TournamentID);
  if (held == nullptr) return base::Fail(kTournamentNotFound);
  const bool registering = !call.Unregister;
  // 2.
  if (registering && held->Status == kRunning && held->Kind == "mtt" &&
      EntrantIndexOf(*held, call.AccountID) >= 0) {
    // Answered before the late-entry test, so a member repeating the request after late
    // registration has closed still gets success and not a refusal.
    return {};
  }
  // 3.
  const bool late = LateRegistrationOpen(*held, now);
  if (held->Status != kRegistering && !late) return base::Fail(kRegistrationClosed);
  // 4.
  if (registering && (manager.paused() || RegistrationDisabledByConfig(*held, *manager.liveConfig()))) {
    // Withdrawals skip this test, so members can still leave while registration is paused or
    // switched off.
    return base::Fail(kRegistrationDisabled);
  }
  // 5.
  if (held->Status == kRegistering && held->Kind == "mtt" && !(held->ScheduledAt > now)) {
    // An mtt whose time has come takes neither entries nor withdrawals, even if its status has not
    // moved on yet; the exact scheduled time already counts as closed.
    return base::Fail(kRegistrationHasClosed);
  }
  // 6.
  if (registering && manager.tables().clientExiting(call.AccountID)) return base::Fail(kClientIsExiting);
  // 7.
  SNGTournament copy = CloneSNG(*held);
  if (registering) return RegisterInto(manager, std::move(copy), call, late, now);
  return WithdrawFrom(manager, std::move(copy), call, late);
}

base::Result<void> Acknowledge(TournamentManager& manager, std::string_view tournamentID, std::string_view accountID,
                               std::string_view type, int64_t assignment) {
  auto lock = manager.lock();
  const SNGTournament* held = manager.find(tournamentID);
  if (held == nullptr) return base::Fail(kTournamentNotFound);
  SNGTournament copy = CloneSNG(*held);
  bool changed = false;
  for (SNGPlayer& p : copy.Players) {
    if (accountID.empty() || p.Bot || p.AccountID != accountID) continue;
    if (type == "start") {
      // Returning in the middle of the loop is harmless to the held record, because flags set so
      // far exist only in the copy.
      if (p.Assignment != assignment) return base::Fail(kAssignmentChanged);
      changed = changed || !p.StartAck;
      p.StartAck = true;
    } else {
      // Any type other than "start" lands here, and the assignment is not looked at.
      changed = changed || !p.ResultAck;
      p.ResultAck = true;
    }
  }
  // A notice acknowledged again, or by someone who is no entrant, changes
  // nothing and writes nothing.
  if (!changed) return {};
  if (auto saved = manager.save(std::move(copy), {}); !saved) return base::Fail(kCouldNotSaveAck);
  return {};
}

}  // namespace cardora::tournament
