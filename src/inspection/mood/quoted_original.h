// The customer's own words of a message: the lines above the first line that opens a quoted or
// forwarded earlier message ("-----Original Message", "On ... wrote:", "W dniu ... napisał:",
// "Am ... schrieb:"), without the lines quoted with ">". Used by the mood heuristic and the
// looks-resolved hint. Pure.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::mood {

// Each kept line followed by one line feed; empty when no line remains.
std::string quoted_original_start(std::string_view text);

}  // namespace torvelle::mood
