/*
 * Converts between civil dates, Unix counts, RFC 3339 text and Time, which holds seconds since
 * year 1 plus a nanosecond part. The factories funnel into Time::Unix, which normalises the pair,
 * so the later arithmetic can rely on nanoseconds within 0..999999999. Formatting splits the
 * instant through CivilFromUnix; parsing checks each field first and then goes through Time::Date,
 * which would otherwise carry a bad field over silently. The clocks at the end supply the current
 * Time, the manual one under a mutex.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <limits>

#include "base/text.h"

namespace cardora::base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixToInternal = 62135596800;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ. FloorDiv(-1, 1000) is -1 and FloorMod(-1, 1000) is 999, which keeps instants before 1970
// in the right second and day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

Civil CivilFromUnix(int64_t unix_seconds) {
  const int64_t days = FloorDiv(unix_seconds, kSecondsPerDay);
  const int64_t secs = FloorMod(unix_seconds, kSecondsPerDay);
  // Shifts the day count to start at 0000-03-01, the origin that DaysFromCivil subtracts again;
  // the two constants must stay equal.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, and those two add one
  // to the year below.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = yoe + era * 400 + (m <= 2);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

std::string FormatBase(Time t) {
  const Civil c = CivilFromUnix(t.UnixSeconds());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Callers may pass a position near the end of the text; out is written only when all n
  // characters are digits.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1..12, since it indexes the table; ParseDatePart checks it before
  // calling.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

Error BadTime(std::string_view text) { return Detail(kBadTime, Quote(text)); }

// Parses "YYYY-MM-DD" at the start of text; validates the day of the month.
bool ParseDatePart(std::string_view text, int& y, int& m, int& d) {
  // The length test comes first because the separators are then read by index.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d)) return false;
  return m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m);
}

}  // namespace

Time Time::Unix(int64_t seconds, int64_t nanos) {
  // Whole seconds move out of nanos before it is narrowed to 32 bits. Unix(-1, 1'500'000'000)
  // becomes second 0 with 500'000'000 ns.
  seconds += FloorDiv(nanos, kNanosPerSecond);
  nanos = FloorMod(nanos, kNanosPerSecond);
  return Time(seconds + kUnixToInternal, static_cast<int32_t>(nanos));
}

Time Time::UnixMilli(int64_t millis) {
  // For -1 ms this passes second -1 and 999'000'000 ns.
  return Unix(FloorDiv(millis, 1000), FloorMod(millis, 1000) * 1'000'000);
}

Time Time::UnixNano(int64_t nanos) {
  return Unix(FloorDiv(nanos, kNanosPerSecond), FloorMod(nanos, kNanosPerSecond));
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  return UnixNano(std::chrono::duration_cast<Duration>(tp.time_since_epoch()).count());
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  // Normalise the month first, then let the day count carry the rest.
  int64_t m0 = int64_t(month) - 1;
  // Month 13 of 2023 gives m0 = 12, hence year 2024 and m0 = 0, January.
  int64_t y = year + FloorDiv(m0, 12);
  m0 = FloorMod(m0, 12);
  const int64_t days = DaysFromCivil(y, m0 + 1, 1) + (int64_t(day) - 1);
  const int64_t secs = days * kSecondsPerDay + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  return Unix(secs, nanos);
}

int64_t Time::UnixSeconds() const { return seconds_ - kUnixToInternal; }

// nanos_ is not negative, so truncating it rounds the whole value down: second -1 with 999'999'999
// ns gives -1000 + 999 = -1.
int64_t Time::UnixMilli() const { return UnixSeconds() * 1000 + nanos_ / 1'000'000; }

int64_t Time::UnixNano() const {
  // Unsigned arithmetic makes overflow wrap; in signed arithmetic it would be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(UnixSeconds()) * uint64_t(kNanosPerSecond) +
                              uint64_t(nanos_));
}

Time Time::Add(Duration d) const {
  const int64_t n = d.count();
  int64_t secs = seconds_ + n / kNanosPerSecond;
  int64_t nanos = nanos_ + n % kNanosPerSecond;
  // Both parts are smaller than one second in magnitude, so a single carry or borrow restores the
  // range.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++secs;
  }
  return Time(secs, static_cast<int32_t>(nanos));
}

Duration Time::Sub(Time other) const {
  // The seconds of a few centuries times 10^9 no longer fit in 64 bits, so the difference is
  // formed in 128 bits and then clamped.
  const __int128 diff = (static_cast<__int128>(seconds_) - other.seconds_) * kNanosPerSecond +
                        (nanos_ - other.nanos_);
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  if (diff > kMax) return Duration(std::numeric_limits<int64_t>::max());
  if (diff < kMin) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(static_cast<int64_t>(diff));
}

Time Time::Truncate(Duration d) const {
  // A zero duration would divide by zero below; zero and negative ones return the time unchanged.
  if (d.count() <= 0) return *this;
  const __int128 total = static_cast<__int128>(seconds_) * kNanosPerSecond + nanos_;
  const __int128 kept = total - total % d.count();
  return Time(static_cast<int64_t>(kept / kNanosPerSecond),
              static_cast<int32_t>(kept % kNanosPerSecond));
}

std::string FormatRFC3339(Time t) { return FormatBase(t) + "Z"; }

std::string FormatRFC3339Nano(Time t) {
  std::string out = FormatBase(t);
  if (int ns = t.Nanosecond(); ns != 0) {
    // A non-zero ns has a digit that stops the stripping before the string runs empty: 120000
    // becomes "000120000", then "00012".
    std::string frac = fmt::format("{:09}", ns);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string FormatRFC3339Fixed(Time t) {
  return fmt::format("{}.{:09}Z", FormatBase(t), t.Nanosecond());
}

std::string FormatDate(Time t) { return FormatBase(t).substr(0, 10); }

Result<Time> ParseRFC3339(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (!ParseDatePart(text, y, mo, d)) return Fail(BadTime(text));
  // Twenty characters are the 19 of date and time plus at least one more, so text[19] can be read
  // below.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':' || !Digits(text, 11, 2, h) || !Digits(text, 14, 2, mi) ||
      !Digits(text, 17, 2, s) || h > 23 || mi > 59 || s > 59) {
    return Fail(BadTime(text));
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const size_t digits = pos - start;
    if (digits == 0 || digits > 9) return Fail(BadTime(text));
    // Missing digits count as zeros, so ".5" yields 500'000'000.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < digits ? text[start + i] - '0' : 0);
  }
  int64_t offset = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!Digits(zone, 1, 2, oh) || !Digits(zone, 4, 2, om) || oh > 23 || om > 59) {
      return Fail(BadTime(text));
    }
    // The sign covers the minutes as well as the hours.
    offset = (int64_t(oh) * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return Fail(BadTime(text));
  }
  Time local = Time::Date(y, mo, d, h, mi, s, nanos);
  // Local time is ahead of UTC by the offset, so it is subtracted: 08:04:05-07:00 becomes
  // 15:04:05Z.
  return local - std::chrono::seconds(offset);
}

Result<Time> ParseDate(std::string_view text) {
  int y, m, d;
  if (text.size() != 10 || !ParseDatePart(text, y, m, d)) return Fail(BadTime(text));
  return Time::Date(y, m, d);
}

Time SystemClock::Now() const { return Time::FromSystem(std::chrono::system_clock::now()); }

const SystemClock& SystemClock::Get() {
  // Initialised once on first use, even when several threads arrive together.
  static const SystemClock clock;
  return clock;
}

Time ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void ManualClock::Advance(Duration d) {
  // One lock spans the read and the write, so concurrent advances all count.
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
}

}  // namespace cardora::base
