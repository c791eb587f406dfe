// Helpers for the USDC ledger's tests: a store on a real file with funded
// members, a real-money hand record, and the ledger's invariants read back
// through a second connection.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/record.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store::testing {

// The files of these tests live in memory when the system offers it: the
// tests are about SQLite's transactions, not the disk's speed.
class MemoryTemp {
 public:
  MemoryTemp() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~MemoryTemp() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

inline std::string AccountID(int i) { return fmt::format("acc_{}", i); }
inline std::string AccountName(int i) { return fmt::format("Player{}", i); }

inline void AddAccounts(RawDB& raw, int n) {
  for (int i = 0; i < n; ++i) {
    raw.Exec(fmt::format("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                         "('{0}', '{1}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')",
                         AccountID(i), AccountName(i)));
  }
}

// A deposit of units into the available bucket.
inline void Deposit(RawDB& raw, const std::string& account, int64_t units, const std::string& ref) {
  raw.Exec(fmt::format("INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, "
                       "ref, created_at) VALUES ('{}', {}, 0, 0, 'deposit', '{}', '2026-01-01T00:00:00Z')",
                       account, units, ref));
}

// One seat of a real-money hand: the member's index, stacks in cents.
struct CashSeat {
  int member = 0;
  int64_t start = 0;
  int64_t net = 0;
  bool bot = false;
  std::string name;  // overrides the member's name when set
};

inline history::Record CashRecord(const std::string& handID, const std::string& table,
                                  const std::vector<CashSeat>& seats) {
  history::Record r;
  r.ID = handID;
  r.TableID = table;
  r.TableName = "Table " + table;
  r.TableGame = "No Limit Hold'em";
  r.FileStakes = "$0.01/$0.02";
  r.Number = 3;
  r.Game = "nlhe";
  r.GameName = "No Limit Hold'em";
  r.Currency = "USDC";
  r.Button = 0;
  r.Stakes.SmallBlind = 1;
  r.Stakes.BigBlind = 2;
  int i = 0;
  for (const auto& s : seats) {
    history::Seat seat;
    seat.Seat = i++;
    seat.Name = s.name.empty() ? AccountName(s.member) : s.name;
    seat.Bot = s.bot;
    seat.Played = true;
    seat.StartingStack = s.start;
    seat.Net = s.net;
    seat.EndingStack = s.start + s.net;
    seat.Contributed = s.net < 0 ? -s.net : 0;
    r.Seats.push_back(seat);
  }
  r.Lines = {"Player0 bets", "Player1 folds"};
  return r;
}

// With a start time the settlement stores the hand and its checkpoint.
inline history::Record CheckpointRecord(const std::string& handID, const std::string& table,
                                        const std::vector<CashSeat>& seats) {
  history::Record r = CashRecord(handID, table, seats);
  r.StartedAt = base::Time::Date(2026, 3, 1, 12, 0, 0, 0);
  r.EndedAt = base::Time::Date(2026, 3, 1, 12, 0, 30, 500000000);
  history::ReplayFrame frame;
  frame.Label = "deal";
  frame.View = R"({"showdown":false,"pot":3,"seats":[]})";
  frame.Private[0] = {"As", "Kd"};
  r.Replay = {frame, frame};
  r.Replay[1].Label = "end";
  return r;
}

// The ledger's invariants, read in one pass of four sums; each failure names
// the broken one.
inline void ExpectLedgerInvariants(RawDB& raw, const std::string& where) {
  SCOPED_TRACE(where);
  const std::string got = raw.Query(R"sql(
WITH per_account AS MATERIALIZED (
  SELECT sum(available_delta) a, sum(committed_delta) c, sum(reserved_delta) r,
         sum(CASE WHEN kind LIKE 'cash^_%' ESCAPE '^' THEN committed_delta ELSE 0 END) cash,
         sum(CASE WHEN kind = 'deposit' THEN available_delta ELSE 0 END) deposited
  FROM usdc_ledger GROUP BY account_id)
SELECT
  (SELECT count(*) FROM per_account WHERE a < 0 OR c < 0 OR r < 0),
  (SELECT coalesce(sum(cash), 0) FROM per_account) =
    10000 * (SELECT coalesce(sum(cents), 0) FROM cash_usdc_positions),
  (SELECT count(*) FROM (SELECT sum(committed_delta) s FROM usdc_ledger WHERE kind = 'cash_result' GROUP BY ref)
   WHERE s <> 0),
  (SELECT coalesce(sum(a + c + r), 0) FROM per_account) = (SELECT coalesce(sum(deposited), 0) FROM per_account)
)sql");
  // buckets below 0 | committed cash units = positions | hands not summing to 0 | money neither made nor lost
  EXPECT_EQ(got, "0|1|0|1\n");
}

// Every row the cash operations write, for "nothing changed" comparisons.
inline std::string CashSnapshot(RawDB& raw) {
  return raw.Query(
      // Ledger rows are never changed or deleted: count and last id show any write.
      "SELECT count(*), coalesce(max(id), 0) FROM usdc_ledger;"
      "SELECT count(*) FROM cash_usdc_movements; SELECT count(*) FROM cash_usdc_references;"
      "SELECT table_id, account_id, cents, departed FROM cash_usdc_positions ORDER BY 1, 2;"
      "SELECT hand_id, length(record) FROM cash_usdc_hands ORDER BY 1;"
      "SELECT count(*) FROM hands; SELECT count(*) FROM hand_players; SELECT count(*) FROM hand_history_records;");
}

}  // namespace cardora::store::testing
