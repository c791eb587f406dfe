// Tournament play at a table: the plan, the level clock and the gate before
// each deal, places after each hand, the checkpoint and its save handshake,
// the administrator's stops and the hourly break.
#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "harness/session.h"
#include "tournamentclock/tournamentclock.h"

namespace cardora::harness {

namespace {

using oj = nlohmann::ordered_json;

// Shared by every session in the process. Each session locks its own mu_, which would not protect
// a common counter, so it is atomic.
std::atomic<uint64_t> settledTournamentHands{0};

// A zero time becomes 0, so a view field such as TableCloseAtMs reads 0 while no time is set.
int64_t ms(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

// "14:00:00 UTC": every tournament time is reckoned in UTC.
std::string clockText(base::Time t) {
  int64_t secs = t.UnixSeconds() % 86400;
  // The remainder of a negative number is negative in C++: one second before 1970 gives -1, which
  // becomes 86399 and prints as 23:59:59.
  if (secs < 0) secs += 86400;
  return fmt::format("{:02}:{:02}:{:02} UTC", secs / 3600, secs / 60 % 60, secs % 60);
}

// A missing or null key gives an empty list, but one wrong element fails the whole list, so a
// damaged checkpoint is not read in part.
base::Result<std::vector<int64_t>> intList(const nlohmann::json& j, std::string_view key) {
  std::vector<int64_t> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, fmt::format("{} is not a list", key)));
  out.reserve(it->size());
  for (const auto& v : *it) {
    auto n = base::JSONInteger<int64_t>(v);
    if (!n) return base::Fail(base::Detail(ErrBadTournamentSnapshot, fmt::format("{} holds a non-integer", key)));
    out.push_back(*n);
  }
  return out;
}

// A missing or null key reads as zero. This matches ToJSON, which leaves out some fields when they
// are zero; a value of another kind is still an error.
template <class T>
base::Result<T> intField(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return T{0};
  auto n = base::JSONInteger<T>(*it);
  if (!n) return base::Fail(base::Detail(ErrBadTournamentSnapshot, fmt::format("{} is not an integer", key)));
  return *n;
}

}  // namespace

// ---- Records ----

nlohmann::ordered_json ToJSON(const TournamentFinish& f) {
  oj j = oj::object();
  j["seat"] = f.Seat;
  j["place"] = f.Place;
  j["tieCount"] = f.TieCount;
  // Left out when zero, and intField reads the missing key back as 0.
  if (f.StartStack != 0) j["startStack"] = f.StartStack;
  return j;
}

// Writes the lasting part of a snapshot in a fixed key order. AwaitingSave and AtBoundary are not
// written: they describe the live session at the moment of the call and mean nothing after a
// restart.
nlohmann::ordered_json ToJSON(const TournamentSnapshot& s) {
  oj j = oj::object();
  if (!s.NextGame.empty()) j["nextGame"] = s.NextGame;
  if (s.CompletedOrder != 0) j["completedOrder"] = s.CompletedOrder;
  j["handNumber"] = s.HandNumber;
  j["button"] = s.Button;
  j["stacks"] = s.Stacks;
  j["banks"] = s.Banks;
  if (s.Finishers.empty()) {
    // An empty list is written as null; the reader takes null, a missing key and an empty list
    // alike.
    j["finishers"] = nullptr;
  } else {
    oj list = oj::array();
    for (const auto& f : s.Finishers) list.push_back(ToJSON(f));
    j["finishers"] = std::move(list);
  }
  j["level"] = s.Level;
  j["finished"] = s.Finished;
  if (!s.StartStacks.empty()) j["startStacks"] = s.StartStacks;
  return j;
}

std::string EncodeTournamentSnapshot(const TournamentSnapshot& s) { return base::DumpJSON(ToJSON(s)); }

// Fills a local snapshot and returns it after every field has passed, so a caller gets either a
// complete value or an error.
base::Result<TournamentSnapshot> TournamentSnapshotFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, "not an object"));
  TournamentSnapshot s;
  if (auto it = j.find("nextGame"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, "nextGame is not text"));
    s.NextGame = it->get<std::string>();
  }
  auto order = intField<uint64_t>(j, "completedOrder");
  if (!order) return base::Fail(order.error());
  auto number = intField<int64_t>(j, "handNumber");
  if (!number) return base::Fail(number.error());
  auto button = intField<int64_t>(j, "button");
  if (!button) return base::Fail(button.error());
  auto level = intField<int64_t>(j, "level");
  if (!level) return base::Fail(level.error());
  auto stacks = intList(j, "stacks");
  if (!stacks) return base::Fail(stacks.error());
  auto banks = intList(j, "banks");
  if (!banks) return base::Fail(banks.error());
  auto starts = intList(j, "startStacks");
  if (!starts) return base::Fail(starts.error());
  s.CompletedOrder = *order;
  s.HandNumber = *number;
  s.Button = *button;
  s.Level = *level;
  s.Stacks = std::move(*stacks);
  s.Banks = std::move(*banks);
  s.StartStacks = std::move(*starts);
  if (auto it = j.find("finished"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, "finished is not true or false"));
    s.Finished = it->get<bool>();
  }
  if (auto it = j.find("finishers"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, "finishers is not a list"));
    for (const auto& f : *it) {
      if (!f.is_object()) return base::Fail(base::Detail(ErrBadTournamentSnapshot, "a finisher is not an object"));
      auto seat = intField<int64_t>(f, "seat");
      auto place = intField<int64_t>(f, "place");
      auto ties = intField<int64_t>(f, "tieCount");
      auto start = intField<int64_t>(f, "startStack");
      // The four fields are read first and tested together, so one message covers whichever of
      // them was wrong.
      if (!seat || !place || !ties || !start) {
        return base::Fail(base::Detail(ErrBadTournamentSnapshot, "a finisher holds a non-integer"));
      }
      s.Finishers.push_back(TournamentFinish{*seat, *place, *ties, *start});
    }
  }
  return s;
}

// Text that does not parse and JSON of the wrong shape both fail with ErrBadTournamentSnapshot, so
// a caller has one error to look for.
base::Result<TournamentSnapshot> DecodeTournamentSnapshot(std::string_view text) {
  auto parsed = base::ParseJSON(text);
  if (!parsed) return base::Fail(base::Detail(ErrBadTournamentSnapshot, parsed.error().message()));
  return TournamentSnapshotFromJSON(*parsed);
}

nlohmann::ordered_json ToJSON(const TournamentMove& m) {
  oj j = oj::object();
  j["tableId"] = m.TableID;
  if (!m.TableName.empty()) j["tableName"] = m.TableName;
  if (!m.Message.empty()) j["message"] = m.Message;
  j["seat"] = m.Seat;
  j["assignment"] = m.Assignment;
  return j;
}

// fetch_add returns the old value, so the first settled hand gets 1. That leaves 0 to mean that no
// hand has settled, and ToJSON omits it. The order runs across all tables of the process, which
// lets hands from different tables be compared.
uint64_t NextTournamentHandOrder() { return settledTournamentHands.fetch_add(1) + 1; }

std::string TournamentLevelLine(int64_t level, const hand::Stakes& st, base::Duration levelTime, bool rotation,
                                bool bringInGame) {
  // Whole minutes, rounded down: a level of 90 seconds is announced as 1 minute.
  int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(levelTime).count();
  std::string line;
  if (rotation) {
    line = fmt::format(
        "Level {} begins. Blinds {}/{}; limits {}/{}; ante {}, bring-in {} (stud games). Next level in {} minutes.",
        level, st.SmallBlind, st.BigBlind, st.SmallBet, st.BigBet, st.Ante, st.BringIn, minutes);
  } else if (bringInGame) {
    line = fmt::format("Level {} begins. Limits {}/{}, ante {}, bring-in {}. Next level in {} minutes.", level,
                       st.SmallBet, st.BigBet, st.Ante, st.BringIn, minutes);
  } else {
    line = fmt::format("Level {} begins. Blinds {}/{}. Next level in {} minutes.", level, st.SmallBlind,
                       st.BigBlind, minutes);
  }
  // The extra sentence appears where blinds can be posted: in a rotation, or in a single game
  // without a bring-in.
  if (st.BlindAnte > 0 && (rotation || !bringInGame)) {
    line += fmt::format(" Per-player ante in blind games: {}.", st.BlindAnte);
  }
  return line;
}

// Ranks the players who went out in one hand, given as pairs of seat and stack at the start of the
// hand. A larger start stack places higher, and equal stacks share a place. With 2 survivors and
// starts of 500, 500 and 200, the first two both get place 3 with a tie count of 2, and the third
// gets place 5.
std::vector<TournamentFinish> PlaceSingleTableBusts(const std::vector<std::pair<int64_t, int64_t>>& bustedStarts,
                                                    int64_t survivors) {
  auto sorted = bustedStarts;
  // Largest start stack first; seat order among equals.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<TournamentFinish> out;
  int64_t place = survivors + 1;
  for (size_t i = 0; i < sorted.size();) {
    size_t end = i;
    while (end < sorted.size() && sorted[end].second == sorted[i].second) ++end;
    auto run = static_cast<int64_t>(end - i);
    for (size_t k = i; k < end; ++k) out.push_back(TournamentFinish{sorted[k].first, place, run, 0});
    // The whole run of equals uses up places, so after two players tie for 3 the next place is 5,
    // not 4.
    place += run;
    i = end;
  }
  return out;
}

// ---- The plan and the checkpoint ----

base::Result<void> Session::InstallTournament(const TournamentPlan& plan, const harness::TournamentSnapshot& snapshot) {
  std::lock_guard lock(mu_);
  // 1.
  if (!tbl_.Tournament() || plan.Levels.empty() || plan.LevelTime <= base::Duration::zero()) {
    // Refused before anything is changed, so an earlier tournament at the table stays as it was.
    return base::Fail(ErrInvalidTournamentPlan);
  }
  // 2.
  TournamentRuntime rt;
  rt.plan = plan;
  rt.state = snapshot;
  // A coordinated table starts held and deals nothing until AcknowledgeTournamentSave clears the
  // flag.
  rt.held = plan.Coordinated;
  // Replaces the runtime as a whole, so away marks, start stacks and flags of an earlier plan do
  // not carry over.
  tour_ = std::move(rt);
  // 3. A restart from a checkpoint.
  if (!snapshot.Stacks.empty()) {
    // Empty stacks mean a fresh start, and the table keeps the seats it has. Otherwise stacks,
    // time banks, hand number and button all come from the checkpoint.
    if (auto r = tbl_.RestoreTournament(snapshot.Stacks, snapshot.Banks, snapshot.HandNumber, snapshot.Button); !r) {
      return r;
    }
  }
  // 4-5.
  base::Time t = now();
  // A start time already past, as after a restart, counts as 0 seconds instead of a negative
  // number.
  int64_t in = plan.StartsAt > t ? std::chrono::duration_cast<std::chrono::seconds>(plan.StartsAt - t).count() : 0;
  lineEvent(fmt::format("{} will begin shortly. First hand at {} (in {} seconds).", plan.Name,
                        clockText(plan.StartsAt), in),
            "tournament");
  if (rotation_) {
    lineEvent(fmt::format("{}: games change after each complete orbit of the dealer button.", rotation_->Name),
              "tournament");
  }
  // 6.
  publish();
  return {};
}

// Copies the stored state, then replaces what the table knows better: hand number, button, game,
// stacks and time banks. Without a tournament the result is an empty snapshot.
harness::TournamentSnapshot Session::TournamentSnapshot() {
  std::lock_guard lock(mu_);
  if (!tour_) return {};
  harness::TournamentSnapshot s = tour_->state;
  s.HandNumber = tbl_.HandNumber();
  s.Button = tbl_.Button();
  s.NextGame = tbl_.CurrentSpec().ID;
  // The lists came with the copied state and are rebuilt from the table; without clearing them the
  // new values would follow the old ones.
  s.Stacks.clear();
  s.Banks.clear();
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    // One entry for each seat of the layout, empty seats included, so an index in the list is a
    // seat number.
    const table::Seat& seat = *tbl_.SeatRef(i);
    s.Stacks.push_back(seat.Stack);
    s.Banks.push_back(seat.TimeBankMs());
  }
  s.StartStacks = tour_->starts;
  s.AwaitingSave = tour_->needsSave;
  // Tells the reader whether the stacks are those between hands or those in the middle of one.
  s.AtBoundary = tbl_.Hand() == nullptr;
  return s;
}

// Second half of the save handshake: tournamentSettled sets needsSave, and the gate deals nothing
// until this clears it. An acknowledgement for hand 11 is ignored once the table stands at 12, so
// a late answer cannot release a newer, unsaved hand.
void Session::AcknowledgeTournamentSave(int64_t handNumber) {
  std::lock_guard lock(mu_);
  if (!tour_ || handNumber != tbl_.HandNumber()) return;
  tour_->needsSave = false;
  // The same acknowledgement also lifts a hold, both the one a coordinated table starts with and
  // one set by HoldTournament.
  tour_->held = false;
  tour_->waiting = false;
}

void Session::HoldTournament() {
  std::lock_guard lock(mu_);
  // Read by the gate before a deal, so a hand already running is played out.
  if (tour_) tour_->held = true;
}

void Session::TournamentAnnouncement(std::string_view text) {
  std::lock_guard lock(mu_);
  lineEvent(text, "tournament");
  publish();
}

void Session::CloseTournamentAt(base::Time at) {
  std::lock_guard lock(mu_);
  // Takes effect once, and after the tournament has finished: a repeated call neither moves the
  // closing time nor writes the line again.
  if (!tour_ || !tour_->state.Finished || !tour_->closeAt.IsZero()) return;
  tour_->closeAt = at;
  // The text is fixed and does not look at the time passed in, so the two have to be kept in step
  // by the caller.
  lineEvent("The tournament has finished. This table will close in 2 minutes.", "tournament");
  publish();
}

// Tells whether a seat has nothing more to decide or win in the current hand: no hand, a complete
// hand, not dealt in, or folded. A player still in the hand has to wait for its end.
bool Session::TournamentExitReady(int64_t seat) {
  std::lock_guard lock(mu_);
  const hand::Hand* h = tbl_.Hand();
  if (!h || h->Complete() || !tbl_.SeatInCurrentHand(seat)) return true;
  const auto& seats = h->Seats();
  // The sign is tested before the cast, since a negative seat would turn into a huge index.
  return seat >= 0 && static_cast<size_t>(seat) < seats.size() && seats[static_cast<size_t>(seat)].Folded;
}

void Session::SetTournamentWaiting(bool waiting) {
  std::lock_guard lock(mu_);
  // Setting the same value again returns early, so repeated calls do not publish unchanged views.
  if (!tour_ || tour_->waiting == waiting) return;
  tour_->waiting = waiting;
  publish();
}

bool Session::seatAway(int64_t seat) const {
  if (!tour_) return false;
  // find instead of operator[], which would insert an entry for each seat asked about and cannot
  // be used in a const method.
  auto it = tour_->away.find(seat);
  return it != tour_->away.end() && it->second;
}

// ---- The gate before a deal and the bookkeeping after a hand ----

bool Session::tournamentBeforeHand(base::Time t) {
  // A table without a tournament has no gate. The method does not lock mu_ itself, so it must be
  // called with it held.
  if (!tour_) return true;
  TournamentRuntime& rt = *tour_;
  const TournamentPlan& plan = rt.plan;
  // 1.
  if (rt.dealRequested || rt.adminPaused || rt.held || rt.needsSave || rt.state.Finished || t < plan.StartsAt) {
    // Any one of these stops the deal. needsSave is the save handshake: the hand just settled has
    // to be stored before another changes the stacks. Returning here also leaves the level
    // untouched, so no new level is announced while play is stopped.
    return false;
  }
  // 2.
  if (plan.SynchronizedBreaks && !tournamentclock::BreakUntil(t).IsZero()) return false;
  // 3.
  base::Duration e = tournamentclock::Elapsed(plan.StartsAt, t, plan.SynchronizedBreaks) - plan.LevelPause;
  // Stops dealing for the add-on once the given number of levels has been played. With levels of
  // 10 minutes and AddonAfterLevel 4, that is from 40 minutes on, when level 5 would begin. A
  // larger LevelPause lowers e and can bring it back under the limit.
  if (plan.AddonAfterLevel > 0 && e >= plan.AddonAfterLevel * plan.LevelTime) return false;
  // 4.
  auto levels = static_cast<int64_t>(plan.Levels.size());
  // With levels of 10 minutes, e of 25 minutes gives 25 / 10 + 1 = 3. LevelPause can exceed the
  // time played and make e negative; the lower bound of zero keeps that at level 1.
  int64_t level = std::max(e, base::Duration::zero()) / plan.LevelTime + 1;
  // Past the end of the plan the last level goes on, which also keeps the index into Levels in
  // range.
  level = std::min(level, levels);
  // 5.
  if (level != rt.state.Level) {
    // The level follows from the clock, not from counting up, so after a long stop it can go from
    // 2 to 4 and just level 4 is announced.
    rt.state.Level = level;
    const hand::Stakes& stakes = plan.Levels[static_cast<size_t>(level - 1)];
    if (auto r = tbl_.SetTournamentStakes(stakes); !r) {
      // Stakes the table refuses become the session's error, and nothing is dealt at the wrong
      // level.
      fail(r.error());
      return false;
    }
    lineEvent(TournamentLevelLine(level, stakes, plan.LevelTime, rotation_.has_value(),
                                  tbl_.CurrentSpec().Forced.BringIn),
              "tournament");
    publish();
  }
  // 6. Absence is played through `away`: every seat with chips is dealt in.
  auto layout = static_cast<size_t>(tbl_.Layout());
  // The stacks as they are before the deal. tournamentSettled needs them to tell a player who went
  // out in this hand from one who had no chips before it, and to rank several who go out together.
  rt.starts.resize(layout);
  for (size_t i = 0; i < layout; ++i) {
    const table::Seat& s = *tbl_.SeatRef(static_cast<int64_t>(i));
    rt.starts[i] = s.Stack;
    auto seat = static_cast<int64_t>(i);
    // Has to come before TournamentSitIn below, which puts the seat back in play and so hides that
    // the player was sitting out.
    if ((s.State == table::SeatState::kSittingOut && s.Stack > 0) || clientExits_.contains(seat)) {
      rt.away[seat] = true;
    }
  }
  // Seats are brought in between hands; with a hand still on the table their states are left
  // alone.
  if (!tbl_.Hand()) {
    for (size_t i = 0; i < layout; ++i) {
      const table::Seat& s = *tbl_.SeatRef(static_cast<int64_t>(i));
      if (s.Occupied() && s.Stack > 0) tbl_.TournamentSitIn(static_cast<int64_t>(i));
    }
  }
  // 7.
  return true;
}

// Records the result of a finished hand: its order number, who went out and whether one player has
// won. It depends on rt.starts from tournamentBeforeHand, and ends by setting needsSave, which
// blocks the next deal until the result is acknowledged.
void Session::tournamentSettled() {
  if (!tour_) return;
  TournamentRuntime& rt = *tour_;
  // 1.
  rt.state.CompletedOrder = NextTournamentHandOrder();
  // A seat beyond the recorded stacks counts as having started with nothing, so it cannot be
  // listed as going out.
  auto startOf = [&](int64_t seat) {
    return static_cast<size_t>(seat) < rt.starts.size() ? rt.starts[static_cast<size_t>(seat)] : 0;
  };
  if (rt.plan.Coordinated) {
    // 2. The manager ranks these across its tables.
    rt.state.Finishers.clear();
    for (int64_t i = 0; i < tbl_.Layout(); ++i) {
      const table::Seat& s = *tbl_.SeatRef(i);
      if (startOf(i) > 0 && s.Stack == 0) {
        // Place and tie count stay 0 because one table cannot know them; the start stack goes
        // along for the ranking. The list was cleared above, so it holds the players of this hand
        // alone.
        rt.state.Finishers.push_back(TournamentFinish{.Seat = i, .Place = 0, .TieCount = 0, .StartStack = startOf(i)});
      }
    }
  } else {
    // 3.
    int64_t survivors = 0;
    std::vector<std::pair<int64_t, int64_t>> busted;
    for (int64_t i = 0; i < tbl_.Layout(); ++i) {
      const table::Seat& s = *tbl_.SeatRef(i);
      if (s.Stack > 0) {
        ++survivors;
        continue;
      }
      // Passes over empty seats and players who were already out when the hand began.
      if (!s.Occupied() || startOf(i) <= 0) continue;
      // Here the list grows from hand to hand, so a seat that already has a place must not be
      // given a second one.
      bool placed = std::any_of(rt.state.Finishers.begin(), rt.state.Finishers.end(),
                                [&](const TournamentFinish& f) { return f.Seat == i; });
      if (!placed) busted.emplace_back(i, startOf(i));
    }
    // Survivors are counted over the whole table first, because the places begin right after them:
    // with 3 left, a single player going out is fourth.
    for (const auto& f : PlaceSingleTableBusts(busted, survivors)) rt.state.Finishers.push_back(f);
    // The last player with chips takes place 1 and the tournament is finished, after which the
    // gate refuses every deal.
    if (survivors == 1) {
      rt.state.Finished = true;
      for (int64_t i = 0; i < tbl_.Layout(); ++i) {
        if (tbl_.SeatRef(i)->Stack > 0) {
          rt.state.Finishers.push_back(TournamentFinish{.Seat = i, .Place = 1, .TieCount = 1, .StartStack = 0});
          break;
        }
      }
    }
  }
  // 4.
  rt.needsSave = true;
}

// Adds the tournament's part to one viewer's view. It changes nothing in the session and returns
// at once at a table without a tournament.
void Session::tournamentViewLocked(harness::View& v, int64_t seat) const {
  if (!tour_) return;
  const TournamentRuntime& rt = *tour_;
  bool finished = rt.state.Finished;
  bool between = tbl_.Hand() == nullptr;
  v.TournamentID = rt.plan.ID;
  if (!finished) v.TournamentBreakUntilMs = ms(rt.breakUntil);
  // Waiting and paused are shown between hands, since a hand in progress is still played; after
  // the finish neither is shown.
  v.TournamentWaiting = rt.waiting && between && !finished;
  v.TournamentPaused = rt.adminPaused && between && !finished;
  v.TableCloseAtMs = ms(rt.closeAt);
  for (auto& sv : v.Seats) {
    // An away player has been sat in at the table so as to be dealt cards, so the seat's own state
    // does not show the absence and the view has to.
    if (seatAway(sv.Seat)) sv.SittingOut = true;
  }
  if (seatAway(seat)) {
    const table::Seat* s = tbl_.SeatRef(seat);
    // The viewer is offered the way back if chips are left and no sit-out is pending. The null
    // check covers a viewer number that is not a seat.
    if (s && s->Stack > 0 && !s->SitOutPending && !s->SitOutAllPending) v.Return = ReturnView{};
  }
}

// ---- Administrator controls and the hourly break ----

void Session::SetTournamentDealRequested(bool requested) {
  std::lock_guard lock(mu_);
  // Blocks the gate while set; the current hand goes on.
  if (tour_) tour_->dealRequested = requested;
}

void Session::SetTournamentAdminPause(bool paused, base::Duration levelPause) {
  std::lock_guard lock(mu_);
  if (!tour_) return;
  tour_->adminPaused = paused;
  // Replaces the earlier value instead of adding to it, so the caller passes the total: after
  // pauses of 5 and 3 minutes it must be 8. The gate subtracts it from the elapsed time, which
  // keeps levels from advancing for the time paused.
  tour_->plan.LevelPause = levelPause;
  publish();
}

void Session::EndTournamentByAdmin(base::Time at, std::span<const std::string> lines) {
  std::lock_guard lock(mu_);
  // Nothing happens during a hand, and the caller gets no sign of it; the stacks have to be
  // settled before the table can be closed.
  if (!tour_ || tbl_.Hand()) return;
  TournamentRuntime& rt = *tour_;
  // A second call is ignored, but a tournament that finished by play and has no closing time yet
  // is still accepted.
  if (rt.state.Finished && !rt.closeAt.IsZero()) return;
  // 1.
  rt.state.Finished = true;
  rt.held = true;
  // No save is awaited any more; the hold and the finished state keep the gate shut.
  rt.needsSave = false;
  rt.adminPaused = false;
  rt.closeAt = at;
  // 2. A refusal leaves the seat; the table stays finished either way.
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat& s = *tbl_.SeatRef(i);
    // Players without chips are removed, while those who still have a stack keep their seats.
    if (!s.Occupied() || s.Stack != 0) continue;
    if (!tbl_.Leave(i)) continue;
    dropTournamentSeat(i);
    // The mark is kept by seat number, so it must go with the player who left.
    rt.away.erase(i);
  }
  // 3-4.
  for (const auto& line : lines) lineEvent(line, "tournament");
  publish();
}

void Session::SynchronizeTournamentBreak(base::Time t) {
  std::lock_guard lock(mu_);
  if (!tour_ || !tour_->plan.SynchronizedBreaks || tour_->state.Finished) return;
  base::Time b = tournamentclock::BreakUntil(t);
  // Meant for repeated calls: a line is written when the value changes, not each time. During a
  // break until 15:00 the first call announces it, later ones get the same time and return, and
  // the first call after the break gets a zero time and announces the end.
  if (b == tour_->breakUntil) return;
  // Kept for the view and for the comparison above. The gate works out the break from its own
  // time, so dealing does not depend on when this was last called.
  tour_->breakUntil = b;
  if (!b.IsZero()) {
    lineEvent("Synchronized tournament break until the hour. Current hands will finish; dealing and the level clock "
              "pause. Late registration, dealmaking and add-on purchases remain available.",
              "tournament");
  } else {
    lineEvent("The synchronized tournament break has ended. Play resumes unless another pause is active.",
              "tournament");
  }
  publish();
}

}  // namespace cardora::harness
