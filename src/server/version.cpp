/*
 * Returns the version text compiled in, or "unknown" when none is defined.
 */
#include "server/version.h"

#ifndef CARDORA_VERSION
#define CARDORA_VERSION "unknown"
#endif

namespace cardora::server {

std::string BuildVersion() { return CARDORA_VERSION; }

}  // namespace cardora::server
