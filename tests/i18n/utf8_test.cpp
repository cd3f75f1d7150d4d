#include "i18n/utf8.h"

#include <gtest/gtest.h>

namespace torvelle::unicode {
namespace {

TEST(Unicode, CountsAndCutsScalarValuesNotBytes) {
  EXPECT_EQ(char_count("łódź"), 4u);
  EXPECT_EQ(cut_chars("łódź", 2), "łó");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("a😀b", 2), "a😀");
  EXPECT_EQ(char_count("\xff\xfe"), 2u);  // each ill-formed byte is one U+FFFD
}

TEST(Unicode, CutAtTheLimitKeepsWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"abc", 3, "abc"},                 // exactly the limit in bytes and characters
      {"ł", 1, "ł"},                     // two bytes, one character
      {"łó", 1, "ł"},                    // more bytes than the limit: cut by characters
      {"ab\xff\xfe", 3, "ab\xff"},       // an ill-formed byte counts as one character
      {"\xC5", 1, "\xC5"},               // a cut sequence at the end stays
      {"", 0, ""},
      {"x", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_chars(c.text, c.max), c.kept) << c.text << " " << c.max;
}

TEST(Unicode, Validity) {
  EXPECT_TRUE(is_valid_utf8("zażółć"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace torvelle::unicode
