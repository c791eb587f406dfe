// The seats' time banks. The table only keeps the balances; the session runs
// the deadlines and charges the bank for time spent past the action clock.
#include "table/table.h"

namespace cardora::table {

namespace {

// seconds × 1000, saturated: a bank can never be negative or wrap.
int64_t toMillis(int64_t seconds) {
  int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &ms)) return seconds < 0 ? INT64_MIN : INT64_MAX;
  return ms;
}

int64_t ceilSeconds(int64_t ms) { return ms / 1000 + (ms % 1000 > 0 ? 1 : 0); }

}  // namespace

int64_t Table::ActionAllowance(int64_t seat) const {
  if (!HasClock()) return 0;
  const table::Seat* s = SeatRef(seat);
  if (s == nullptr) return cfg_.Clock.ActionSeconds;
  return cfg_.Clock.ActionSeconds + ceilSeconds(s->timeBankMs_);
}

int64_t Table::TimeBank(int64_t seat) const { return ceilSeconds(TimeBankMilliseconds(seat)); }

int64_t Table::TimeBankMilliseconds(int64_t seat) const {
  const table::Seat* s = SeatRef(seat);
  return s == nullptr ? 0 : s->timeBankMs_;
}

base::Result<void> Table::SpendTimeBank(int64_t seat, int64_t seconds) {
  return SpendTimeBankMilliseconds(seat, toMillis(seconds));
}

base::Result<void> Table::SpendTimeBankMilliseconds(int64_t seat, int64_t milliseconds) {
  if (seat < 0 || seat >= Layout()) return base::Fail(base::Detail(ErrNoSuchSeat, fmt::format("{}", seat)));
  if (milliseconds < 0) return base::Fail(fmt::format("table: negative time bank spend of {}ms", milliseconds));
  auto& s = seats_[static_cast<size_t>(seat)];
  s.timeBankMs_ = milliseconds >= s.timeBankMs_ ? 0 : s.timeBankMs_ - milliseconds;
  return {};
}

int64_t Table::fullBankMs() const { return toMillis(cfg_.Clock.TimeBankSeconds); }

void Table::refillTimeBanks() {
  if (cfg_.Clock.TimeBankRegenSeconds <= 0) return;
  const int64_t full = fullBankMs();
  const int64_t regen = toMillis(cfg_.Clock.TimeBankRegenSeconds);
  for (auto& s : seats_) {
    if (!s.Occupied()) continue;
    s.timeBankMs_ = s.timeBankMs_ >= full - regen ? full : s.timeBankMs_ + regen;
  }
}

}  // namespace cardora::table
