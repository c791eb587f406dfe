// Hands for the hand store's tests: a history record with seats, lines and
// replay frames whose last view reaches a showdown.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/record.h"
#include "store/store.h"

namespace cardora::store::testing {

// Turns a small spec into a finished hand for tests, with no clock or random source, so equal
// specs give equal data. MakeHand fills the stored hand's own fields and embeds MakeRecord's
// result for the same spec, which keeps id, table, accounts and end time in step between the two.
// Seats without a matching account become bots, so raising the seat count alone adds bots.
struct HandSpec {
  std::string id = "10000000000";
  std::string table = "t1";
  std::string currency = "PLAY";
  std::string tournament;
  base::Time ended = base::Time::Date(2026, 3, 1, 12, 0, 0, 123456789);
  int seats = 3;
  int frames = 4;
  // Seat 1 mucks at the showdown; seat 2 folded; seat 0 wins.
  bool showdown = true;
  int64_t rake = 0;
  std::vector<std::string> accounts = {"acc_ann", "acc_bob", "acc_cat"};
};

inline history::Record MakeRecord(const HandSpec& spec) {
  history::Record r;
  r.ID = spec.id;
  r.TableID = spec.table;
  r.TableName = "Table " + spec.table;
  r.TableGame = "No Limit Hold'em";
  r.FileStakes = "1/2";
  r.Number = 7;
  r.Game = "nlhe";
  r.GameName = "No Limit Hold'em";
  r.Currency = spec.currency;
  r.TournamentID = spec.tournament;
  r.Button = 0;
  r.StartedAt = spec.ended - std::chrono::seconds(40);
  r.EndedAt = spec.ended;
  r.Stakes.SmallBlind = 1;
  r.Stakes.BigBlind = 2;
  static const char* names[] = {"ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal", "ivy"};
  for (int i = 0; i < spec.seats; ++i) {
    history::Seat s;
    s.Seat = i;
    s.Name = names[i % 9];
    s.AccountID = static_cast<size_t>(i) < spec.accounts.size() ? spec.accounts[i] : "";
    s.PlayerID = s.AccountID.empty() ? "bot:" + s.Name : "account:" + s.AccountID;
    s.Bot = s.AccountID.empty();
    s.Played = true;
    s.StartingStack = 200;
    // Seat 2 folds for its big blind of 2; the other seats put in 20 each.
    s.Contributed = i == 2 ? 2 : 20;
    r.Seats.push_back(s);
  }
  // Seat 0 wins everything the others put in, less the rake it pays.
  int64_t won = 0;
  // With three seats and a rake of 1, seats 1 and 2 net -20 and -2, so seat 0 nets 22 - 1 = 21 and
  // the nets add up to minus the rake.
  for (int i = 1; i < spec.seats; ++i) {
    r.Seats[i].Net = -r.Seats[i].Contributed;
    won += r.Seats[i].Contributed;
  }
  r.Rake = spec.rake;
  if (spec.seats > 0) {
    r.Seats[0].Net = won - spec.rake;
    r.Seats[0].RakePaid = spec.rake;
    if (spec.rake > 0) {
      r.RakeBasisPoints = 500;
      r.RakeCap = 100;
    }
  }
  // Must follow the Net assignments above.
  for (auto& s : r.Seats) s.EndingStack = s.StartingStack + s.Net;
  r.Lines = {"ann raises to 20", "bob calls 20", "cat folds", "ann shows [As Ah]", "bob mucks"};
  for (int f = 0; f < spec.frames; ++f) {
    history::ReplayFrame frame;
    frame.Label = fmt::format("step {}", f);
    bool last = f == spec.frames - 1;
    std::string seats;
    for (int i = 0; i < spec.seats; ++i) {
      if (i > 0) seats += ",";
      // Doubled braces are fmt's escape for literal JSON braces.
      seats += fmt::format(R"({{"name":"{}","folded":{},"holeCount":2,"stack":{}}})", names[i % 9],
                           i == 2 ? "true" : "false", 200 - f);
    }
    frame.View = fmt::format(R"({{"showdown":{},"pot":{},"seats":[{}]}})", last && spec.showdown ? "true" : "false",
                             f * 10, seats);
    frame.Private[0] = {"As", "Ah"};
    if (spec.seats > 1) frame.Private[1] = {"Kd", "Qc"};
    r.Replay.push_back(frame);
  }
  return r;
}

inline HandRecord MakeHand(const HandSpec& spec) {
  HandRecord h;
  h.ID = spec.id;
  h.TableID = spec.table;
  h.Number = 7;
  h.VariantID = "nlhe";
  h.Button = 0;
  for (int i = 0; i < spec.seats; ++i) {
    h.Seats.push_back(i);
    // Bots appear in Seats but get no Players entry.
    if (static_cast<size_t>(i) < spec.accounts.size() && !spec.accounts[i].empty()) h.Players[i] = spec.accounts[i];
  }
  // 20 + 20 + 2 from the default three seats; the figure does not follow spec.seats.
  h.Pot = 42;
  h.Events = R"([{"kind":"start"}])";
  // Whole seconds here, while the record's EndedAt keeps its nanoseconds.
  h.SettledAt = spec.ended.Truncate(std::chrono::seconds(1));
  h.TextHistory = MakeRecord(spec);
  return h;
}

}  // namespace cardora::store::testing
