// Rebuy and add-on rounds and the players' decisions.
//
// A round lives in the record (PurchaseRound, and each offered player's
// PurchaseOffer and PurchaseDecision), so every step of it is one save: the
// opening, each answer and the closing. The tables stay held at their hand
// boundary from the opening until the closing has pushed the bought chips to
// them; the level clock does not run meanwhile (LevelPauseMs).
#include "tournament/purchases.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/random.h"
#include "config/purchase_settings.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/record_json.h"
#include "tournament/registration.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

namespace {

// Runs purchase rounds by changing a clone of the tournament record and saving it.
// openPurchaseRound stamps the offered players with the round's ID, purchase books one answer
// together with its money row, and tickPurchaseRound closes the round and hands the new stacks to
// the table sessions. That ID is the thread between them: a player still owes an answer while
// PurchaseOffer equals it and PurchaseDecision is empty. PurchaseOfferFor and purchase take the
// manager's mutex; the opening and the tick take no lock themselves.
constexpr int64_t kDefaultDecisionSeconds = 30;
const base::Error kInvalidPurchaseSeat = base::Error::Fixed("invalid tournament seat");

// `ms` milliseconds as a Duration, saturating instead of overflowing.
base::Duration purchaseMillis(int64_t ms) {
  // The product is taken in 128 bits because a 64-bit one would overflow before it could be
  // clamped. 1500 ms gives 1,500,000,000 ns.
  const __int128 ns = static_cast<__int128>(ms) * 1'000'000;
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  return base::Duration(static_cast<int64_t>(std::clamp(ns, kMin, kMax)));
}

// A value of 128 bits clamped into int64_t.
int64_t purchaseClamp(__int128 v) {
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::clamp(v, kMin, kMax));
}

// What the field has paid in entries and purchases: players x Entry + every
// ExtraPaid; and the chips it holds: players x StartingChips + every
// AddedChips. Both in 128 bits.
struct FieldTotals {
  __int128 money = 0;
  __int128 chips = 0;
};

// Counts every entrant, bots and placed players included, since what they brought stays in the
// field. Three players at Entry 100 with one rebuy make 3 x 100 + 100 = 400.
FieldTotals purchaseFieldTotals(const SNGTournament& t) {
  const auto n = static_cast<__int128>(t.Players.size());
  FieldTotals f{n * t.Config.Entry, n * t.Config.StartingChips};
  for (const auto& p : t.Players) {
    f.money += p.ExtraPaid;
    f.chips += p.AddedChips;
  }
  return f;
}

// The player the account answers for: its human entrant holding the offer,
// else its first human entrant.
SNGPlayer* purchaser(SNGTournament& t, std::string_view accountID, std::string_view offerID) {
  // Falling back to the first entrant lets purchase tell an expired or foreign offer from an
  // account that never registered. The pointer aims into t.Players, so it lasts only as long as
  // that vector is left alone.
  SNGPlayer* first = nullptr;
  for (auto& p : t.Players) {
    if (p.Bot || p.AccountID.empty() || p.AccountID != accountID) continue;
    if (!offerID.empty() && p.PurchaseOffer == offerID) return &p;
    if (first == nullptr) first = &p;
  }
  return first;
}

// An ID left over from an earlier round does not match, so old offers need no clearing.
bool holdsOpenOffer(const SNGPlayer& p, const TournamentPurchaseRound& round) {
  return p.PurchaseOffer == round.ID && p.PurchaseDecision.empty();
}

}  // namespace

// Both sides are nanoseconds in 128 bits, and every level counts as one LevelDuration. With
// AddonAfterLevel 1, levels of 10 minutes and LevelPauseMs 60000, the add-on falls due at 11
// minutes of play, that instant included.
bool AddonDue(const SNGTournament& t, base::Time now) {
  const config::TournamentPurchaseSettings& purchases = t.Config.Purchases;
  if (purchases.AddonAfterLevel <= 0 || t.AddonDone) return false;
  const __int128 breakAt = static_cast<__int128>(t.LevelPauseMs) * 1'000'000 +
                           static_cast<__int128>(purchases.AddonAfterLevel) * t.Config.LevelDuration.count();
  return static_cast<__int128>(PauseDuration(t, t.StartsAt, now).count()) >= breakAt;
}

std::optional<nlohmann::ordered_json> PurchaseOfferFor(TournamentManager& m, std::string_view accountID,
                                                       std::string_view tableID, base::Time now) {
  if (accountID.empty() || tableID.empty()) return std::nullopt;
  auto lock = m.lock();
  for (const auto& [id, t] : m.items()) {
    // The deadline is exclusive here, as in purchase and tickPurchaseRound: at Until itself the
    // offer is gone and the round may close.
    if (t.AdminPaused || t.Status != kRunning || !t.PurchaseRound || !(now < t.PurchaseRound->Until)) continue;
    const TournamentPurchaseRound& round = *t.PurchaseRound;
    for (const auto& p : t.Players) {
      if (p.Bot || p.AccountID != accountID || p.TableID != tableID || p.Place != 0 || !holdsOpenOffer(p, round)) {
        continue;
      }
      // "remaining" still includes the rebuy on offer, as Rebuys goes up only on acceptance: with
      // 2 allowed and none used it reads 2. An add-on round reports the same rebuy count.
      return nlohmann::ordered_json{{"id", t.ID},
                                    {"name", t.Name},
                                    {"offer", round.ID},
                                    {"kind", round.Kind},
                                    {"untilMs", round.Until.UnixMilli()},
                                    {"nowMs", now.UnixMilli()},
                                    {"amount", t.Config.Entry},
                                    {"chips", round.Chips},
                                    {"realMoney", t.RealMoney},
                                    {"remaining", t.Config.Purchases.Rebuys - p.Rebuys}};
    }
  }
  return std::nullopt;
}

base::Result<void> TournamentManager::openPurchaseRound(SNGTournament& t, std::string_view kind,
                                                        std::span<const size_t> players, base::Time now) {
  // 1.
  if (players.empty()) return {};
  // All indexes are checked before the first player is touched, so this failure leaves t as it was
  // passed in.
  for (size_t i : players) {
    if (i >= t.Players.size()) return base::Fail("tournament: purchase offer for an unknown player");
  }
  // 2.
  int64_t chips = t.Config.StartingChips;
  // An add-on's chips are computed from the settings; a rebuy keeps the starting stack set above.
  if (kind == kPurchaseAddon) {
    auto stack = config::addonStack(t.Config.Purchases, t.Config, t.Game);
    if (!stack) return base::Fail(stack.error());
    chips = *stack;
  } else if (kind != kPurchaseRebuy) {
    return base::Fail(fmt::format("tournament: unknown purchase kind \"{}\"", kind));
  }
  // 3.
  const int64_t seconds =
      t.Config.Purchases.DecisionSeconds > 0 ? t.Config.Purchases.DecisionSeconds : kDefaultDecisionSeconds;
  TournamentPurchaseRound round;
  round.ID = base::RandomBase32();
  round.Kind = std::string(kind);
  round.Chips = chips;
  round.StartedAt = now;
  // A DecisionSeconds of zero or less falls back to 30 seconds.
  round.Until = now + std::chrono::seconds(seconds);
  // 4. A rebuy remembers the hand of the bust, so that it is offered once.
  for (size_t i : players) {
    SNGPlayer& p = t.Players[i];
    p.PurchaseOffer = round.ID;
    // Without this, an answer from an earlier round would make the new offer look already
    // answered.
    p.PurchaseDecision.clear();
    if (kind == kPurchaseRebuy) {
      for (const auto& table : t.Tables) {
        if (table.ID == p.TableID) p.RebuyHand = table.Snapshot.HandNumber;
      }
    }
    // Bots are answered for at the opening, so they never keep a round waiting.
    if (p.Bot) p.PurchaseDecision = std::string(kPurchaseDecline);
  }
  t.PurchaseRound = round;
  // 5. The working copy follows the record as stored.
  if (auto saved = save(CloneSNG(t), {}); !saved) return saved;
  // save received a clone, so the held record's Revision and Number have to be copied back into t.
  if (const SNGTournament* held = find(t.ID); held != nullptr) {
    t.Revision = held->Revision;
    t.Number = held->Number;
  }
  // 6.
  const std::string notice =
      kind == kPurchaseRebuy
          ? std::string(kRebuyRoundNotice)
          : fmt::format("Add-on break: remaining players may buy {} tournament chips for {}. The purchase is "
                        "added to the prize pool.",
                        chips, TournamentPrizeLabel(t, t.Config.Entry));
  // Announced only after the save, so a round that failed to store is not proclaimed at the
  // tables.
  for (const auto& entry : TournamentEntries(t)) entry->sess->TournamentAnnouncement(notice);
  return {};
}

base::Result<void> TournamentManager::tickPurchaseRound(const SNGTournament& t, base::Time now) {
  if (!t.PurchaseRound) return {};
  const TournamentPurchaseRound& open = *t.PurchaseRound;
  // 1.
  const bool waiting =
      std::ranges::any_of(t.Players, [&](const SNGPlayer& p) { return holdsOpenOffer(p, open); });
  // The round closes at the first tick that finds no open offer, or at Until if someone stays
  // silent.
  if (waiting && now < open.Until) return {};
  // 2.
  SNGTournament c = CloneSNG(t);
  // A copy, not a reference: c.PurchaseRound is reset before the save, while the announcements
  // below still need the round's ID, kind and chips.
  const TournamentPurchaseRound round = *c.PurchaseRound;
  for (auto& p : c.Players) {
    if (holdsOpenOffer(p, round)) p.PurchaseDecision = std::string(kPurchaseDecline);
  }
  // Set even when everyone declined, which keeps AddonDue false from here on. A rebuy round leaves
  // it alone, so an add-on can still follow.
  if (round.Kind == kPurchaseAddon) c.AddonDone = true;
  // 3. The level clock stands still for the round.
  const int64_t played =
      std::chrono::duration_cast<std::chrono::milliseconds>(PauseDuration(c, round.StartedAt, now)).count();
  // AddonDue adds LevelPauseMs to its threshold and measures play with the same PauseDuration, so
  // the time spent deciding cancels out. A pause of 60000 ms, no prior pause and a round of 25000
  // ms give 85000. A `now` before StartedAt adds nothing.
  c.LevelPauseMs = purchaseClamp(static_cast<__int128>(c.LevelPauseMs) + round.PriorLevelPauseMs +
                                 std::max<int64_t>(played, 0));
  // 4. Each active table gets the stacks of its players, bought chips included.
  for (auto& table : c.Tables) {
    if (table.Entry == nullptr || !table.RetiredAt.IsZero()) continue;
    harness::TournamentSnapshot& checkpoint = table.Snapshot;
    for (const auto& p : c.Players) {
      if (p.Place != 0 || p.TableID != table.ID) continue;
      // Checked while still signed: a negative seat cast to size_t would become a huge index.
      if (p.Seat < 0 || p.Seat >= static_cast<int64_t>(checkpoint.Stacks.size())) {
        return base::Fail(kInvalidPurchaseSeat);
      }
      const auto seat = static_cast<size_t>(p.Seat);
      // purchase already added the bought chips to p.Stack, so this is a plain copy and nothing
      // may be added again.
      checkpoint.Stacks[seat] = p.Stack;
      if (seat < checkpoint.Banks.size()) checkpoint.Banks[seat] = p.Bank;
    }
    // Sessions take the stacks before the record is saved; a refusal by any table returns with the
    // closing unsaved.
    if (auto applied = table.Entry->sess->ApplyTournamentPurchases(checkpoint, purchaseMillis(c.LevelPauseMs),
                                                                   c.AddonDone);
        !applied) {
      return applied;
    }
  }
  // 5.
  c.PurchaseRound.reset();
  // One save carries the declines, the longer pause, AddonDone and the cleared round.
  if (auto saved = save(CloneSNG(c), {}); !saved) return saved;
  // 6.
  for (const auto& table : c.Tables) {
    if (table.Entry == nullptr || !table.RetiredAt.IsZero()) continue;
    for (const auto& p : c.Players) {
      // The ID check matters because an acceptance from an earlier round stays on the player.
      if (p.TableID != table.ID || p.PurchaseOffer != round.ID || p.PurchaseDecision != kPurchaseAccept) continue;
      table.Entry->sess->TournamentAnnouncement(
          fmt::format("{} purchased a {} for {} and received {} tournament chips.", p.Name, round.Kind,
                      TournamentPrizeLabel(c, c.Config.Entry), round.Chips));
    }
    table.Entry->sess->TournamentAnnouncement(kPurchaseBreakEnded);
  }
  return {};
}

// Checks and save run under one lock and on a clone, so a refusal simply drops the clone.
base::Result<void> TournamentManager::purchase(std::string_view tournamentID, std::string_view accountID,
                                               std::string_view offerID, bool accept, base::Time now) {
  std::lock_guard lock(mu_);
  // 1.
  const SNGTournament* held = find(tournamentID);
  if (held == nullptr) return base::Fail(kTournamentNotFound);
  SNGTournament c = CloneSNG(*held);
  SNGPlayer* p = purchaser(c, accountID, offerID);
  if (p == nullptr) return base::Fail(kNotRegisteredForPurchase);
  // The repeat test below comes before the pause and deadline checks, so a client that missed the
  // reply can resend even after the round closed and is not charged twice. The opposite answer
  // gets kPurchaseOfferGone instead.
  const std::string_view decision = accept ? kPurchaseAccept : kPurchaseDecline;
  // 2. An answer repeated changes nothing.
  if (!offerID.empty() && p->PurchaseOffer == offerID && p->PurchaseDecision == decision) return {};
  // 3.
  if (c.AdminPaused) return base::Fail(kTournamentPaused);
  // 4.
  if (c.Status != kRunning || !c.PurchaseRound || c.PurchaseRound->ID != offerID ||
      !holdsOpenOffer(*p, *c.PurchaseRound) || !(now < c.PurchaseRound->Until)) {
    return base::Fail(kPurchaseOfferGone);
  }
  // 5.
  if (p->Place != 0) return base::Fail(kPlayerNotInTournament);
  const TournamentPurchaseRound& round = *c.PurchaseRound;
  // 6.
  if (accept && round.Kind == kPurchaseRebuy && (p->Stack > 0 || p->Rebuys >= c.Config.Purchases.Rebuys)) {
    return base::Fail(kRebuyUnavailable);
  }
  // 7.
  p->PurchaseDecision = std::string(decision);
  std::vector<store::TournamentMoney> rows;
  if (accept) {
    constexpr __int128 kLimit = std::numeric_limits<int64_t>::max();
    const FieldTotals before = purchaseFieldTotals(c);
    const int64_t entry = c.Config.Entry;
    // All four sums are tested in 128 bits before any is written, so the int64_t additions below
    // cannot overflow.
    if (before.money + entry > kLimit || before.chips + round.Chips > kLimit ||
        static_cast<__int128>(p->ExtraPaid) + entry > kLimit || static_cast<__int128>(p->Stack) + round.Chips > kLimit) {
      return base::Fail(kTournamentAmountLimit);
    }
    p->ExtraPaid += entry;
    p->AddedChips += round.Chips;
    p->Stack += round.Chips;
    if (round.Kind == kPurchaseRebuy) {
      ++p->Rebuys;
    } else {
      ++p->Addons;
    }
    // The house covers only what the guarantee still lacks. Guarantee 1000 with 700 paid in and an
    // entry of 100 leaves 200; with 950 paid in the gap is -50 and the overlay becomes 0.
    const __int128 overlay = static_cast<__int128>(c.Guarantee) - (before.money + entry);
    c.HouseOverlay = overlay > 0 ? static_cast<int64_t>(overlay) : 0;
    // A free purchase moves no money (the store books only real amounts).
    if (entry > 0) rows.push_back({p->AccountID, -entry, "sng_" + round.Kind});
  }
  // 8. The store refuses a purchase the balance does not cover.
  return save(std::move(c), std::move(rows));
}

}  // namespace cardora::tournament
