// Sit-and-go bots: the manager's bot step, its candidate and the bot's
// registration. Everything runs inside the tournament pass with the
// manager's mutex held; the registration adds arrivalMu, and the pool takes
// the table manager's mu and the seat budget's mutex under it.
#include "tournament/sng_bots.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "tournament/manager.h"
#include "tournament/deals.h"
#include "tournament/names.h"
#include "tournament/record_json.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

// A named namespace: a unity batch shares one anonymous namespace.
namespace sngbots {

// Enters bots into sit-and-gos at random intervals and, on a forced stop, ends a running
// real-money tournament whose entrants are all bots by a deal. The bot step keeps one due time for
// all tournaments; when it comes, a draw decides whether to go on, a candidate is picked, and
// registration saves a copy of its record with one more entrant. canFillBots decides at every
// stage, sharing the club funds remembered for the step. A save may replace a held record, so ids
// are copied first and the record is found again afterwards.
constexpr base::Duration kFillingBase = std::chrono::seconds(8);
// The draw excludes its bound, so the longest filling wait is 8 + 8 = 16 seconds. kFillingLongest
// must match that sum: were it smaller, a fresh filling delay could be drawn again on the next
// pass.
constexpr int64_t kFillingSpread = 9;  // 0..8 more seconds
constexpr base::Duration kSeedingBase = std::chrono::seconds(45);
constexpr int64_t kSeedingSpread = 46;  // 0..45 more seconds
// A due time further away than this is pulled in once something fills.
constexpr base::Duration kFillingLongest = std::chrono::seconds(16);

// Ends the bot step's memory of club funds however the step returns.
class BotStepFunds {
 public:
  BotStepFunds(bool& active, std::map<std::string, std::optional<int64_t>, std::less<>>& funds)
      : active_(active), funds_(funds) {
    active_ = true;
    funds_.clear();
  }
  // Funds can change between steps, so nothing remembered outlives one. With the flag off,
  // canFillBots stores no reading.
  ~BotStepFunds() {
    active_ = false;
    funds_.clear();
  }
  // A copy's destructor would wipe the memory in mid-step.
  BotStepFunds(const BotStepFunds&) = delete;
  BotStepFunds& operator=(const BotStepFunds&) = delete;

 private:
  bool& active_;
  std::map<std::string, std::optional<int64_t>, std::less<>>& funds_;
};

// The forced deal's action of kind "pause" or "deal" on tournament id.
TournamentAdminAction shutdownAction(std::string_view id, std::string_view kind, std::string quote, base::Time at) {
  TournamentAdminAction a;
  a.Actor = "tendrel";
  // Hashes the id and kind but neither time nor quote, so repeated passes name the same action by
  // the same key.
  a.Key = base::Sha256Hex(fmt::format("tendrel-force/{}/{}", id, kind));
  a.Kind = std::string(kind);
  a.Quote = std::move(quote);
  a.At = at;
  return a;
}

}  // namespace sngbots

base::Duration SNGBotDelay(bool partlyFilled, const BoundedDraw& draw) {
  if (partlyFilled) return sngbots::kFillingBase + std::chrono::seconds(draw(sngbots::kFillingSpread));
  return sngbots::kSeedingBase + std::chrono::seconds(draw(sngbots::kSeedingSpread));
}

int64_t SNGBotAttemptPercent(bool partlyFilled) { return partlyFilled ? 98 : 25; }

void TournamentManager::setClubFundsReader(ClubFundsReader read) { clubFundsReader_ = std::move(read); }

bool TournamentManager::botSeatOpen(const SNGTournament& t) const {
  // 1.
  if (tables_.app().Pacing.DisableBots || !TournamentBotsAllowed(&t)) return false;
  // 2.
  if (t.Status != kRegistering) return false;
  // 3. An "mtt" has no capacity for bots here.
  const int64_t capacity = Capacity(t);
  return capacity > 0 && static_cast<int64_t>(t.Players.size()) < capacity;
}

bool TournamentManager::canFillBots(const SNGTournament& t) {
  if (!botSeatOpen(t)) return false;
  // 4.
  if (!t.RealMoney) return true;
  // Keys are stored in lower case. The treasury is tried as written first, which spares the
  // conversion when it already is.
  auto remembered = botFunds_.find(t.Treasury);
  std::string key;
  if (remembered == botFunds_.end()) {
    key = base::ToLowerASCII(t.Treasury);
    remembered = botFunds_.find(key);
  }
  std::optional<int64_t> spare;
  if (remembered != botFunds_.end()) {
    spare = remembered->second;
  } else {
    auto funds = clubFundsReader_ ? clubFundsReader_(t.Treasury) : store_.ClubFunds(t.Treasury);
    int64_t left = 0;
    // With an entry of 100000, 100007 available and 7 guaranteed leave exactly enough; 8
    // guaranteed leave 99999 and refuse. A failed read or an overflowing subtraction leaves spare
    // empty, which refuses too.
    if (funds && !__builtin_sub_overflow(funds->Available, funds->Guarantees, &left)) spare = left;
    // A failed read is remembered as well, so the step does not ask again for that treasury.
    if (botStepFunds_) botFunds_.emplace(std::move(key), spare);
  }
  return spare && *spare >= t.Config.Entry;
}

// A real-money tournament counts only if the club can pay another entry; otherwise it would hold
// the step at the filling pace with no bot able to join.
bool TournamentManager::anySNGPartlyFilled() {
  // Play money first: it needs no club funds.
  bool realWaiting = false;
  for (const auto& [id, t] : items_) {
    if (t.Players.empty() || !botSeatOpen(t)) continue;
    if (!t.RealMoney) return true;
    realWaiting = true;
  }
  if (!realWaiting) return false;
  for (const auto& [id, t] : items_) {
    if (t.RealMoney && !t.Players.empty() && canFillBots(t)) return true;
  }
  return false;
}

base::Result<void> TournamentManager::maybeRegisterAutonomousSNGBot(base::Time now, const BoundedDraw& draw) {
  // 1.
  if (paused_ || tables_.app().Pacing.DisableBots) return {};
  sngbots::BotStepFunds remember(botStepFunds_, botFunds_);
  // 2. Judged only where a step needs it, so that a pass that waits for a
  // near due time reads nothing.
  std::optional<bool> partly;
  auto partlyFilled = [&] {
    if (!partly) partly = anySNGPartlyFilled();
    return *partly;
  };
  // 3.
  if (nextAutonomousSNGBotAt_.IsZero()) {
    // The first call only sets the clock, so a start never brings a bot at once.
    nextAutonomousSNGBotAt_ = now + SNGBotDelay(partlyFilled(), draw);
    return {};
  }
  // 4.
  if (nextAutonomousSNGBotAt_ - now > sngbots::kFillingLongest && partlyFilled()) {
    // If the next attempt is 60 seconds off and a member enters an empty tournament, the wait
    // drops to 8 to 16 seconds.
    nextAutonomousSNGBotAt_ = now + SNGBotDelay(true, draw);
  }
  // 5.
  if (now < nextAutonomousSNGBotAt_) return {};
  // 6.
  const bool filling = partlyFilled();
  // Set before anything can return, so a lost draw, a full running count, no candidate or a failed
  // registration still costs a whole wait.
  nextAutonomousSNGBotAt_ = now + SNGBotDelay(filling, draw);
  if (draw(100) >= SNGBotAttemptPercent(filling)) return {};
  // 7.
  int64_t running = 0;
  for (const auto& [id, t] : items_) running += t.Status == kRunning ? 1 : 0;
  if (running >= liveConfig()->SNG.MaxRunning) return {};
  // 8.
  const SNGTournament* candidate = autonomousSNGBotCandidate(now, draw);
  if (candidate == nullptr) return {};
  const std::string id = candidate->ID;
  const bool wasEmpty = candidate->Players.empty();
  const bool real = candidate->RealMoney;
  // 9. The record may be replaced from here on.
  if (auto registered = registerSNGBot(*candidate); !registered) return registered;
  // 10.
  if (wasEmpty) {
    // Registration also succeeds without adding a bot, so the real/play alternation moves on only
    // once an entrant is really there.
    if (const SNGTournament* saved = find(id); saved != nullptr && !saved->Players.empty()) {
      lastEmptySNGBotReal_ = real;
    }
  }
  // 11.
  partly.reset();
  // Judged afresh because the new bot may have begun a field or completed one: seeding an empty
  // tournament shortens the next wait to the filling pace.
  nextAutonomousSNGBotAt_ = now + SNGBotDelay(partlyFilled(), draw);
  return {};
}

const SNGTournament* TournamentManager::autonomousSNGBotCandidate(base::Time now, const BoundedDraw& draw) {
  // 1. items_ is ordered by id, so each list below stays in id order.
  std::vector<const SNGTournament*> kept;
  bool partly = false;
  for (const auto& [id, t] : items_) {
    if (!botSeatOpen(t)) continue;
    const bool due = !(now < t.NextBotAt);
    // A tournament not yet due still counts as partly filled.
    if ((!due || partly) && t.Players.empty()) continue;
    // It could not be picked and partly is already known, so its funds need no reading.
    if (!due && partly) continue;
    if (!canFillBots(t)) continue;
    if (!t.Players.empty()) partly = true;
    if (due) kept.push_back(&t);
  }
  // Drops empty ones kept before a partly filled one turned up. If that one is not yet due,
  // nothing may remain, and empty tournaments wait for it.
  if (partly) std::erase_if(kept, [](const SNGTournament* t) { return t->Players.empty(); });
  if (kept.empty()) return nullptr;
  // 2.
  size_t most = 0;
  for (const SNGTournament* t : kept) most = std::max(most, t->Players.size());
  // Size outranks members: a field of five bots goes before one of two members. Members only break
  // ties.
  std::erase_if(kept, [&](const SNGTournament* t) { return t->Players.size() != most; });
  auto hasMember = [](const SNGTournament* t) {
    return std::any_of(t->Players.begin(), t->Players.end(), [](const SNGPlayer& p) { return !p.Bot; });
  };
  if (std::any_of(kept.begin(), kept.end(), hasMember)) {
    std::erase_if(kept, [&](const SNGTournament* t) { return !hasMember(t); });
  }
  // 3.
  if (most == 0) {
    auto other = [this](const SNGTournament* t) { return t->RealMoney != lastEmptySNGBotReal_; };
    // When just one kind is left, it is taken again rather than leaving the step without a
    // candidate.
    if (std::any_of(kept.begin(), kept.end(), other)) {
      std::erase_if(kept, [&](const SNGTournament* t) { return !other(t); });
    }
  }
  // 4.
  const int64_t pick = draw(static_cast<int64_t>(kept.size()));
  // No narrowing above empties the list, so the draw's bound was positive; this check keeps a draw
  // outside its range from indexing past the list.
  if (pick < 0 || pick >= static_cast<int64_t>(kept.size())) return nullptr;
  return kept[static_cast<size_t>(pick)];
}

// Success does not mean a bot entered: a pause, a closed seat, an empty pool answer and a club
// shortage all return it too.
base::Result<void> TournamentManager::registerSNGBot(const SNGTournament& t) {
  // 1.
  if (paused_ || !canFillBots(t)) return {};
  // 2.
  auto arrivals = tables_.lockArrivals();
  // 3.
  std::vector<std::string> entered;
  entered.reserve(t.Players.size());
  for (const SNGPlayer& p : t.Players) {
    if (!p.PlayerID.empty()) entered.push_back(p.PlayerID);
  }
  std::optional<floor::BotIdentity> bot =
      tables_.withBotPool([&](floor::BotPool& pool) { return pool.sngBot(t.ID, entered); });
  if (!bot) return {};
  // 4.
  SNGTournament copy = CloneSNG(t);
  SNGPlayer entrant;
  entrant.EntrantID = base::RandomBase32();
  entrant.Name = bot->Name;
  entrant.PlayerID = bot->PlayerID;
  // AccountID stays empty, which forceBotShutdownDeal requires of every entrant.
  entrant.Bot = true;
  entrant.Seat = -1;
  entrant.Stack = copy.Config.StartingChips;
  entrant.EntryPaid = copy.Config.Entry;
  copy.Players.push_back(std::move(entrant));
  const std::string id = copy.ID;
  const std::string treasury = copy.Treasury;
  const bool real = copy.RealMoney;
  const int64_t entry = copy.Config.Entry;
  // The row names no account and is negative: an entry of 100000 is stored as -100000. Play money
  // writes one too.
  std::vector<store::TournamentMoney> rows{{"", -entry, std::string(store::sng::kBotEntry)}};
  if (auto saved = save(std::move(copy), std::move(rows)); !saved) {
    // 6.
    tables_.withBotPool([&](floor::BotPool& pool) { pool.releaseSNGBot(bot->PlayerID, id); });
    // The store's own check can find less than canFillBots saw; that is an ordinary refusal, not
    // an error.
    if (base::Is(saved.error(), store::kInsufficientClubFunds)) return {};
    return saved;
  }
  // The club paid the entry: what this step remembers of its funds follows.
  if (real) {
    auto remembered = botFunds_.find(treasury);
    if (remembered == botFunds_.end()) remembered = botFunds_.find(base::ToLowerASCII(treasury));
    // Keeps the check after registration honest: 150000 spare less an entry of 100000 leaves
    // 50000, so no second entry counts as payable.
    if (remembered != botFunds_.end() && remembered->second) *remembered->second -= entry;
  }
  // 5.
  const SNGTournament* held = find(id);
  if (held == nullptr) return {};
  // An error from here reaches the caller although the entrant is already saved.
  return afterRegistration(*held);
}

// Advances over several passes: pause, wait until no table is in a hand, then deal. One entrant
// who is no bot, or who has an account, rules it out. A negotiation already open is carried on
// instead.
base::Result<void> TournamentManager::forceBotShutdownDeal(const SNGTournament& t, base::Time now) {
  // 1.
  if (!t.RealMoney || t.Status != kRunning || t.Players.empty()) return {};
  for (const SNGPlayer& p : t.Players) {
    if (!p.Bot || !p.AccountID.empty()) return {};
  }
  // 2.
  if (t.Negotiation) return tickPlayerDeal(t, now);
  const std::string id = t.ID;
  const SNGTournament* held = &t;
  // 3.
  if (!held->AdminPaused) {
    if (auto paused = adminPause(*held, sngbots::shutdownAction(id, "pause", "", now), true, now); !paused) {
      return paused;
    }
    held = find(id);
    if (held == nullptr) return {};
  }
  // 4. A table in a hand is waited for.
  for (const floor::TableEntryPtr& entry : TournamentEntries(*held)) {
    // Returning success leaves the tournament paused, and a later pass resumes at this check.
    if (entry && entry->sess && !entry->sess->TournamentSnapshot().AtBoundary) return {};
  }
  // 5.
  auto settled = SettledDealState(*held);
  if (!settled) return base::Fail(settled.error());
  auto split = ChipEquity(*settled);
  if (!split) return base::Fail(split.error());
  // Taken from the same record the deal receives, after the hands are over, so the quote matches
  // the settled chips.
  std::string quote = EquityQuote(*held, split->Rows);
  // 6.
  return forceTournamentDeal(*held, sngbots::shutdownAction(id, "deal", std::move(quote), now), now);
}

}  // namespace cardora::tournament
