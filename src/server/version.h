// The build's version, kept apart from the code that reports it: the build
// defines it for version.cpp alone, which changes with every commit.
#pragma once

#include <string>

namespace cardora::server {

// The build's short commit id.
std::string BuildVersion();

}  // namespace cardora::server
