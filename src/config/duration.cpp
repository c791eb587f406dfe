/*
 * Converts between nanosecond counts and text such as "1h30m". Reading trims the text, takes an
 * optional sign and adds up number-and-unit terms in an unsigned total, applying the sign at the
 * end. Writing fills a buffer from its end towards its start, so the smallest unit goes in first.
 * Both directions work on the magnitude as uint64_t, because that of the lowest Duration, 2^63,
 * does not fit in int64_t.
 */
#include "config/duration.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace cardora::config {
namespace {

// The value 2^63 itself is reachable only with a minus sign; parse lets it through term by term
// and refuses it for positive values at the end.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek small mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

base::Error invalid(std::string_view orig) {
  return base::Error::New("invalid duration " + base::Quote(orig));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

base::Result<Duration> parse(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone zero needs no unit.
  if (s == "0") return Duration{0};
  if (s.empty()) return std::unexpected(invalid(orig));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return std::unexpected(invalid(orig));
    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Keeps whole * 10 from wrapping. 922337203685477580 still passes, and a last digit of 8
      // then gives exactly 2^63, while a 9 is caught by the check after the addition.
      if (whole > (kMaxMagnitude - 1) / 10) return std::unexpected(invalid(orig));
      whole = whole * 10 + uint64_t(s[i] - '0');
      if (whole > kMaxMagnitude) return std::unexpected(invalid(orig));
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits are dropped.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Dropped digits are still consumed, so that the unit is found after them; scale stops
        // growing together with frac, which keeps the two in step.
        if (overflow) continue;
        if (frac > (std::numeric_limits<int64_t>::max() - 9) / 10) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + uint64_t(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return std::unexpected(invalid(orig));
    // Everything up to the next digit or dot is the unit, so "1h 30m" fails with the unknown unit
    // "h ".
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || isDigit(s[u]))) ++u;
    if (u == 0) return std::unexpected(base::Error::New("missing unit in duration " + base::Quote(orig)));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unitText) unit = candidate.nanos;
    }
    if (unit == 0) {
      return std::unexpected(base::Error::New("unknown unit " + base::Quote(unitText) + " in duration " +
                                              base::Quote(orig)));
    }
    if (whole > kMaxMagnitude / unit) return std::unexpected(invalid(orig));
    uint64_t value = whole * unit;
    if (frac > 0) {
      // For "1.5h" frac is 5 and scale 10, which adds 5 * 360000000000 to the 3600000000000 of the
      // whole part and makes 90 minutes; anything below a nanosecond is cut off.
      value += uint64_t(double(frac) * (double(unit) / scale));
      if (value > kMaxMagnitude) return std::unexpected(invalid(orig));
    }
    // Checked before adding: two terms of 2^63 would wrap the sum to zero.
    if (value > kMaxMagnitude - total) return std::unexpected(invalid(orig));
    total += value;
  }
  // Unsigned negation turns 2^63 into the lowest int64_t, where negating a signed value would
  // overflow.
  if (neg) return Duration{int64_t(0 - total)};
  if (total > kMaxMagnitude - 1) return std::unexpected(invalid(orig));
  return Duration{int64_t(total)};
}

// Writes the fraction of v / 10^prec before w, dropping trailing zeros (and
// the dot when nothing is left); returns the new start and v / 10^prec.
size_t formatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = char(v % 10);
    // Stays set from the first non-zero digit on, so zeros inside the fraction are kept: 1050 with
    // prec 3 writes ".05" and leaves 1 in v.
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t formatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

base::Result<Duration> ParseDuration(std::string_view text) {
  auto parsed = parse(base::TrimSpace(text));
  if (!parsed) {
    return std::unexpected(base::Error::Caused(
        "want a duration like \"3s\" or \"700ms\": " + parsed.error().message(), parsed.error()));
  }
  return parsed;
}

std::string FormatDuration(Duration d) {
  char buf[40];
  size_t w = sizeof buf;
  int64_t n = d.count();
  uint64_t u = uint64_t(n);
  bool neg = n < 0;
  if (neg) u = 0 - u;
  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1'000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // Written last byte first, since w moves backwards: the text reads C2 B5.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = formatFraction(buf, w, u, prec);
    w = formatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = formatFraction(buf, w, u, 9);
    w = formatInt(buf, w, u % 60);
    u /= 60;
    // Minutes appear from 60 seconds on and, once there are hours, even as zero: 3600 seconds give
    // "1h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = formatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = formatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace cardora::config
