// Live reconfiguration of the cash tables: a saved settings document brings
// the running tables in line with its offerings without a restart.
//
// The running tables are indexed by format (flags, trimmed game, seats and
// stakes), so matching hundreds of offerings against hundreds of tables looks
// only at the tables of the offering's own format.
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "config/cash_stakes.h"
#include "config/provisioning.h"
#include "config/settings_document.h"
#include "floor/cash_rules.h"
#include "floor/table_manager.h"

namespace cardora::floor {
namespace {

constexpr std::string_view kDefaultMicroBelow = "0.25";
constexpr std::string_view kDefaultLowBelow = "1.00";
constexpr std::string_view kDefaultMidBelow = "4.00";

// What a table must share with an offering to serve it, but the fast clock.
using ReconfigureFormat = std::tuple<bool /*tournament*/, bool /*fast*/, bool /*real money*/, std::string_view /*game*/,
                                     int64_t /*layout*/, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;

ReconfigureFormat formatOf(bool tournament, bool fast, bool real, std::string_view game, int64_t layout,
                           const hand::Stakes& s) {
  return {tournament, fast,          real,        game,       layout,    s.BlindAnte, s.SmallBlind,
          s.BigBlind, s.Ante, s.BringIn, s.SmallBet, s.BigBet};
}

config::CashFilterSettings withDefaultFilters(config::CashFilterSettings f) {
  if (f.MicroBelow.empty()) f.MicroBelow = kDefaultMicroBelow;
  if (f.LowBelow.empty()) f.LowBelow = kDefaultLowBelow;
  if (f.MidBelow.empty()) f.MidBelow = kDefaultMidBelow;
  return f;
}

// One running table of the snapshot, as the matching sees it.
struct ReconfigureSlot {
  TableEntryPtr entry;
  bool claimed = false;
  bool wanted = false;
};

}  // namespace

base::Result<void> TableManager::applyCashConfiguration(const config::Config& next) {
  std::lock_guard arrivals(arrivalMu_);
  // 1.
  const std::shared_ptr<const config::Config> previous = runtimeCash_.load();
  const std::shared_ptr<const config::Config> current = previous ? previous : app_;
  if (cashOfferingsEqual(*current, next) && current->CashFilters == next.CashFilters) return {};
  // 2.
  if (cashDraining_.load()) return base::Fail("server is draining");
  // 3.
  auto candidate = std::make_shared<config::Config>(*app_);
  candidate->Provisioning = next.Provisioning;
  candidate->Tables = next.Tables;
  candidate->Fast = next.Fast;
  candidate->CashFilters = withDefaultFilters(next.CashFilters);
  if (auto checked = config::thresholds(candidate->CashFilters); !checked) return std::unexpected(checked.error());
  // 4.
  if (cashOfferingsEqual(*current, *candidate)) {
    runtimeCash_.store(std::move(candidate));
    return {};
  }
  // 5.
  auto offerings = config::cashOfferings(*candidate);
  if (!offerings) return std::unexpected(offerings.error());
  // 6.
  std::vector<ReconfigureSlot> slots;
  std::map<ReconfigureFormat, std::vector<size_t>> byFormat;
  for (TableEntryPtr& e : snapshot()) {
    if (e->tournament()) continue;
    const size_t at = slots.size();
    slots.push_back(ReconfigureSlot{std::move(e)});
    const TableEntry& t = *slots.back().entry;
    byFormat[formatOf(t.settings.Tournament, t.settings.Fast, t.settings.RealMoney, base::TrimSpace(t.settings.Game),
                      t.cfg.Layout, t.cfg.Stakes)]
        .push_back(at);
  }
  const config::Config& conf = *candidate;
  runtimeCash_.store(candidate);
  // 7-8. Every offering claims its table or builds one; the tables of a
  // format hit by any offering are wanted when they match it. Two offerings
  // of one format match the same tables (their clock is conf's), so each
  // format's wanted tables are worked out once.
  std::vector<TableEntryPtr> built;
  std::map<const std::vector<size_t>*, bool> formatsSeen;
  for (const config::TableSettings& offering : *offerings) {
    const PreparedOffering prepared = prepareOffering(offering);
    std::vector<size_t>* candidates = nullptr;
    if (prepared.stakes) {
      auto it = byFormat.find(formatOf(offering.Tournament, offering.Fast, offering.RealMoney, prepared.game,
                                       prepared.layout, *prepared.stakes));
      if (it != byFormat.end()) candidates = &it->second;
    }
    ReconfigureSlot* found = nullptr;
    if (candidates != nullptr) {
      const bool firstOfFormat = formatsSeen.emplace(candidates, true).second;
      for (size_t i : *candidates) {
        ReconfigureSlot& slot = slots[i];
        if (!cashOfferMatches(CashTableRef{slot.entry->settings, slot.entry->cfg}, prepared, conf)) continue;
        if (firstOfFormat) slot.wanted = true;
        if (slot.claimed) continue;
        if (found == nullptr) {
          found = &slot;
          if (!firstOfFormat && !found->entry->retiring.load()) break;
        } else if (found->entry->retiring.load() && !slot.entry->retiring.load()) {
          found = &slot;
          if (!firstOfFormat) break;
        }
      }
    }
    if (found != nullptr) {
      found->claimed = true;
      continue;
    }
    auto made = buildCashTable(offering, true);
    if (!made) {
      for (const TableEntryPtr& e : built) {
        e->retiring.store(true);
        e->sess->SetCashRetired(true);
        remove(e);
      }
      runtimeCash_.store(previous);
      return std::unexpected(made.error());
    }
    built.push_back(std::move(*made));
  }
  // 8.
  for (ReconfigureSlot& slot : slots) {
    TableEntry& e = *slot.entry;
    const bool retire = !slot.wanted;
    if (e.retiring.exchange(retire) != retire) e.sess->SetCashRetired(retire);
    // An unwanted empty spare closes at once; one with unsaved hands stays.
    if (retire) removeFlushed(slot.entry);
  }
  // 9.
  for (const TableEntryPtr& e : snapshot()) {
    if (e->tournament() || e->retiring.load()) continue;
    ensureSpare(e);
    pruneSpares(e);
  }
  // 10.
  return {};
}

base::Result<void> TableManager::applyCashConfigurationFromDocument(const nlohmann::json& document,
                                                                    const config::PaymentSettings& payments) {
  auto decoded = config::decodeSettingsDocument(document, app_->RealTournaments, payments);
  if (!decoded) return std::unexpected(decoded.error());
  return applyCashConfiguration(*decoded);
}

}  // namespace cardora::floor
