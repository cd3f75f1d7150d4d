#include "runtime/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace torvelle::runtime {
namespace {

// The leap rules and the 400-year eras are where a day-count conversion goes wrong: the leap day
// of a century year that is one (2000) and of one that is not (1900), the epoch's neighbours, and
// year 0 and the year before it, where the era arithmetic turns negative.
TEST(CivilFromDays, DatesAcrossLeapYearsEpochAndEras) {
  struct Case {
    std::int64_t days;
    std::int64_t year;
    unsigned month;
    unsigned day;
  };
  const Case cases[] = {
      {0, 1970, 1, 1},     {-1, 1969, 12, 31},    {59, 1970, 3, 1},      {11016, 2000, 2, 29},
      {11017, 2000, 3, 1}, {-25509, 1900, 2, 28}, {-25508, 1900, 3, 1},  {-719468, 0, 3, 1},
      {-719469, 0, 2, 29}, {-719528, 0, 1, 1},    {-719529, -1, 12, 31}, {2932896, 9999, 12, 31},
  };
  for (const auto& c : cases) {
    const CivilDate got = civil_from_days(c.days);
    EXPECT_EQ(got.year, c.year) << c.days;
    EXPECT_EQ(got.month, c.month) << c.days;
    EXPECT_EQ(got.day, c.day) << c.days;
  }
}

}  // namespace
}  // namespace torvelle::runtime
