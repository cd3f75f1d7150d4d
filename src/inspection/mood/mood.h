// The customer's mood as a ticket stores it (tickets.mood) and the AI assessment answers it: one
// of three English words, in rising order of upset. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvelle::mood {

enum class Mood : std::uint8_t { Calm, Worried, Upset };

std::string_view mood_word(Mood m);
// Trimmed and lower-cased, "calm", "worried" or "upset"; anything else gives none.
std::optional<Mood> mood_parse(std::string_view text);

}  // namespace torvelle::mood
