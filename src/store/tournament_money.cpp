// The club's side of a tournament save: club bots' money and the overlays of
// guaranteed prizes, booked on the club ledger and in the tournament's
// escrow journal. Every step runs inside the save's transaction, so any
// refusal leaves the record, its money and the club ledger as they were.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/json_integer.h"
#include "store/hex.h"
#include "store/store.h"
#include "store/tournament_save.h"
#include "tournamentpolicy/policy.h"

namespace cardora::store {

namespace {

// The actor given for each club ledger entry booked in this file, as these come from a
// tournament's save and not from a person's request.
constexpr std::string_view kTournamentActor = "tournament";
// Club bots' entries in a tournament that the current rule no longer accepts
// but that an earlier rule did: they may still be refunded or released.
constexpr int64_t kLegacyBotEntry = 1000000;
// The amount settleClubBots puts to the current rule in place of an entry of 1000000, once the
// rule has refused the entry itself.
constexpr int64_t kLegacyBotEntryAsRule = 990000;

// The exposure of a guarantee while the tournament registers: what the
// minimum field's entries leave uncovered (division form: no overflow).
int64_t guaranteeExposure(int64_t guarantee, int64_t minimum, int64_t entry) {
  // Without a positive minimum and entry no income can be counted on, so the whole guarantee is
  // exposed. This also keeps the division below from dividing by zero.
  if (minimum <= 0 || entry <= 0) return guarantee;
  // With a guarantee of 1000 and entries of 300 the quotient is 3. A minimum of 4 players covers
  // it, so the exposure is 0; a minimum of 3 brings 900 and leaves 100. Past this line the product
  // is at most the guarantee.
  if (guarantee / entry < minimum) return 0;
  return guarantee - minimum * entry;
}

// a - b < want, without overflow.
bool shortOf(int64_t a, int64_t b, int64_t want) {
  // An exact match is enough: 500 less 200 is not short of 300, but is short of 301.
  return static_cast<__int128>(a) - static_cast<__int128>(b) < static_cast<__int128>(want);
}

// The journal's amounts are signed from the payer's side, so money paid into the pool is negative
// and the sum is turned round here. Rows of -1000, -1000 and 1000 give 1000 held. The query must
// take the tournament id as ?1 and return one integer, hence the COALESCE in each caller for a
// tournament without rows.
base::Result<int64_t> escrowSum(sql::Tx& tx, std::string_view id, std::string_view sql) {
  auto sum = tx.Int(sql, id);
  if (!sum) return std::unexpected(sum.error());
  return -*sum;
}

// The overlay still in the pool.
base::Result<int64_t> remainingOverlay(sql::Tx& tx, std::string_view id) {
  // An overlay row of -500 and an adjustment of 200 leave 300.
  return escrowSum(tx, id,
                   "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1 "
                   "AND kind IN ('sng_house_overlay', 'sng_house_overlay_adjustment')");
}

// One house-overlay row of the escrow journal, timed by the database's clock.
base::Result<void> houseRow(sql::Tx& tx, std::string_view id, int64_t amount, std::string_view kind,
                            std::string_view ref) {
  // The account is empty because the row belongs to no member. A negative amount adds house money
  // to the pool, a positive one takes it out.
  auto inserted = tx.Run(
      "INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) "
      "VALUES (?1, '', ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      id, amount, kind, ref);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// The result refers into the document, which must outlive it, or to a shared empty object when
// config is missing or not an object, so callers can read members without a null check.
const nlohmann::ordered_json& config(const nlohmann::ordered_json& doc) {
  static const nlohmann::ordered_json kNone = nlohmann::ordered_json::object();
  const auto* c = tdoc::Member(doc, "config");
  return c != nullptr && c->is_object() ? *c : kNone;
}

// A missing list is empty and not an error, which lets settleClubBots fall back to the configured
// payouts. One non-integer refuses the whole list rather than being dropped.
base::Result<std::vector<int64_t>> intList(const nlohmann::ordered_json& doc, std::string_view key) {
  std::vector<int64_t> out;
  const auto* list = tdoc::Member(doc, key);
  if (list == nullptr) return out;
  if (!list->is_array()) return base::Fail(fmt::format("store: tournament document: {} is not a list", key));
  for (const auto& v : *list) {
    auto n = base::JSONInteger<int64_t>(v);
    if (!n) return base::Fail(fmt::format("store: tournament document: {} holds a non-integer", key));
    out.push_back(*n);
  }
  return out;
}

}  // namespace

// Acts on three changes of status: a new registration is only checked against the club's funds,
// the start moves the overlay from available to committed and into the pool, and the first end
// releases what is left of it. Any other save passes once the guarantee and treasury are found
// valid.
base::Result<void> Store::tournamentGuarantee(sql::Tx& tx, TournamentSave& save, std::string_view previousStatus) {
  const TournamentRecord& rec = save.record;
  auto guarantee = tdoc::Int(save.doc, "guarantee");
  if (!guarantee) return std::unexpected(guarantee.error());
  if (*guarantee < 0) return base::Fail("invalid tournament guarantee");
  auto treasury = tdoc::String(save.doc, "treasury");
  if (!treasury) return std::unexpected(treasury.error());
  // Checked whatever the status, since the real-money branches below read and book club funds
  // under this treasury.
  if (save.realMoney && *guarantee > 0 && !depositHex(*treasury, 20)) {
    return base::Fail("guaranteed real-money tournament needs a treasury");
  }
  if (*guarantee == 0) {
    // Nothing was reserved; nothing to end either (the guarantee never changes).
    return {};
  }

  // An empty previous status marks a record saved for the first time. Nothing is booked here, so
  // play money has nothing to check.
  if (previousStatus.empty() && rec.Status == "Registering") {
    if (!save.realMoney) return {};
    auto underfunded = tdoc::Bool(save.doc, "allowUnderfunded");
    if (!underfunded) return std::unexpected(underfunded.error());
    auto weekly = tdoc::String(save.doc, "weeklySlot");
    if (!weekly) return std::unexpected(weekly.error());
    // Either a permitted shortfall or a weekly slot lets the tournament open without the funds
    // check; the check at the start still applies.
    if (*underfunded || !weekly->empty()) return {};
    auto minimum = tdoc::Int(save.doc, "minPlayers");
    if (!minimum) return std::unexpected(minimum.error());
    auto entry = tdoc::Int(config(save.doc), "Entry");
    if (!entry) return std::unexpected(entry.error());
    const int64_t exposure = guaranteeExposure(*guarantee, *minimum, *entry);
    if (exposure <= 0) return {};
    auto funds = clubFunds(tx, *treasury);
    if (!funds) return std::unexpected(funds.error());
    // Guarantees is taken off Available first, so that the same money does not back two promises.
    if (shortOf(funds->Available, funds->Guarantees, exposure)) return base::Fail(kInsufficientClubFunds);
    return {};
  }

  if (rec.Status == "Running" && previousStatus == "Registering") {
    // Net entries of members and bots, refunds taken off. Overlay rows are left out because this
    // sum decides how large the overlay must be.
    auto collected = escrowSum(tx, rec.ID,
                               "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1 "
                               "AND kind IN ('sng_entry', 'sng_refund', 'sng_bot_entry', 'sng_bot_refund')");
    if (!collected) return std::unexpected(collected.error());
    // A guarantee of 1000 with 700 collected needs an overlay of 300; with 1200 collected it needs
    // none.
    const __int128 gap = static_cast<__int128>(*guarantee) - *collected;
    const int64_t overlay = gap > 0 ? static_cast<int64_t>(gap) : 0;  // gap <= guarantee here
    if (overlay > 0) {
      if (save.realMoney) {
        auto funds = clubFunds(tx, *treasury);
        if (!funds) return std::unexpected(funds.error());
        if (funds->Available < overlay) return base::Fail(kInsufficientClubFunds);
        // The two amounts move the overlay from available to committed, leaving their total
        // unchanged. The release at the end uses a ref of its own, so the two entries stay
        // distinct.
        if (auto booked = clubEntry(tx, *treasury, "guarantee_reserved", rec.ID + ":overlay", kTournamentActor,
                                    -overlay, overlay, 0);
            !booked) {
          return booked;
        }
      }
      // Written for play money as well: the journal is where the later steps find the overlay that
      // remains.
      if (auto row = houseRow(tx, rec.ID, -overlay, sng::kHouseOverlay, rec.ID + "/house-overlay"); !row) return row;
    }
    // Set even when it is 0, so a started tournament with a guarantee has the member.
    save.doc["houseOverlay"] = overlay;
    return {};
  }

  // Only the step from a live status to an ended one counts. A save that goes from one ended
  // status to another must not release the overlay twice.
  const bool ends = rec.Status == "Finished" || rec.Status == "Voided";
  const bool ended = previousStatus == "Finished" || previousStatus == "Voided";
  if (!ends || ended) return {};
  auto remaining = remainingOverlay(tx, rec.ID);
  if (!remaining) return std::unexpected(remaining.error());
  if (*remaining <= 0) return {};
  const bool voided = rec.Status == "Voided";
  // A void hands the club back its overlay only as far as the pool still
  // holds it (a prize may have paid part of it out); the reservation ends in
  // full either way.
  int64_t back = 0;
  if (voided) {
    auto escrow = escrowSum(tx, rec.ID, "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1");
    if (!escrow) return std::unexpected(escrow.error());
    // With 300 of overlay remaining, a pool of 1000 gives back 300, a pool of 200 gives back 200
    // and an overdrawn pool gives back nothing. At a finish this is skipped and nothing goes back.
    back = std::clamp<int64_t>(*escrow, 0, *remaining);
  }
  if (save.realMoney) {
    auto funds = clubFunds(tx, *treasury);
    if (!funds) return std::unexpected(funds.error());
    if (funds->Committed < *remaining) return base::Fail("club guarantee reservation missing");
    // The ledger kind takes the new status as its ending, such as guarantee_Voided. If 300 was
    // committed and 200 comes back, available rises by 200 and committed falls by 300: the club
    // bears the other 100.
    if (auto booked = clubEntry(tx, *treasury, "guarantee_" + rec.Status, rec.ID + ":overlay-release",
                                kTournamentActor, back, -*remaining, 0);
        !booked) {
      return booked;
    }
  }
  if (back > 0) {
    if (auto row = houseRow(tx, rec.ID, back, sng::kHouseOverlayRefund, rec.ID + "/house-overlay-refund"); !row) {
      return row;
    }
  }
  return {};
}

// Money bought in during play takes the place of the club's overlay, coin for coin, until none is
// left. It applies only to saves that stay in Running; the save that starts the tournament sizes
// the overlay in tournamentGuarantee instead.
base::Result<void> Store::adjustPurchaseOverlay(sql::Tx& tx, TournamentSave& save, std::string_view previousStatus,
                                                std::span<const TournamentMoney> movements) {
  const TournamentRecord& rec = save.record;
  if (previousStatus != "Running" || rec.Status != "Running") return {};
  int64_t intake = 0;
  for (const auto& m : movements) {
    if (m.Kind != sng::kRebuy && m.Kind != sng::kAddon && m.Kind != sng::kEntry) continue;
    // A purchase is money paid in and so must be negative in the journal's sign; zero or a
    // positive amount refuses the save, as does a total too large for 64 bits.
    if (m.Amount >= 0 || __builtin_add_overflow(intake, -m.Amount, &intake)) {
      return base::Fail("invalid tournament purchase");
    }
  }
  if (intake == 0) return {};
  auto remaining = remainingOverlay(tx, rec.ID);
  if (!remaining) return std::unexpected(remaining.error());
  // With 300 of overlay left, purchases of 100 replace 100 and leave 200, while purchases of 500
  // replace only the 300. An overlay already used up ends the step here.
  const int64_t adjustment = std::min(intake, *remaining);
  if (adjustment <= 0) return {};
  auto stored = tx.Int("SELECT revision FROM sng_records WHERE id = ?1", rec.ID);
  if (!stored) return std::unexpected(stored.error());
  // A stored revision of 7 gives a ref ending in 8, so each save has its own. The number holds
  // only while the stored revision has not yet been moved on by this save.
  const std::string ref = fmt::format("{}/purchase-overlay/{}", rec.ID, *stored + 1);
  if (save.realMoney) {
    auto treasury = tdoc::String(save.doc, "treasury");
    if (!treasury) return std::unexpected(treasury.error());
    auto funds = clubFunds(tx, *treasury);
    if (!funds) return std::unexpected(funds.error());
    if (funds->Committed < adjustment) return base::Fail("club guarantee reservation missing");
    // The reverse of the booking at the start: committed money becomes available again. The ledger
    // entry and the journal row below share one ref, so they can be matched.
    if (auto booked =
            clubEntry(tx, *treasury, "guarantee_replaced", ref, kTournamentActor, adjustment, -adjustment, 0);
        !booked) {
      return booked;
    }
  }
  if (auto row = houseRow(tx, rec.ID, adjustment, sng::kHouseOverlayAdjustment, ref); !row) return row;
  // Keeps the document's figure equal to what remainingOverlay would now return.
  save.doc["houseOverlay"] = *remaining - adjustment;
  return {};
}

// Checks who the bots are, then whether the tournament may have them, then books each bot movement
// on the club ledger, and only then compares the journal with the roster. The journal must already
// hold this save's bot rows, or a new entry would make that comparison fail.
base::Result<void> Store::settleClubBots(sql::Tx& tx, std::span<const TournamentMoney> movements,
                                         int64_t expectedRevision, TournamentSave& save) {
  const TournamentRecord& rec = save.record;
  int64_t bots = 0;
  if (const auto* players = tdoc::Member(save.doc, "players"); players != nullptr && players->is_array()) {
    for (const auto& p : *players) {
      auto bot = tdoc::Bool(p, "bot");
      if (!bot) return std::unexpected(bot.error());
      if (!*bot) continue;
      auto account = tdoc::String(p, "accountId");
      if (!account) return std::unexpected(account.error());
      if (!account->empty()) return base::Fail("club bots cannot own member accounts");
      auto name = tdoc::String(p, "name");
      auto playerID = tdoc::String(p, "playerId");
      if (!name || !playerID) return base::Fail("unrecognized club bot identity");
      // A bot is known by its name and player id together. A name without a row, a failed lookup
      // and a different id all give the same refusal.
      auto claimed = tx.Row("SELECT player_id FROM bot_transfer_recipients WHERE name = ?1", *name);
      if (!claimed || claimed->TextView(0) != *playerID) return base::Fail("unrecognized club bot identity");
      ++bots;
    }
  }
  bool botMovements = false;
  for (const auto& m : movements) {
    // Movements of other kinds are left alone; this step is concerned only with bot money, which
    // must not name a member's account.
    if (!m.Kind.starts_with("sng_bot_")) continue;
    if (!m.AccountID.empty()) return base::Fail("club bot movement cannot target a member");
    botMovements = true;
  }
  // A tournament without bots leaves before the rule is consulted, so it need not satisfy it. A
  // pending release counts on its own, even with no bot in the list and no bot movement.
  if (bots == 0 && !botMovements && save.voidBotRelease == 0) return {};

  const auto& cfg = config(save.doc);
  auto entry = tdoc::Int(cfg, "Entry");
  if (!entry) return std::unexpected(entry.error());
  auto payouts = intList(save.doc, "payouts");
  if (!payouts) return std::unexpected(payouts.error());
  // The document's own payouts come first; the configured ones are used only when these are
  // missing or empty.
  if (payouts->empty()) {
    payouts = intList(cfg, "Payouts");
    if (!payouts) return std::unexpected(payouts.error());
  }
  bool purchases = false;
  if (const auto* p = tdoc::Member(cfg, "Purchases"); p != nullptr && p->is_object()) {
    auto rebuys = tdoc::Int(*p, "rebuys");
    if (!rebuys) return std::unexpected(rebuys.error());
    auto addon = tdoc::Int(*p, "addonAfterLevel");
    if (!addon) return std::unexpected(addon.error());
    purchases = *rebuys > 0 || *addon > 0;
  }
  auto kind = tdoc::String(save.doc, "kind");
  auto profile = tdoc::String(save.doc, "profileId");
  auto mode = tdoc::String(save.doc, "payoutMode");
  auto seats = tdoc::Int(save.doc, "maxPlayers");
  auto treasury = tdoc::String(save.doc, "treasury");
  // The four text reads share a type and can be checked in one loop; the seats are an integer read
  // and are checked apart.
  for (const auto* read : {&kind, &profile, &mode, &treasury}) {
    if (!*read) return std::unexpected(read->error());
  }
  if (!seats) return std::unexpected(seats.error());
  // Only the entry varies, so that the same tournament can be put to the rule a second time with
  // the older amount.
  auto allowed = [&](int64_t asEntry) {
    return tournamentpolicy::RealMoneyBotsAllowed(rec.Game, *kind, *profile, *mode, *seats, asEntry, *payouts,
                                                  purchases);
  };
  bool eligible = allowed(*entry);
  // The exception serves only to close an existing tournament: it must be ending, have an earlier
  // revision and show bot entries in the journal. A new one with this entry stays refused.
  if (!eligible && *entry == kLegacyBotEntry && expectedRevision > 0 &&
      (rec.Status == "Voided" || rec.Status == "Finished") && allowed(kLegacyBotEntryAsRule)) {
    auto entered = escrowSum(tx, rec.ID,
                             "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1 "
                             "AND kind = 'sng_bot_entry'");
    if (!entered) return std::unexpected(entered.error());
    eligible = *entered > 0;
  }
  if (!eligible || !depositHex(*treasury, 20)) return base::Fail("ineligible real-money bot tournament");
  if (bots > *seats) return base::Fail("too many club bots");

  for (size_t k = 0; k < movements.size(); ++k) {
    const auto& m = movements[k];
    if (!m.Kind.starts_with("sng_bot_")) continue;
    // The index counts all movements, not just the bots'. At expected revision 4 the third
    // movement of t1 gets t1/5/2, even if the first two were members'.
    const std::string ref = fmt::format("{}/{}/{}", rec.ID, expectedRevision + 1, k);
    int64_t available = 0, committed = 0;
    if (m.Kind == sng::kBotEntry) {
      if (rec.Status != "Registering" || m.Amount != -*entry) return base::Fail("invalid club bot entry");
      // Read again for each entry, after the previous one was booked, so that several bots in one
      // save cannot count on the same money.
      auto funds = clubFunds(tx, *treasury);
      if (!funds) return std::unexpected(funds.error());
      if (shortOf(funds->Available, funds->Guarantees, *entry)) return base::Fail(kInsufficientClubFunds);
      // A stake of 500 takes 500 from available and adds it to committed; a refund below does the
      // reverse.
      available = -*entry;
      committed = *entry;
    } else if (m.Kind == sng::kBotPrize) {
      if (rec.Status != "Finished" || bots == 0 || m.Amount <= 0) return base::Fail("invalid club bot prize");
      // A prize adds to available alone. The stakes behind it leave committed in the release at
      // the finish.
      available = m.Amount;
    } else if (m.Kind == sng::kBotRefund) {
      if (rec.Status != "Voided" || m.Amount <= 0) return base::Fail("invalid club bot refund");
      available = m.Amount;
      committed = -m.Amount;
    } else {
      return base::Fail("unsupported club bot movement");
    }
    if (auto booked = clubEntry(tx, *treasury, m.Kind, ref, kTournamentActor, available, committed, 0); !booked) {
      return booked;
    }
  }

  auto escrow = escrowSum(tx, rec.ID,
                          "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1 "
                          "AND kind IN ('sng_bot_entry', 'sng_bot_refund')");
  if (!escrow) return std::unexpected(escrow.error());
  if (*escrow < 0) return base::Fail("club bot refunds exceed entries");
  // Three bots at 500 must have 1500 in escrow. A void is exempt because refunds lower the escrow
  // while the bots are still in the list. A product too large for 64 bits is refused as a
  // mismatch.
  if (rec.Status != "Voided") {
    int64_t roster = 0;
    if (__builtin_mul_overflow(*entry, bots, &roster) || *escrow != roster) {
      return base::Fail("club bot roster and entry escrow disagree");
    }
  }
  if (rec.Status == "Voided" && save.voidBotRelease > 0) {
    // The bots' stakes that a short pool could not refund leave the club's
    // committed funds, as at a finish.
    if (auto booked = clubEntry(tx, *treasury, sng::kBotRelease, rec.ID + "/club-bot-release", kTournamentActor, 0,
                                -save.voidBotRelease, 0);
        !booked) {
      return booked;
    }
  }
  // At a finish the stakes are spent, so they leave committed without returning to available. The
  // ledger is searched for the ref first, so a later save of the finished tournament does not
  // release them again; only a missing row allows the booking, and any other error is passed on.
  if (rec.Status == "Finished" && *escrow > 0) {
    const std::string ref = rec.ID + "/club-bot-release";
    auto released = tx.Row("SELECT 1 FROM treasury_club_ledger WHERE treasury = ?1 AND ref = ?2", *treasury, ref);
    if (!released) {
      if (!base::Is(released.error(), kNoRows)) return std::unexpected(released.error());
      if (auto booked = clubEntry(tx, *treasury, sng::kBotRelease, ref, kTournamentActor, 0, -*escrow, 0); !booked) {
        return booked;
      }
    }
  }
  // Read after all bookings, so it judges their combined effect. A refusal here undoes them with
  // the rest of the transaction.
  auto funds = clubFunds(tx, *treasury);
  if (!funds) return std::unexpected(funds.error());
  if (funds->Available < 0 || funds->Committed < 0 || funds->Reserved < 0) {
    return base::Fail("inconsistent club bot balances");
  }
  return {};
}

}  // namespace cardora::store
