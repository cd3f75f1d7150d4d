// Replacing every occurrence of one text by another, left to right, never rescanning what was
// put in. An empty `what` changes nothing. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle {

std::string replace_all(std::string_view s, std::string_view what, std::string_view with);

}  // namespace torvelle
