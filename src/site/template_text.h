// A string view as the template engine's string type, without a copy: the
// dictionary copies what it keeps.
#pragma once

#include <string_view>

#include <ctemplate/template_string.h>

namespace cardora::site {

inline ctemplate::TemplateString TemplateText(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace cardora::site
