/*
 * Turns tournament records into the JSON objects the lobby reads. A view is built in two steps: a
 * base builder writes the fields with neutral viewer values, then ShowViewer overwrites the few
 * that depend on who is looking, using a ViewerPart drawn from the same entrant list. Coordinated
 * picks between the single-table and the multi-table builder, and both prefer the stacks and level
 * of an open session to the stored ones. The functions ending in Locked read the manager's records
 * directly and expect its mutex to be held, which Views does.
 */
#include "tournament/views.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "config/tournament_levels.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/names.h"
#include "tournament/prizes.h"
#include "tournament/sng_play.h"
#include "tournamentclock/tournamentclock.h"

namespace cardora::tournament {
namespace lobbyviews {

using ojson = nlohmann::ordered_json;

// An object whose keys are appended in order without the search for an
// existing key that ordered_json's own insertion makes (each key is written
// once): the views have some fifty keys, and the lobby polls them all.
class Obj {
 public:
  // `keys` is just a capacity: a larger count still works but reallocates.
  explicit Obj(size_t keys) : j_(ojson::object()) { members().reserve(keys); }
  template <class V>
  Obj& put(std::string_view key, V&& value) {
    // Nothing here looks for duplicates, so putting a key twice would write it twice into the
    // output.
    members().emplace_back(std::string(key), ojson(std::forward<V>(value)));
    return *this;
  }
  // Moves the object out and leaves j_ null, so it must be the last call; a later put would throw
  // in get_ref.
  ojson take() { return std::move(j_); }

 private:
  // The object type of ordered_json is a vector of key and value pairs underneath, which is why
  // appending keeps the order of the puts.
  ojson::object_t::Container& members() { return j_.get_ref<ojson::object_t&>(); }
  ojson j_;
};

int64_t clampAmount(__int128 v) {
  // Amounts are summed in 128 bits and narrowed here: a negative sum becomes 0, and one beyond the
  // int64 range becomes its maximum instead of wrapping.
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp<__int128>(v, 0, kMax));
}

// An unset time goes out as 0, which readers can tell from a real moment.
int64_t millis(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

// `count` of `unit` without overflow.
base::Duration saturated(__int128 ns) {
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  // Clamps a nanosecond count to what a Duration can hold at either end, so a huge level length
  // gives a very distant deadline and not a wrapped one.
  return base::Duration(static_cast<int64_t>(std::clamp(ns, kMin, kMax)));
}

bool studAnte(std::string_view game) {
  return game == "razz" || game == "stud" || game == "stud_hilo" || game == "horse" || game == "8-game";
}

// The entrant objects' shared part and the figures of a table object.
struct TableFigures {
  int64_t players = 0;
  int64_t high = 0;
  int64_t low = 0;

  void add(int64_t stack) {
    // The first stack sets both bounds. Starting from the zero in `low` would keep it at 0 for
    // good. A table with nobody counted reports 0 for all three figures.
    if (players == 0) {
      high = low = stack;
    } else {
      high = std::max(high, stack);
      low = std::min(low, stack);
    }
    ++players;
  }
};

// Whether an entrant still counts at its table: no place yet, or the winner
// of a finished tournament.
bool countsAtTable(const SNGTournament& t, const SNGPlayer& p) {
  return p.Place == 0 || (t.Status == kFinished && p.Place == 1);
}

// Both builders pass false for `yours`; ShowViewer marks the viewer's table afterwards.
ojson tableObject(std::string_view id, int64_t number, const TableFigures& f, bool yours) {
  lobbyviews::Obj j(6);
  j.put("id", id);
  j.put("number", number);
  j.put("players", f.players);
  j.put("high", f.high);
  j.put("low", f.low);
  j.put("isYours", yours);
  return j.take();
}

ojson purchasesObject(const config::TournamentPurchaseSettings& p) {
  lobbyviews::Obj j(6);
  j.put("rebuys", p.Rebuys);
  j.put("rebuyThroughLevel", p.RebuyThroughLevel);
  j.put("addonAfterLevel", p.AddonAfterLevel);
  j.put("addonBB", p.AddonBB);
  j.put("addonChips", p.AddonChips);
  j.put("decisionSeconds", p.DecisionSeconds);
  return j.take();
}

ojson blindsList(const SNGTournament& t) {
  ojson out = ojson::array();
  for (const auto& level : t.Config.Levels) {
    ojson row = ojson::array();
    for (int64_t v : level) row.push_back(v);
    out.push_back(std::move(row));
  }
  return out;
}

int64_t levelSeconds(const SNGTournament& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.Config.LevelDuration).count();
}

// The result points into t or at a literal, so it must not outlive the record.
std::string_view shownStatus(const SNGTournament& t) {
  return t.Status == kVoided ? std::string_view("Cancelled") : std::string_view(t.Status);
}

// The live stacks and checkpoint level of a single table: the observer's
// seats and the session's checkpoint.
struct LiveSingle {
  bool open = false;
  std::vector<int64_t> stacks;
  int64_t level = 0;
};

LiveSingle liveSingle(const SNGTournament& t) {
  LiveSingle live;
  // Without a running session the stored snapshot stands in, and `open` stays false, which leaves
  // the view with no table object.
  if (t.Table == nullptr || t.Table->sess == nullptr) {
    live.stacks = t.Snapshot.Stacks;
    live.level = t.Snapshot.Level;
    return live;
  }
  live.open = true;
  const harness::View view = t.Table->sess->View(-1);
  for (const auto& seat : view.Seats) {
    if (seat.Seat < 0) continue;
    const auto at = static_cast<size_t>(seat.Seat);
    // Seats may come in any order and with gaps. If seat 4 comes first, the vector grows to five
    // entries and seats 0 to 3 hold 0 until their own turn.
    if (live.stacks.size() <= at) live.stacks.resize(at + 1, 0);
    live.stacks[at] = seat.Stack;
  }
  live.level = t.Table->sess->TournamentSnapshot().Level;
  return live;
}

int64_t stackAt(const std::vector<int64_t>& stacks, const SNGPlayer& p) {
  // An entrant without a seat, or with one beyond the known stacks, shows the stack in its own
  // record.
  if (p.Seat >= 0 && static_cast<size_t>(p.Seat) < stacks.size()) return stacks[static_cast<size_t>(p.Seat)];
  return p.Stack;
}

// The checkpoint of one table state: the open session's current one, else
// the stored one.
const harness::TournamentSnapshot& tableCheckpoint(const TableState& s, harness::TournamentSnapshot& scratch) {
  // The reference returned points either into `scratch` or into `s`, so both must outlive its use.
  if (s.Entry != nullptr && s.Entry->sess != nullptr) {
    scratch = s.Entry->sess->TournamentSnapshot();
    return scratch;
  }
  return s.Snapshot;
}

}  // namespace lobbyviews

std::string_view LimitText(std::string_view game) {
  if (game == "8-game") return "Mixed Limit";
  if (game == "razz" || game == "stud" || game == "stud_hilo" || game == "horse" || game == "lhe" ||
      game == "lowball_triple") {
    return "Fixed Limit";
  }
  if (game == "nlhe") return "No Limit";
  // Any game not named above ends up here, so a new fixed-limit or no-limit game has to be added
  // to this function or it is shown as pot limit.
  return "Pot Limit";
}

nlohmann::ordered_json BettingLevels(const SNGTournament& t) {
  const bool ante = lobbyviews::studAnte(t.Game);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const hand::Stakes& s : config::stakes(t.Config, t.Game)) {
    lobbyviews::Obj j(7);
    j.put("smallBlind", s.SmallBlind);
    j.put("bigBlind", s.BigBlind);
    j.put("smallBet", s.SmallBet);
    j.put("bigBet", s.BigBet);
    // The "ante" key holds the stud ante in the games of studAnte and the blind ante elsewhere,
    // where it equals "blindAnte".
    j.put("ante", ante ? s.Ante : s.BlindAnte);
    j.put("bringIn", s.BringIn);
    j.put("blindAnte", s.BlindAnte);
    out.push_back(j.take());
  }
  return out;
}

int64_t NextLevelMs(const SNGTournament& t, int64_t level, base::Time now) {
  // Levels count from 1, so a level equal to the number of rows is the last one and has no next. 0
  // also stands for a tournament that is not running.
  if (t.Status != kRunning || level >= static_cast<int64_t>(t.Config.Levels.size())) return 0;
  // An admin pause still in force is measured up to `now` and added, so the deadline keeps moving
  // back while it lasts.
  const base::Duration adminPause =
      t.AdminPaused ? PauseDuration(t, t.AdminPausedAt, now) : base::Duration::zero();
  // The sum is the time from the start to the end of this level, pauses included: at level 3 with
  // 10-minute levels and 2 minutes of pause it is 32 minutes. Level 0 counts as 1. The 128-bit
  // product cannot overflow before it is clamped.
  const __int128 ns = static_cast<__int128>(t.Config.LevelDuration.count()) * std::max<int64_t>(level, 1) +
                      static_cast<__int128>(t.LevelPauseMs) * 1'000'000 + adminPause.count();
  return lobbyviews::millis(LevelDeadline(t, lobbyviews::saturated(ns)));
}

namespace lobbyviews {

// The views as nobody in particular sees them; ShowViewer adds the viewer.
ojson singleTableBase(const SNGTournament& t, base::Time now) {
  const LiveSingle live = liveSingle(t);

  // The entrants with their stacks.
  TableFigures figures;
  ojson players = ojson::array();
  for (const SNGPlayer& p : t.Players) {
    const int64_t stack = stackAt(live.stacks, p);
    // Entrants who are out stay in the players list but do not count in the table's figures.
    if (countsAtTable(t, p)) figures.add(stack);
    lobbyviews::Obj e(7);
    e.put("name", p.Name);
    e.put("stack", stack);
    e.put("seat", p.Seat);
    e.put("place", p.Place);
    e.put("prize", p.Prize);
    e.put("bot", p.Bot);
    e.put("isYou", false);
    players.push_back(e.take());
  }

  ojson tables = ojson::array();
  if (live.open) tables.push_back(tableObject(t.Table->id, 1, figures, false));

  // The larger of guarantee and entries: six entries of 1000 against a guarantee of 5000 give
  // 6000, while four give 5000. Widening both factors first keeps the product from overflowing.
  const __int128 pool = std::max<__int128>(t.Guarantee, static_cast<__int128>(t.Config.Entry) *
                                                            static_cast<__int128>(t.Players.size()));
  ojson payouts = ojson::array();
  for (int64_t p : PayoutsInForce(t)) payouts.push_back(p);

  lobbyviews::Obj v(31);
  v.put("adminPaused", t.AdminPaused);
  v.put("adminDeal", t.AdminDeal);
  v.put("realMoney", t.RealMoney);
  v.put("id", t.ID);
  v.put("number", t.Number);
  v.put("name", t.Name);
  v.put("game", t.Game);
  v.put("limit", LimitText(t.Game));
  v.put("status", lobbyviews::shownStatus(t));
  v.put("entry", t.Config.Entry);
  v.put("fee", 0);
  v.put("guarantee", t.Guarantee);
  v.put("prizePool", lobbyviews::clampAmount(pool));
  v.put("startingChips", t.Config.StartingChips);
  v.put("levelSeconds", lobbyviews::levelSeconds(t));
  v.put("payouts", std::move(payouts));
  v.put("blinds", lobbyviews::blindsList(t));
  v.put("bettingLevels", BettingLevels(t));
  v.put("tables", std::move(tables));
  v.put("finishedAtMs", lobbyviews::millis(t.FinishedAt));
  v.put("startsAtMs", lobbyviews::millis(t.StartsAt));
  v.put("maxPlayers", Capacity(t));
  v.put("seatsPerTable", Capacity(t));
  v.put("players", std::move(players));
  // Neutral values for ShowViewer to replace. The keys must be written here, because its
  // operator[] would otherwise append them at the end of the object.
  v.put("registered", false);
  v.put("yourSeat", -1);
  // Unlike in the coordinated view, this id is the same for every viewer, entrant or not.
  v.put("tableId", live.open ? t.ID + "-table" : std::string());
  v.put("level", live.level);
  v.put("nextLevelMs", NextLevelMs(t, live.level, now));
  v.put("nowMs", lobbyviews::millis(now));
  v.put("clubBotsAllowed", t.RealMoney && TournamentBotsAllowed(&t));
  return v.take();
}

ojson coordinatedBase(const SNGTournament& t, bool paused, base::Time now) {

  // Each table state's checkpoint, read once: its stacks and level.
  std::vector<harness::TournamentSnapshot> scratch(t.Tables.size());
  std::vector<const harness::TournamentSnapshot*> checkpoints(t.Tables.size());
  int64_t level = 0;
  for (size_t i = 0; i < t.Tables.size(); ++i) {
    checkpoints[i] = &lobbyviews::tableCheckpoint(t.Tables[i], scratch[i]);
    // Retired tables keep an old level and are passed over. With no active table the level stays
    // 0.
    if (t.Tables[i].RetiredAt.IsZero()) level = std::max(level, checkpoints[i]->Level);
  }
  auto tableIndex = [&](std::string_view id) -> std::ptrdiff_t {
    for (size_t i = 0; i < t.Tables.size(); ++i) {
      if (t.Tables[i].ID == id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };

  int64_t rebuys = 0;
  int64_t addons = 0;
  __int128 extraPaid = 0;
  __int128 addedChips = 0;
  std::vector<int64_t> stacks(t.Players.size());
  std::vector<std::ptrdiff_t> at(t.Players.size(), -1);
  ojson players = ojson::array();
  for (size_t i = 0; i < t.Players.size(); ++i) {
    const SNGPlayer& p = t.Players[i];
    rebuys += p.Rebuys;
    addons += p.Addons;
    extraPaid += p.ExtraPaid;
    addedChips += p.AddedChips;
    // The index is found once per entrant and used again when the table figures are summed. An
    // unknown table id gives -1, the same as no table.
    at[i] = p.TableID.empty() ? -1 : tableIndex(p.TableID);
    int64_t stack = p.Stack;
    // The checkpoint's stack is used only for an entrant still in play, seated at a known table,
    // with no purchase round open. In the other cases the record's own Stack is shown.
    if (!t.PurchaseRound.has_value() && p.Place == 0 && at[i] >= 0 && p.Seat >= 0) {
      const auto& cp = checkpoints[static_cast<size_t>(at[i])]->Stacks;
      if (static_cast<size_t>(p.Seat) < cp.size()) stack = cp[static_cast<size_t>(p.Seat)];
    }
    stacks[i] = stack;
    lobbyviews::Obj e(8);
    e.put("name", p.Name);
    e.put("stack", stack);
    e.put("seat", p.Seat);
    e.put("tableId", p.TableID);
    e.put("place", p.Place);
    e.put("prize", p.Prize);
    e.put("bot", p.Bot);
    e.put("isYou", false);
    players.push_back(e.take());
  }

  ojson tables = ojson::array();
  for (size_t ti = 0; ti < t.Tables.size(); ++ti) {
    const TableState& s = t.Tables[ti];
    // Tables that are retired or have no entry are not listed, although entrants may still carry
    // their index in `at`.
    if (!s.RetiredAt.IsZero() || s.Entry == nullptr) continue;
    lobbyviews::TableFigures figures;
    for (size_t i = 0; i < t.Players.size(); ++i) {
      if (at[i] == static_cast<std::ptrdiff_t>(ti) && lobbyviews::countsAtTable(t, t.Players[i])) {
        figures.add(stacks[i]);
      }
    }
    tables.push_back(tableObject(s.ID, s.Number, figures, false));
  }

  // The prize slots for the field: a registering sit-and-go's full field,
  // else the entrants.
  const auto entrants = static_cast<int64_t>(t.Players.size());
  // With 3 of 9 seats taken, a registering sit-and-go shows the prizes for 9 entrants. Once it
  // leaves registration, the actual entrants count.
  const int64_t field = t.Status == kRegistering && t.Kind != "mtt" ? Capacity(t) : entrants;
  auto slots = PrizeSlotsForField(t, field);
  // This pool matches `field` and serves only as the base of the percentages; the "prizePool"
  // shown comes from the real entrants below. At an entry of 1000 with 3 of 9 seats taken and
  // nothing else paid, this is 9000 and that is 3000.
  const __int128 fieldPool =
      std::max<__int128>(t.Guarantee, static_cast<__int128>(field) * t.Config.Entry + extraPaid);
  ojson prizeAmounts = ojson::array();
  ojson payouts = ojson::array();
  // If no slots can be worked out, both lists stay empty.
  if (slots) {
    for (int64_t amount : *slots) {
      prizeAmounts.push_back(amount);
      // Shares are percentages: 4500 out of 9000 gives 50.0. A pool of 0 gives 0.0 in place of a
      // division by zero.
      payouts.push_back(fieldPool > 0 ? 100.0 * static_cast<double>(amount) / static_cast<double>(fieldPool) : 0.0);
    }
  }
  const __int128 pool = std::max<__int128>(t.Guarantee, static_cast<__int128>(entrants) * t.Config.Entry + extraPaid);
  const __int128 chips = static_cast<__int128>(entrants) * t.Config.StartingChips + addedChips;

  int64_t breakUntil = 0;
  std::string_view breakKind;
  const base::Time breakEnd = tournamentclock::BreakUntil(now);
  // A synchronized break wins over a purchase round when both apply. With neither, the view
  // carries 0 and an empty kind.
  if (t.Status == kRunning && SynchronizedBreaks(t) && !breakEnd.IsZero()) {
    breakUntil = lobbyviews::millis(breakEnd);
    breakKind = "synchronized";
  } else if (t.PurchaseRound.has_value()) {
    breakUntil = lobbyviews::millis(t.PurchaseRound->Until);
    breakKind = t.PurchaseRound->Kind;
  }

  lobbyviews::Obj v(48);
  // A pause passed in by the caller shows late registration as closed, whatever the tournament's
  // own window says.
  v.put("lateRegistrationOpen", !paused && LateRegistrationOpen(t, now));
  v.put("lateRegistrationEndsMs", lobbyviews::millis(LateRegistrationEnds(t)));
  v.put("lateRegistrationMinutes", t.Config.LateRegMinutes);
  v.put("registrationPending", false);
  v.put("adminPaused", t.AdminPaused);
  v.put("adminDeal", t.AdminDeal);
  v.put("breakUntilMs", breakUntil);
  v.put("breakKind", breakKind);
  v.put("realMoney", t.RealMoney);
  v.put("id", t.ID);
  v.put("number", t.Number);
  v.put("kind", t.Kind);
  v.put("name", t.Name);
  v.put("game", t.Game);
  v.put("profileId", ProfileIDOf(t));
  v.put("profileLabel", t.ProfileLabel);
  v.put("payoutMode", t.PayoutMode);
  v.put("limit", LimitText(t.Game));
  v.put("status", lobbyviews::shownStatus(t));
  v.put("entry", t.Config.Entry);
  v.put("fee", 0);
  v.put("guarantee", t.Guarantee);
  v.put("prizePool", lobbyviews::clampAmount(pool));
  v.put("purchases", lobbyviews::purchasesObject(t.Config.Purchases));
  v.put("rebuys", rebuys);
  v.put("addons", addons);
  v.put("chipsInPlay", lobbyviews::clampAmount(chips));
  v.put("prizeAmounts", std::move(prizeAmounts));
  v.put("startingChips", t.Config.StartingChips);
  v.put("levelSeconds", lobbyviews::levelSeconds(t));
  v.put("payouts", std::move(payouts));
  v.put("blinds", lobbyviews::blindsList(t));
  v.put("bettingLevels", BettingLevels(t));
  v.put("tables", std::move(tables));
  v.put("finishedAtMs", lobbyviews::millis(t.FinishedAt));
  v.put("startsAtMs", lobbyviews::millis(t.StartsAt));
  v.put("scheduledAtMs", lobbyviews::millis(t.ScheduledAt));
  v.put("maxPlayers", Capacity(t));
  v.put("minPlayers", t.MinPlayers);
  v.put("seatsPerTable", TableSeats(t));
  v.put("players", std::move(players));
  v.put("registered", false);
  v.put("yourSeat", -1);
  v.put("tableId", "");
  v.put("level", level);
  v.put("nextLevelMs", NextLevelMs(t, level, now));
  v.put("nowMs", lobbyviews::millis(now));
  return v.take();
}

// The viewer's entrant i (in entrant order) joins its part.
void addEntrant(ViewerPart& part, const SNGTournament& t, size_t i) {
  const SNGPlayer& p = t.Players[i];
  // Every entry is marked as the viewer's, even those that do not decide the fields below.
  // part.coordinated must be set before the first call, as it picks the rule. A knocked-out
  // entrant stays registered under the coordinated rule but not under the single-table one.
  part.you.push_back(i);
  if (part.coordinated) {
    // The first entry counts, whatever its place.
    if (part.you.size() > 1) return;
    part.registered = true;
    part.registrationPending = p.PendingSeat;
    // Before the start and after a knockout, seat and table keep their defaults, so no table is
    // marked as the viewer's.
    if (t.Status == kRunning && p.Place == 0) {
      part.yourSeat = p.Seat;
      part.yourTable = p.TableID;
    }
    return;
  }
  // The first entry without a place counts.
  if (part.registered || p.Place != 0) return;
  part.registered = true;
  // During registration the seat is reported as 0, not as the one in the record.
  part.yourSeat = t.Status == kRegistering ? 0 : p.Seat;
}

}  // namespace lobbyviews

ViewerPart ViewerPartOf(const SNGTournament& t, std::string_view viewer) {
  ViewerPart part;
  part.coordinated = Coordinated(t);
  // Without this return an anonymous viewer would match the entrants that have no account id.
  if (viewer.empty()) return part;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    if (t.Players[i].AccountID == viewer) lobbyviews::addEntrant(part, t, i);
  }
  return part;
}

// Collects the parts of all accounts in one pass, each equal to what ViewerPartOf gives for that
// account, so many viewers do not each need a scan of the entrants.
std::map<std::string, ViewerPart, std::less<>> ViewerParts(const SNGTournament& t) {
  std::map<std::string, ViewerPart, std::less<>> parts;
  const bool coordinated = Coordinated(t);
  for (size_t i = 0; i < t.Players.size(); ++i) {
    const std::string& account = t.Players[i].AccountID;
    if (account.empty()) continue;
    auto [it, added] = parts.try_emplace(account);
    // Has to come before addEntrant, which reads the flag on the account's first entry.
    if (added) it->second.coordinated = coordinated;
    lobbyviews::addEntrant(it->second, t, i);
  }
  return parts;
}

void ShowViewer(nlohmann::ordered_json& view, const ViewerPart& part) {
  // A viewer who is no entrant sees the view as built.
  if (part.you.empty()) return;
  nlohmann::ordered_json& players = view["players"];
  // The indices are positions in t.Players, so the view and the part must come from the same state
  // of the tournament.
  for (size_t i : part.you) players[i]["isYou"] = true;
  view["registered"] = part.registered;
  view["yourSeat"] = part.yourSeat;
  nlohmann::ordered_json& tables = view["tables"];
  if (part.coordinated) {
    view["registrationPending"] = part.registrationPending;
    view["tableId"] = part.yourTable;
    if (part.yourTable.empty()) return;
    for (auto& table : tables) {
      if (table["id"] == part.yourTable) table["isYours"] = true;
    }
    return;
  }
  // A single table's one table is the entrant's while it is registered.
  if (!tables.empty()) tables[0]["isYours"] = part.registered;
}

nlohmann::ordered_json SingleTableView(const SNGTournament& t, std::string_view viewer, base::Time now) {
  nlohmann::ordered_json view = lobbyviews::singleTableBase(t, now);
  ShowViewer(view, ViewerPartOf(t, viewer));
  return view;
}

nlohmann::ordered_json CoordinatedView(const SNGTournament& t, std::string_view viewer, bool paused,
                                       base::Time now) {
  nlohmann::ordered_json view = lobbyviews::coordinatedBase(t, paused, now);
  ShowViewer(view, ViewerPartOf(t, viewer));
  return view;
}

nlohmann::ordered_json TournamentView(const SNGTournament& t, std::string_view viewer, bool paused,
                                      base::Time now) {
  return Coordinated(t) ? CoordinatedView(t, viewer, paused, now) : SingleTableView(t, viewer, now);
}

// The pointers lead into the manager's own records, so they hold only while its mutex is held and
// those records stay in place.
std::vector<const SNGTournament*> ListedLocked(const TournamentManager& manager, base::Time now) {
  std::vector<const SNGTournament*> chosen;
  chosen.reserve(manager.items().size());
  for (const auto& [key, t] : manager.items()) {
    // A voided "mtt" may still be listed, shown as "Cancelled"; other voided kinds are dropped.
    if (t.Status == kVoided && t.Kind != "mtt") continue;
    if (!TournamentListed(t, now)) continue;
    chosen.push_back(&t);
  }
  // Registering tournaments come first, then the newest. The stable sort leaves equal creation
  // times in the order of items().
  std::ranges::stable_sort(chosen, [](const SNGTournament* a, const SNGTournament* b) {
    const bool ra = a->Status == kRegistering;
    const bool rb = b->Status == kRegistering;
    if (ra != rb) return ra;
    return a->CreatedAt > b->CreatedAt;
  });
  return chosen;
}

nlohmann::ordered_json ViewsLocked(const TournamentManager& manager, std::string_view viewer, std::string_view id,
                                   base::Time now) {
  std::vector<const SNGTournament*> chosen;
  if (!id.empty()) {
    // Asking by id skips the listing rules, so an unlisted or voided tournament can still be
    // viewed. An unknown id gives an empty array.
    if (const SNGTournament* t = manager.find(id)) chosen.push_back(t);
  } else {
    chosen = ListedLocked(manager, now);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SNGTournament* t : chosen) out.push_back(TournamentView(*t, viewer, manager.paused(), now));
  return out;
}

nlohmann::ordered_json Views(TournamentManager& manager, std::string_view viewer, std::string_view id) {
  // Held until the JSON is complete, since the builders read records through pointers. The clock
  // is read after the lock is taken, so time spent waiting does not make `now` stale, and all
  // views share that one moment.
  auto held = manager.lock();
  return ViewsLocked(manager, viewer, id, manager.clock()->Now());
}

}  // namespace cardora::tournament
