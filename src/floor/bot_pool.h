// The club's pool of computer players, one for the whole server.
//
// Bots are numbered from 0 at every start and each number gives the same
// identity every time (bot_identity.h). A bot enters the pool when a cash
// table's roster or a sit-and-go needs one and stays for the life of the
// process; the pool is filled to 24 before any choice. A bot stands on the
// rosters of at most 3 cash tables, and is entered in at most one sit-and-go
// at a time. Seats held by bots are counted by the BotSeatBudget, apart from
// the pool; the pool acquires and releases the sit-and-go keys.
//
// Not thread-safe: the table manager calls every method under its mu. Its
// random choices come from the manager's SharedRng, and a new identity claims
// its name in the store (one durable transaction, lock order mu then store).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "floor/bot_budget.h"
#include "floor/bot_identity.h"
#include "floor/shared_rng.h"

namespace cardora::store {
class Store;
}

namespace cardora::floor {

struct PooledBot {
  BotIdentity identity;
  // The cash tables on whose rosters the bot stands: at most 3, no repeats.
  std::vector<std::string> cash;
  // The sit-and-go the bot is entered in; empty when free.
  std::string sng;
};

class BotPool {
 public:
  static constexpr size_t kMinimumBots = 24;
  static constexpr size_t kCashTablesPerBot = 3;

  // Reserves a bot's screen name for its player id: true when it is (now or
  // already) this bot's, false when a member or another bot holds it.
  using ClaimFunc = std::function<base::Result<bool>(std::string_view name, std::string_view playerID)>;
  using LogFunc = std::function<void(const std::string& line)>;

  // Without claim (no store) every identity is used at once. rng and budget
  // outlive the pool.
  BotPool(SharedRng& rng, BotSeatBudget& budget, ClaimFunc claim = nullptr, LogFunc log = nullptr);

  // Issues the next identity whose name the store does not refuse. Every
  // number tried is consumed; when the claim fails the failure is logged as
  // "reserve bot transfer name: <error>" and the identity is used anyway.
  BotIdentity newBotIdentityLocked();

  // One bot per seat for a new cash table's roster: each seat takes, among
  // the bots not yet on this table and on fewer than 3 tables, one of those
  // on the fewest tables, uniformly at random; with no such bot a new one
  // joins the pool. Each chosen bot gets the table id in its cash set.
  std::vector<BotIdentity> cashBotRoster(std::string_view tableID, size_t seats);

  // A free bot for the sit-and-go: the pool's bots in a random order,
  // skipping bots entered elsewhere and bots among the tournament's players;
  // the first one left is entered when the budget grants its key
  // "sng:<tournament>:<player id>", else no bot is given, without trying
  // another. The pool grows to 24 here, no further.
  std::optional<BotIdentity> sngBot(std::string_view tournamentID, std::span<const std::string> playerIDs);

  // Frees the bot with this player id if it is entered in this tournament,
  // giving its key back to the budget.
  void releaseSNGBot(std::string_view playerID, std::string_view tournamentID);
  // Frees every bot whose tournament is not the one the map gives for its
  // player id (none when missing), giving its key back to the budget.
  void releaseSNGBots(const std::map<std::string, std::string>& tournamentByPlayer);

  // Whether newBotIdentityLocked issued this key (with or without "bot:")
  // since start.
  bool knownBotIdentity(std::string_view key) const;

  // A removed table leaves every bot's cash set.
  void forgetTable(std::string_view tableID);

  // The pool in order of creation; it only grows.
  const std::vector<PooledBot>& bots() const { return bots_; }
  uint64_t nextBotIdentity() const { return next_; }

 private:
  void fill(size_t count);
  // Adds a bot with a new identity; its index.
  size_t addBot();
  void unassign(PooledBot& bot);

  SharedRng& rng_;
  BotSeatBudget& budget_;
  ClaimFunc claim_;
  LogFunc log_;

  uint64_t next_ = 0;
  std::set<std::string, std::less<>> issued_;
  std::vector<PooledBot> bots_;
  // cashBotRoster's candidates, kept to reuse their storage.
  std::vector<size_t> candidates_;
};

// A ClaimFunc over the store's ClaimBotRecipient; store outlives it.
BotPool::ClaimFunc claimThrough(store::Store& store);

}  // namespace cardora::floor
