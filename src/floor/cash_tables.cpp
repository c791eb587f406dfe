// Building one cash table: its settings from the offering and the live
// configuration, its name, its bot roster, its session and its money.
#include <algorithm>
#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "base/text.h"
#include "bot/style.h"
#include "config/stakes_labels.h"
#include "config/table_config.h"
#include "floor/cash_rules.h"
#include "floor/table_manager.h"
#include "hand/events.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

constexpr int64_t kSeatChoices[] = {2, 4, 6};

// The roster bots by seat; empty names at tables without bots.
struct Roster {
  std::vector<std::string> names;
  std::vector<bot::Archetype> archetypes;
};

// The session's callbacks reach the store and the budget only. Those that
// reach the store run in the table's step, under its session's mutex: they
// are the table's work and go ahead of the requests waiting for the store
// (store::TableWork; the ticker's threads are marked so too, and these say
// so where the step is run some other way).
harness::Config sessionConfig(const config::Config& conf, TableEntry& entry, const Roster& roster,
                              bool eligible, store::Store& store, BotSeatBudget& budget, const LogFunc& log) {
  const config::PacingSettings& pacing = conf.Pacing;
  const bool real = entry.realMoney();
  harness::Config h;
  h.OpenHumanSeat = true;
  const store::LedgerTable label = entry.desk->label();
  if (real) {
    h.CashSettlement = [&store, name = entry.name, game = entry.game, stakes = historyStakes(entry.cfg)](
                           const history::Record& record, std::span<const hand::Event> events) -> base::Result<void> {
      history::Record copy = record;
      copy.TableName = name;
      copy.TableGame = game;
      copy.FileStakes = stakes;
      store::TableWork table;
      return store.SettleCashUSDC(&copy, hand::EncodeEvents(events));
    };
  }
  h.AutoTopUp = [&store, real, id = entry.id, label, log](const harness::AutoTopUpRequest& r) -> base::Result<int64_t> {
    store::TableWork table;
    auto target = real ? store.FundCashAutoTopUp(r.Name, id, r.Stack, r.Unit, r.Minimum, r.Maximum, label)
                       : store.FundAutoTopUp(r.Name, id, r.Stack, r.Unit, r.Minimum, r.Maximum, label);
    if (!target) log(fmt::format("auto top-up at {}: {}", id, target.error()));
    return target;
  };
  h.Table = entry.cfg;
  h.BotNames = roster.names;
  h.BotArchetypes = roster.archetypes;
  h.AutoBots = eligible;
  h.BotAutoTopUp = eligible;
  h.AutoBotDormant = !entry.autoBotPrimary;
  h.AutoBotPermit = [e = &entry] { return e->autoBotPermit.load(); };
  h.BotSeatPermit = [&budget, id = entry.id](int64_t seat) { return budget.acquire(SeatKey::Cash(id, seat).view()); };
  h.BotSeatRelease = [&budget, id = entry.id](int64_t seat) { budget.release(SeatKey::Cash(id, seat).view()); };
  h.AutoBotJoinPercent = automaticBotRates(entry.cfg).JoinPercent;
  h.BotOrbitsMin = pacing.BotOrbitsMin;
  h.BotOrbitsMax = pacing.BotOrbitsMax;
  h.BotBreakHands = pacing.BotBreakHands;
  h.BotTenure = std::chrono::minutes(pacing.BotMinutes);
  h.UnseatAfter = std::chrono::seconds(pacing.UnseatAfterSeconds);
  h.RatholeOrbits = pacing.RatholeOrbits;
  h.BotDelay = pacing.BotDelay;
  h.DealDelay = pacing.DealDelay;
  h.HandDelay = pacing.HandDelay;
  h.NextHandDelay = pacing.NextHand;
  h.AnnounceFor = pacing.Announce;
  h.BustSeconds = pacing.BustSeconds;
  h.Tick = pacing.Tick;
  h.Seed = pacing.Seed;
  h.BotStack = botStack(entry.cfg);
  h.Rotation = entry.rotation;
  return h;
}

}  // namespace

base::Result<TableEntryPtr> TableManager::buildCashTable(const config::TableSettings& offering, bool primary) {
  const std::shared_ptr<const config::Config> live = liveConfig();
  const config::Config& conf = *live;
  // 1.
  const std::string game(base::TrimSpace(offering.Game));
  if (game.empty()) return base::Fail("a table has no game");
  const int64_t seats = offering.Seats == 0 ? 6 : offering.Seats;
  if (std::find(std::begin(kSeatChoices), std::end(kSeatChoices), seats) == std::end(kSeatChoices)) {
    return base::Fail(fmt::format("table {}: seats must be one of [2 4 6], got {}", base::Quote(game), seats));
  }
  // 2.
  auto made = config::cashTableConfig(reg_, offering, conf.Pacing);
  if (!made) return std::unexpected(made.error());

  auto entry = std::make_shared<TableEntry>();
  entry->cfg = std::move(made->Config);
  entry->rotation = std::move(made->Rotation);
  // 3-4. The id stays reserved until the table is registered or the build fails.
  CashTableName named;
  {
    std::lock_guard lock(mu_);
    named = naming_.next(offering);
    if (byID_.contains(named.ID) || building_.contains(named.ID)) {
      return base::Fail(fmt::format("two tables would both be called {}", base::Quote(named.ID)));
    }
    building_.insert(named.ID);
  }
  // Every failure from here on gives the id back, and from the roster on takes
  // it off the bots' roster sets too.
  bool rostered = false;
  auto abandon = [&](const base::Error& err) -> base::Result<TableEntryPtr> {
    if (entry->sess) entry->sess->Stop();
    std::lock_guard lock(mu_);
    building_.erase(named.ID);
    if (rostered) pool_.forgetTable(named.ID);
    return std::unexpected(err);
  };
  entry->cfg.ID = named.ID;
  entry->cfg.Registry = &reg_;
  entry->cfg.AllocateHandID = [this] { return allocateHandID(); };
  // 5.
  if (auto applied = applyCashOffering(entry->cfg, offering, conf); !applied) return abandon(applied.error());
  // 6.
  entry->id = named.ID;
  entry->name = named.DisplayName;
  entry->game = game;
  entry->settings = offering;
  entry->autoBotPrimary = primary;
  entry->desk = std::make_unique<CashDesk>(
      money_, entry->id, realMoneyTable(entry->cfg),
      store::LedgerTable{entry->name, config::cashStakesLabel(offering, entry->cfg.Stakes)}, entry->mu);
  // 7.
  const bool eligible = botEligible(entry->cfg, conf.Pacing);
  // 8.
  Roster roster;
  roster.names.resize(size_t(seats));
  roster.archetypes.resize(size_t(seats));
  if (eligible) {
    std::vector<BotIdentity> bots;
    {
      std::lock_guard lock(mu_);
      bots = pool_.cashBotRoster(entry->id, size_t(seats));
      rostered = true;
    }
    std::lock_guard lock(entry->mu);
    for (size_t i = 0; i < bots.size(); ++i) {
      roster.names[i] = bots[i].Name;
      roster.archetypes[i] = bot::ArchetypeForIdentity(bots[i].PlayerID);
      entry->botPlayerIDs.insert_or_assign(bots[i].Name, bots[i].PlayerID);
    }
  }
  // 9-11.
  harness::Config hcfg = sessionConfig(conf, *entry, roster, eligible, store_, budget_, log_);
  auto sess = harness::New(std::move(hcfg), clock_);
  if (!sess) return abandon(base::Wrap(sess.error(), "table " + entry->id));
  entry->sess = std::move(*sess);
  // 12.
  // The id was reserved at step 4, so no other table can have taken it.
  base::Result<bool> registered;
  {
    std::lock_guard lock(mu_);
    registered = registerLocked(entry, true);
    if (registered) building_.erase(entry->id);
  }
  if (!registered) return abandon(registered.error());
  const bool startNow = *registered;
  // 13.
  if (startNow) entry->start(ticker_);
  return entry;
}

}  // namespace cardora::floor
