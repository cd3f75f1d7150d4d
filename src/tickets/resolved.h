// The looks-resolved hint: whether a customer's message reads like "it works now, thanks", from
// fixed Polish (without diacritics), English and German phrase lists. Only the customer's own
// words count (no quoted earlier message, nothing below a "--" signature line); a question, a
// negative or a promise to check means no hint; a long text gets no thank-you hint. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvelle::tickets {

// The reason in the UI language, or none.
std::optional<std::string> classify_resolved(std::string_view text);

// Whether `phrase` occurs where a word begins: at the start or after a character that is neither
// a letter nor a digit. Only the start is tested ("works" matches "worksheet").
bool phrase_at_word_start(std::string_view text, std::string_view phrase);

}  // namespace torvelle::tickets
