// Category lists as the database hands them over from group_concat: "12,7L,3" names the
// categories 12 and 3 assigned on the server and 7 assigned only here. Pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelle {

// (id, local) pairs: pieces split at commas; a piece ending in L is local and loses its trailing
// L characters; the rest must be a signed decimal integer, other pieces are left out.
std::vector<std::pair<std::int64_t, bool>> split_comma_list(std::string_view text);

}  // namespace torvelle
