// Wall-clock time as the system stores and sends it.
//
// Time is an instant with nanosecond precision from year 1 on (the zero
// Time is 0001-01-01T00:00:00Z and means "no time"). Text is RFC 3339 in UTC;
// clients get Unix milliseconds. Code that reads the time takes a Clock, so
// tests can drive it with a ManualClock instead of sleeping.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cardora::base {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  static Time Unix(int64_t seconds, int64_t nanos = 0);
  static Time UnixMilli(int64_t millis);
  static Time UnixNano(int64_t nanos);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // UTC civil time; fields out of range carry over (month 13 is January of the next year).
  static Time Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   int64_t nanos = 0);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  int64_t UnixSeconds() const;
  int64_t UnixMilli() const;  // rounds toward minus infinity
  int64_t UnixNano() const;   // wraps outside 1678..2262, like Go
  int Nanosecond() const { return nanos_; }

  Time Add(Duration d) const;
  Duration Sub(Time other) const;  // saturates at the limits of Duration
  Time Truncate(Duration d) const; // to a multiple of d since the zero time (d > 0)

  Time operator+(Duration d) const { return Add(d); }
  Time operator-(Duration d) const { return Add(-d); }
  Duration operator-(Time other) const { return Sub(other); }
  Time& operator+=(Duration d) { return *this = Add(d); }
  auto operator<=>(const Time&) const = default;

 private:
  constexpr Time(int64_t seconds, int32_t nanos) : seconds_(seconds), nanos_(nanos) {}
  int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;    // 0..999999999
};

// "2006-01-02T15:04:05Z": whole seconds.
std::string FormatRFC3339(Time t);
// "2006-01-02T15:04:05.5Z": up to nine fraction digits, trailing zeros
// dropped (and the dot with them when the fraction is zero).
std::string FormatRFC3339Nano(Time t);
// "2006-01-02T15:04:05.500000000Z": always nine fraction digits, so text
// order is time order (hand histories, replays).
std::string FormatRFC3339Fixed(Time t);
// "2006-01-02": the UTC day key.
std::string FormatDate(Time t);

inline const Error kBadTime = Error::Fixed("base: cannot parse time");
// RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then
// "Z" or "+hh:mm"/"-hh:mm"; 't' and 'z' are accepted too. The result is UTC.
// Fails with kBadTime (detail: the quoted text).
Result<Time> ParseRFC3339(std::string_view text);
// "YYYY-MM-DD" as midnight UTC.
Result<Time> ParseDate(std::string_view text);

// The source of the current time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// The operating system's wall clock.
class SystemClock final : public Clock {
 public:
  Time Now() const override;
  // One shared instance for code that has no clock of its own.
  static const SystemClock& Get();
};

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time::Unix(1'700'000'000)) : now_(start) {}
  Time Now() const override;
  void Set(Time t);
  void Advance(Duration d);

 private:
  mutable std::mutex mu_;
  Time now_;
};

}  // namespace cardora::base
