// Spare tables: with [provisioning] keep_empty on, every table format keeps
// one empty table in the lobby (two while an empty configured table may get
// automatic bots), and empty tables beyond that are closed.
//
// The maintenance pass asks these rules about every table, so each table's
// emptiness is decided once per pass and its format peers are found through a
// grouping made once per change of the table list, not by asking every table
// about every other.
#include <fmt/format.h>

#include "base/text.h"
#include "floor/cash_rules.h"
#include "floor/spare_pass.h"

namespace cardora::floor {
namespace {

// The most tables held when [provisioning] max_tables is below 1.
constexpr int64_t kDefaultMaxTables = 32;

CashTableRef formatOf(const TableEntry& e) { return CashTableRef{e.settings, e.cfg}; }

// Equal for tables of the same format (sameTableFormat).
size_t formatHash(const TableEntry& e) {
  size_t h = std::hash<std::string_view>{}(base::TrimSpace(e.settings.Game));
  auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  const hand::Stakes& s = e.cfg.Stakes;
  for (int64_t v : {s.BlindAnte, s.SmallBlind, s.BigBlind, s.Ante, s.BringIn, s.SmallBet, s.BigBet, e.cfg.Layout}) {
    mix(uint64_t(v));
  }
  mix(uint64_t(e.settings.RealMoney) << 1 | uint64_t(e.settings.Fast));
  return h;
}

// The group of the entry's format, or none.
std::optional<size_t> findGroup(const TableManager::SparePass& pass, const TableEntry& e, size_t hash) {
  auto [first, last] = pass.groupsByHash.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (sameTableFormat(formatOf(*pass.groups[it->second].front()), formatOf(e))) return it->second;
  }
  return std::nullopt;
}

const std::vector<TableEntryPtr>& sameFormat(const TableManager::SparePass& pass, const TableEntry& e) {
  static const std::vector<TableEntryPtr> kNone;
  if (auto it = pass.groupOf.find(&e); it != pass.groupOf.end()) return pass.groups[it->second];
  if (e.tournament()) return kNone;
  // A table no longer (or not yet) in the list: its format's tables all the same.
  auto g = findGroup(pass, e, formatHash(e));
  return g ? pass.groups[*g] : kNone;
}

}  // namespace

bool TableManager::emptySpare(TableEntry& entry) {
  if (entry.tournament()) return false;
  if (entry.desk != nullptr && entry.desk->hasCashReturns()) return false;
  {
    std::lock_guard lock(entry.mu);
    if (!entry.owners.empty() || !entry.departed.empty() || !entry.unpaidReleases.empty()) return false;
  }
  const harness::LobbyInfo info = entry.sess->Lobby();
  return info.Players == 0 && info.Reserved == 0 && info.Wait == 0 && info.Waitlist.empty();
}

void TableManager::refreshLocked(SparePass& pass) {
  if (pass.generation == generation_) return;
  pass.generation = generation_;
  pass.groups.clear();
  pass.groupOf.clear();
  pass.groupsByHash.clear();
  for (const TableEntryPtr& e : entries_) {
    if (e->tournament()) continue;
    const size_t hash = formatHash(*e);
    std::optional<size_t> g = findGroup(pass, *e, hash);
    if (!g) {
      g = pass.groups.size();
      pass.groups.emplace_back();
      pass.groupsByHash.emplace(hash, *g);
    }
    pass.groups[*g].push_back(e);
    pass.groupOf.emplace(e.get(), *g);
  }
  // A table gone from the list is no longer decided on.
  std::erase_if(pass.empty, [&pass](const auto& decided) { return !pass.groupOf.contains(decided.first.get()); });
}

bool TableManager::emptyIn(SparePass& pass, const TableEntryPtr& entry) {
  auto [it, fresh] = pass.empty.try_emplace(entry, false);
  if (fresh) it->second = emptySpare(*entry);
  return it->second;
}

int64_t TableManager::sparesLocked(SparePass& pass, const TableEntry& entry) {
  refreshLocked(pass);
  int64_t n = 0;
  for (const TableEntryPtr& peer : sameFormat(pass, entry)) {
    if (!peer->retiring.load() && emptyIn(pass, peer)) ++n;
  }
  return n;
}

int64_t TableManager::spares(const TableEntryPtr& entry) {
  SparePass pass;
  std::lock_guard lock(mu_);
  return sparesLocked(pass, *entry);
}

void TableManager::ensureSpare(const TableEntryPtr& entry) {
  SparePass pass;
  ensureSpareIn(entry, pass);
}

void TableManager::pruneSpares(const TableEntryPtr& entry) {
  SparePass pass;
  pruneSparesIn(entry, pass);
}

void TableManager::ensureSpareIn(const TableEntryPtr& entry, SparePass& pass) {
  if (cashDraining_.load() || entry->retiring.load() || entry->tournament()) return;
  const std::shared_ptr<const config::Config> live = liveConfig();
  const config::ProvisioningSettings& provisioning = live->Provisioning;
  if (!provisioning.KeepEmpty) return;
  const int64_t cap = provisioning.MaxTables < 1 ? kDefaultMaxTables : provisioning.MaxTables;
  {
    std::lock_guard lock(mu_);
    if (sparesLocked(pass, *entry) >= 1) return;
    // Every table counts, tournament tables too.
    if (int64_t(entries_.size()) >= cap) return;
  }
  auto built = buildCashTable(entry->settings, false);
  if (!built) log(fmt::format("could not open another {} table: {}", entry->game, built.error()));
}

void TableManager::pruneSparesIn(const TableEntryPtr& entry, SparePass& pass) {
  if (entry->retiring.load() || entry->tournament()) return;
  if (!liveConfig()->Provisioning.KeepEmpty) return;
  TableEntryPtr pick;
  {
    std::lock_guard lock(mu_);
    refreshLocked(pass);
    const std::vector<TableEntryPtr>& peers = sameFormat(pass, *entry);
    // An empty configured table that may seat automatic bots soon is not what
    // a newcomer looks for: one more empty table stays beside it.
    int64_t keep = 1;
    for (const TableEntryPtr& peer : peers) {
      if (peer->autoBotPrimary && peer->autoBotPermit.load() && !peer->retiring.load() && emptyIn(pass, peer)) {
        keep = 2;
        break;
      }
    }
    if (sparesLocked(pass, *entry) <= keep) return;
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
      if (it->get() != entry.get() && emptyIn(pass, *it)) {
        pick = *it;
        break;
      }
    }
  }
  if (pick) removeFlushed(pick);
}

bool TableManager::removeFlushed(const TableEntryPtr& entry) {
  flush(*entry);
  // Asked again: what a pass decided at an earlier table's step may be stale,
  // and under arrivalMu no one sits down between this answer and the removal.
  if (!emptySpare(*entry)) return false;
  size_t unsaved = 0;
  {
    std::lock_guard lock(entry->flushMu);
    unsaved = entry->pendingHistories.size();
  }
  if (unsaved > 0) {
    log(fmt::format("table {} stays open until its {} unsaved hands are stored", entry->id, unsaved));
    return false;
  }
  remove(entry);
  return true;
}

}  // namespace cardora::floor
