/*
 * Checks the random order, the next big blind rule and the whole seating plan against small
 * records built in memory. The helpers build a record, its tables and its players; a test copies
 * the seats or the whole record beforehand, runs the plan through drawOrFail and compares. Draws
 * come from a script, a seeded generator, the system source or a reader that fails, so exact
 * results, repeatable spreads and error paths can all be checked. The last test chains up to
 * twelve plans on one record, with busts and late entries between them, and checks the rules that
 * must hold after each.
 */
#include "tournament/seat_draw.h"

#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"

namespace cardora::tournament {
namespace {

// A fixed, non-zero time, so a table broken by the draw can be told from an active one and its
// RetiredAt compared exactly.
const base::Time kDrawNow = base::Time::Date(2026, 12, 16, 14, 0, 0);

// Hands out the indexes it was given, then fails.
class ScriptedDraws final : public DrawSource {
 public:
  explicit ScriptedDraws(std::vector<uint64_t> draws) : draws_(std::move(draws)) {}
  base::Result<uint64_t> Index(uint64_t n) override {
    // Running out is an error and not a default index, so code that draws more often than the
    // script allows gets a failed result.
    if (next_ >= draws_.size()) return base::Fail(kScriptEnded);
    const uint64_t j = draws_[next_++];
    EXPECT_LT(j, n);
    return j;
  }
  inline static const base::Error kScriptEnded = base::Error::Fixed("test: no scripted draw left");

 private:
  std::vector<uint64_t> draws_;
  size_t next_ = 0;
};

const base::Error kSourceDown = base::Error::Fixed("entropy source down");
// Fails before writing a byte. The tests look for this very error at the far end, which shows that
// no layer in between replaces it.
base::Result<void> failingRead(std::span<uint8_t>) { return base::Fail(kSourceDown); }

SNGTournament drawRecord(std::string game = "nlhe", int64_t seats = 6) {
  SNGTournament t;
  t.ID = "T";
  t.Kind = "mtt";
  t.Game = std::move(game);
  t.SeatsPerTable = seats;
  t.Status = std::string(kRunning);
  return t;
}

// Stack and Bank both grow with i, so no two players hold the same amounts and a checkpoint that
// gives a seat the wrong player's chips is noticed. The default table and seat describe somebody
// still waiting for a place.
SNGPlayer drawEntrant(int i, std::string table = "", int64_t seat = -1) {
  SNGPlayer p;
  p.EntrantID = fmt::format("e{:04}", i);
  p.Name = fmt::format("player {}", i);
  p.Stack = 1000 + i;
  p.Bank = 30'000 + i;
  p.TableID = std::move(table);
  p.Seat = seat;
  return p;
}

TableState drawTable(int64_t number, int64_t button = 0) {
  TableState table;
  table.Number = number;
  // Must keep the form PlanTournamentSeating builds from the record's ID "T", since players are
  // matched to tables by this string and the tests expect the same names for added tables.
  table.ID = fmt::format("T-table-{}", number);
  table.Snapshot.Button = button;
  return table;
}

// Adds players at table `number`, one per listed seat.
void sitAt(SNGTournament& t, int64_t number, std::initializer_list<int64_t> seats) {
  for (int64_t s : seats) {
    // The list size serves as the entrant number, so IDs stay unique and match list positions.
    // Tests rely on this when they address players by index after several calls.
    t.Players.push_back(drawEntrant(static_cast<int>(t.Players.size()), fmt::format("T-table-{}", number), s));
  }
}

std::map<std::string, std::pair<std::string, int64_t>> seatsByEntrant(const SNGTournament& t) {
  std::map<std::string, std::pair<std::string, int64_t>> out;
  for (const SNGPlayer& p : t.Players) out[p.EntrantID] = {p.TableID, p.Seat};
  return out;
}

// A table without alive players gets no key, so comparing the whole map also proves that broken
// tables are empty. An alive player left without a seat would show up under the empty ID.
std::map<std::string, int> aliveByTable(const SNGTournament& t) {
  std::map<std::string, int> out;
  for (const SNGPlayer& p : t.Players) {
    if (Alive(p)) ++out[p.TableID];
  }
  return out;
}

// The same seed replays the same draw. ASSERT_TRUE returns from this helper only, so a caller that
// must not go on after a failed draw has to check HasFatalFailure itself.
void drawOrFail(SNGTournament& t, bool fresh, uint64_t seed) {
  base::Pcg pcg(seed, 7);
  PcgDrawSource source(pcg);
  auto ok = PlanTournamentSeating(t, fresh, source, kDrawNow);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
}

TEST(RandomOrder, FisherYatesFromTheEnd) {
  // a = 3: swap 2 with 0 -> 2 1 0; a = 2: swap 1 with 0 -> 1 2 0.
  ScriptedDraws script({0, 0});
  EXPECT_EQ(RandomOrder(script, 3).value(), (std::vector<int64_t>{1, 2, 0}));
  ScriptedDraws none({});
  // One item or none needs no draw, because the loop starts at a = n and stops below 2. The empty
  // script would turn any draw into an error.
  EXPECT_EQ(RandomOrder(none, 1).value(), (std::vector<int64_t>{0}));
  EXPECT_TRUE(RandomOrder(none, 0).value().empty());

  // Every permutation of three about equally often.
  base::Pcg pcg(1, 2);
  PcgDrawSource source(pcg);
  std::map<std::vector<int64_t>, int> seen;
  for (int i = 0; i < 6000; ++i) ++seen[RandomOrder(source, 3).value()];
  ASSERT_EQ(seen.size(), 6u);
  // 6000 orders over 6 permutations give 1000 each on average, with a standard deviation of about
  // 29, so 150 is a wide margin. The fixed seed makes the counts the same on every run.
  for (const auto& [order, count] : seen) EXPECT_NEAR(count, 1000, 150);
}

TEST(RandomOrder, ReturnsTheSourceErrorUnchanged) {
  SystemDrawSource failing(&failingRead);
  auto r = RandomOrder(failing, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kSourceDown));
  EXPECT_EQ(r.error().message(), "entropy source down");

  SystemDrawSource system;
  auto order = RandomOrder(system, 1000);
  ASSERT_TRUE(order.has_value());
  std::vector<int64_t> sorted = *order;
  std::ranges::sort(sorted);
  // Sorting must give back 0 to 999, which proves that no index was lost or repeated.
  for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
}

TEST(NextTournamentBB, CountsFromTheButtonSeat) {
  struct Case {
    const char* name;
    std::vector<int64_t> seats;
    int64_t button, extra, want;
  };
  // With seats 0, 2, 4 and the button on 1, the walk lists 2, 4, 0 and the third is 0. With seats
  // 0 and 3 plus extra seat 1, it lists 0, 1, 3, so the big blind stays on 3. An extra of -1
  // matches no seat.
  const Case cases[] = {
      {"heads-up, button seated: the other seat", {0, 3}, 0, -1, 3},
      {"heads-up from the other side", {0, 3}, 3, -1, 0},
      {"heads-up, empty button seat: the second listed", {0, 3}, 1, -1, 0},
      {"three: the third from the button", {0, 2, 4}, 0, -1, 4},
      {"three, button between them", {0, 2, 4}, 1, -1, 0},
      {"full table", {0, 1, 2, 3, 4, 5}, 4, -1, 0},
      {"one player", {2}, 0, -1, -1},
      {"one player and the extra seat", {2}, 0, 5, 5},
      {"the extra seat joins the list", {0, 2}, 0, 4, 4},
      {"the extra seat before the big blind", {0, 3}, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SNGPlayer> players;
    for (int64_t s : c.seats) players.push_back(drawEntrant(static_cast<int>(players.size()), "A", s));
    // Neither a busted player nor another table's player counts.
    SNGPlayer busted = drawEntrant(90, "A", (c.button + 1) % 6);
    // This player sits right after the button, where counting him would shift the result: seats 0,
    // 2, 4 with the button on 0 would list 0, 1, 2 and give 2 instead of 4.
    busted.Place = 7;
    players.push_back(busted);
    players.push_back(drawEntrant(91, "B", (c.button + 2) % 6));
    EXPECT_EQ(NextTournamentBB(players, "A", c.button, 6, c.extra), c.want);
  }
}

TEST(PlanTournamentSeating, FreshDrawOfThirteenAtSixSeats) {
  SNGTournament t = drawRecord();
  for (int i = 0; i < 13; ++i) t.Players.push_back(drawEntrant(i));
  drawOrFail(t, true, 11);
  ASSERT_EQ(t.Tables.size(), 3u);
  const auto sizes = aliveByTable(t);
  // Thirteen players need (13 + 5) / 6 = 3 tables. 13 / 3 is 4 with 1 left over, so the first
  // table gets five.
  EXPECT_EQ(sizes, (std::map<std::string, int>{{"T-table-1", 5}, {"T-table-2", 4}, {"T-table-3", 4}}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Tables[i].Number, static_cast<int64_t>(i) + 1);
    EXPECT_TRUE(t.Tables[i].RetiredAt.IsZero());
    EXPECT_GE(t.Tables[i].Snapshot.Button, 0);
    EXPECT_LT(t.Tables[i].Snapshot.Button, 6);
  }
  // The same seed draws the same seats.
  SNGTournament again = drawRecord();
  for (int i = 0; i < 13; ++i) again.Players.push_back(drawEntrant(i));
  drawOrFail(again, true, 11);
  EXPECT_EQ(seatsByEntrant(again), seatsByEntrant(t));
}

TEST(PlanTournamentSeating, EqualCountsRankByTableNumber) {
  // 5, 5 and 3 alive: targets 5, 4, 4 in the order 1, 2, 3; table 2 gives one.
  SNGTournament t = drawRecord();
  // Listed in reverse, so that list position and table number disagree. Ranking the tie by
  // position would put table 2 ahead of table 1 and take the leaver from the wrong table.
  t.Tables = {drawTable(3), drawTable(2), drawTable(1)};
  sitAt(t, 2, {0, 1, 2, 3, 4});
  sitAt(t, 1, {0, 1, 2, 3, 4});
  sitAt(t, 3, {0, 2, 4});
  const auto before = seatsByEntrant(t);
  drawOrFail(t, false, 3);
  EXPECT_EQ(aliveByTable(t), (std::map<std::string, int>{{"T-table-1", 5}, {"T-table-2", 4}, {"T-table-3", 4}}));
  int moved = 0;
  for (const SNGPlayer& p : t.Players) {
    // Same table and same seat means the player was left alone; a change of seat within a table
    // would count as a move.
    if (before.at(p.EntrantID) == std::pair(p.TableID, p.Seat)) continue;
    ++moved;
    EXPECT_EQ(before.at(p.EntrantID).first, "T-table-2");
  }
  EXPECT_EQ(moved, 1);
}

// A table of six whose target is four gives up two players; the other table
// takes them.
SNGTournament sixAndTwo(std::string game, std::string nextGame = "") {
  SNGTournament t = drawRecord(std::move(game));
  t.Tables = {drawTable(1, 0), drawTable(2, 0)};
  // Only table 1 needs the game, since the leavers' rule is read from the table that gives players
  // up. It matters only when the record's game is a rotation.
  t.Tables[0].Snapshot.NextGame = nextGame;
  sitAt(t, 1, {0, 1, 2, 3, 4, 5});
  sitAt(t, 2, {0, 3});
  return t;
}

std::set<int64_t> leftSeats(const SNGTournament& before, const SNGTournament& after) {
  std::set<int64_t> out;
  // Players are paired by index, which works because the plan never reorders or removes entries of
  // Players. The seat comes from the earlier record, as the later one holds the new seat.
  for (size_t i = 0; i < before.Players.size(); ++i) {
    if (before.Players[i].TableID == "T-table-1" && after.Players[i].TableID != "T-table-1") {
      out.insert(before.Players[i].Seat);
    }
  }
  return out;
}

TEST(PlanTournamentSeating, LeaversComeFromTheNextBigBlindOrAtRandomAtStud) {
  struct Case {
    const char* name;
    std::string game, nextGame;
    bool stud;
  };
  const Case cases[] = {
      {"hold'em", "nlhe", "", false},
      {"stud", "stud", "", true},
      {"razz", "razz", "", true},
      {"H.O.R.S.E. at its stud hand", "horse", "stud_hilo", true},
      {"H.O.R.S.E. at its hold'em hand", "horse", "lhe", false},
      {"8-game at razz", "8-game", "razz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the distinct pairs of leavers over all seeds: a fixed rule leaves a single pair
    // however the source draws, a random one leaves several.
    std::set<std::set<int64_t>> leavers;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      const SNGTournament before = sixAndTwo(c.game, c.nextGame);
      SNGTournament t = before;
      drawOrFail(t, false, seed);
      EXPECT_EQ(aliveByTable(t), (std::map<std::string, int>{{"T-table-1", 4}, {"T-table-2", 4}}));
      const std::set<int64_t> left = leftSeats(before, t);
      EXPECT_EQ(left.size(), 2u);
      leavers.insert(left);
      // The two who stayed at table 2 keep their seats.
      EXPECT_EQ(t.Players[6].Seat, 0);
      EXPECT_EQ(t.Players[7].Seat, 3);
    }
    if (c.stud) {
      // Six seats allow 15 different pairs, so twelve seeds should give well over three.
      EXPECT_GT(leavers.size(), 3u);
    } else {
      // Button 0 of a full table: seat 2 posts the next big blind, then seat 3.
      EXPECT_EQ(leavers, (std::set<std::set<int64_t>>{{2, 3}}));
    }
  }
}

TEST(PlanTournamentSeating, FinalTableIsAFullRedrawWithARandomButton) {
  std::set<int64_t> buttons;
  std::set<std::map<std::string, std::pair<std::string, int64_t>>> draws;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SNGTournament t = drawRecord();
    t.Tables = {drawTable(1, 2), drawTable(2, 4)};
    sitAt(t, 1, {0, 2, 4});
    sitAt(t, 2, {1, 3});
    // Five players fit one table while two are active, which forces the full redraw although fresh
    // is false. Table 1 stays because it has three players against two.
    drawOrFail(t, false, seed);
    EXPECT_EQ(aliveByTable(t), (std::map<std::string, int>{{"T-table-1", 5}}));
    EXPECT_TRUE(t.Tables[0].RetiredAt.IsZero());
    EXPECT_EQ(t.Tables[1].RetiredAt, kDrawNow);
    // The plan clears the checkpoints of retired tables as well, so the moved chips are not held
    // twice.
    EXPECT_EQ(t.Tables[1].Snapshot.Stacks, std::vector<int64_t>(6, 0));
    buttons.insert(t.Tables[0].Snapshot.Button);
    draws.insert(seatsByEntrant(t));
  }
  EXPECT_GT(buttons.size(), 2u);
  // Table 1's own players are redrawn too.
  EXPECT_GT(draws.size(), 8u);
}

TEST(PlanTournamentSeating, BreakingATableMovesOnlyItsPlayers) {
  SNGTournament t = drawRecord();
  t.Tables = {drawTable(1), drawTable(2), drawTable(3)};
  sitAt(t, 1, {0, 1, 2, 3});
  sitAt(t, 2, {1, 2, 4, 5});
  sitAt(t, 3, {0, 3, 5});
  const SNGTournament before = t;
  drawOrFail(t, false, 5);
  // Eleven players need two tables with targets 6 and 5. Tables 1 and 2 have four each and stay;
  // the three from table 3 fill two places at the first and one at the second.
  EXPECT_EQ(aliveByTable(t), (std::map<std::string, int>{{"T-table-1", 6}, {"T-table-2", 5}}));
  EXPECT_EQ(t.Tables[2].RetiredAt, kDrawNow);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(t.Players[i].TableID, before.Players[i].TableID);
    EXPECT_EQ(t.Players[i].Seat, before.Players[i].Seat);
  }
  // A button is drawn only in a full redraw, so a partial one must leave it where play had put it.
  EXPECT_EQ(t.Tables[0].Snapshot.Button, before.Tables[0].Snapshot.Button);
}

TEST(PlanTournamentSeating, LateRegistrantTakesTheNextBigBlindSeat) {
  // Heads-up on seats 0 and 3 with the button on 0: only seats 4 and 5 post
  // the next big blind for a newcomer.
  std::set<int64_t> taken;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SNGTournament t = drawRecord();
    t.Tables = {drawTable(1, 0)};
    sitAt(t, 1, {0, 3});
    // The empty table ID is what puts this player among the waiting ones.
    SNGPlayer late = drawEntrant(2);
    late.PendingSeat = true;
    t.Players.push_back(late);
    drawOrFail(t, false, seed);
    EXPECT_EQ(t.Players[2].TableID, "T-table-1");
    taken.insert(t.Players[2].Seat);
    EXPECT_EQ(t.Players[0].Seat, 0);
    EXPECT_EQ(t.Players[1].Seat, 3);
  }
  // A newcomer on 4 makes the list 0, 3, 4 and posts next; on 1 the list is 0, 1, 3 and seat 3
  // would post instead. Twenty seeds are run so that both valid seats turn up.
  EXPECT_EQ(taken, (std::set<int64_t>{4, 5}));
}

TEST(PlanTournamentSeating, Errors) {
  SNGTournament empty = drawRecord();
  empty.Players.push_back(drawEntrant(0));
  // The two players are out of play in different ways, one by a place and the other by an empty
  // stack, so both halves of Alive are needed to find nobody.
  empty.Players[0].Place = 1;
  empty.Players.push_back(drawEntrant(1));
  empty.Players[1].Stack = 0;
  base::Pcg pcg(1, 1);
  PcgDrawSource source(pcg);
  auto r = PlanTournamentSeating(empty, true, source, kDrawNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kEmptyTournamentDraw));
  EXPECT_EQ(r.error().message(), "cannot draw an empty tournament");

  SNGTournament fresh = drawRecord();
  for (int i = 0; i < 9; ++i) fresh.Players.push_back(drawEntrant(i));
  SystemDrawSource failing(&failingRead);
  r = PlanTournamentSeating(fresh, true, failing, kDrawNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kSourceDown));

  // A stud leaver's draw fails too.
  SNGTournament stud = sixAndTwo("stud");
  // Table 1 is two above its target, so picking the first leaver is the first draw made, before
  // any shuffle of waiting players.
  r = PlanTournamentSeating(stud, false, failing, kDrawNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kSourceDown));

  SystemDrawSource system;
  SNGTournament real = drawRecord();
  for (int i = 0; i < 40; ++i) real.Players.push_back(drawEntrant(i));
  EXPECT_TRUE(PlanTournamentSeating(real, true, system, kDrawNow).has_value());
}

// Over random fields and random busts and late registrations: stacks and
// banks never change; every alive player sits on exactly one seat of an
// active table and the checkpoints hold exactly their chips; active tables
// number ceil(k / seats) and differ by at most one player; and unless the
// final table forms, only players of broken tables, of tables above their
// target and without a table move.
TEST(SeatDrawProperty, EverySeatOnceAndTablesWithinOne) {
  base::Pcg rng(69, 116);
  for (int field = 0; field < 60; ++field) {
    const int64_t seats = std::array<int64_t, 3>{2, 4, 6}[rng.Below(3)];
    SNGTournament t = drawRecord(rng.Below(3) == 0 ? "stud" : "nlhe", seats);
    // Every fifth field may reach 401 players, the others 41, so both many tables and the step
    // down to a final table are covered.
    const int players = 2 + static_cast<int>(rng.Below(field % 5 == 0 ? 400 : 40));
    for (int i = 0; i < players; ++i) t.Players.push_back(drawEntrant(i));
    bool fresh = true;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(fmt::format("field {} seats {} step {}", field, seats, step));
      // Copied after the busts and late entries of the previous step, so any difference found
      // below comes from this draw alone.
      const SNGTournament before = t;
      // Has to be counted before the draw, which retires tables and adds new ones.
      const size_t activeBefore =
          static_cast<size_t>(std::ranges::count_if(t.Tables, [](const TableState& s) { return s.RetiredAt.IsZero(); }));
      drawOrFail(t, fresh, rng.Next());
      if (HasFatalFailure()) return;

      int64_t k = 0;
      std::set<std::pair<std::string, int64_t>> used;
      std::map<std::string, int64_t> size;
      for (size_t i = 0; i < t.Players.size(); ++i) {
        const SNGPlayer& p = t.Players[i];
        EXPECT_EQ(p.Stack, before.Players[i].Stack);
        EXPECT_EQ(p.Bank, before.Players[i].Bank);
        // A busted player keeps his old table and seat in the record, and that seat may since have
        // gone to somebody else, so only alive players are checked for clashes.
        if (!Alive(p)) continue;
        ++k;
        ASSERT_TRUE(used.insert({p.TableID, p.Seat}).second) << p.TableID << " seat " << p.Seat;
        ASSERT_GE(p.Seat, 0);
        ASSERT_LT(p.Seat, seats);
        const auto table = std::ranges::find(t.Tables, p.TableID, &TableState::ID);
        ASSERT_NE(table, t.Tables.end());
        EXPECT_TRUE(table->RetiredAt.IsZero());
        EXPECT_EQ(table->Snapshot.Stacks[static_cast<size_t>(p.Seat)], p.Stack);
        EXPECT_EQ(table->Snapshot.Banks[static_cast<size_t>(p.Seat)], p.Bank);
        ++size[p.TableID];
      }
      int64_t active = 0, chips = 0, least = INT64_MAX, most = 0;
      for (const TableState& s : t.Tables) {
        // Retired tables are summed too, before they are skipped, so chips left behind at a broken
        // table would make the total too high.
        for (int64_t c : s.Snapshot.Stacks) chips += c;
        if (!s.RetiredAt.IsZero()) continue;
        ++active;
        // Indexing the map adds a zero for an active table nobody sits at, so an empty table
        // counts as the smallest instead of being passed over.
        least = std::min(least, size[s.ID]);
        most = std::max(most, size[s.ID]);
      }
      EXPECT_EQ(active, (k + seats - 1) / seats);
      EXPECT_LE(most - least, 1);
      int64_t aliveChips = 0;
      for (const SNGPlayer& p : t.Players) aliveChips += Alive(p) ? p.Stack : 0;
      // The seat checks above cover the taken seats; equal totals also rule out chips on free
      // ones.
      EXPECT_EQ(chips, aliveChips);

      const bool finalTable = active == 1 && activeBefore >= 2;
      if (!fresh && !finalTable) {
        std::map<std::string, int64_t> sizeBefore;
        for (const SNGPlayer& p : before.Players) sizeBefore[p.TableID] += Alive(p) ? 1 : 0;
        for (size_t i = 0; i < t.Players.size(); ++i) {
          const SNGPlayer &was = before.Players[i], &is = t.Players[i];
          if (!Alive(is) || (was.TableID == is.TableID && was.Seat == is.Seat)) continue;
          const auto table = std::ranges::find(t.Tables, was.TableID, &TableState::ID);
          // The empty ID must be tested first: no table matches it, and the iterator must not be
          // dereferenced then. A table that went from five alive players to four was above its
          // target, so its leavers may move.
          const bool mayMove = was.TableID.empty() || !table->RetiredAt.IsZero() || sizeBefore[was.TableID] > size[was.TableID];
          EXPECT_TRUE(mayMove) << is.EntrantID << " moved from " << was.TableID;
        }
      }

      // Bust some players, register some late, and balance again.
      fresh = false;
      for (SNGPlayer& p : t.Players) {
        // A place from 1 to 1000 is enough to take a player out of play; the stack is left as it
        // is.
        if (Alive(p) && rng.Below(5) == 0) p.Place = 1 + static_cast<int64_t>(rng.Below(1000));
      }
      const int late = rng.Below(3) == 0 ? static_cast<int>(rng.Below(8)) : 0;
      for (int i = 0; i < late; ++i) t.Players.push_back(drawEntrant(static_cast<int>(t.Players.size())));
      // With nobody alive the next plan would return kEmptyTournamentDraw and fail the test, so
      // the field ends here.
      if (std::ranges::none_of(t.Players, Alive)) break;
    }
  }
}

}  // namespace
}  // namespace cardora::tournament
