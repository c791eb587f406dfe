// The rules that turn the class equity table into the built-in preflop
// strategy JSON. See preflop_rules.cpp for the rules themselves.
#pragma once

#include <string>

#include "botgen/equity.h"

namespace cardora::botgen {

// The strategy JSON text (deterministic: the same equities give the same bytes).
std::string buildPreflopJSON(const ClassEquity& eq);

}  // namespace cardora::botgen
