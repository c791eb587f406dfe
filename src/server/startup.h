// The server process from command line to exit: off-line modes, start-up in
// a fixed order, the maintenance worker, the main wait and the closing
// sequence that releases everything in reverse order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "location/checker.h"
#include "server/cmdline.h"
#include "server/geoip_limit.h"

namespace cardora::server {

// One line to standard error, after the date and time.
void LogLine(const std::string& line);

// Request workers of the public listener. No request waits on them for a
// password derivation: the routes that derive (PasswordWorkPaths) run on a
// pool of their own, where a request waits for its derivation slot.
inline constexpr int kRequestWorkers = 64;
// The table workers: the table sockets' frame handling and pushes (views,
// clocks, a decision's answer), on a pool of their own so that no HTTP
// request can hold them. A push job builds one table's views under its
// entry's mutex, and waits there while a step holds the table through a
// store commit; sixteen let a dozen tables wait so and the rest go on, and
// more would only queue CPU work behind the cores. The frames take three in
// four of them, at most four per client group (table_ws.h); the other four
// are the pushes' alone.
inline constexpr int kTableWorkers = 16;
// The control listener's own workers: whatever holds the public side's,
// the operator's status and stop are answered. Its handlers never wait long.
inline constexpr int kControlWorkers = 4;
// The password routes' own workers (PasswordWorkPaths, above): enough for
// eight client groups each at its bound of derivations waiting or running
// (derivation_slots.h); more requests wait on their connections for their
// turn, holding no thread, and one past its client's bound is refused as
// soon as a thread takes it.
inline constexpr int kPasswordWorkers = 32;

// The two off-line configuration modes: -check-config reads the file set,
// loads it, applies the first start's import rules and loads the payout key
// as the start would (payout_key_check.h), failing with the start's line;
// -migrate-config converts a legacy file into -config-output (by default
// the source file's directory).
base::Result<void> CheckConfiguration(const Flags& flags);
base::Result<void> MigrateConfiguration(const Flags& flags);

// Off-line mode: verifies a GeoIP file, its age judged by `limit`
// (geoip_limit.h); the line to print or the fatal error. A limit read from
// the club's settings is named in both: "Verified GeoIP database (build
// <time>), within the limit of <n> days (geoip.max_age_days of <source>)",
// or the stale line followed by the same parenthesis.
base::Result<std::string> CheckGeoIP(const std::string& path, base::Time now, const GeoIPLimit& limit = {});

// Runs the server until an orderly stop; the exit status.
int RunServer(const Flags& flags);
// The same on the given clock (the whole-process tests run it on one they set).
int RunServer(const Flags& flags, const base::Clock& clock);

// The whole program: flags, off-line modes, the server.
int Main(const std::vector<std::string>& args, const std::string& program);

}  // namespace cardora::server
