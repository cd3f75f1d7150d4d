// The forms of a name that comparisons use: its words joined by single blanks, and the same
// fully lower-cased as the key that makes names unique (templates, knowledge entries, ticket
// rules, categories). Words are split at Unicode white space. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::unicode {

// Split at Unicode white space, empty pieces dropped, joined with single blanks, fully lower-cased.
std::string name_key(std::string_view name);

// Split at Unicode white space, empty pieces dropped, joined with single blanks (case kept).
std::string collapse_white_space(std::string_view s);

}  // namespace torvelle::unicode
