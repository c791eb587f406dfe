// The nine games the club deals, as constant data.
#pragma once

#include <vector>

#include "variant/spec.h"

namespace cardora::variant {

// A new list of the built-in specifications in registry order: nlhe, lhe, plo,
// plo8, omaha_hilo, stud, stud_hilo, razz, lowball_triple.
std::vector<Spec> Starting();

}  // namespace cardora::variant
