// HTML escaping of a plain text for an element's content or a double-quoted attribute value.
// Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::html {

// "&", "<", ">" and the double quote as entities; the single quote stays.
std::string html_escape(std::string_view text);

}  // namespace torvelle::html
