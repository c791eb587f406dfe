// Durations as configuration files and the settings document write them.
//
// A duration is a signed count of nanoseconds (base::Duration). Its text is
// an optional sign and one or more decimal numbers, each with an optional
// fraction and a unit: "ns", "us" (or "µs"), "ms", "s", "m", "h" ("3s",
// "1h30m", "1.5µs"). Writing gives the shortest form with the largest units:
// "1h0m0s", "5m0s", "2.2s", "40ms", "1.5µs", "0s", "-1s".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace cardora::config {

using base::Duration;

// Reads a duration after trimming surrounding white space; fails with
// "want a duration like \"3s\" or \"700ms\": <reason>".
base::Result<Duration> ParseDuration(std::string_view text);

// The text form of d (U+00B5 for microseconds).
std::string FormatDuration(Duration d);

}  // namespace cardora::config
