// Player deals: the weighted split, the bots' part, the negotiation's life
// on the manager's pass and the players' requests and view.
#include "tournament/player_deals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "base/sha256.h"
#include "chat/chat.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/manager.h"
#include "tournament/names.h"
#include "tournament/record_json.h"
#include "tournament/registration.h"
#include "tournament/sng_play.h"

namespace cardora::tournament {

namespace {

using pdJSON = nlohmann::ordered_json;

// The cast drops any part of a millisecond, rounding toward zero.
int64_t pdWholeMillis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Places count from 1, so anything lower marks a player still in the tournament. Wishes, votes and
// the right to make requests all rest on this test.
bool pdUnplaced(const SNGPlayer& p) { return p.Place < 1; }

struct PDCount {
  int64_t wishing = 0;
  int64_t remaining = 0;
};

// Both numbers come from one walk over the unplaced players, bots included, so wishing can never
// exceed remaining.
PDCount pdCountWishes(const SNGTournament& t) {
  PDCount c;
  for (const auto& p : t.Players) {
    if (!pdUnplaced(p)) continue;
    ++c.remaining;
    if (p.DealWish) ++c.wishing;
  }
  return c;
}

bool pdAnyHumanWishes(const SNGTournament& t) {
  return std::any_of(t.Players.begin(), t.Players.end(),
                     [](const SNGPlayer& p) { return pdUnplaced(p) && !p.Bot && p.DealWish; });
}

// Tells whether SyncBotDealWishes would change anything, which spares the pass a clone and a save
// when the bots already agree with the humans.
bool pdBotWishesDiffer(const SNGTournament& t) {
  const bool target = pdAnyHumanWishes(t);
  return std::any_of(t.Players.begin(), t.Players.end(),
                     [&](const SNGPlayer& p) { return pdUnplaced(p) && p.Bot && p.DealWish != target; });
}

// The unplaced player whose voter key is `key`, or nullptr.
const SNGPlayer* pdVoter(const SNGTournament& t, std::string_view key) {
  for (const auto& p : t.Players) {
    if (pdUnplaced(p) && DealVoterKey(p) == key) return &p;
  }
  return nullptr;
}

// Index of the unplaced human of the account, or -1.
int64_t pdRemainingHuman(const SNGTournament& t, std::string_view accountID) {
  // Without this check an empty account would match a human entrant whose AccountID is empty.
  if (accountID.empty()) return -1;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    const SNGPlayer& p = t.Players[i];
    if (!p.Bot && pdUnplaced(p) && p.AccountID == accountID) return static_cast<int64_t>(i);
  }
  return -1;
}

// Votes are looked up through the unplaced players, not counted in the map, so a vote whose voter
// has since been placed does not help to reach unanimity.
int64_t pdAccepted(const SNGTournament& t, const TournamentNegotiation& n) {
  int64_t a = 0;
  for (const auto& p : t.Players) {
    if (!pdUnplaced(p)) continue;
    auto it = n.Votes.find(DealVoterKey(p));
    if (it != n.Votes.end() && it->second == "accept") ++a;
  }
  return a;
}

void pdAnnounce(const SNGTournament& t, std::string_view line) {
  for (const auto& entry : TournamentEntries(t)) {
    if (entry->sess) entry->sess->TournamentAnnouncement(line);
  }
}

std::string pdProposedLine(std::string_view name) { return fmt::format("{} has proposed a deal, vote now.", name); }

}  // namespace

// ---- Records ----

std::string DealRequestFingerprint(const TournamentDealRequest& r) {
  // The ordered JSON keeps the keys in the order written here, so equal requests give equal
  // digests. A request key reused with, say, another Delta gives a different one, which is how
  // playerDealRequest tells a repeat from a changed request.
  pdJSON j;
  j["ID"] = r.ID;
  j["Session"] = r.Session;
  j["Action"] = r.Action;
  j["RequestKey"] = r.RequestKey;
  j["Text"] = r.Text;
  j["Epoch"] = r.Epoch;
  j["Proposal"] = r.Proposal;
  j["Delta"] = r.Delta;
  j["Wish"] = r.Wish;
  return base::Sha256Hex(base::DumpJSON(j));
}

// Votes and the negotiation's Leader are stored under this key. Bots go by entrant id with a
// "bot:" prefix, humans by account id, which is why a human's vote can be filed directly under
// accountID.
std::string DealVoterKey(const SNGPlayer& p) { return p.Bot ? "bot:" + p.EntrantID : p.AccountID; }

void AppendDealChat(TournamentNegotiation& n, std::string name, std::string text, base::Time at) {
  n.Chat.push_back({std::move(name), std::move(text), at.UnixMilli()});
  // Past the limit the oldest lines go first, so the chat kept in the record stays bounded.
  if (n.Chat.size() > kDealChatLines) {
    n.Chat.erase(n.Chat.begin(), n.Chat.begin() + static_cast<std::ptrdiff_t>(n.Chat.size() - kDealChatLines));
  }
}

bool AtFinalTable(const SNGTournament& t) {
  return t.Status == kRunning && !t.SeatingPending && TournamentEntries(t).size() == 1;
}

// ---- The weighted split ----

base::Result<EquitySplit> WeightedDeal(const SNGTournament& t, int64_t weighting) {
  // 1.
  auto split = ChipEquity(t);
  if (!split) return split;
  // The default weighting is the plain chip equity and skips the power formula below. It is also
  // the one split that VoteBotsOnDefaultDeal accepts.
  if (weighting == kDealDefaultWeighting) return split;
  // 2.
  if (weighting < 0 || weighting > kDealMaxWeighting) return base::Fail(kInvalidDealWeighting);
  std::vector<TournamentEquity>& rows = split->Rows;
  if (rows.empty()) return split;
  // 3. Weights of at most 10^12 each: pool x weight < 2^63 x 2^40 stays
  // exact in 128 bits.
  const double leader = static_cast<double>(rows.front().Stack);
  // The weighting sets an exponent on each stack's ratio to the first row's. At 0 the exponent is
  // 0 and everyone weighs the same; at 20 it is 1 and weights follow the stacks; higher values
  // favour the big stacks.
  const double power = static_cast<double>(weighting) / 20.0;
  std::vector<int64_t> weights(rows.size());
  unsigned __int128 total = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const double w = std::pow(static_cast<double>(rows[k].Stack) / leader, power) * 1e12;
    // The floor of 1 keeps a tiny stack from rounding to no weight at all, and keeps total above
    // zero for the division below.
    weights[k] = std::max<int64_t>(1, std::llround(w));
    total += static_cast<uint64_t>(weights[k]);
  }
  // 4.
  const auto pool = static_cast<unsigned __int128>(split->Pool);
  unsigned __int128 shared = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const unsigned __int128 product = pool * static_cast<uint64_t>(weights[k]);
    // Each share is rounded down and what was lost is kept as the remainder. With a pool of 100
    // and weights 2 and 1, the shares are 66 and 33 with remainders 2 and 1, leaving 1 to hand
    // out.
    const unsigned __int128 share = product / total;
    rows[k].Amount = static_cast<int64_t>(share);
    rows[k].Remainder = static_cast<uint64_t>(product - share * total);
    shared += share;
  }
  // 5. The leftover is below the number of rows.
  const auto leftover = static_cast<size_t>(pool - shared);
  if (leftover > 0) {
    std::vector<size_t> order(rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // The largest remainder comes first, then the larger stack, then the smaller entrant id. The
    // fixed tie-break matters because the split is computed anew for each view and again for the
    // payout, and the results must agree.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (rows[a].Remainder != rows[b].Remainder) return rows[a].Remainder > rows[b].Remainder;
      if (rows[a].Stack != rows[b].Stack) return rows[a].Stack > rows[b].Stack;
      return t.Players[rows[a].Player].EntrantID < t.Players[rows[b].Player].EntrantID;
    });
    // One unit each to the first rows in that order, so the amounts add up to the pool exactly. In
    // the example of 66 and 33 the first row becomes 67.
    for (size_t k = 0; k < leftover && k < order.size(); ++k) ++rows[order[k]].Amount;
  }
  // 6. The rows are still in chip-equity order.
  return split;
}

// ---- Bots ----

std::vector<std::string> SyncBotDealWishes(SNGTournament& t) {
  // Only human wishes count toward the target, so setting the bots' wishes in the loop cannot
  // shift it. When the last wishing human withdraws, the bots withdraw as well.
  const bool target = pdAnyHumanWishes(t);
  std::vector<std::string> changed;
  for (auto& p : t.Players) {
    if (!pdUnplaced(p) || !p.Bot || p.DealWish == target) continue;
    p.DealWish = target;
    // The names are returned so that the caller can announce each bot that changed its mind.
    changed.push_back(p.Name);
  }
  return changed;
}

std::string VoteBotsOnDefaultDeal(SNGTournament& t, base::Time now) {
  if (!t.Negotiation) return {};
  TournamentNegotiation& n = *t.Negotiation;
  // All bots vote alike, and the proposed weighting alone decides how.
  const std::string vote = n.Proposed == kDealDefaultWeighting ? "accept" : "reject";
  bool rejected = false;
  int64_t remaining = 0;
  for (const auto& p : t.Players) {
    if (!pdUnplaced(p)) continue;
    ++remaining;
    if (!p.Bot) continue;
    n.Votes[DealVoterKey(p)] = vote;
    AppendDealChat(n, "", fmt::format("{} voted {}.", p.Name, vote), now);
    rejected = rejected || vote == "reject";
  }
  // An empty result means no bot refused. The vote then stays open for the humans, also when there
  // are no bots left.
  if (!rejected) return {};
  // One refusal is enough to end a vote that needs everyone. Both callers run this on a fresh
  // proposal with no human votes yet, hence the fixed 0 in the message.
  n.VoteOpen = false;
  std::string failed =
      fmt::format("The vote failed 0/{}. Bots accept the default chip-equity split only.", remaining);
  AppendDealChat(n, "", failed, now);
  return failed;
}

// ---- The negotiation on the manager's pass ----

base::Result<void> TournamentManager::maybeStartPlayerDeal(const SNGTournament& t, base::Time now) {
  // 1.
  if (!AtFinalTable(t) || t.AdminPaused || t.Negotiation || t.PurchaseRound || now < t.StartsAt) return {};
  // The save below may replace the record that t refers to, so the id is copied first and the
  // record looked up again after each save.
  const std::string id = t.ID;
  const SNGTournament* held = &t;
  // 2.
  if (pdBotWishesDiffer(*held)) {
    SNGTournament c = CloneSNG(*held);
    SyncBotDealWishes(c);
    if (auto saved = save(std::move(c), {}); !saved) return saved;
    if ((held = find(id)) == nullptr) return {};
  }
  // 3.
  const PDCount count = pdCountWishes(*held);
  // A deal needs at least two players left, and every one of them, bots included, must wish for
  // it.
  const bool all = count.remaining >= 2 && count.wishing == count.remaining;
  const std::vector<floor::TableEntryPtr> entries = TournamentEntries(*held);
  if (entries.size() != 1 || entries.front()->sess == nullptr) return {};
  harness::Session& sess = *entries.front()->sess;
  // Passed on at every run, false included, so that a withdrawn wish also clears the request in
  // the session.
  sess.SetTournamentDealRequested(all);
  // 4.
  if (!all) return {};
  const harness::TournamentSnapshot snap = sess.TournamentSnapshot();
  // Not an error: play has to reach a point where the stacks are settled, and a later pass tries
  // again.
  if (!snap.AtBoundary || snap.AwaitingSave || snap.Finished) return {};
  // 5. Placed players keep the notices they have seen.
  auto settled = SettledDealState(*held);
  if (!settled) return base::Fail(settled.error());
  SNGTournament& c = *settled;
  for (size_t i = 0; i < c.Players.size() && i < held->Players.size(); ++i) {
    if (c.Players[i].Place < 1) continue;
    c.Players[i].StartAck = held->Players[i].StartAck;
    c.Players[i].ResultAck = held->Players[i].ResultAck;
  }
  auto split = ChipEquity(c);
  if (!split) return base::Fail(split.error());
  if (split->Rows.empty()) return base::Fail(kNoSettledPrizePool);
  // The first row of the chip equity leads the negotiation, and only that player may adjust and
  // propose.
  const SNGPlayer& leader = c.Players[split->Rows.front().Player];
  // 6.
  c.AdminPaused = true;
  c.AdminPausedAt = now;
  TournamentNegotiation n;
  n.ID = base::RandomBase32();
  n.Leader = DealVoterKey(leader);
  n.StartedAt = now;
  n.Until = now + kDealNegotiationLength;
  n.Draft = kDealDefaultWeighting;
  n.Proposed = kDealDefaultWeighting;
  AppendDealChat(n, "", std::string(kDealOpeningChat), now);
  // 7.
  std::string proposedLine;
  // A bot sends no requests, so a bot leader's proposal is made here at once, with the default
  // weighting. Otherwise nobody could open a vote before the time ran out.
  if (leader.Bot) {
    proposedLine = pdProposedLine(leader.Name);
    n.Proposal = 1;
    n.VoteOpen = true;
    AppendDealChat(n, "", proposedLine, now);
  }
  c.Negotiation = std::move(n);
  // This has to follow the move into c.Negotiation, where the votes are written. The result can be
  // ignored, since bots accept the default weighting.
  if (leader.Bot) VoteBotsOnDefaultDeal(c, now);
  // 8.
  if (auto saved = save(std::move(c), {}); !saved) return saved;
  if ((held = find(id)) == nullptr) return {};
  // The session is paused only after the record is stored, so a failed save leaves the table
  // playing and the next pass can start over.
  sess.SetTournamentAdminPause(true, std::chrono::milliseconds(held->LevelPauseMs));
  sess.TournamentAnnouncement(kDealOpeningAnnouncement);
  if (!proposedLine.empty()) sess.TournamentAnnouncement(proposedLine);
  return {};
}

base::Result<void> TournamentManager::tickPlayerDeal(const SNGTournament& t, base::Time now) {
  // The negotiation ends at the very moment of Until, matching playerDealRequest, which refuses
  // requests from that same moment.
  if (!t.Negotiation || now < t.Negotiation->Until) return {};
  return endPlayerNegotiation(t, kDealTimedOut, now);
}

base::Result<void> TournamentManager::endPlayerNegotiation(const SNGTournament& t, std::string_view message,
                                                           base::Time now) {
  SNGTournament c = CloneSNG(t);
  int64_t grown = 0;
  // Time spent paused is added to LevelPauseMs: 30000 already there and a pause of 45 seconds make
  // 75000. A negative pause counts as 0, so the total never shrinks.
  const int64_t paused = std::max<int64_t>(0, pdWholeMillis(PauseDuration(c, c.AdminPausedAt, now)));
  if (__builtin_add_overflow(c.LevelPauseMs, paused, &grown)) {
    return base::Fail("tournament: paused time out of range");
  }
  c.LevelPauseMs = grown;
  c.AdminPaused = false;
  c.AdminPausedAt = base::Time();
  c.Negotiation.reset();
  // Requests written for the ended negotiation now fail the epoch check. That is what allows the
  // stored fingerprints to be cleared: a late repeat is refused instead of being carried out a
  // second time.
  ++c.DealEpoch;
  c.DealRequests.clear();
  // If the wishes stayed, all players would still be wishing and the next pass would open a new
  // negotiation straight away.
  for (auto& p : c.Players) p.DealWish = false;
  const std::string id = c.ID;
  if (auto saved = save(std::move(c), {}); !saved) return saved;
  const SNGTournament* held = find(id);
  if (held == nullptr) return {};
  const auto levelPause = std::chrono::milliseconds(held->LevelPauseMs);
  // Play resumes only once the record without the negotiation is stored.
  for (const auto& entry : TournamentEntries(*held)) {
    if (entry->sess == nullptr) continue;
    entry->sess->SetTournamentDealRequested(false);
    entry->sess->SetTournamentAdminPause(false, levelPause);
    entry->sess->TournamentAnnouncement(message);
  }
  return {};
}

// ---- A player's request ----

base::Result<void> TournamentManager::playerDealRequest(std::string_view accountID, base::Time now,
                                                        const TournamentDealRequest& request) {
  // 1.
  const SNGTournament* held = find(request.ID);
  if (held == nullptr) return base::Fail(kTournamentNotFound);
  const SNGTournament& t = *held;
  // 2.
  const std::string key = fmt::format("{}:{}", accountID, request.RequestKey);
  const std::string fingerprint = DealRequestFingerprint(request);
  if (auto seen = t.DealRequests.find(key); seen != t.DealRequests.end()) {
    // A repeat succeeds without being done again. This comes before the later checks so that a
    // resent vote, for example, is not answered with an already-voted error.
    if (seen->second == fingerprint) return {};
    return base::Fail(kDealRequestChanged);
  }
  // 3.
  if (request.Epoch != t.DealEpoch) return base::Fail(kDealNegotiationChanged);
  // 4.
  if (!AtFinalTable(t)) return base::Fail(kDealFinalTableOnly);
  // 5.
  const int64_t index = pdRemainingHuman(t, accountID);
  if (index < 0) return base::Fail(kDealRemainingPlayersOnly);
  // 6.
  const std::string prefix = fmt::format("{}:", accountID);
  size_t mine = 0;
  for (auto it = t.DealRequests.lower_bound(prefix); it != t.DealRequests.end() && it->first.starts_with(prefix);
       ++it) {
    ++mine;
  }
  if (mine >= kDealRequestsPerPlayer) return base::Fail(kTooManyDealRequests);
  // 7. Stored only by a save below.
  const std::string id = t.ID;
  const std::string name = t.Players[static_cast<size_t>(index)].Name;
  // From here on the changes go to a copy. A request refused below leaves no fingerprint behind,
  // does not count toward the player's limit and may be sent again under the same key.
  SNGTournament c = CloneSNG(t);
  c.DealRequests.insert_or_assign(key, fingerprint);
  SNGPlayer& player = c.Players[static_cast<size_t>(index)];
  // 8.
  if (request.Action == "wish") {
    // Wishes only lead up to a negotiation; during one, or while the tournament is paused, they
    // are frozen.
    if (t.Negotiation || t.AdminPaused) return base::Fail(kDealAlreadyPaused);
    if (request.Wish == player.DealWish) return {};
    player.DealWish = request.Wish;
    const std::vector<std::string> bots = SyncBotDealWishes(c);
    // Counted after the bots have followed, so each line announced below carries the final
    // numbers. With one human and two bots, the human's wish gives 3/3 at once; with two humans
    // and one bot, the first wish gives 2/3.
    const PDCount count = pdCountWishes(c);
    if (auto saved = save(std::move(c), {}); !saved) return saved;
    if ((held = find(id)) == nullptr) return {};
    const bool all = count.remaining >= 2 && count.wishing == count.remaining;
    const std::string line = fmt::format("{} is {} to make a deal. ({}/{})", name,
                                         request.Wish ? "wishing" : "no longer wishing", count.wishing,
                                         count.remaining);
    for (const auto& entry : TournamentEntries(*held)) {
      if (entry->sess == nullptr) continue;
      entry->sess->SetTournamentDealRequested(all);
      entry->sess->TournamentAnnouncement(line);
      for (const auto& bot : bots) {
        entry->sess->TournamentAnnouncement(fmt::format("{} is {} to make a deal. ({}/{})", bot,
                                                        request.Wish ? "wishing" : "no longer wishing",
                                                        count.wishing, count.remaining));
      }
    }
    return {};
  }
  // 9.
  if (!c.Negotiation || c.Negotiation->ID != request.Session || !(now < c.Negotiation->Until)) {
    return base::Fail(kDealNegotiationExpired);
  }
  TournamentNegotiation& n = *c.Negotiation;
  const bool leads = DealVoterKey(player) == n.Leader;
  // 10.
  if (request.Action == "chat") {
    auto text = chat::Text(request.Text);
    if (!text) return base::Fail(text.error());
    const int64_t since = (now - kDealChatWindow).UnixMilli();
    // Only the player's own recent lines count toward the burst limit. The system's lines are
    // stored with an empty name.
    const auto recent = std::count_if(n.Chat.begin(), n.Chat.end(),
                                      [&](const DealMessage& m) { return m.Name == name && m.At > since; });
    if (static_cast<size_t>(recent) >= kDealChatBurst) return base::Fail(kDealChatTooFast);
    AppendDealChat(n, name, std::move(*text), now);
    return save(std::move(c), {});
  }
  // 11.
  if (request.Action == "adjust") {
    if (!leads || n.VoteOpen || request.Delta < -kDealMaxDelta || request.Delta > kDealMaxDelta ||
        request.Delta == 0) {
      return base::Fail(kDealOnlyLeaderAdjusts);
    }
    // Only the draft moves; Proposed, which the other players see, stays until the leader
    // proposes. Steps beyond either end stop at the limit instead of failing.
    n.Draft = std::clamp<int64_t>(n.Draft + request.Delta, 0, kDealMaxWeighting);
    return save(std::move(c), {});
  }
  // 12.
  if (request.Action == "propose") {
    if (!leads || n.VoteOpen) return base::Fail(kDealOnlyLeaderProposes);
    n.Proposed = n.Draft;
    // The new number makes votes sent for an earlier proposal fail, and clearing the map keeps
    // earlier votes from counting. Proposing is not voting: a human leader still has to accept
    // like everyone else.
    ++n.Proposal;
    n.VoteOpen = true;
    n.Votes.clear();
    const std::string proposed = pdProposedLine(name);
    AppendDealChat(n, "", proposed, now);
    // With any bot left, a draft other than the default fails right here. Proposal and failure are
    // then saved together, and only the failure is announced.
    const std::string failed = VoteBotsOnDefaultDeal(c, now);
    if (auto saved = save(std::move(c), {}); !saved) return saved;
    if ((held = find(id)) != nullptr) pdAnnounce(*held, failed.empty() ? proposed : failed);
    return {};
  }
  // 13.
  if (request.Action == "accept" || request.Action == "reject") {
    if (!n.VoteOpen || request.Proposal != n.Proposal) return base::Fail(kDealProposalClosed);
    if (n.Votes.contains(std::string(accountID))) return base::Fail(kDealAlreadyVoted);
    // Recorded before the count, so the numbers in the chat line include this vote.
    n.Votes.insert_or_assign(std::string(accountID), request.Action);
    const int64_t accepted = pdAccepted(c, n);
    const int64_t remaining = pdCountWishes(c).remaining;
    AppendDealChat(n, "", fmt::format("{} voted {}. ({}/{} accepted)", name, request.Action, accepted, remaining),
                   now);
    // A single rejection closes the vote but not the negotiation, so the leader may adjust the
    // draft and propose again until the time is up.
    if (request.Action == "reject") {
      n.VoteOpen = false;
      const std::string failed = fmt::format("The vote failed {}/{}.", accepted, remaining);
      AppendDealChat(n, "", failed, now);
      if (auto saved = save(std::move(c), {}); !saved) return saved;
      if ((held = find(id)) != nullptr) pdAnnounce(*held, failed);
      return {};
    }
    // Nothing is announced at the tables while votes are missing; the acceptance is just stored.
    if (accepted != remaining) return save(std::move(c), {});
    // Unanimity: the split of the proposal on the tables' chips.
    auto settled = SettledDealState(c);
    if (!settled) return base::Fail(settled.error());
    auto split = WeightedDeal(*settled, n.Proposed);
    if (!split) return base::Fail(split.error());
    SNGTournament& s = *settled;
    s.PlayerDeal = true;
    s.DealAgreement = std::move(s.Negotiation);
    // Moving from an optional leaves it engaged, so without the reset the record would still
    // appear to have a negotiation open.
    s.Negotiation.reset();
    // Summed in 128 bits so that adding the 64-bit stacks cannot overflow. The percentages are for
    // the summary text only; the amounts come from the exact split.
    __int128 chips = 0;
    for (const auto& row : split->Rows) chips += row.Stack;
    s.DealSummary.clear();
    s.DealSummary.push_back(fmt::format("The deal was accepted {}/{}.", accepted, remaining));
    for (const auto& row : split->Rows) {
      const double share = chips > 0 ? 100.0 * static_cast<double>(row.Stack) / static_cast<double>(chips) : 0.0;
      s.DealSummary.push_back(fmt::format("{}: {} chips ({:.2f}% of chips in play), awarded {}.", row.Name,
                                          row.Stack, share, TournamentPrizeLabel(s, row.Amount)));
    }
    // The agreed state has not been saved at this point; it is handed to payTournamentDeal
    // together with the rows to pay.
    return payTournamentDeal(t, std::move(s), split->Rows, std::nullopt, now);
  }
  // 14.
  return base::Fail(kInvalidDealAction);
}

// ---- The view ----

std::string TournamentManager::playerDealView(std::string_view accountID, std::string_view tableID, base::Time now) {
  const SNGTournament* found = nullptr;
  if (!tableID.empty()) {
    for (const auto& [id, t] : items_) {
      for (const auto& entry : TournamentEntries(t)) {
        if (entry->id == tableID) {
          found = &t;
          break;
        }
      }
      if (found != nullptr) break;
    }
  }
  // Written straight as text: final-table clients poll it under the
  // manager's mutex, and a value tree of the chat costs more than the rest.
  std::string out;
  base::JSONWriter w(out);
  w.BeginObject();
  if (found == nullptr) {
    w.Key("negotiation").Null().Member("available", false).EndObject();
    w.Finish();
    return out;
  }
  const SNGTournament& t = *found;
  const int64_t index = pdRemainingHuman(t, accountID);
  // Someone watching the table, or already placed, learns the revision and epoch but nothing of
  // the talks.
  if (index < 0) {
    w.Key("negotiation").Null().Member("available", false);
    w.Member("revision", t.Revision).Member("epoch", t.DealEpoch).Member("id", t.ID).EndObject();
    w.Finish();
    return out;
  }
  const SNGPlayer& me = t.Players[static_cast<size_t>(index)];
  const PDCount count = pdCountWishes(t);
  w.Key("negotiation");
  const TournamentNegotiation* n =
      t.Negotiation && now < t.Negotiation->Until ? &*t.Negotiation : nullptr;
  const bool leads = n != nullptr && DealVoterKey(me) == n->Leader;
  // The leader previews the private draft between votes, while everyone else, and the leader
  // during a vote, sees the proposed weighting. With a draft of 25 and a proposal of 20, only the
  // leader's rows use 25.
  const int64_t steps = n == nullptr ? 0 : leads && !n->VoteOpen ? n->Draft : n->Proposed;
  std::optional<EquitySplit> split;
  if (n != nullptr) {
    if (auto settled = SettledDealState(t)) {
      if (auto weighted = WeightedDeal(*settled, steps)) split = std::move(*weighted);
    }
  }
  // A split that cannot be computed hides the negotiation instead of failing the view. In the
  // other branch n is set, because split is filled only when it is.
  if (!split) {
    w.Null();
  } else {
    const SNGPlayer* leader = pdVoter(t, n->Leader);
    int64_t accepted = 0, rejected = 0;
    for (const auto& [voter, vote] : n->Votes) {
      if (vote == "accept") ++accepted;
      if (vote == "reject") ++rejected;
    }
    auto vote = n->Votes.find(me.AccountID);
    w.BeginObject();
    w.Member("id", n->ID).Member("untilMs", n->Until.UnixMilli());
    w.Member("leader", leader != nullptr ? std::string_view(leader->Name) : std::string_view());
    w.Member("isLeader", leads).Member("steps", steps).Member("proposal", n->Proposal);
    w.Member("voteOpen", n->VoteOpen);
    w.Member("yourVote", vote != n->Votes.end() ? std::string_view(vote->second) : std::string_view());
    w.Member("accepted", accepted).Member("rejected", rejected);
    w.Key("rows").BeginArray();
    for (const auto& row : split->Rows) {
      w.BeginObject().Member("name", row.Name).Member("stack", row.Stack).Member("amount", row.Amount).EndObject();
    }
    w.EndArray();
    w.Member("pool", split->Pool);
    w.Key("chat").BeginArray();
    for (const auto& m : n->Chat) {
      w.BeginObject().Member("name", m.Name).Member("text", m.Text).Member("at", m.At).EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  // A pause that belongs to a negotiation keeps deals available; any other administrative pause
  // does not.
  w.Member("available", AtFinalTable(t) && (!t.AdminPaused || t.Negotiation.has_value()));
  w.Member("id", t.ID).Member("epoch", t.DealEpoch).Member("wish", me.DealWish);
  w.Member("wishing", count.wishing).Member("remaining", count.remaining).Member("revision", t.Revision);
  w.Member("nowMs", now.UnixMilli()).Member("realMoney", t.RealMoney);
  w.EndObject();
  w.Finish();
  return out;
}

// ---- The route's entries ----

std::string ReadPlayerDealView(TournamentManager& m, std::string_view accountID, std::string_view tableID,
                               base::Time now) {
  // Taken here because playerDealView does not lock, and held until the text is complete.
  auto lock = m.lock();
  return m.playerDealView(accountID, tableID, now);
}

base::Result<void> SubmitPlayerDealRequest(TournamentManager& m, std::string_view accountID, base::Time now,
                                           const TournamentDealRequest& request) {
  // One lock spans the checks, the save and the announcements, so two votes arriving together are
  // counted one after the other.
  auto lock = m.lock();
  return m.playerDealRequest(accountID, now, request);
}

}  // namespace cardora::tournament
