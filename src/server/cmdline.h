// The command line: seven flags, one or two leading dashes, "-x=v" or
// "-x v", bare switches. A malformed line prints the usage list (exit 2).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace cardora::server {

struct Flags {
  std::string config = "server.toml";
  bool configNamed = false;  // -config was on the command line
  std::string db;
  std::string payments;
  std::string migrateConfig;
  std::string configOutput;
  bool checkConfig = false;
  std::string checkGeoIP;
};

// The usage list as printed on a malformed command line.
std::string Usage(const std::string& program);

// Parses args (without the program name). `help` is set for -h/-help.
base::Result<Flags> ParseFlags(const std::vector<std::string>& args, bool& help);

}  // namespace cardora::server
