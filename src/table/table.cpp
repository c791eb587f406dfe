// The table's configuration (New), its records' small methods and the plain
// accessors, with the blind-game ante rule.
#include "table/table.h"

#include <algorithm>

#include "base/text.h"
#include "variant/registry.h"

namespace cardora::table {

namespace {

// Kept in the order SeatState declares its values, because Text indexes by the enum value and
// ParseSeatState casts the index back. Index 3, "sitting_out", is kSittingOut, so a new or moved
// state must change both lists together.
constexpr std::array<std::string_view, 5> kStateTexts = {"empty", "reserved", "playing", "sitting_out",
                                                         "waiting_for_blind"};

}  // namespace

std::string_view Text(SeatState state) { return kStateTexts[static_cast<size_t>(state)]; }

// The match is exact, case included; any other text gives nullopt.
std::optional<SeatState> ParseSeatState(std::string_view text) {
  for (size_t i = 0; i < kStateTexts.size(); ++i) {
    if (kStateTexts[i] == text) return static_cast<SeatState>(i);
  }
  return std::nullopt;
}

std::string BlindPost::String() const { return fmt::format("{} ({})", Kind, Amount); }

int64_t Settlement::TotalDelta() const {
  int64_t sum = 0;
  for (const auto& d : Deltas) sum += d.Delta;
  return sum;
}

// Each part needs the one before it: a regeneration needs a bank, and a bank needs an action
// clock. All zeros pass and mean no clock; 0/30/0 stops at ErrBankWithoutClock, 0/0/5 at
// ErrEmptyBankRegen.
base::Result<void> Clock::Validate() const {
  if (ActionSeconds < 0 || TimeBankSeconds < 0 || TimeBankRegenSeconds < 0) return base::Fail(ErrNegativeClock);
  if (TimeBankSeconds == 0 && TimeBankRegenSeconds > 0) return base::Fail(ErrEmptyBankRegen);
  if (ActionSeconds == 0 && TimeBankSeconds > 0) return base::Fail(ErrBankWithoutClock);
  return {};
}

base::Result<Table> New(Config cfg) {
  if (cfg.CurrencyID.empty()) cfg.CurrencyID = "PLAY";
  if (!cfg.Tournament && cfg.CurrencyID != "PLAY" && cfg.CurrencyID != "USDC") return base::Fail(ErrCashCurrency);
  // Zeroed before the range check, so a tournament configured with 20000 basis points is accepted
  // with no rake instead of refused.
  if (cfg.CurrencyID == "USDC" || cfg.Tournament) cfg.RakeBasisPoints = 0;
  if (cfg.RakeBasisPoints < 0 || cfg.RakeBasisPoints > 10000) return base::Fail(ErrInvalidRake);
  if (cfg.ID.empty()) return base::Fail(ErrMissingID);
  // Checked before the seats are sized from Layout; it also keeps seat numbers within the arrays
  // of kMaxSeats entries.
  if (std::find(kLayouts.begin(), kLayouts.end(), cfg.Layout) == kLayouts.end()) {
    return base::Fail(fmt::format("table: layout must be one of {} seats, got {}", base::FormatList(kLayouts),
                                  cfg.Layout));
  }
  if (cfg.MaxSitOutOrbits < 0) return base::Fail(ErrNegativeSitOutLimit);
  if (auto ok = cfg.Clock.Validate(); !ok) return std::unexpected(ok.error());
  if (cfg.MinBuyIn < 0 || cfg.MaxBuyIn < 0) return base::Fail(ErrNegativeBuyInBound);
  if (cfg.MaxBuyIn > 0 && cfg.MaxBuyIn < cfg.MinBuyIn) return base::Fail(ErrMaxBelowMin);
  // Zero becomes the default first, so the check below refuses negative windows only.
  if (cfg.SeatOfferSeconds == 0) cfg.SeatOfferSeconds = 10;
  if (cfg.BuyInSeconds == 0) cfg.BuyInSeconds = 10;
  if (cfg.SeatOfferSeconds < 0 || cfg.BuyInSeconds < 0) return base::Fail(ErrNegativeOfferWindow);
  // With no minimum and a maximum of 500 the default becomes 500; with neither bound it stays 0,
  // and the range checks below are skipped.
  if (cfg.DefaultBuyIn == 0) {
    if (cfg.MinBuyIn > 0) {
      cfg.DefaultBuyIn = cfg.MinBuyIn;
    } else if (cfg.MaxBuyIn > 0) {
      cfg.DefaultBuyIn = cfg.MaxBuyIn;
    }
  }
  if (cfg.DefaultBuyIn > 0) {
    if (cfg.MinBuyIn > 0 && cfg.DefaultBuyIn < cfg.MinBuyIn) {
      return base::Fail(fmt::format("table: the default buy-in of {} is below the minimum of {}", cfg.DefaultBuyIn,
                                    cfg.MinBuyIn));
    }
    if (cfg.MaxBuyIn > 0 && cfg.DefaultBuyIn > cfg.MaxBuyIn) {
      return base::Fail(fmt::format("table: the default buy-in of {} is above the maximum of {}", cfg.DefaultBuyIn,
                                    cfg.MaxBuyIn));
    }
  }
  if (cfg.Salt.empty()) cfg.Salt = deck::RandomHex(16);
  if (cfg.Registry == nullptr) cfg.Registry = &variant::BuiltinRegistry();

  Table t;
  t.seats_.resize(static_cast<size_t>(cfg.Layout));
  for (size_t i = 0; i < t.seats_.size(); ++i) t.seats_[i].Index = static_cast<int64_t>(i);
  t.handDeparted_.resize(t.seats_.size());

  if (cfg.Rotation) {
    // The resolved list is used only as a check; the loop below fetches the shared specs itself,
    // in rotation order.
    if (auto games = cfg.Rotation->Resolve(*cfg.Registry); !games) return base::Fail(games.error().AsError());
    for (const auto& code : cfg.Rotation->Games) {
      auto spec = cfg.Registry->Shared(code);
      if (!spec) return base::Fail(variant::UnknownGameError{cfg.Rotation->ID, code}.AsError());
      t.variants_.push_back(std::move(spec));
    }
  } else if (!cfg.Spec.ID.empty()) {
    t.variants_.push_back(std::make_shared<const variant::Spec>(cfg.Spec));
  } else {
    return base::Fail(ErrNoGame);
  }
  // Catches a rotation that lists no games; the accessors index variants_ without testing for an
  // empty list.
  if (t.variants_.empty()) return base::Fail(ErrNoGame);
  // The rotation's games are shared; the registry is not needed after this.
  cfg.Registry = nullptr;

  // Each blind game once more with antes on, for tournament levels with a
  // blind-game ante.
  for (const auto& spec : t.variants_) {
    // The same pointer is pushed even when nothing changes, so both lists stay parallel and
    // currentShared can use one index for either.
    if (!spec->Forced.Blinds || spec->Forced.Ante) {
      t.anteVariants_.push_back(spec);
      continue;
    }
    // The spec is const and shared with other holders, so antes are switched on in a clone.
    variant::Spec withAnte = spec->Clone();
    withAnte.Forced.Ante = true;
    t.anteVariants_.push_back(std::make_shared<const variant::Spec>(std::move(withAnte)));
  }
  t.cfg_ = std::move(cfg);
  return t;
}

bool Table::blindAnteRule(const variant::Spec& spec) const {
  return cfg_.Tournament && spec.Forced.Blinds && cfg_.Stakes.BlindAnte > 0;
}

// Returns a reference into the table's own vectors; a caller that outlives the lock must copy the
// pointer, as SharedCurrentVariant does.
const std::shared_ptr<const variant::Spec>& Table::currentShared() const {
  const auto i = static_cast<size_t>(RotationIndex());
  const auto& spec = variants_[i];
  return blindAnteRule(*spec) ? anteVariants_[i] : spec;
}

hand::Stakes Table::Stakes() const {
  hand::Stakes s = cfg_.Stakes;
  // Only the returned copy changes; cfg_ keeps the configured Ante beside BlindAnte.
  if (blindAnteRule(*variants_[static_cast<size_t>(RotationIndex())])) s.Ante = s.BlindAnte;
  return s;
}

base::Result<table::Seat> Table::Seat(int64_t i) const {
  if (i < 0 || i >= Layout()) return base::Fail(base::Detail(ErrNoSuchSeat, fmt::format("{}", i)));
  return seats_[static_cast<size_t>(i)];
}

const table::Seat* Table::SeatRef(int64_t i) const {
  if (i < 0 || i >= Layout()) return nullptr;
  return &seats_[static_cast<size_t>(i)];
}

std::vector<variant::Spec> Table::Variants() const {
  std::vector<variant::Spec> out;
  out.reserve(variants_.size());
  for (const auto& v : variants_) out.push_back(v->Clone());
  return out;
}

int64_t Table::RotationIndex() const {
  const auto n = static_cast<int64_t>(variants_.size());
  // The second modulo brings a negative index into range: with 3 games, -1 gives -1, then 2, and 7
  // gives 1.
  return n == 0 ? 0 : ((rotationIndex_ % n) + n) % n;
}

variant::Spec Table::CurrentVariant() const { return currentShared()->Clone(); }

variant::Spec Table::NextVariant() const {
  const auto n = static_cast<int64_t>(variants_.size());
  // Reads variants_, so the blind-game ante is not switched on here, unlike in CurrentVariant.
  return variants_[static_cast<size_t>((RotationIndex() + 1) % n)]->Clone();
}

int64_t Table::PlayersInHand() const {
  int64_t n = 0;
  for (const auto& s : seats_) n += s.InHand() ? 1 : 0;
  return n;
}

bool Table::dealtPlayerSits(int64_t seat) const {
  // The search needs handSeats_ in ascending order. It also guards the indexing below, since a
  // number that was not dealt in returns here.
  if (!std::binary_search(handSeats_.begin(), handSeats_.end(), seat)) return false;
  const table::Seat& s = seats_[static_cast<size_t>(seat)];
  // Entropy is new for every seating, so someone who took the seat after the dealt player left
  // does not match.
  return s.Occupied() && s.Entropy == handEntropy_[static_cast<size_t>(seat)];
}

// A completed hand still counts until it is settled.
bool Table::inHandSeats(int64_t seat) const { return hand_ && dealtPlayerSits(seat); }

// inHandSeats comes first because it proves hand_ is present before it is dereferenced.
bool Table::handLive(int64_t seat) const { return inHandSeats(seat) && !hand_->Folded(seat); }

}  // namespace cardora::table
