/*
 * Creates, shows and steers tournaments for administrators, turning each outcome into a status and
 * a JSON body. Creation derives the id from the actor and request key and looks for it in memory,
 * then in the store, so a repeated request finds its first result; a new one passes a series of
 * refusals before the record is built and saved. The detail also falls back to the store, and
 * supplies the quote that a later deal is checked against. Operations first ask the store for a
 * recorded repeat, then hand the work to the manager together with who asked and under which key.
 */
#include "tournament/admin_tournaments.h"

#include <utility>
#include <vector>

#include "base/sha256.h"
#include "config/tournament_catalogue.h"
#include "config/tournament_levels.h"
#include "store/sql.h"
#include "store/store.h"
#include "tournament/deals.h"
#include "tournament/record_json.h"
#include "tournament/views.h"

namespace cardora::tournament {

namespace admin_tournaments_detail {

constexpr int64_t kMaxManualRegistering = 256;
constexpr int64_t kMaxStartingChips = 10'000'000;
constexpr base::Duration kMinLead = std::chrono::seconds(60);
constexpr base::Duration kMaxLead = std::chrono::hours(24 * 366);
constexpr base::Duration kClubFundsTimeout = std::chrono::seconds(10);
constexpr base::Duration kStoreReadTimeout = std::chrono::seconds(10);

const char* const kUnderfunded = "Insufficient club funds to cover this guarantee. Confirm to create it anyway.";

AdminTournamentReply Refuse(int status, std::string_view message) {
  return {status, nlohmann::ordered_json{{"error", message}}};
}

AdminTournamentReply Created(int status, const SNGTournament& t) {
  return {status, nlohmann::ordered_json{{"id", t.ID}, {"number", t.Number}}};
}

// The big blind of the first level of a settings copy whose blinds list is
// the game's; 0 when there is none.
int64_t FirstBigBlind(const config::SNGSettings& settings) {
  if (settings.Levels.empty() || settings.Levels.front().size() < 2) return 0;
  return settings.Levels.front()[1];
}

// Whether an existing tournament is the one this request made.
bool SameRequest(const SNGTournament& t, const AdminTournamentDraft& d) {
  // The confirmation of an underfunded guarantee is not compared, so a retry that only adds it
  // still matches. Late registration counts only when the request gave a value, because otherwise
  // the draft has nothing to hold against the stored one.
  if (TableSeats(t) != d.SeatsPerTable) return false;
  if (d.LateRegMinutes && t.Config.LateRegMinutes != *d.LateRegMinutes) return false;
  if (!(t.Config.Purchases == d.Settings.Purchases)) return false;
  if (t.CustomName != d.Name || t.Game != d.Game) return false;
  if (t.Config.Entry != d.Buyin || t.Guarantee != d.Guarantee || t.RealMoney != d.RealMoney) return false;
  if (t.ProfileID != "manual-" + d.Speed || t.MinPlayers != d.MinPlayers) return false;
  // Measured with the tournament's own first big blind, so later changes to the live blinds do not
  // turn a replay into a mismatch. With 100 big blinds and a blind of 20 the stored stack must be
  // 2000.
  if (t.Config.StartingChips != d.StartingBB * FirstBigBlind(t.Config)) return false;
  return t.ScheduledAt == d.StartsAt;
}

// The level duration of a manual tournament of this speed.
base::Duration LevelDuration(const config::Config& conf, std::string_view speed) {
  base::Duration level = std::chrono::minutes(10);
  if (speed != "normal") {
    level = std::chrono::minutes(config::speedRow(conf.TournamentSpeedTable, speed).MinutesPerLevel);
  }
  // The profile for normal speed is called "standard". A positive MTT duration in the profile
  // wins, then ten minutes for a profile of normal or empty speed, then the profile's own level
  // duration; without a profile the value worked out above stands.
  auto profile = config::offeringProfile(conf, speed == "normal" ? std::string_view("standard") : speed);
  if (!profile) return level;
  if (profile->MTTLevelDuration > base::Duration::zero()) return profile->MTTLevelDuration;
  if (profile->Speed.empty() || profile->Speed == "normal") return std::chrono::minutes(10);
  return profile->LevelDuration;
}

// The chip-equity split a deal would pay now and its quote: the settled
// state of t, split by chips; the quote is that of t as stored, the one a
// confirmed deal is checked against.
struct AdminEquity {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  int64_t pool = 0;
  std::string quote;
};

base::Result<AdminEquity> SettledEquity(const SNGTournament& t) {
  auto settled = SettledDealState(t);
  if (!settled) return base::Fail(settled.error());
  auto split = ChipEquity(*settled);
  if (!split) return base::Fail(split.error());
  AdminEquity out;
  for (const TournamentEquity& row : split->Rows) out.rows.push_back(ToJSON(row));
  out.pool = split->Pool;
  out.quote = EquityQuote(t, split->Rows);
  return out;
}

}  // namespace admin_tournaments_detail

std::string AdminTournamentID(std::string_view actor, std::string_view requestKey) {
  // The same actor and key give the same id each time, which is what lets a repeat be recognised.
  // Including the actor keeps two administrators with equal keys apart.
  std::string text(actor);
  text += ':';
  text += requestKey;
  return "manual-" + base::Sha256Hex(text).substr(0, 32);
}

AdminTournamentReply createAdminTournament(TournamentManager& manager, const AdminTournamentDraft& draft,
                                           const std::function<bool()>& stopping) {
  namespace d = admin_tournaments_detail;
  // Held through the save, so that two calls with one key cannot both find the id unused, and the
  // count of registering tournaments cannot change between check and save.
  auto held = manager.lock();
  // 14. Stopping.
  if (manager.paused() || (stopping && stopping())) return d::Refuse(409, "server is stopping");
  // 15. A replay of the request key.
  const std::string id = AdminTournamentID(draft.Actor, draft.RequestKey);
  // Looked up before the start window, the cap and the funds: a retry sent shortly before the
  // start must get its first result, not a refusal because the time is now too near.
  if (const SNGTournament* existing = manager.find(id)) {
    if (d::SameRequest(*existing, draft)) return d::Created(200, *existing);
    return d::Refuse(409, "Tournament request details changed. Start a new request.");
  }
  store::Store& store = manager.tables().store();
  const base::Clock& clock = *manager.clock();
  {
    // A tournament no longer held in memory still answers its key.
    auto stored = store.AdminTournamentRecord(store::Context::WithTimeout(d::kStoreReadTimeout, clock), id);
    if (stored) {
      auto t = DecodeTournament(stored->Data);
      if (!t) return d::Refuse(409, "could not create tournament");
      t->Number = stored->Number;
      if (d::SameRequest(*t, draft)) return d::Created(200, *t);
      return d::Refuse(409, "Tournament request details changed. Start a new request.");
    }
    // Only a definite absence lets creation go on. After a timeout or other read error the id
    // might already be taken, so the request is refused.
    if (!base::Is(stored.error(), store::kNoRows)) return d::Refuse(409, "could not create tournament");
  }
  // 16. The start window.
  const base::Time now = clock.Now();
  if (draft.StartsAt < now + d::kMinLead || draft.StartsAt > now + d::kMaxLead) {
    return d::Refuse(400, "start time must be between one minute and one year from now");
  }
  // 17. The cap on registering custom tournaments.
  int64_t manual = 0;
  for (const auto& [key, t] : manager.items()) {
    if (t.Status == kRegistering && !t.CustomName.empty()) ++manual;
  }
  if (manual >= d::kMaxManualRegistering) return d::Refuse(409, "too many scheduled manual tournaments");
  // 18. The club funds' cover of a real-money guarantee.
  if (draft.RealMoney && draft.Guarantee > 0) {
    auto funds = store.ClubFunds(store::Context::WithTimeout(d::kClubFundsTimeout, clock), draft.Treasury);
    if (!funds) return d::Refuse(503, "club funds unavailable");
    // The shortfall is what the club pays if only the minimum field enters. A guarantee of 1000
    // with a buy-in of 50 and 10 players leaves 500; with 2000 available and 1700 already
    // guaranteed, 300 is free, so the request needs the confirmation.
    int64_t shortfall = draft.Guarantee - draft.Buyin * draft.MinPlayers;
    if (shortfall < 0) shortfall = 0;
    const int64_t free = funds->Available - funds->Guarantees;
    if (shortfall > free && !draft.ConfirmUnderfunded) {
      return {409, nlohmann::ordered_json{{"error", d::kUnderfunded}, {"underfunded", true}, {"available", free}}};
    }
  }
  // 19. The settings.
  auto conf = manager.liveConfig();
  config::SNGSettings settings = draft.Settings;
  if (settings.Levels.empty()) return d::Refuse(409, "tournament levels are not configured");
  settings.Entry = draft.Buyin;
  settings.FillBots = false;
  settings.Fill18Bots = false;
  settings.LevelDuration = d::LevelDuration(*conf, draft.Speed);
  const int64_t bigBlind = d::FirstBigBlind(settings);
  // Dividing the limit avoids an overflowing product, and the test for a positive blind avoids
  // dividing by zero. With a blind of 20 the most accepted is 500,000 big blinds.
  if (bigBlind > 0 && draft.StartingBB > d::kMaxStartingChips / bigBlind) {
    return d::Refuse(400, "starting stack exceeds ten million chips");
  }
  settings.StartingChips = draft.StartingBB * bigBlind;
  // 20. The record.
  SNGTournament t;
  t.ID = id;
  t.Kind = "mtt";
  t.Status = std::string(kRegistering);
  t.Name = draft.Name;
  t.CustomName = draft.Name;
  t.Game = draft.Game;
  t.SeatsPerTable = draft.SeatsPerTable;
  t.MinPlayers = draft.MinPlayers;
  // SameRequest compares this exact text, so the prefix must change in both places or not at all.
  t.ProfileID = "manual-" + draft.Speed;
  t.ProfileLabel = draft.Speed;
  t.RealMoney = draft.RealMoney;
  t.Guarantee = draft.Guarantee;
  t.Treasury = draft.Treasury;
  t.AllowUnderfunded = draft.ConfirmUnderfunded;
  t.AdminRequest = draft.RequestKey;
  t.CreatedBy = draft.Actor;
  t.ScheduledAt = draft.StartsAt;
  t.CreatedAt = now;
  t.PaidPlacesFirstTable = 2;
  t.PaidPlacesExtraTable = 1;
  t.Config = std::move(settings);
  if (auto saved = manager.save(std::move(t), {}); !saved) {
    if (base::Is(saved.error(), store::kInsufficientClubFunds)) {
      return {409, nlohmann::ordered_json{{"error", d::kUnderfunded}, {"underfunded", true}}};
    }
    return d::Refuse(409, "could not create tournament");
  }
  // t has been moved from, and its Number was not set here, so the reply reads the saved
  // tournament back by id.
  const SNGTournament* made = manager.find(id);
  if (made == nullptr) return d::Refuse(409, "could not create tournament");
  return d::Created(201, *made);
}

AdminTournamentReply adminTournamentDetail(TournamentManager& manager, std::string_view id) {
  namespace d = admin_tournaments_detail;
  auto held = manager.lock();
  const base::Clock& clock = *manager.clock();
  SNGTournament loaded;
  const SNGTournament* t = manager.find(id);
  if (t == nullptr) {
    auto stored = manager.tables().store().AdminTournamentRecord(
        store::Context::WithTimeout(d::kStoreReadTimeout, clock), id);
    if (!stored) return d::Refuse(404, "tournament not found");
    auto decoded = DecodeTournament(stored->Data);
    if (!decoded) return d::Refuse(500, "could not load tournament");
    loaded = std::move(*decoded);
    loaded.Revision = stored->Revision;
    loaded.Number = stored->Number;
    t = &loaded;
  }
  nlohmann::ordered_json view = TournamentView(*t, "", manager.paused(), clock.Now());
  if (!view.is_object()) return d::Refuse(404, "tournament not found");
  view.erase("tables");
  view.erase("tableId");
  AdminTournamentReply reply{200, nlohmann::ordered_json::object()};
  reply.body["tournament"] = std::move(view);
  reply.body["paused"] = t->AdminPaused;
  // Starts as a failure, so settled is false and the rows are empty unless the tournament is
  // running, paused by an administrator and can be split. That pause is therefore needed before
  // this detail yields a quote for a deal.
  base::Result<d::AdminEquity> split = base::Fail(kNoSettledPrizePool);
  if (t->Status == kRunning && t->AdminPaused) split = d::SettledEquity(*t);
  reply.body["settled"] = split.has_value();
  reply.body["equity"] = split ? split->rows : nlohmann::ordered_json::array();
  reply.body["quote"] = split ? split->quote : std::string();
  if (split) reply.body["remainingPool"] = split->pool;
  return reply;
}

AdminTournamentReply adminTournamentOperation(TournamentManager& manager, std::string_view actor,
                                              std::string_view id, std::string_view action,
                                              std::string_view requestKey, std::string_view quote) {
  namespace d = admin_tournaments_detail;
  auto held = manager.lock();
  // 6. A recorded repeat answers at once.
  auto done = manager.tables().store().TournamentAdminRequest(actor, id, requestKey, action, quote);
  if (!done) return d::Refuse(409, done.error().message());
  const AdminTournamentReply ok{200, nlohmann::ordered_json{{"ok", true}}};
  if (*done) return ok;
  // 7. Only a tournament in memory is steered.
  const SNGTournament* t = manager.find(id);
  // Comes after the lookup of recorded requests, so a repeat is still answered with ok once its
  // tournament has left memory.
  if (t == nullptr) return d::Refuse(404, "active tournament not found");
  // 8. The operation.
  const base::Time now = manager.clock()->Now();
  TournamentAdminAction admin{std::string(actor), std::string(requestKey), std::string(action), std::string(quote),
                              now};
  base::Result<void> result;
  if (action == "deal") {
    result = manager.forceTournamentDeal(*t, admin, now);
  } else if (action == "pause" || action == "unpause") {
    result = manager.adminPause(*t, admin, action == "pause", now);
  } else if (t->Status != kRegistering) {
    // Any action text other than deal, pause and unpause arrives here and is treated as a
    // cancellation, so callers must have limited it to the known names first.
    result = base::Fail(std::string("only registering tournaments can be cancelled and refunded"));
  } else {
    // The admin action goes on a clone, so a failed cancellation does not leave it on the
    // tournament the manager holds.
    SNGTournament copy = CloneSNG(*t);
    copy.AdminAction = std::move(admin);
    result = manager.cancelTournament(copy);
  }
  // 9. The answer.
  if (!result) return d::Refuse(409, result.error().message());
  return ok;
}

}  // namespace cardora::tournament
