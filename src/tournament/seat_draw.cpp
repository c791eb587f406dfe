#include "tournament/seat_draw.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace cardora::tournament {
namespace {

constexpr size_t kNoTable = static_cast<size_t>(-1);

// The next big blind seat from the seats marked in `occupied` (plus `extra`
// when it is a seat), walking from the button seat itself.
int64_t nextBBOfOccupied(const std::vector<uint8_t>& occupied, int64_t button, int64_t extra) {
  const auto seats = static_cast<int64_t>(occupied.size());
  if (seats <= 0) return -1;
  const int64_t from = ((button % seats) + seats) % seats;
  int listed = 0;
  int64_t second = -1;
  for (int64_t i = 0; i < seats; ++i) {
    const int64_t s = (from + i) % seats;
    if (!occupied[static_cast<size_t>(s)] && s != extra) continue;
    ++listed;
    if (listed == 2) second = s;
    if (listed == 3) return s;
  }
  return listed == 2 ? second : -1;
}

// The game that decides how a table seats: the rotation's current game for
// "horse" and "8-game".
std::string_view seatingGame(const SNGTournament& t, const TableState& table) {
  if (t.Game == "horse" || t.Game == "8-game") return table.Snapshot.NextGame;
  return t.Game;
}

void unseat(SNGPlayer& p) {
  p.TableID.clear();
  p.Seat = -1;
}

}  // namespace

bool StudSeating(std::string_view game) { return game == "stud" || game == "razz" || game == "stud_hilo"; }

base::Result<std::vector<int64_t>> RandomOrder(DrawSource& source, int64_t n) {
  std::vector<int64_t> order(static_cast<size_t>(std::max<int64_t>(n, 0)));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  for (size_t a = order.size(); a >= 2; --a) {
    auto j = source.Index(a);
    if (!j) return base::Fail(j.error());
    std::swap(order[a - 1], order[static_cast<size_t>(*j)]);
  }
  return order;
}

int64_t NextTournamentBB(std::span<const SNGPlayer> players, std::string_view tableID, int64_t button,
                         int64_t seats, int64_t extraSeat) {
  if (seats <= 0) return -1;
  std::vector<uint8_t> occupied(static_cast<size_t>(seats), 0);
  for (const SNGPlayer& p : players) {
    if (Alive(p) && p.TableID == tableID && p.Seat >= 0 && p.Seat < seats) occupied[static_cast<size_t>(p.Seat)] = 1;
  }
  return nextBBOfOccupied(occupied, button, extraSeat);
}

base::Result<void> PlanTournamentSeating(SNGTournament& t, bool fresh, DrawSource& source, base::Time now) {
  const int64_t seats = TableSeats(t);
  const auto seatCount = static_cast<size_t>(seats);

  // 1. The alive players, in list order, with the table each names.
  std::vector<size_t> alive;
  for (size_t i = 0; i < t.Players.size(); ++i) {
    if (Alive(t.Players[i])) alive.push_back(i);
  }
  if (alive.empty()) return base::Fail(kEmptyTournamentDraw);
  const auto k = static_cast<int64_t>(alive.size());
  const int64_t n = (k + seats - 1) / seats;

  std::vector<size_t> tableOf(alive.size(), kNoTable);
  {
    std::unordered_map<std::string_view, size_t> tableIndex;
    tableIndex.reserve(t.Tables.size());
    for (size_t i = 0; i < t.Tables.size(); ++i) tableIndex.emplace(t.Tables[i].ID, i);
    for (size_t a = 0; a < alive.size(); ++a) {
      const std::string& id = t.Players[alive[a]].TableID;
      if (id.empty()) continue;
      if (auto it = tableIndex.find(id); it != tableIndex.end()) tableOf[a] = it->second;
    }
  }
  std::vector<int64_t> aliveAt(t.Tables.size(), 0);
  for (size_t ti : tableOf) {
    if (ti != kNoTable) ++aliveAt[ti];
  }

  // 2. Active tables, most alive players first, then lowest number.
  std::vector<size_t> order;
  for (size_t i = 0; i < t.Tables.size(); ++i) {
    if (t.Tables[i].RetiredAt.IsZero()) order.push_back(i);
  }
  const size_t activeBefore = order.size();
  std::ranges::sort(order, [&](size_t a, size_t b) {
    if (aliveAt[a] != aliveAt[b]) return aliveAt[a] > aliveAt[b];
    if (t.Tables[a].Number != t.Tables[b].Number) return t.Tables[a].Number < t.Tables[b].Number;
    return a < b;
  });

  // 3. The first n stay, the others are broken, new tables make up the rest.
  std::vector<size_t> staying(order.begin(), order.begin() + std::min<ptrdiff_t>(n, std::ssize(order)));
  for (size_t i = staying.size(); i < order.size(); ++i) t.Tables[order[i]].RetiredAt = now;
  while (std::ssize(staying) < n) {
    TableState table;
    table.Number = static_cast<int64_t>(t.Tables.size()) + 1;
    table.ID = fmt::format("{}-table-{}", t.ID, table.Number);
    t.Tables.push_back(std::move(table));
    staying.push_back(t.Tables.size() - 1);
  }
  // Position of each table among the staying ones, or -1.
  std::vector<int64_t> stayPos(t.Tables.size(), -1);
  for (size_t j = 0; j < staying.size(); ++j) stayPos[staying[j]] = static_cast<int64_t>(j);

  // 4. Targets: floor(k / n) each, one more for the first k mod n.
  std::vector<int64_t> target(staying.size(), k / n);
  for (int64_t j = 0; j < k % n; ++j) ++target[static_cast<size_t>(j)];

  // The seats of the staying tables, seats apart: the player index on each,
  // kNoTable when free; and how many sit at each table.
  std::vector<size_t> owner(staying.size() * seatCount, kNoTable);
  std::vector<int64_t> seated(staying.size(), 0);
  auto seatsOf = [&](size_t j) { return std::span(owner).subspan(j * seatCount, seatCount); };
  auto occupancy = [&](size_t j) {
    std::vector<uint8_t> occupied(seatCount);
    for (size_t s = 0; s < seatCount; ++s) occupied[s] = seatsOf(j)[s] != kNoTable;
    return occupied;
  };

  // 5. Who keeps a seat. A seat outside the table or taken twice is lost too.
  const bool fullRedraw = fresh || (n == 1 && activeBefore >= 2);
  for (size_t a = 0; a < alive.size(); ++a) {
    SNGPlayer& p = t.Players[alive[a]];
    const int64_t j = fullRedraw || tableOf[a] == kNoTable ? -1 : stayPos[tableOf[a]];
    if (j < 0 || p.Seat < 0 || p.Seat >= seats || seatsOf(static_cast<size_t>(j))[static_cast<size_t>(p.Seat)] != kNoTable) {
      unseat(p);
      continue;
    }
    seatsOf(static_cast<size_t>(j))[static_cast<size_t>(p.Seat)] = alive[a];
    ++seated[static_cast<size_t>(j)];
  }

  // 6. Tables above their target give up players: at random at stud, else
  // the player on the next big blind seat (or the first in list order).
  if (!fullRedraw) {
    for (size_t j = 0; j < staying.size(); ++j) {
      const TableState& table = t.Tables[staying[j]];
      const bool stud = StudSeating(seatingGame(t, table));
      while (seated[j] > target[j]) {
        // The table's players in list order.
        std::vector<size_t> players;
        for (size_t i : seatsOf(j)) {
          if (i != kNoTable) players.push_back(i);
        }
        std::ranges::sort(players);
        size_t leaving = players.front();
        if (stud) {
          auto pick = source.Index(players.size());
          if (!pick) return base::Fail(pick.error());
          leaving = players[static_cast<size_t>(*pick)];
        } else {
          const int64_t bb = nextBBOfOccupied(occupancy(j), table.Snapshot.Button, -1);
          if (bb >= 0 && seatsOf(j)[static_cast<size_t>(bb)] != kNoTable) leaving = seatsOf(j)[static_cast<size_t>(bb)];
        }
        SNGPlayer& p = t.Players[leaving];
        seatsOf(j)[static_cast<size_t>(p.Seat)] = kNoTable;
        --seated[j];
        unseat(p);
      }
    }
  }

  // 7. The seatless players in a random order.
  std::vector<size_t> seatless;
  for (size_t i : alive) {
    if (t.Players[i].TableID.empty()) seatless.push_back(i);
  }
  auto shuffle = RandomOrder(source, std::ssize(seatless));
  if (!shuffle) return base::Fail(shuffle.error());
  std::vector<size_t> waiting(seatless.size());
  for (size_t i = 0; i < seatless.size(); ++i) waiting[i] = seatless[static_cast<size_t>((*shuffle)[i])];

  // 8. Fill the staying tables in order. A table already at its target takes
  // nobody, so its seat order is not drawn.
  size_t next = 0;
  for (size_t j = 0; j < staying.size(); ++j) {
    TableState& table = t.Tables[staying[j]];
    if (seated[j] < target[j]) {
      const bool preferBB = !fullRedraw && !StudSeating(seatingGame(t, table));
      auto seatOrder = RandomOrder(source, seats);
      if (!seatOrder) return base::Fail(seatOrder.error());
      std::vector<uint8_t> taken = occupancy(j);
      while (seated[j] < target[j]) {
        if (next >= waiting.size()) return base::Fail(kIncompleteSeatingDraw);
        int64_t seat = -1;
        for (int64_t s : *seatOrder) {
          if (taken[static_cast<size_t>(s)]) continue;
          if (seat < 0) seat = s;
          if (!preferBB) break;
          if (nextBBOfOccupied(taken, table.Snapshot.Button, s) == s) {
            seat = s;
            break;
          }
        }
        if (seat < 0) return base::Fail(kIncompleteSeatingDraw);
        const size_t i = waiting[next++];
        t.Players[i].TableID = table.ID;
        t.Players[i].Seat = seat;
        taken[static_cast<size_t>(seat)] = 1;
        seatsOf(j)[static_cast<size_t>(seat)] = i;
        ++seated[j];
      }
    }
    if (fullRedraw) {
      auto buttonOrder = RandomOrder(source, seats);
      if (!buttonOrder) return base::Fail(buttonOrder.error());
      table.Snapshot.Button = buttonOrder->front();
    }
  }

  // 9. Everybody waiting has a seat.
  if (next < waiting.size()) return base::Fail(kUnassignedEntrants);

  // 10. The checkpoints hold exactly the alive players' stacks and banks,
  // all of whom now sit at staying tables.
  for (TableState& table : t.Tables) {
    table.Snapshot.Stacks.assign(seatCount, 0);
    table.Snapshot.Banks.assign(seatCount, 0);
    table.Snapshot.Finishers.clear();
  }
  for (size_t j = 0; j < staying.size(); ++j) {
    harness::TournamentSnapshot& snapshot = t.Tables[staying[j]].Snapshot;
    for (size_t s = 0; s < seatCount; ++s) {
      if (const size_t i = seatsOf(j)[s]; i != kNoTable) {
        snapshot.Stacks[s] = t.Players[i].Stack;
        snapshot.Banks[s] = t.Players[i].Bank;
      }
    }
  }
  return {};
}

}  // namespace cardora::tournament
