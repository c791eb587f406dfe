/*
 * Hands out bot identities to cash tables and sit-and-go tournaments from a pool that grows on
 * demand. Each pooled bot records the cash tables it is assigned to and the one tournament it
 * plays. Sit-and-go draws take a place in the seat budget and unassign gives it back, while cash
 * rosters only choose identities and leave the budget alone. No method here takes a lock for the
 * pool's own state, so callers must run them one at a time.
 */
#include "floor/bot_pool.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "store/store.h"

namespace cardora::floor {

BotPool::BotPool(SharedRng& rng, BotSeatBudget& budget, ClaimFunc claim, LogFunc log)
    : rng_(rng), budget_(budget), claim_(std::move(claim)), log_(std::move(log)) {}

BotIdentity BotPool::newBotIdentityLocked() {
  while (true) {
    const uint64_t n = next_++;
    std::string key = legacyBotKey(n);
    BotIdentity id{botScreenName(n), fmt::format("{}{}", kBotPlayerPrefix, key)};
    if (claim_) {
      auto claimed = claim_(id.Name, id.PlayerID);
      // A failed claim is only logged and the identity is used anyway; an answer of false skips to
      // the next number.
      if (!claimed) {
        if (log_) log_(fmt::format("reserve bot transfer name: {}", claimed.error()));
      } else if (!*claimed) {
        continue;
      }
    }
    issued_.insert(std::move(key));
    return id;
  }
}

void BotPool::fill(size_t count) {
  while (bots_.size() < count) addBot();
}

size_t BotPool::addBot() {
  bots_.push_back(PooledBot{newBotIdentityLocked(), {}, {}});
  return bots_.size() - 1;
}

std::vector<BotIdentity> BotPool::cashBotRoster(std::string_view tableID, size_t seats) {
  fill(kMinimumBots);
  std::vector<BotIdentity> roster;
  roster.reserve(seats);
  for (size_t seat = 0; seat < seats; ++seat) {
    // One pass: the eligible bots on the fewest tables, in pool order.
    candidates_.clear();
    size_t fewest = kCashTablesPerBot;
    for (size_t i = 0; i < bots_.size(); ++i) {
      const std::vector<std::string>& cash = bots_[i].cash;
      // The second test matters while fewest is still the cap, since a bot at the cap passes the
      // first. With a cap above 2, table counts 2, 1, 1 give candidates {0}, then a reset to {1},
      // then {1, 2}.
      if (cash.size() > fewest || cash.size() >= kCashTablesPerBot) continue;
      if (std::find(cash.begin(), cash.end(), tableID) != cash.end()) continue;
      if (cash.size() < fewest) {
        fewest = cash.size();
        candidates_.clear();
      }
      candidates_.push_back(i);
    }
    const size_t chosen = candidates_.empty() ? addBot() : candidates_[rng_.Below(candidates_.size())];
    bots_[chosen].cash.emplace_back(tableID);
    roster.push_back(bots_[chosen].identity);
  }
  return roster;
}

std::optional<BotIdentity> BotPool::sngBot(std::string_view tournamentID, std::span<const std::string> playerIDs) {
  fill(kMinimumBots);
  // An empty id could not be told from "free".
  if (tournamentID.empty()) return std::nullopt;
  for (size_t i : rng_.Perm(bots_.size())) {
    PooledBot& bot = bots_[i];
    if (!bot.sng.empty()) continue;
    if (std::find(playerIDs.begin(), playerIDs.end(), bot.identity.PlayerID) != playerIDs.end()) continue;
    // Acquired before bot.sng is set, so a refusal leaves the bot free and ends the search.
    if (!budget_.acquire(SeatKey::Sng(tournamentID, bot.identity.PlayerID).view())) return std::nullopt;
    bot.sng = tournamentID;
    return bot.identity;
  }
  return std::nullopt;
}

void BotPool::unassign(PooledBot& bot) {
  // The key is rebuilt from bot.sng, so the release has to come before the clear.
  budget_.release(SeatKey::Sng(bot.sng, bot.identity.PlayerID).view());
  bot.sng.clear();
}

void BotPool::releaseSNGBot(std::string_view playerID, std::string_view tournamentID) {
  if (tournamentID.empty()) return;
  for (PooledBot& bot : bots_) {
    if (bot.identity.PlayerID == playerID && bot.sng == tournamentID) unassign(bot);
  }
}

void BotPool::releaseSNGBots(const std::map<std::string, std::string>& tournamentByPlayer) {
  for (PooledBot& bot : bots_) {
    if (bot.sng.empty()) continue;
    auto entry = tournamentByPlayer.find(bot.identity.PlayerID);
    // A bot is freed when the map lacks it or names another tournament; an empty map frees them
    // all.
    if (entry == tournamentByPlayer.end() || entry->second != bot.sng) unassign(bot);
  }
}

bool BotPool::knownBotIdentity(std::string_view key) const {
  if (key.starts_with(kBotPlayerPrefix)) key.remove_prefix(kBotPlayerPrefix.size());
  return issued_.contains(key);
}

void BotPool::forgetTable(std::string_view tableID) {
  for (PooledBot& bot : bots_) std::erase(bot.cash, tableID);
}

BotPool::ClaimFunc claimThrough(store::Store& store) {
  // Holds the store by reference, so the store must outlive the returned function.
  return [&store](std::string_view name, std::string_view playerID) { return store.ClaimBotRecipient(name, playerID); };
}

}  // namespace cardora::floor
