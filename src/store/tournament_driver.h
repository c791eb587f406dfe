// A random driver of tournament saves for the property and crash tests: it
// keeps its own model of each tournament (revision, status, who is
// registered, what each member has paid) and makes the saves a tournament
// manager would make, with deliberate refusals mixed in (stale revisions,
// prizes that do not match the escrow, entries nobody can afford, play-money
// movements of the wrong sign or beyond the escrow, finished and voided
// tournaments reopened or paid again). Finishes may leave members without a
// place. Real-money tournaments may carry a guarantee and seat up to three
// club bots.
#pragma once

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "store/tournament_test_util.h"

namespace cardora::store::testing {

class TournamentDriver {
 public:
  struct Tournament {
    std::string id;
    bool real = false;
    int64_t revision = 0;
    std::string status = "Registering";
    std::map<int, int64_t> paid;  // member -> net money in the escrow
    std::map<int, int64_t> place; // set at the finish
    // Real money only: the guarantee, the club bots entered and the
    // overlay still in the pool.
    int64_t guarantee = 0;
    int bots = 0;
    int64_t overlay = 0;
  };
  // A club bot's entry; real-money tournaments are six-max sit-and-goes the
  // club's bots may play.
  static constexpr int64_t kBotEntry = 50000;
  static constexpr int kMaxBots = 3;
  // What one step did.
  struct Outcome {
    std::string action;
    std::string id;
    int64_t revision = 0;   // the revision the save wrote (when saved)
    size_t movements = 0;   // movements passed in (a void's refunds come on top)
    bool saved = false;
    bool expectRefusal = false;
    std::optional<base::Error> error;
  };

  TournamentDriver(Store& store, uint64_t seed, int members, std::string prefix = "t")
      : store_(store), rng_(seed), members_(members), prefix_(std::move(prefix)) {}

  const std::vector<Tournament>& tournaments() const { return ts_; }

  Outcome Step() {
    std::vector<size_t> open, closed;
    for (size_t i = 0; i < ts_.size(); ++i) {
      (ts_[i].status == "Registering" || ts_[i].status == "Running" ? open : closed).push_back(i);
    }
    if (!closed.empty() && pick(10) == 0) return revisit(ts_[closed[pick(closed.size())]]);
    if (open.size() < 4 || pick(8) == 0) return create();
    Tournament& t = ts_[open[pick(open.size())]];
    const int roll = static_cast<int>(pick(100));
    if (roll < 6) return stale(t);
    if (t.status == "Registering" && t.real && t.bots < kMaxBots && roll >= 90) return botEntry(t);
    if (!t.real && roll >= 94) return badPlay(t);
    if (roll < 10) return voidIt(t);
    if (t.status == "Registering") {
      if (roll < 25 && !t.paid.empty()) return start(t);
      if (roll < 38 && !t.paid.empty()) return unregister(t);
      if (roll < 42) return overdraw(t);
      return enter(t, "sng_entry");
    }
    if (roll < 45) return finish(t);
    return enter(t, pick(2) == 0 ? "sng_rebuy" : "sng_addon");
  }

 private:
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  int64_t unit(const Tournament& t) const { return t.real ? 10000 : 10; }

  nlohmann::ordered_json doc(const Tournament& t) const {
    nlohmann::ordered_json d = Doc();
    d["name"] = "Driven " + t.id;
    if (t.real) {
      d["realMoney"] = true;
      d["treasury"] = std::string(kTreasury);
      d["maxPlayers"] = 6;
      d["minPlayers"] = 2;
      d["payouts"] = {65, 35};
      d["config"] = {{"Entry", kBotEntry}};
      if (t.guarantee > 0) {
        d["guarantee"] = t.guarantee;
        d["allowUnderfunded"] = true;
      }
    }
    d["tables"] = nlohmann::ordered_json::array({{{"id", t.id + "-t2"}}});
    auto players = nlohmann::ordered_json::array();
    for (const auto& [m, paid] : t.paid) {
      auto it = t.place.find(m);
      players.push_back({{"accountId", AccountID(m)},
                         {"name", AccountName(m)},
                         {"bot", false},
                         {"place", it == t.place.end() ? 0 : it->second}});
    }
    for (int b = 0; b < t.bots; ++b) {
      players.push_back({{"accountId", ""},
                         {"name", fmt::format("Robo{}", b)},
                         {"playerId", fmt::format("bot:k{}", b)},
                         {"bot", true}});
    }
    d["players"] = players;
    return d;
  }

  // A save of next over t; a "Voided" status without movements goes through
  // VoidTournament unless plainSave.
  Outcome save(Tournament& t, Tournament next, std::string action, std::vector<TournamentMoney> movements,
               bool expectRefusal = false, int64_t revision = -1, bool plainSave = false) {
    if (revision < 0) revision = t.revision;
    std::vector<TournamentRegistration> regs;
    for (const auto& [m, paid] : next.paid) regs.push_back({AccountID(m), AccountName(m), paid, 0});
    TournamentRecord rec = Record(next.id, next.status, doc(next), regs);
    Outcome out{std::move(action), t.id, revision + 1, movements.size(), false, expectRefusal, std::nullopt};
    base::Result<void> done = next.status == "Voided" && movements.empty() && !plainSave
                                  ? store_.VoidTournament(rec, revision)
                                  : store_.SaveTournament(rec, revision, movements);
    if (done) {
      out.saved = true;
      next.revision = revision + 1;
      t = std::move(next);
    } else {
      out.error = done.error();
    }
    return out;
  }

  Outcome create() {
    Tournament t;
    t.id = fmt::format("{}{}", prefix_, ts_.size());
    t.real = pick(2) == 0;
    if (t.real && pick(2) == 0) t.guarantee = 10000 * static_cast<int64_t>(1 + pick(30));
    ts_.push_back(t);
    Tournament& stored = ts_.back();
    Outcome out = enter(stored, "sng_entry");
    if (!out.saved) ts_.pop_back();
    out.action = "create";
    return out;
  }

  Outcome enter(Tournament& t, const char* kind) {
    Tournament next = t;
    const int m = static_cast<int>(pick(members_));
    const int64_t amount = unit(t) * static_cast<int64_t>(1 + pick(5));
    std::vector<TournamentMoney> mv{{AccountID(m), -amount, kind}};
    next.paid[m] += amount;
    if (t.status == "Running") {
      // Purchases while running replace the house's overlay first.
      next.overlay -= std::min(next.overlay, amount);
    }
    if (!t.real && pick(3) == 0) {
      const int64_t fee = 1 + static_cast<int64_t>(pick(5));
      mv.push_back({AccountID(m), -fee, "sng_fee"});
      next.paid[m] += fee;
    }
    return save(t, std::move(next), kind, std::move(mv));
  }

  Outcome overdraw(Tournament& t) {
    Tournament next = t;
    const int m = static_cast<int>(pick(members_));
    next.paid[m] += 1000000000000LL;
    return save(t, std::move(next), "overdraw", {{AccountID(m), -1000000000000LL, "sng_entry"}}, true);
  }

  Outcome unregister(Tournament& t) {
    Tournament next = t;
    auto it = next.paid.begin();
    std::advance(it, pick(next.paid.size()));
    const int m = it->first;
    const int64_t paid = it->second;
    next.paid.erase(it);
    if (paid <= 0) return save(t, std::move(next), "unregister", {});
    return save(t, std::move(next), "unregister", {{AccountID(m), paid, "sng_refund"}});
  }

  Outcome botEntry(Tournament& t) {
    Tournament next = t;
    ++next.bots;
    return save(t, std::move(next), "bot entry", {{"", -kBotEntry, "sng_bot_entry"}});
  }

  Outcome start(Tournament& t) {
    Tournament next = t;
    next.status = "Running";
    int64_t collected = t.bots * kBotEntry;
    for (const auto& [m, paid] : t.paid) collected += paid;
    next.overlay = std::max<int64_t>(0, t.guarantee - collected);
    return save(t, std::move(next), "start", {});
  }

  Outcome stale(Tournament& t) {
    Tournament next = t;
    return save(t, std::move(next), "stale", {}, true, t.revision - 1 < 0 ? t.revision + 1 : t.revision - 1);
  }

  Outcome voidIt(Tournament& t) {
    Tournament next = t;
    next.status = "Voided";
    for (auto& [m, paid] : next.paid) paid = 0;
    return save(t, std::move(next), "void", {});
  }

  // Prizes that sum to the escrow, or (now and then) miss it by one unit,
  // paid to the first places; the members after them finish unplaced (a
  // field cut short, places and prizes only for some).
  Outcome finish(Tournament& t) {
    Tournament next = t;
    next.status = "Finished";
    int64_t held = t.bots * kBotEntry + t.overlay;
    for (const auto& [m, paid] : t.paid) held += paid;
    int64_t escrow = held;
    if (pick(3) == 0) escrow += pick(2) == 0 ? -1 : 1;
    std::vector<int> order;
    for (const auto& [m, paid] : t.paid) order.push_back(m);
    if (t.bots > 0) order.push_back(-1);  // the club's bots share one prize
    std::shuffle(order.begin(), order.end(), rng_);
    const size_t placed = order.empty() ? 0 : 1 + pick(order.size());
    std::vector<TournamentMoney> prizes;
    int64_t left = escrow;
    for (size_t i = 0; i < placed; ++i) {
      const int64_t prize = i + 1 == placed || left <= 0 ? left : static_cast<int64_t>(pick(left + 1));
      left -= prize;
      if (order[i] < 0) {
        if (prize > 0) prizes.push_back({"", prize, "sng_bot_prize"});
        continue;
      }
      next.place[order[i]] = static_cast<int64_t>(i + 1);
      if (prize > 0) prizes.push_back({AccountID(order[i]), prize, "sng_prize"});
    }
    for (auto& [m, paid] : next.paid) paid = 0;
    next.bots = t.bots;
    const bool unplaced = std::any_of(order.begin() + static_cast<std::ptrdiff_t>(placed), order.end(),
                                      [](int m) { return m >= 0; });
    int64_t paidOut = 0;
    for (const auto& p : prizes) paidOut += p.Amount;
    return save(t, std::move(next), unplaced ? "finish unplaced" : "finish", std::move(prizes), paidOut != held);
  }

  // A finished or voided tournament saved again: unchanged (a result
  // acknowledged) it is stored; back to another status, or with money, it
  // is refused.
  Outcome revisit(Tournament& t) {
    Tournament next = t;
    const int m = static_cast<int>(pick(members_));
    const int64_t amount = unit(t);
    switch (pick(4)) {
      case 0:
        return save(t, std::move(next), "acknowledge", {});
      case 1:
        next.status = "Running";
        return save(t, std::move(next), "reopen", {{AccountID(m), -amount, "sng_rebuy"}}, true);
      case 2:
        next.status = t.status == "Finished" ? "Voided" : "Finished";
        return save(t, std::move(next), "reopen", {}, true);
      default:
        return save(t, std::move(next), "reopen",
                    {{AccountID(m), -amount, "sng_entry"}, {AccountID(m), amount, "sng_prize"}}, true);
    }
  }

  // A play-money save that breaks a rule: an entry of the wrong sign, a
  // refund above the member's stake, a prize beyond the escrow, a void
  // without its refunds.
  Outcome badPlay(Tournament& t) {
    Tournament next = t;
    const int m = static_cast<int>(pick(members_));
    int64_t escrow = t.overlay;
    for (const auto& [member, paid] : t.paid) escrow += paid;
    const auto it = t.paid.find(m);
    const int64_t stake = it == t.paid.end() ? 0 : it->second;
    switch (pick(4)) {
      case 0:
        return save(t, std::move(next), "bad play", {{AccountID(m), unit(t), "sng_entry"}}, true);
      case 1:
        return save(t, std::move(next), "bad play", {{AccountID(m), stake + 1, "sng_refund"}}, true);
      case 2:
        return save(t, std::move(next), "bad play", {{AccountID(m), escrow + 1, "sng_prize"}}, true);
      default:
        if (escrow == 0) return save(t, std::move(next), "bad play", {{AccountID(m), 0, "sng_prize"}}, true);
        next.status = "Voided";
        return save(t, std::move(next), "bad play", {}, true, -1, true);
    }
  }

  Store& store_;
  std::mt19937_64 rng_;
  int members_;
  std::string prefix_;
  std::vector<Tournament> ts_;
};

}  // namespace cardora::store::testing
