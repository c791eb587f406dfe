/*
 * Loads the stored tournaments at start-up, voids those still open, and from then on puts each new
 * state of a tournament in the store before it shows in memory. Both write paths, save and
 * voidTournament, work on a copy and return a refusal before items_ is touched. Once the store has
 * accepted, the seat counts move first, while the old record can still be found, then the
 * revision, the provisioning index and items_ follow, and noteChange comes last. The functions the
 * stop calls take mu_ themselves, while save, cancelTournament and find rely on the caller holding
 * it.
 */
#include "tournament/manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "config/purchase_settings.h"
#include "config/tournament_levels.h"
#include "tournament/names.h"
#include "tournament/record_json.h"

namespace cardora::tournament {

namespace {

// A member counts towards the seat limit while registering, and while
// running only as a late entrant not yet seated.
bool counted(const SNGTournament& t, const SNGPlayer& p) {
  if (p.Bot || p.AccountID.empty()) return false;
  if (t.Status == kRegistering) return true;
  return t.Status == kRunning && p.PendingSeat;
}

// What an entrant has paid in, as the base of its refund. A sum that overflows is held at
// INT64_MAX instead of wrapping.
int64_t stakeOf(const SNGPlayer& p) {
  int64_t s = 0;
  if (__builtin_add_overflow(p.EntryPaid, p.FeePaid, &s) || __builtin_add_overflow(s, p.ExtraPaid, &s)) {
    return INT64_MAX;
  }
  return s;
}

bool isPrizeRow(const store::TournamentMoney& m) {
  return m.Kind == store::sng::kPrize || m.Kind == store::sng::kBotPrize;
}

}  // namespace

// The revision is not part of the record: both store calls take it as an argument of its own.
base::Result<store::TournamentRecord> TournamentRecordOf(const SNGTournament& t) {
  store::TournamentRecord rec;
  rec.RealMoney = t.RealMoney;
  rec.ID = t.ID;
  rec.Game = t.Game;
  rec.Status = t.Status;
  rec.Data = EncodeTournament(t);
  for (const auto& p : t.Players) {
    if (p.Bot) continue;
    rec.Registrations.push_back({p.AccountID, p.Name, p.EntryPaid, p.FeePaid});
  }
  return rec;
}

// Shares in two stages, first between the groups and then inside each group. With stakes of 100,
// 100 and 200 and a play-money prize of 60 already paid, the pool is 400 - 60 = 340, and that is
// what the groups divide.
std::vector<int64_t> VoidRefundsOf(const SNGTournament& t) {
  // Participants as the store groups them: members by account, the bots
  // together under the empty id, in account order.
  std::map<std::string, std::vector<size_t>> groups;
  int64_t prizes = 0;
  // Each stake can be as large as INT64_MAX, so their sum needs the wider type.
  __int128 stakes = 0;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    const auto& p = t.Players[i];
    // The empty key sorts before every account id, which puts the bots' group first. The indexes
    // kept here lead each share back to its entrant.
    groups[p.Bot ? std::string() : p.AccountID].push_back(i);
    stakes += stakeOf(p);
    if (!t.RealMoney && p.Prize > 0) prizes = p.Prize > INT64_MAX - prizes ? INT64_MAX : prizes + p.Prize;
  }
  const __int128 left = stakes - prizes;
  // Prizes above the stakes leave a pool of 0, not a negative one, and the upper bound makes the
  // cast back to 64 bits lossless.
  const int64_t pool = left <= 0 ? 0 : left > INT64_MAX ? INT64_MAX : static_cast<int64_t>(left);
  std::vector<int64_t> groupStakes;
  for (const auto& [account, members] : groups) {
    int64_t sum = 0;
    for (size_t i : members) sum = std::min<__int128>(static_cast<__int128>(sum) + stakeOf(t.Players[i]), INT64_MAX);
    groupStakes.push_back(sum);
  }
  const std::vector<int64_t> groupRefunds = store::VoidRefunds(groupStakes, pool);
  std::vector<int64_t> out(t.Players.size(), 0);
  size_t g = 0;
  // Walks the unchanged map in the same order as the loop that filled groupStakes, so g picks the
  // refund of this very group.
  for (const auto& [account, members] : groups) {
    std::vector<int64_t> own;
    for (size_t i : members) own.push_back(stakeOf(t.Players[i]));
    const std::vector<int64_t> shares = store::VoidRefunds(own, groupRefunds[g++]);
    for (size_t k = 0; k < members.size(); ++k) out[members[k]] = shares[k];
  }
  return out;
}

std::string VoidedAtStartLine(const SNGTournament& t, std::string_view was) {
  int64_t entries = 0, refunded = 0, total = 0;
  for (const SNGPlayer& p : t.Players) {
    ++entries;
    // An entrant without a refund still counts among the entries, so the line can read "3 of 4".
    if (p.Refund <= 0) continue;
    ++refunded;
    if (__builtin_add_overflow(total, p.Refund, &total)) total = INT64_MAX;
  }
  return fmt::format("tournament {} ({}): voided at start, {} when the last run ended; {} of {} entries refunded, {} {} "
                     "in total",
                     t.ID, t.Name, base::ToLowerASCII(was), refunded, entries, total,
                     t.RealMoney ? "USDC units" : "chips");
}

// Holds references to the table manager and its store, so both must outlive this object.
TournamentManager::TournamentManager(floor::TableManager& tables, std::shared_ptr<const base::Clock> clock)
    : tables_(tables), store_(tables.store()), clock_(clock != nullptr ? std::move(clock) : tables.clock()) {}

base::Result<std::unique_ptr<TournamentManager>> TournamentManager::New(floor::TableManager& tables,
                                                                        std::shared_ptr<const base::Clock> clock) {
  std::unique_ptr<TournamentManager> m(new TournamentManager(tables, std::move(clock)));
  // Declared after m, so on a failed load the lock is released before m and its mutex are
  // destroyed.
  std::lock_guard lock(m->mu_);
  if (auto loaded = m->load(); !loaded) return base::Fail(loaded.error());
  return m;
}

// One row that cannot be decoded, or one void that fails, fails the whole start. Rows are all in
// memory before the first void.
base::Result<void> TournamentManager::load() {
  auto rows = store_.TournamentRecords();
  if (!rows) return base::Fail(rows.error());
  for (const auto& row : *rows) {
    auto t = DecodeTournament(row.Data);
    if (!t) return base::Fail(base::Wrap(t.error(), "tournament " + row.ID));
    // The row's own revision replaces whatever the document holds, since the next save or void is
    // made at this number.
    t->Revision = row.Revision;
    t->Number = row.Number;
    t->Name = TournamentDisplayName(*t);
    if (t->Status == kVoided && t->FinishedAt.IsZero()) t->FinishedAt = row.UpdatedAt;
    const std::string id = t->ID;
    provisioning_.file(*t);
    items_.insert_or_assign(id, std::move(*t));
  }
  const base::Time now = clock_->Now();
  // The ids are collected first because voiding an empty tournament erases it from items_, which
  // would break a loop running over the map.
  std::vector<std::string> open;
  for (const auto& [id, t] : items_) {
    if (Open(t) && !PreserveEmptyWeekly(t, now)) open.push_back(id);
  }
  for (const auto& id : open) {
    // Copied before the void, which replaces or erases the record it is read from.
    const std::string was = items_.at(id).Status;
    if (auto voided = voidTournament(items_.at(id), false, true); !voided) {
      return base::Fail(base::Wrap(voided.error(), "void " + id));
    }
    // An empty one leaves nothing behind and owes nothing: not worth a line.
    if (const SNGTournament* t = find(id)) tables_.log(VoidedAtStartLine(*t, was));
  }
  return ensureRegistering();
}

const SNGTournament* TournamentManager::find(std::string_view id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

std::shared_ptr<const config::Config> TournamentManager::liveConfig() const {
  if (auto conf = runtimeConfig_.load()) return conf;
  // The table manager's start-up configuration lives as long as it does.
  return std::shared_ptr<const config::Config>(std::shared_ptr<const config::Config>(), &tables_.app());
}

// A member counted on both sides nets to 0, a new registrant to +1, and one who was counted while
// registering but is seated when the tournament runs to -1. Null stands for no record on that
// side. The differences go over in one call.
void TournamentManager::moveCounts(const SNGTournament* before, const SNGTournament* after) {
  std::map<std::string, int64_t, std::less<>> changes;
  if (before != nullptr) {
    for (const auto& p : before->Players) {
      if (counted(*before, p)) --changes[p.AccountID];
    }
  }
  if (after != nullptr) {
    for (const auto& p : after->Players) {
      if (counted(*after, p)) ++changes[p.AccountID];
    }
  }
  tables_.adjustSngReservations(changes);
}

// Compares t with the record still held, so it must run before items_ is updated. Once the held
// record is finished, later saves of it give no rows and no prize is booked twice.
std::vector<store::TournamentMoney> TournamentManager::realMoneyPrizes(const SNGTournament& t) const {
  std::vector<store::TournamentMoney> out;
  if (t.Status != kFinished) return out;
  const SNGTournament* held = find(t.ID);
  if (held != nullptr && held->Status == kFinished) return out;
  for (const auto& p : t.Players) {
    if (p.Prize <= 0) continue;
    out.push_back({p.Bot ? std::string() : p.AccountID, p.Prize,
                   std::string(p.Bot ? store::sng::kBotPrize : store::sng::kPrize)});
  }
  return out;
}

base::Result<void> TournamentManager::save(SNGTournament t, std::vector<store::TournamentMoney> rows) {
  // 1. Bots only where bots may play, each a server-issued identity.
  if (Open(t)) {
    const bool allowed = TournamentBotsAllowed(&t);
    for (const auto& p : t.Players) {
      if (!p.Bot) continue;
      // The pool is asked only about ids with the bot prefix; any other id is refused without
      // taking the pool.
      const bool known = p.PlayerID.starts_with("bot:") &&
                         tables_.withBotPool([&](floor::BotPool& pool) { return pool.knownBotIdentity(p.PlayerID); });
      if (!allowed || !p.AccountID.empty() || !known) return base::Fail(kBotsNeedEligibleSNG);
    }
  }
  // 2. The purchase settings, with their defaults filled in.
  if (config::enabled(t.Config.Purchases)) {
    const config::SNGSettings levels = config::forGame(t.Config, t.Game);
    if (auto valid = config::validate(t.Config.Purchases, t.PayoutMode, levels); !valid) return valid;
  } else if (auto valid = config::validate(t.Config.Purchases, t.PayoutMode, t.Config); !valid) {
    return valid;
  }
  // 3. Prizes of a tournament that sells chips are paid with the finish only.
  if (OffersPurchases(t) && t.Status != kFinished) {
    // Cleared on the entrants as well as in the rows, so the record shows no prize that was not
    // booked, and a later void takes nothing off the pool for it.
    std::erase_if(rows, isPrizeRow);
    for (auto& p : t.Players) p.Prize = 0;
  }
  // 4. The permanent number.
  auto number = store_.AllocateTournamentNumber(t.ID);
  if (!number) return base::Fail(number.error());
  t.Number = *number;
  // 5. Real money: members with accounts, prizes paid once by the finish.
  if (t.RealMoney) {
    for (const auto& p : t.Players) {
      if (!p.Bot && p.AccountID.empty()) return base::Fail(kRealMoneyPlayersRequireAccount);
    }
    // Prize rows passed in by the caller give way to those derived from the record itself; rows of
    // other kinds stay.
    std::erase_if(rows, isPrizeRow);
    for (auto& prize : realMoneyPrizes(t)) rows.push_back(std::move(prize));
  }
  // 6. The store's save at t's revision; its refusals pass unchanged.
  auto record = TournamentRecordOf(t);
  if (!record) return base::Fail(record.error());
  if (auto saved = store_.SaveTournament(*record, t.Revision, rows); !saved) return saved;
  // 7-8. Counts, revision, and t becomes the current record.
  moveCounts(find(t.ID), &t);
  ++t.Revision;
  const std::string id = t.ID;
  provisioning_.file(t);
  // Assigns into the element already held, so a reference a caller has to the record in items_
  // stays valid but now reads the new state.
  items_.insert_or_assign(id, std::move(t));
  noteChange();
  return {};
}

base::Result<void> TournamentManager::cancelTournament(const SNGTournament& t) { return voidTournament(t, true, false); }

// t may be the very record items_ holds, so everything after the clone reads the copy. Callers
// must not use such a reference afterwards: it shows the voided state, or dangles when the
// tournament had no players.
base::Result<void> TournamentManager::voidTournament(const SNGTournament& t, bool countRelease, bool entryFallback) {
  SNGTournament copy = CloneSNG(t);
  copy.Status = std::string(kVoided);
  copy.FinishedAt = clock_->Now();
  for (auto& p : copy.Players) {
    // Has to precede the refunds, which count EntryPaid as part of the stake: at an entry of 100,
    // an entrant stored with 0 paid and a fee of 10 gets a stake of 110.
    if (entryFallback && p.EntryPaid == 0) p.EntryPaid = copy.Config.Entry;
    p.StartAck = true;
    p.ResultAck = false;
  }
  const std::vector<int64_t> refunds = VoidRefundsOf(copy);
  for (size_t i = 0; i < copy.Players.size(); ++i) copy.Players[i].Refund = refunds[i];
  auto record = TournamentRecordOf(copy);
  if (!record) return base::Fail(record.error());
  if (auto voided = store_.VoidTournament(*record, copy.Revision); !voided) return voided;
  if (countRelease) moveCounts(find(copy.ID), nullptr);
  ++copy.Revision;
  // A void without entrants leaves memory altogether, while one with entrants stays in items_ as
  // voided with its refunds.
  if (copy.Players.empty()) {
    provisioning_.forget(copy.ID);
    if (auto it = items_.find(copy.ID); it != items_.end()) items_.erase(it);
  } else {
    const std::string id = copy.ID;
    provisioning_.file(copy);
    items_.insert_or_assign(id, std::move(copy));
  }
  noteChange();
  return {};
}

// A registering real-money event owes a refund only for the entries it
// holds: one without players (the catalogue's standing offers on an idle
// club, an empty weekly slot) is voided by the stop's pass with no money
// moving, and does not hold the stop.
bool TournamentManager::unstartedRealEvent(const SNGTournament& t) const {
  return t.RealMoney && t.Status == kRegistering && !t.Players.empty();
}

std::pair<int, int> TournamentManager::PendingRealTournaments() {
  std::lock_guard lock(mu_);
  int running = 0, unstarted = 0;
  for (const auto& [id, t] : items_) {
    if (t.RealMoney && t.Status == kRunning) ++running;
    if (unstartedRealEvent(t)) ++unstarted;
  }
  return {running, unstarted};
}

// f runs with mu_ held, so the counts and table ids in hold stay true while it works. It must not
// call anything that takes mu_, which is not recursive.
void TournamentManager::WhileStopping(const std::function<void(const floor::StopHold&)>& f) {
  std::lock_guard lock(mu_);
  paused_ = true;
  noteChange();
  floor::StopHold hold;
  for (const auto& [id, t] : items_) {
    if (!t.RealMoney) continue;
    if (t.Status == kRunning) {
      ++hold.running;
      // The id of a single-table game is named beside those of the plan's tables, without a look
      // at which are open: a running "t1" with no Tables gives just "t1-table".
      hold.keepDealing.push_back(t.ID + "-table");
      for (const auto& table : t.Tables) hold.keepDealing.push_back(table.ID);
    } else if (unstartedRealEvent(t)) {
      ++hold.unstarted;
    }
  }
  f(hold);
}

void TournamentManager::SetStopping() {
  std::lock_guard lock(mu_);
  paused_ = true;
  noteChange();
}

// Unlike the stop's hold, this lists real-money tournaments of every status still in memory,
// finished and voided ones included.
std::vector<std::string> TournamentManager::RealTournamentTables() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, t] : items_) {
    if (!t.RealMoney) continue;
    ids.push_back(t.ID + "-table");
    for (const auto& table : t.Tables) ids.push_back(table.ID);
  }
  return ids;
}

}  // namespace cardora::tournament
