// The life of a single-table sit-and-go: the start when the field is full,
// the table and its session, and the settling of every checkpoint the
// session owes.
//
// The handshake with the table is one-way: after each hand the session marks
// a save as owed and deals nothing more; the pass reads the checkpoint,
// stores it with the places and prizes it decides, and only then
// acknowledges it. A failed save leaves the table held and the record as it
// was, so the next pass settles the same checkpoint again.
#include "tournament/sng_play.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/random.h"
#include "config/table_config.h"
#include "config/tournament_levels.h"
#include "floor/tables.h"
#include "harness/session.h"
#include "store/store.h"
#include "tournament/record_json.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/record_json.h"

namespace cardora::tournament {

namespace {

// A uniform draw from 0..bound out of the cryptographic source, without the
// bias of a plain remainder.
base::Result<uint64_t> drawUpTo(uint64_t bound) {
  const uint64_t span = bound + 1;
  const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  for (;;) {
    std::array<uint8_t, 8> bytes{};
    if (auto r = base::ReadSystemRandom(bytes); !r) return base::Fail(r.error());
    uint64_t v = 0;
    for (uint8_t b : bytes) v = v << 8 | b;
    if (v < limit) return v % span;
  }
}

bool memberAwaitsResult(const SNGPlayer& p) { return !p.Bot && !p.AccountID.empty() && !p.ResultAck; }

}  // namespace

bool TournamentListed(const SNGTournament& t, base::Time now) {
  if (t.Status == kVoided) return now - t.FinishedAt < std::chrono::hours(1);
  if (t.Status == kFinished) return now - t.FinishedAt < std::chrono::hours(24);
  return true;
}

std::string Ordinal(int64_t n) {
  const int64_t hundreds = n % 100 < 0 ? -(n % 100) : n % 100;
  const char* suffix = "th";
  if (hundreds < 11 || hundreds > 13) {
    switch (hundreds % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return fmt::format("{}{}", n, suffix);
}

std::vector<floor::TableEntryPtr> TournamentEntries(const SNGTournament& t) {
  std::vector<floor::TableEntryPtr> out;
  if (Coordinated(t)) {
    for (const auto& table : t.Tables) {
      if (table.Entry != nullptr && table.RetiredAt.IsZero()) out.push_back(table.Entry);
    }
  } else if (t.Table != nullptr) {
    out.push_back(t.Table);
  }
  return out;
}

std::vector<int64_t> SNGPrizeList(const SNGTournament& t) {
  const std::vector<int64_t>& payouts = PayoutsInForce(t);
  std::vector<int64_t> prizes(payouts.size(), 0);
  int64_t pool = 0;
  if (__builtin_mul_overflow(Capacity(t), t.Config.Entry, &pool) || pool <= 0 || prizes.empty()) return prizes;
  __int128 paid = 0;
  for (size_t j = 0; j < payouts.size(); ++j) {
    const int64_t pct = std::clamp<int64_t>(payouts[j], 0, 100);
    prizes[j] = static_cast<int64_t>(static_cast<__int128>(pool) * pct / 100);
    paid += prizes[j];
  }
  // Percentages that sum to 100 leave a remainder below the number of places;
  // a list that sums to less gives first place the rest of the pool.
  if (paid < pool) prizes[0] += static_cast<int64_t>(pool - paid);
  return prizes;
}

int64_t FinisherPrize(const std::vector<int64_t>& prizes, const std::vector<harness::TournamentFinish>& finishers,
                      const harness::TournamentFinish& f) {
  const int64_t ties = std::max<int64_t>(f.TieCount, 1);
  __int128 money = 0;
  for (int64_t place = f.Place; place < f.Place + ties; ++place) {
    if (place >= 1 && place <= static_cast<int64_t>(prizes.size())) money += prizes[static_cast<size_t>(place - 1)];
  }
  if (money <= 0) return 0;
  const auto share = static_cast<int64_t>(money / ties);
  const auto rest = static_cast<int64_t>(money % ties);
  // The group's lowest seats take one unit each of the rest.
  int64_t below = 0;
  for (const auto& other : finishers) {
    if (other.Place == f.Place && other.Seat < f.Seat) ++below;
  }
  return share + (below < rest ? 1 : 0);
}

// ---- Starting ----

base::Result<void> TournamentManager::startIfFull(const SNGTournament& t) {
  // 1.
  if (Coordinated(t)) return startCoordinated(t);
  // 2. Waiting is no failure.
  int64_t running = 0;
  for (const auto& [id, other] : items_) running += other.Status == kRunning ? 1 : 0;
  const std::shared_ptr<const config::Config> live = liveConfig();
  if (paused_ || running >= live->SNG.MaxRunning || static_cast<int64_t>(t.Players.size()) != Capacity(t)) {
    return {};
  }
  // 3. Fisher-Yates from the cryptographic source.
  SNGTournament c = CloneSNG(t);
  for (size_t i = c.Players.size(); i-- > 1;) {
    auto j = drawUpTo(i);
    if (!j) return base::Fail(j.error());
    std::swap(c.Players[i], c.Players[static_cast<size_t>(*j)]);
  }
  // 4. A fresh checkpoint: entrant i sits at seat i.
  const int64_t bank = live->Pacing.TimeBankSeconds * 1000;
  c.Snapshot = harness::TournamentSnapshot{};
  c.Snapshot.Stacks.assign(c.Players.size(), c.Config.StartingChips);
  c.Snapshot.Banks.assign(c.Players.size(), bank);
  for (size_t i = 0; i < c.Players.size(); ++i) {
    c.Players[i].Seat = static_cast<int64_t>(i);
    c.Players[i].Stack = c.Config.StartingChips;
    c.Players[i].Bank = bank;
  }
  // 5.
  c.Status = std::string(kRunning);
  c.StartsAt = clock_->Now() + c.Config.StartDelay;
  // 6.
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), {}); !saved) return saved;
  const SNGTournament* started = find(id);
  if (started == nullptr) return {};
  if (auto opened = openTable(*started); !opened) return opened;
  return ensureRegistering();
}

// ---- The table ----

base::Result<void> TournamentManager::openTable(const SNGTournament& t) {
  // 2.
  for (const auto& p : t.Players) {
    if (p.Bot && !TournamentBotsAllowed(&t)) return base::Fail(kBotsOnlyEligibleSNGs);
  }
  // 1, 3-4.
  auto built = buildTournamentEntry(t, t.ID + "-table", t.Name + " Table 1", Capacity(t));
  if (!built) return base::Fail(built.error());
  floor::TableEntryPtr entry = std::move(*built);
  // 5.
  for (const auto& p : t.Players) {
    if (auto seated = entry->sess->SeatTournamentPlayer(p.Seat, p.Name, t.Config.StartingChips, p.Bot); !seated) {
      return seated;
    }
    std::lock_guard lock(entry->mu);
    if (p.Bot) {
      entry->botPlayerIDs.insert_or_assign(p.Name, p.PlayerID);
    } else {
      entry->owners.insert_or_assign(p.Seat, p.AccountID);
      entry->buyIns.insert_or_assign(p.Seat, 0);
    }
  }
  // 6.
  if (auto installed = entry->sess->InstallTournament(tournamentPlan(t), t.Snapshot); !installed) return installed;
  // 8, before the session runs.
  if (paused_ && t.RealMoney) {
    entry->sess->SetShutdown(base::Time(), std::string(floor::kStoppingNotice));
    entry->sess->Announce(floor::kStoppingNotice);
  }
  // 7 and 9: listed under the tables' mu, then started on the ticker.
  if (auto registered = tables_.registerTable(entry); !registered) return registered;
  if (auto it = items_.find(t.ID); it != items_.end()) it->second.Table = entry;
  noteChange();
  return {};
}

// ---- The single-table steps of the pass ----

void TournamentManager::tickSingleTable(const std::string& id, base::Time now) {
  const SNGTournament* t = find(id);
  if (t == nullptr) return;
  // 1. A finished table closes two minutes after the finish.
  if (t->Status == kFinished && t->Table != nullptr && now - t->FinishedAt >= kFinishedTableLinger) {
    floor::TableEntryPtr entry = t->Table;
    tables_.flush(*entry);
    tables_.remove(entry);
    items_.at(id).Table = nullptr;
    noteChange();
    t = find(id);
  }
  // 2.
  if (!TournamentListed(*t, now) && t->Table == nullptr) {
    if (std::none_of(t->Players.begin(), t->Players.end(), memberAwaitsResult)) {
      items_.erase(id);
      noteChange();
    }
    return;
  }
  // 3.
  if (!paused_ && t->Status == kRegistering && static_cast<int64_t>(t->Players.size()) == Capacity(*t)) {
    if (auto r = startIfFull(*t); !r) tables_.log(fmt::format("SNG start: {}", r.error()));
    return;
  }
  if (t->Status != kRunning) return;
  // 4.
  if (t->Table != nullptr) {
    const harness::TournamentSnapshot checkpoint = t->Table->sess->TournamentSnapshot();
    if (checkpoint.AwaitingSave) settleCheckpoint(id, checkpoint, now);
    return;
  }
  // 5. The opening failed before: try again.
  auto arrivals = tables_.lockArrivals();
  if (auto r = openTable(*t); !r) tables_.log(fmt::format("SNG restore: {}", r.error()));
}

void TournamentManager::settleCheckpoint(const std::string& id, const harness::TournamentSnapshot& checkpoint,
                                         base::Time now) {
  const SNGTournament* held = find(id);
  if (held == nullptr) return;
  // 1.
  SNGTournament c = CloneSNG(*held);
  c.Snapshot = checkpoint;
  c.Snapshot.AtBoundary = false;
  c.Snapshot.AwaitingSave = false;
  // 2-3.
  const std::vector<int64_t> prizes = SNGPrizeList(c);
  std::vector<store::TournamentMoney> rows;
  std::vector<std::string> lines;
  std::vector<size_t> placed;
  for (const auto& f : checkpoint.Finishers) {
    if (f.Seat < 0 || static_cast<size_t>(f.Seat) >= c.Players.size()) continue;
    SNGPlayer& p = c.Players[static_cast<size_t>(f.Seat)];
    if (p.Place != 0) continue;
    const int64_t prize = FinisherPrize(prizes, checkpoint.Finishers, f);
    p.Place = f.Place;
    p.Prize = prize;
    if (prize > 0) {
      rows.push_back({p.Bot ? std::string() : p.AccountID, prize,
                      std::string(p.Bot ? store::sng::kBotPrize : store::sng::kPrize)});
    }
    lines.push_back(fmt::format("{} finished in {} place{}.", p.Name, Ordinal(f.Place),
                                prize > 0 ? " and won " + TournamentPrizeLabel(c, prize) : std::string()));
    placed.push_back(static_cast<size_t>(f.Seat));
  }
  // 4.
  for (size_t i = 0; i < c.Players.size() && i < checkpoint.Stacks.size(); ++i) c.Players[i].Stack = checkpoint.Stacks[i];
  // 5.
  if (checkpoint.Finished) {
    c.Status = std::string(kFinished);
    c.FinishedAt = now;
  }
  // 6. A refused save changes nothing: the table stays held.
  if (auto saved = save(std::move(c), std::move(rows)); !saved) {
    tables_.log(fmt::format("SNG checkpoint: {}", saved.error()));
    return;
  }
  const SNGTournament* t = find(id);
  if (t == nullptr || t->Table == nullptr) return;
  const floor::TableEntryPtr entry = t->Table;
  harness::Session& sess = *entry->sess;
  // 7.
  for (const auto& line : lines) sess.TournamentAnnouncement(line);
  for (size_t i : placed) {
    const SNGPlayer& p = t->Players[i];
    if (i < checkpoint.Stacks.size() && checkpoint.Stacks[i] != 0) continue;
    harness::TableNotice notice;
    notice.ID = fmt::format("eliminated:{}:{}", id, i);
    notice.Kind = "eliminated";
    notice.Name = p.Name;
    notice.Place = p.Place;
    notice.Prize = p.Prize;
    notice.RealMoney = t->RealMoney;
    sess.PopupNotice(std::move(notice), kEliminationNoticeFor);
  }
  if (t->Status == kFinished) sess.CloseTournamentAt(t->FinishedAt + kFinishedTableLinger);
  if (!placed.empty()) {
    tables_.flush(*entry);
    std::lock_guard lock(entry->mu);
    for (const auto& p : t->Players) {
      if (p.Place == 0 || p.Seat < 0) continue;
      entry->owners.erase(p.Seat);
      entry->buyIns.erase(p.Seat);
      if (p.Stack != 0) continue;
      if (auto r = sess.UnseatTournamentEliminated(p.Seat); !r) tables_.log(fmt::format("SNG unseat: {}", r.error()));
    }
  }
  sess.AcknowledgeTournamentSave(checkpoint.HandNumber);
  if (auto r = maybeStartPlayerDeal(*t, now); !r) tables_.log(fmt::format("tournament deal {}: {}", id, r.error()));
}

}  // namespace cardora::tournament
