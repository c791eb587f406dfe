// The guarantee exposure of one tournament document still registering, as
// the club's funds count it: the guarantee less what the minimum field's
// entries already cover, for a real-money tournament of the treasury; 0
// for any other document. An unreadable document or a member that is not
// an integer is an error.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace cardora::store {

// Reads only the members it needs when the quick scan vouches for the text,
// else parses the whole document; both give the same answer.
base::Result<int64_t> GuaranteeExposure(std::string_view doc, std::string_view treasury);
// The whole document parsed.
base::Result<int64_t> GuaranteeExposureParsed(std::string_view doc, std::string_view treasury);

}  // namespace cardora::store
