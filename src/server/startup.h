// The server process from command line to exit: off-line modes, start-up in
// a fixed order, the maintenance worker, the main wait and the closing
// sequence that releases everything in reverse order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "location/checker.h"
#include "server/cmdline.h"
#include "store/store.h"

namespace cardora::server {

// One line to standard error, after the date and time.
void LogLine(const std::string& line);

// What start-up takes from the running configuration.
struct ServerSettings {
  std::string addr;
  std::string adminAddr;
  std::string staticDir;
  std::string downloads;
  bool debugView = false;
  int64_t startingBalance = 0;
  location::Config geoip;
  int64_t unseatAfterSeconds = 0;
  int64_t ratholeOrbits = 0;
  std::vector<std::string> rpcURLs;
};

// The open store with the configuration it holds.
struct LoadedSettings {
  ServerSettings settings;
  std::unique_ptr<store::Store> store;
  store::ServerConfiguration row;
};

// From the configuration code: the database path of the flags, the
// configuration loaded from the settings document (imported on first start),
// and the two off-line configuration modes.
base::Result<std::string> DatabasePath(const Flags& flags);
base::Result<LoadedSettings> LoadSettings(const Flags& flags);
base::Result<void> CheckConfiguration(const Flags& flags);
base::Result<void> MigrateConfiguration(const Flags& flags);

// Off-line mode: verifies a GeoIP file; the line to print or the fatal error.
base::Result<std::string> CheckGeoIP(const std::string& path, base::Time now);

// Runs the server until an orderly stop; the exit status.
int RunServer(const Flags& flags);

// The whole program: flags, off-line modes, the server.
int Main(const std::vector<std::string>& args, const std::string& program);

}  // namespace cardora::server
