// Comparison forms for addresses, domains and display names, so that the sender-spoofing check
// compares like with like: the domain of an address, the Unicode form of an internationalised
// domain (UTS #46), the organisational domain, a key for a person's name, a skeleton that folds
// look-alike characters, digits removed, and an edit distance. Pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvelle::spoof {

std::string address_domain(std::string_view text);
std::string unicode_domain(std::string_view domain);
std::string org_domain(std::string_view domain);
std::optional<std::string> person_name_key(std::string_view name);
std::string confusable_skeleton(std::string_view text);
std::string strip_digits(std::string_view text);
// Optimal string alignment distance over Unicode scalar values.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace torvelle::spoof
