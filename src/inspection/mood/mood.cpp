/*
 * Maps the mood enum to its stored word and back; both functions must list the same words, or a
 * mood written by one would not be read by the other.
 */
#include "inspection/mood/mood.h"

#include <string>

#include "lib/unicode.h"

namespace torvelle::mood {

std::string_view mood_word(Mood m) {
  switch (m) {
    case Mood::Calm: return "calm";
    case Mood::Worried: return "worried";
    case Mood::Upset: return "upset";
  }
  return "calm";
}

std::optional<Mood> mood_parse(std::string_view text) {
  const std::string w = unicode::to_lower(unicode::trim(text));
  if (w == "calm") return Mood::Calm;
  if (w == "worried") return Mood::Worried;
  if (w == "upset") return Mood::Upset;
  return std::nullopt;
}

}  // namespace torvelle::mood
