// mood_parse on its table.
#include <gtest/gtest.h>

#include "inspection/mood/mood.h"

namespace torvelle::mood {
namespace {

TEST(MoodParse, OnlyTheThreeEnglishWords) {
  // Case and surrounding white space, the no-break space included, are ignored. The rest must be
  // the whole word, so "upset." and "calm down" give nothing.
  EXPECT_EQ(mood_parse("calm"), Mood::Calm);
  EXPECT_EQ(mood_parse("Worried"), Mood::Worried);
  EXPECT_EQ(mood_parse(" \tUPSET\u00a0"), Mood::Upset);
  for (const char* other : {"", "angry", "spokojny", "ruhig", "upset.", "calm down"}) {
    EXPECT_EQ(mood_parse(other), std::nullopt) << other;
  }
  // Moods compare in order of gravity.
  EXPECT_LT(Mood::Calm, Mood::Upset);
  EXPECT_EQ(mood_word(Mood::Worried), "worried");
}

}  // namespace
}  // namespace torvelle::mood
