// The key that makes names unique: words joined by single blanks at any Unicode white space,
// fully lower-cased.
#include "lib/name_key.h"

#include <gtest/gtest.h>

namespace torvelle::unicode {
namespace {

TEST(NameKey, CollapsesWhiteSpaceAndLowerCases) {
  EXPECT_EQ(name_key("  Dzień \t dobry\u00a0\u2003PANI "), "dzień dobry pani");
  EXPECT_EQ(name_key("ẞtraße İ"), "ßtraße i̇");
  EXPECT_EQ(name_key(" \n "), "");
  EXPECT_EQ(name_key("one"), "one");
}

}  // namespace
}  // namespace torvelle::unicode
