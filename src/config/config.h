// The server's configuration: one record holding every setting, and the plain
// records it is made of. No rule lives here: the built-in values and the
// checks are in rules.h, above the section rules (cash_stakes.h, formats.h,
// tournament_settings.h) that read these records.
//
// A Config comes from Default(), from the TOML file set (config_load.h) or from
// the settings document in the database; whatever the source, the server runs
// only with one that passed Check(). A Config is a value: copy it, never share
// it for writing.
//
// Every record that appears in a file has one description, Fields<Record>,
// listing its TOML keys in field order with their flags. Decoding, the test
// for unknown keys, the TOML writer and the settings schema all walk that one
// description, so a key is added in one place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/duration.h"
#include "config/geoip_settings.h"

namespace cardora::config {

// Field flags of a description.
inline constexpr unsigned kOmitEmpty = 1;  // left out of written files when empty

// Fields<R>::Each(record, f) calls f(key, field, flags) for every field of R in
// order; the record may be const. Defined for every record below.
template <class R>
struct Fields {
  // The primary template answers for types without a description, such as int64_t or std::string,
  // and each CARDORA_RECORD below specializes it with true. A specialization has to be declared
  // before Fields is first instantiated for its type, otherwise the program is ill-formed, so do
  // not test a record with ConfigRecord above its description.
  static constexpr bool kRecord = false;
};
// Lets generic code choose at compile time between walking a nested record and handling a plain
// value. The exact type counts: std::optional<R>, std::vector<R> and const R are not records
// themselves, so they have to be unwrapped or stripped before the test.
template <class T>
concept ConfigRecord = Fields<T>::kRecord;

// ---- subsystem 7: tournaments ----

struct TournamentPurchaseSettings {
  // This group is used in two ways: as a plain value in SNGSettings, where an untouched group is
  // all zeros, and as an optional in TournamentOffering, where a missing group stays distinct from
  // one filled with zeros.
  int64_t Rebuys = 0;
  int64_t RebuyThroughLevel = 0;
  int64_t AddonAfterLevel = 0;
  int64_t AddonBB = 0;
  int64_t AddonChips = 0;
  int64_t DecisionSeconds = 0;

  // The defaulted comparison goes member by member, so a new field takes part without further
  // work. Its type must be comparable as well, or the operator is deleted.
  bool operator==(const TournamentPurchaseSettings&) const = default;
};

// Links a player count to a profile by text alone. Nothing in the record ensures that a profile of
// that name exists.
struct SNGOffer {
  int64_t Players = 0;
  std::string Profile;

  bool operator==(const SNGOffer&) const = default;
};

// Pairs a player count with its own percentage list, so SNGSettings::MultiTable can hold different
// payouts for different counts. That list is a vector and not a map, so the type does not stop the
// same count from appearing twice.
struct SNGField {
  int64_t Players = 0;
  std::vector<int64_t> PayoutPercentages;

  bool operator==(const SNGField&) const = default;
};

// [sng]: the sit-and-go settings, also the base of every tournament's own copy.
struct SNGSettings {
  int64_t LateRegMinutes = 0;
  TournamentPurchaseSettings Purchases;
  // Described under the singular key "offer", so each element can be written in TOML as its own
  // [[sng.offer]] table.
  std::vector<SNGOffer> Offers;
  int64_t MaxRunning = 0;
  bool Enabled = false;
  std::vector<std::string> Games;
  // Heads-up play has its own switch, games and payouts beside Enabled, Games and Payouts.
  // Changing one set leaves the other as it was.
  bool HeadsUpEnabled = false;
  std::vector<std::string> HeadsUpGames;
  std::vector<int64_t> HeadsUpPayouts;
  std::vector<std::string> Profiles;
  std::vector<SNGField> MultiTable;
  int64_t Entry = 0;
  int64_t StartingChips = 0;
  // Zero until filled in, like StudBringInDivisor. Integer division by zero is undefined
  // behaviour, so a value has to be set before anything divides by it.
  int64_t StudAnteDivisor = 0;
  int64_t StudBringInDivisor = 0;
  Duration LevelDuration{0};
  Duration StartDelay{0};
  bool FillBots = false;
  bool Fill18Bots = false;
  Duration BotRegisterDelay{0};
  std::vector<int64_t> Payouts;
  // Each inner vector is one level's row of numbers. The type fixes neither the row length nor the
  // number of rows, so code that indexes into a row depends on an earlier check. The key is
  // "blinds", not "levels".
  std::vector<std::vector<int64_t>> Levels;
  std::vector<std::vector<int64_t>> FixedLimitLevels;
  std::vector<std::vector<int64_t>> MixedLevels;

  bool operator==(const SNGSettings&) const = default;
};

// [mtt]: the legacy scheduled multi-table tournament.
struct MTTSettings {
  bool Enabled = false;
  std::vector<std::string> Games;
  std::vector<std::string> Profiles;
  Duration Interval{0};
  int64_t MinPlayers = 0;
  int64_t Entry = 0;
  int64_t StartingChips = 0;
  Duration LevelDuration{0};
  Duration StartDelay{0};
  std::vector<int64_t> Payouts;
  // This pair of fields also appears as optionals in TournamentDefaultSettings and as plain values
  // in CompiledTournament, so a change of type or meaning has to be carried through all three.
  int64_t PaidPlacesFirstTable = 0;
  int64_t PaidPlacesExtraTable = 0;

  bool operator==(const MTTSettings&) const = default;
};

// [[tournament_profile]]
struct TournamentProfile {
  Duration MTTLevelDuration{0};  // omitted when 0
  std::vector<std::string> Games;
  // The id is a member here, whereas Config::Profiles holds its OfferingProfile overrides under a
  // map key and the override itself carries no id.
  std::string ID;
  std::string Label;
  Duration LevelDuration{0};
  int64_t StartingChips = 0;
  int64_t StartingBB = 0;
  std::string Speed;
  std::string PayoutMode;
  bool DeepStack = false;

  bool operator==(const TournamentProfile&) const = default;
};

struct TournamentSpeed {
  // A whole number of minutes, while TournamentProfile::LevelDuration is a Duration; one has to be
  // converted before the two are compared or assigned.
  int64_t MinutesPerLevel = 0;
  int64_t StartingBB = 0;
  int64_t StartingChips = 0;

  bool operator==(const TournamentSpeed&) const = default;
};

// [tournament_speeds]
struct TournamentSpeeds {
  // Fixed members rather than a map, so another speed needs a member here and a line in the
  // description. TournamentProfile::Speed is plain text, and no type ties it to these names.
  TournamentSpeed Normal;
  TournamentSpeed Turbo;
  TournamentSpeed Hyper;

  bool operator==(const TournamentSpeeds&) const = default;
};

// [real_tournaments] (kept in the payments file)
struct RealTournamentSettings {
  bool Enabled = false;
  // Amounts stay as text, which keeps the decimal digits as written and brings in no
  // floating-point rounding. Whoever uses them has to parse them.
  std::vector<std::string> SNGBuyinsUSDC;
  std::vector<std::string> MTTBuyinsUSDC;

  bool operator==(const RealTournamentSettings&) const = default;
};

struct WeeklyTournamentEntry {
  std::string ID;
  bool Enabled = false;
  // Day and Time do not fix a moment by themselves; the time zone is held once, in the
  // WeeklyTournamentSchedule around the entry.
  int64_t Day = 0;
  std::string Time;
  std::string Name;
  std::string Game;
  std::string Profile;
  bool RealMoney = false;
  std::string Buyin;
  // Text here, but an integer in CompiledTournament, so the value has to be parsed on its way into
  // a catalogue row.
  std::string Guarantee;
  int64_t MinimumPlayers = 0;
  int64_t SeatsPerTable = 0;
  int64_t LateRegMinutes = 0;
  bool AllowUnderfunded = false;

  bool operator==(const WeeklyTournamentEntry&) const = default;
};

// [weekly_schedule]
struct WeeklyTournamentSchedule {
  std::string Timezone;
  std::vector<WeeklyTournamentEntry> Entries;

  bool operator==(const WeeklyTournamentSchedule&) const = default;
};

// One [[tournaments]] offering group; absent optional keys stay nullopt.
struct TournamentOffering {
  // With an optional, a key left out and a written 0 are different values, and the comparison
  // below treats them as unequal.
  std::optional<int64_t> SeatsPerTable;
  std::optional<int64_t> LateRegMinutes;
  std::optional<TournamentPurchaseSettings> Purchases;
  std::vector<std::string> Games;
  std::string Format;
  // Has three states: absent, present but empty, and filled. Games and RealBuyins are plain
  // vectors and cannot tell the first two apart.
  std::optional<std::vector<std::string>> Profiles;
  std::optional<int64_t> PlayBuyin;
  std::vector<std::string> RealBuyins;
  std::optional<Duration> Interval;
  std::optional<int64_t> MinimumPlayers;
  std::optional<std::vector<int64_t>> Payouts;
  std::optional<Duration> StartDelay;

  bool operator==(const TournamentOffering&) const = default;
};

// One table under [profiles]: an override of a profile id.
struct OfferingProfile {
  // The plain numbers have no absent state, so 0 has to stand for "not given". Label, Speed and
  // DeepStack are optionals instead, because empty text or false can be a real override.
  int64_t MTTMinutesPerLevel = 0;
  int64_t MinutesPerLevel = 0;
  Duration LevelDuration{0};
  int64_t StartingBB = 0;
  int64_t StartingChips = 0;
  std::optional<std::string> Label;
  std::optional<std::string> Speed;
  std::string PayoutMode;
  std::optional<bool> DeepStack;

  bool operator==(const OfferingProfile&) const = default;
};

// [tournament_defaults]: every key optional.
struct TournamentDefaultSettings {
  // Mirrors members of SNGSettings, plus the paid-places pair of MTTSettings, as optionals. That
  // way a default can be left alone or replaced, even by 0 or false, without the two cases being
  // confused.
  std::optional<int64_t> LateRegMinutes;
  std::optional<Duration> StartDelay;
  std::optional<int64_t> MaxRunning;
  std::optional<bool> FillBots;
  std::optional<bool> Fill18Bots;
  std::optional<Duration> BotRegisterDelay;
  std::optional<std::vector<std::vector<int64_t>>> Levels;
  std::optional<std::vector<std::vector<int64_t>>> FixedLimitLevels;
  std::optional<std::vector<std::vector<int64_t>>> MixedLevels;
  std::optional<int64_t> StudAnteDivisor;
  std::optional<int64_t> StudBringInDivisor;
  std::optional<int64_t> PaidPlacesFirstTable;
  std::optional<int64_t> PaidPlacesExtraTable;

  bool operator==(const TournamentDefaultSettings&) const = default;
};

// One expanded catalogue row; lives only in memory.
struct CompiledTournament {
  // Empty when the row carries no weekly entry. Like Profile and Config below, it is held by
  // value, so the row does not depend on the lifetime of the settings it was filled from, and
  // later changes to those settings do not reach it.
  std::optional<WeeklyTournamentEntry> Weekly;
  std::string CustomName;
  int64_t Guarantee = 0;
  std::string Key;
  int64_t SeatsPerTable = 0;
  std::string Game;
  std::string Kind;
  int64_t Players = 0;
  int64_t MinimumPlayers = 0;
  TournamentProfile Profile;
  // The member is named Config but its type is SNGSettings; inside this struct the name means this
  // member and not the Config record further down.
  SNGSettings Config;
  bool RealMoney = false;
  Duration Interval{0};
  // Separate from Config.Payouts, which the row carries too. The two lists can differ, so take
  // care which one is read.
  std::vector<int64_t> Payouts;
  int64_t PaidPlacesFirstTable = 0;
  int64_t PaidPlacesExtraTable = 0;

  bool operator==(const CompiledTournament&) const = default;
};

// ---- subsystem 8: payments ----

// [payments] (kept in the payments file)
struct PaymentSettings {
  std::string TreasuryAddress;
  bool DepositsEnabled = false;
  std::vector<std::string> RPCURLs;
  // Unsigned, as are ScanBatchBlocks and PayoutGasLimit. Subtracting a larger value wraps round to
  // a huge number instead of going negative, so compare before subtracting.
  uint64_t DepositStartBlock = 0;
  Duration ScanInterval{0};
  uint64_t ScanBatchBlocks = 0;
  bool WithdrawalsEnabled = false;
  std::string PayoutWalletAddress;
  // Names a file, as PayoutPasswordFile does. The contents are not members of this record, so they
  // do not appear when its fields are walked.
  std::string PayoutKeystoreFile;
  std::string PayoutPasswordFile;
  std::string WithdrawalMinimumUSDC;
  std::string WithdrawalMaximumUSDC;
  // The text amounts of this record are in different units, given by their names: USDC for the
  // withdrawal limits, gwei for this fee and POL for the daily gas budget. They cannot be compared
  // as they stand.
  std::string PayoutMaxFeeGwei;
  uint64_t PayoutGasLimit = 0;
  Duration PayoutValidity{0};
  std::string PayoutDailyGasBudgetPOL;
  int64_t WithdrawalRequestsPerDay = 0;

  bool operator==(const PaymentSettings&) const = default;
};

// ---- the server's own sections ----

// [pacing]: clocks of the table sessions and the bot driver.
struct PacingSettings {
  bool DisableBots = false;
  // Members ending in Seconds are bare integers, while the Duration members further down are a
  // type of their own, so mixing the two needs a conversion.
  int64_t ActionSeconds = 0;
  int64_t TimeBankSeconds = 0;
  int64_t TimeBankRegenSeconds = 0;
  int64_t BustSeconds = 0;
  int64_t SitOutOrbits = 0;
  Duration HandDelay{0};
  Duration NextHand{0};
  Duration Announce{0};
  Duration BotDelay{0};
  Duration DealDelay{0};
  Duration Tick{0};
  int64_t Seed = 0;
  // Nothing in the type keeps this at or below BotOrbitsMax; the order has to be checked before
  // the two are used as a range.
  int64_t BotOrbitsMin = 0;
  int64_t BotOrbitsMax = 0;
  int64_t BotBreakHands = 0;
  int64_t BotMinutes = 0;
  int64_t UnseatAfterSeconds = 0;
  int64_t RatholeOrbits = 0;
  int64_t SeatOfferSeconds = 0;

  bool operator==(const PacingSettings&) const = default;
};

// [storage]: replay pruning limits.
struct StorageSettings {
  // The three limits share one type, so the compiler will not notice two of them swapped in a
  // positional initialiser. Setting them by name avoids that.
  int64_t ReplayMaxRows = 0;
  int64_t ReplayMaxDays = 0;
  int64_t ReplayMaxBytes = 0;

  bool operator==(const StorageSettings&) const = default;
};

// [admin]: the loopback control listener, and the names the public
// listener answers as for the administrator's wallet sign-in.
struct AdminSettings {
  std::string Addr;
  // host[:port] entries; empty: the loopback names and the public
  // listener's own address, each with the listener's port.
  std::vector<std::string> SignInHosts;

  bool operator==(const AdminSettings&) const = default;
};

// [provisioning]: the generated cash tables.
struct ProvisioningSettings {
  // Has the type that validateCashLevels takes. That function also refuses more than 64 entries,
  // and pairs that are equal in cents, such as "0.5/1" next to "0.50/1.00".
  std::optional<std::vector<std::string>> BlindLevels;  // absent passes, empty fails
  bool RealMoney = false;
  // Independent of RealMoney, so a section can ask for both kinds of table, one of them or
  // neither.
  std::optional<bool> PlayMoney;
  std::vector<std::string> Games;
  std::vector<int64_t> Stakes;
  int64_t Seats = 0;
  int64_t BuyIn = 0;
  bool KeepEmpty = false;
  int64_t MaxTables = 0;

  bool operator==(const ProvisioningSettings&) const = default;
};

// [cash_filters]: the lobby's real-money stake bands, dollar texts.
struct CashFilterSettings {
  // thresholds() turns the three texts into cents and accepts them only when they rise strictly:
  // "1", "5" and "20" become 100, 500 and 2000. A default-constructed record fails there, because
  // empty text is not an amount.
  std::string MicroBelow;
  std::string LowBelow;
  std::string MidBelow;

  bool operator==(const CashFilterSettings&) const = default;
};

// One [[table]] row, also one cash offering made from the other sections.
struct TableSettings {
  // When not empty, this replaces Stakes and BuyIn: cashDimensions and effectiveCashStakes parse
  // the pair and do not read those two. Both functions refuse blinds on a row with Tournament set.
  std::string Blinds;
  // Also decides the unit of Stakes and BuyIn. In cashDimensions a real-money row with stakes 2
  // and buy-in 200 becomes 200 and 20,000 cents, while a play-money row keeps 2 and 200 as chips.
  bool RealMoney = false;
  std::optional<bool> PlayMoney;  // absent counts as true
  bool Fast = false;
  bool Tournament = false;
  std::string Game;
  int64_t Seats = 0;
  // Without explicit blinds, cashDimensions counts a value below 1 as 1 and refuses a real-money
  // value above kMaxRealMoneyStakes.
  int64_t Stakes = 0;
  int64_t BuyIn = 0;

  bool operator==(const TableSettings&) const = default;
};

// [fast]: cash tables with a short clock.
struct FastSettings {
  // Repeats the money switches, games and stakes of ProvisioningSettings but has no seats or
  // buy-in, so a TableSettings row based on this section has to get those two from elsewhere.
  std::optional<std::vector<std::string>> BlindLevels;
  bool RealMoney = false;
  std::optional<bool> PlayMoney;
  bool Enabled = false;
  std::vector<std::string> Games;
  std::vector<int64_t> Stakes;
  int64_t ActionSeconds = 0;
  int64_t TimeBankSeconds = 0;

  bool operator==(const FastSettings&) const = default;
};

// The records are nested by value, so copying a Config also copies its lists, maps and compiled
// rows. Pass it by const reference where no separate copy is needed.
struct Config {
  WeeklyTournamentSchedule WeeklySchedule;
  std::vector<TournamentOffering> TournamentOffers;
  TournamentDefaultSettings TournamentDefaults;
  // An ordered map: walking it visits the ids in sorted order whatever the order of insertion, and
  // an id can occur only once.
  std::map<std::string, OfferingProfile> Profiles;
  bool modernTournaments = false;                        // no key: the text defines `tournaments`
  // Derived data. Changing TournamentOffers, TournamentDefaults or Profiles does not update it, so
  // it has to be built again after such a change.
  std::vector<CompiledTournament> compiledTournaments;  // no key: built from the offerings
  RealTournamentSettings RealTournaments;
  std::string Addr;
  std::string Static;
  std::string Downloads;
  PaymentSettings Payments;
  bool DebugView = false;
  std::string DB;
  int64_t StartingBalance = 0;
  PacingSettings Pacing;
  StorageSettings Storage;
  FastSettings Fast;
  SNGSettings SNG;
  MTTSettings MTT;
  std::vector<TournamentProfile> TournamentProfiles;
  TournamentSpeeds TournamentSpeedTable;
  GeoIPConfig GeoIP;
  AdminSettings Admin;
  ProvisioningSettings Provisioning;
  CashFilterSettings CashFilters;
  std::vector<TableSettings> Tables;

  // Compares the two members without a key as well. Two configurations with the same written
  // settings are therefore unequal if only one of them has its catalogue built.
  bool operator==(const Config&) const = default;
};

// ---- descriptions ----

#define CARDORA_RECORD(Type)                          \
  template <>                                         \
  struct Fields<Type> {                               \
    static constexpr bool kRecord = true;             \
    template <class S, class F>                       \
    static void Each(S& s, F&& f);                    \
  };                                                  \
  template <class S, class F>                         \
  void Fields<Type>::Each(S& s, F&& f)

// S is deduced, so a const record hands f const references and one body serves both reading and
// writing. The compiler does not notice a field missing from the list, so a member added to the
// struct needs its line here too.
CARDORA_RECORD(TournamentPurchaseSettings) {
  f("rebuys", s.Rebuys, 0);
  f("rebuy_through_level", s.RebuyThroughLevel, 0);
  f("addon_after_level", s.AddonAfterLevel, 0);
  f("addon_bb", s.AddonBB, 0);
  f("addon_chips", s.AddonChips, 0);
  f("decision_seconds", s.DecisionSeconds, 0);
}

CARDORA_RECORD(SNGOffer) {
  f("players", s.Players, 0);
  f("profile", s.Profile, 0);
}

CARDORA_RECORD(SNGField) {
  f("players", s.Players, 0);
  f("payout_percentages", s.PayoutPercentages, 0);
}

CARDORA_RECORD(SNGSettings) {
  f("late_registration_minutes", s.LateRegMinutes, 0);
  // A nested record listed ahead of plain keys. In TOML, keys after a table header belong to that
  // table, so a writer that follows this order has to hold such tables back or write them inline.
  f("purchases", s.Purchases, 0);
  f("offer", s.Offers, 0);
  f("max_running", s.MaxRunning, 0);
  f("enabled", s.Enabled, 0);
  f("games", s.Games, 0);
  f("heads_up_enabled", s.HeadsUpEnabled, 0);
  f("heads_up_games", s.HeadsUpGames, 0);
  // The prefix keeps this list apart from "payout_percentages" further down; both belong to one
  // table, where a key may occur only once.
  f("heads_up_payout_percentages", s.HeadsUpPayouts, 0);
  f("profiles", s.Profiles, 0);
  f("multi_table", s.MultiTable, 0);
  f("entry", s.Entry, 0);
  f("starting_chips", s.StartingChips, 0);
  f("stud_ante_divisor", s.StudAnteDivisor, 0);
  f("stud_bring_in_divisor", s.StudBringInDivisor, 0);
  f("level_duration", s.LevelDuration, 0);
  f("start_delay", s.StartDelay, 0);
  f("fill_bots", s.FillBots, 0);
  f("fill_18_player_bots", s.Fill18Bots, 0);
  f("bot_register_delay", s.BotRegisterDelay, 0);
  f("payout_percentages", s.Payouts, 0);
  // The same three level keys appear in TournamentDefaultSettings; keep the spelling equal in both
  // places, so that a list can be moved between the sections unchanged.
  f("blinds", s.Levels, 0);
  f("fixed_limit_levels", s.FixedLimitLevels, 0);
  f("mixed_levels", s.MixedLevels, 0);
}

CARDORA_RECORD(MTTSettings) {
  f("enabled", s.Enabled, 0);
  f("games", s.Games, 0);
  f("profiles", s.Profiles, 0);
  f("interval", s.Interval, 0);
  f("min_players", s.MinPlayers, 0);
  f("entry", s.Entry, 0);
  f("starting_chips", s.StartingChips, 0);
  f("level_duration", s.LevelDuration, 0);
  f("start_delay", s.StartDelay, 0);
  f("payout_percentages", s.Payouts, 0);
  f("paid_places_first_table", s.PaidPlacesFirstTable, 0);
  f("paid_places_extra_table", s.PaidPlacesExtraTable, 0);
}

CARDORA_RECORD(TournamentProfile) {
  // The only key of this record left out when empty. The others carry no flag, so a zero or empty
  // text in them is not dropped.
  f("mtt_level_duration", s.MTTLevelDuration, kOmitEmpty);
  f("games", s.Games, 0);
  f("id", s.ID, 0);
  f("label", s.Label, 0);
  f("level_duration", s.LevelDuration, 0);
  f("starting_chips", s.StartingChips, 0);
  f("starting_bb", s.StartingBB, 0);
  f("speed", s.Speed, 0);
  f("payout_mode", s.PayoutMode, 0);
  f("deep_stack", s.DeepStack, 0);
}

CARDORA_RECORD(TournamentSpeed) {
  f("minutes_per_level", s.MinutesPerLevel, 0);
  f("starting_bb", s.StartingBB, 0);
  f("starting_chips", s.StartingChips, 0);
}

CARDORA_RECORD(TournamentSpeeds) {
  f("normal", s.Normal, 0);
  f("turbo", s.Turbo, 0);
  f("hyper", s.Hyper, 0);
}

CARDORA_RECORD(RealTournamentSettings) {
  f("enabled", s.Enabled, 0);
  f("sng_buyins_usdc", s.SNGBuyinsUSDC, 0);
  f("mtt_buyins_usdc", s.MTTBuyinsUSDC, 0);
}

CARDORA_RECORD(WeeklyTournamentEntry) {
  f("id", s.ID, 0);
  f("enabled", s.Enabled, 0);
  f("day", s.Day, 0);
  f("time", s.Time, 0);
  f("name", s.Name, 0);
  f("game", s.Game, 0);
  f("profile", s.Profile, 0);
  f("real_money", s.RealMoney, 0);
  f("buyin", s.Buyin, 0);
  f("guarantee", s.Guarantee, 0);
  f("minimum_players", s.MinimumPlayers, 0);
  f("seats_per_table", s.SeatsPerTable, 0);
  f("late_registration_minutes", s.LateRegMinutes, 0);
  f("allow_underfunded", s.AllowUnderfunded, 0);
}

CARDORA_RECORD(WeeklyTournamentSchedule) {
  f("timezone", s.Timezone, 0);
  f("entries", s.Entries, 0);
}

CARDORA_RECORD(TournamentOffering) {
  // Optional members carry flag 0 like plain ones. f receives the std::optional itself, so every
  // visitor has to handle nullopt and must not rely on the flag to announce it.
  f("seats_per_table", s.SeatsPerTable, 0);
  f("late_registration_minutes", s.LateRegMinutes, 0);
  f("purchases", s.Purchases, 0);
  f("games", s.Games, 0);
  f("format", s.Format, 0);
  f("profiles", s.Profiles, 0);
  f("play_buyin", s.PlayBuyin, 0);
  f("real_buyins", s.RealBuyins, 0);
  f("interval", s.Interval, 0);
  f("minimum_players", s.MinimumPlayers, 0);
  f("payout_percentages", s.Payouts, 0);
  f("start_delay", s.StartDelay, 0);
}

CARDORA_RECORD(OfferingProfile) {
  f("mtt_minutes_per_level", s.MTTMinutesPerLevel, kOmitEmpty);
  // The one plain number of this record without kOmitEmpty, so a zero here is not left out, unlike
  // the zeros of the numbers around it.
  f("minutes_per_level", s.MinutesPerLevel, 0);
  f("level_duration", s.LevelDuration, kOmitEmpty);
  f("starting_bb", s.StartingBB, kOmitEmpty);
  f("starting_chips", s.StartingChips, kOmitEmpty);
  f("label", s.Label, 0);
  f("speed", s.Speed, 0);
  f("payout_mode", s.PayoutMode, kOmitEmpty);
  f("deep_stack", s.DeepStack, 0);
}

CARDORA_RECORD(TournamentDefaultSettings) {
  f("late_registration_minutes", s.LateRegMinutes, 0);
  f("start_delay", s.StartDelay, 0);
  f("max_running", s.MaxRunning, 0);
  f("fill_bots", s.FillBots, 0);
  f("fill_18_player_bots", s.Fill18Bots, 0);
  f("bot_register_delay", s.BotRegisterDelay, 0);
  f("blinds", s.Levels, 0);
  f("fixed_limit_levels", s.FixedLimitLevels, 0);
  f("mixed_levels", s.MixedLevels, 0);
  f("stud_ante_divisor", s.StudAnteDivisor, 0);
  f("stud_bring_in_divisor", s.StudBringInDivisor, 0);
  f("paid_places_first_table", s.PaidPlacesFirstTable, 0);
  f("paid_places_extra_table", s.PaidPlacesExtraTable, 0);
}

CARDORA_RECORD(PaymentSettings) {
  f("treasury_address", s.TreasuryAddress, 0);
  f("deposits_enabled", s.DepositsEnabled, 0);
  f("rpc_urls", s.RPCURLs, 0);
  // Reaches f as uint64_t, so a visitor needs a case for it beside int64_t. TOML integers are
  // normally signed 64-bit, which leaves the upper half of the range out of reach in a file.
  f("deposit_start_block", s.DepositStartBlock, 0);
  f("scan_interval", s.ScanInterval, 0);
  f("scan_batch_blocks", s.ScanBatchBlocks, 0);
  f("withdrawals_enabled", s.WithdrawalsEnabled, 0);
  f("payout_wallet_address", s.PayoutWalletAddress, 0);
  f("payout_keystore_file", s.PayoutKeystoreFile, 0);
  f("payout_password_file", s.PayoutPasswordFile, 0);
  f("withdrawal_minimum_usdc", s.WithdrawalMinimumUSDC, 0);
  f("withdrawal_maximum_usdc", s.WithdrawalMaximumUSDC, 0);
  f("payout_max_fee_gwei", s.PayoutMaxFeeGwei, 0);
  f("payout_gas_limit", s.PayoutGasLimit, 0);
  f("payout_validity", s.PayoutValidity, 0);
  f("payout_daily_gas_budget_pol", s.PayoutDailyGasBudgetPOL, 0);
  f("withdrawal_requests_per_day", s.WithdrawalRequestsPerDay, 0);
}

CARDORA_RECORD(PacingSettings) {
  f("disable_bots", s.DisableBots, 0);
  f("action_seconds", s.ActionSeconds, 0);
  f("time_bank_seconds", s.TimeBankSeconds, 0);
  f("time_bank_regen_seconds", s.TimeBankRegenSeconds, 0);
  f("bust_seconds", s.BustSeconds, 0);
  f("sit_out_orbits", s.SitOutOrbits, 0);
  // From here to "tick" the fields are Durations between runs of integers, so f has to accept both
  // types within one walk.
  f("hand_delay", s.HandDelay, 0);
  f("next_hand", s.NextHand, 0);
  f("announce", s.Announce, 0);
  f("bot_delay", s.BotDelay, 0);
  f("deal_delay", s.DealDelay, 0);
  f("tick", s.Tick, 0);
  f("seed", s.Seed, 0);
  f("bot_orbits_min", s.BotOrbitsMin, 0);
  f("bot_orbits_max", s.BotOrbitsMax, 0);
  f("bot_break_hands", s.BotBreakHands, 0);
  f("bot_minutes", s.BotMinutes, 0);
  f("unseat_after_seconds", s.UnseatAfterSeconds, 0);
  f("rathole_orbits", s.RatholeOrbits, 0);
  f("seat_offer_seconds", s.SeatOfferSeconds, 0);
}

CARDORA_RECORD(StorageSettings) {
  f("replay_max_rows", s.ReplayMaxRows, 0);
  f("replay_max_days", s.ReplayMaxDays, 0);
  f("replay_max_bytes", s.ReplayMaxBytes, 0);
}

CARDORA_RECORD(GeoIPConfig) {
  // The struct itself is declared in geoip_settings.h, but its keys are listed here. A field added
  // over there stays unknown to files until it gets a line in this list.
  f("enabled", s.Enabled, 0);
  f("database", s.Database, 0);
  f("banned_countries", s.BannedCountries, 0);
  f("trusted_proxies", s.TrustedProxies, 0);
  f("max_age_days", s.MaxAgeDays, 0);
}

CARDORA_RECORD(AdminSettings) {
  f("addr", s.Addr, 0);
  // An empty list means the built-in names explained at the field, so leaving the key out says the
  // same thing.
  f("sign_in_hosts", s.SignInHosts, kOmitEmpty);
}

CARDORA_RECORD(ProvisioningSettings) {
  // The flag lets an absent list leave no key behind, and absence is the state validateCashLevels
  // accepts without looking further.
  f("blind_levels", s.BlindLevels, kOmitEmpty);
  f("real_money", s.RealMoney, 0);
  f("play_money", s.PlayMoney, 0);
  f("games", s.Games, 0);
  f("stakes", s.Stakes, 0);
  f("seats", s.Seats, 0);
  f("buy_in", s.BuyIn, 0);
  f("keep_empty", s.KeepEmpty, 0);
  f("max_tables", s.MaxTables, 0);
}

CARDORA_RECORD(CashFilterSettings) {
  f("micro_below", s.MicroBelow, 0);
  f("low_below", s.LowBelow, 0);
  f("mid_below", s.MidBelow, 0);
}

CARDORA_RECORD(TableSettings) {
  // Empty text means that Stakes decides, so the key can be dropped. Here "blinds" is one
  // "small/big" text; in [sng] and [tournament_defaults] the same key holds rows of integers.
  f("blinds", s.Blinds, kOmitEmpty);
  f("real_money", s.RealMoney, 0);
  f("play_money", s.PlayMoney, 0);
  f("fast", s.Fast, 0);
  f("tournament", s.Tournament, 0);
  f("game", s.Game, 0);
  f("seats", s.Seats, 0);
  f("stakes", s.Stakes, 0);
  f("buy_in", s.BuyIn, 0);
}

CARDORA_RECORD(FastSettings) {
  f("blind_levels", s.BlindLevels, kOmitEmpty);
  f("real_money", s.RealMoney, 0);
  f("play_money", s.PlayMoney, 0);
  f("enabled", s.Enabled, 0);
  f("games", s.Games, 0);
  f("stakes", s.Stakes, 0);
  f("action_seconds", s.ActionSeconds, 0);
  f("time_bank_seconds", s.TimeBankSeconds, 0);
}

// modernTournaments and compiledTournaments have no key and are not listed.
CARDORA_RECORD(Config) {
  f("weekly_schedule", s.WeeklySchedule, kOmitEmpty);
  // modernTournaments records whether the text defines this key, so an empty list must stay out of
  // a written file: writing it would change that flag on the next read.
  f("tournaments", s.TournamentOffers, kOmitEmpty);
  f("tournament_defaults", s.TournamentDefaults, kOmitEmpty);
  // Each map key becomes the name of a table below [profiles]. Do not confuse it with
  // "tournament_profile" further down, which is a list of complete TournamentProfile records that
  // carry their own ids.
  f("profiles", s.Profiles, kOmitEmpty);
  f("real_tournaments", s.RealTournaments, 0);
  f("addr", s.Addr, 0);
  f("static", s.Static, 0);
  f("downloads", s.Downloads, 0);
  f("payments", s.Payments, 0);
  f("debug_view", s.DebugView, 0);
  f("db", s.DB, 0);
  f("starting_balance", s.StartingBalance, 0);
  f("pacing", s.Pacing, 0);
  f("storage", s.Storage, 0);
  f("fast", s.Fast, 0);
  f("sng", s.SNG, 0);
  f("mtt", s.MTT, 0);
  f("tournament_profile", s.TournamentProfiles, 0);
  // The member is called TournamentSpeedTable while the key is "tournament_speeds". Files depend
  // on the key alone, so renaming the member is harmless to them and changing this text is not.
  f("tournament_speeds", s.TournamentSpeedTable, 0);
  f("geoip", s.GeoIP, 0);
  f("admin", s.Admin, 0);
  f("provisioning", s.Provisioning, 0);
  f("cash_filters", s.CashFilters, 0);
  // Singular because each row is written as its own [[table]] block.
  f("table", s.Tables, 0);
}

#undef CARDORA_RECORD

}  // namespace cardora::config
