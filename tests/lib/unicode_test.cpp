#include "lib/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace torvelle::unicode {
namespace {

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("ŁÓDŹ"), "łódź");
  EXPECT_EQ(to_lower("ABC-x"), "abc-x");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // root locale: dotted capital I lowers to i + U+0307
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");      // final sigma
}

TEST(Unicode, FirstCharacterUpperCasedByTheFullMapping) {
  EXPECT_EQ(capitalize_first("ßtraße"), "SStraße");
  EXPECT_EQ(capitalize_first("µs"), "\u039Cs");
  EXPECT_EQ(capitalize_first("ÿes"), "\u0178es");
  EXPECT_EQ(capitalize_first("łódź"), "Łódź");
  EXPECT_EQ(capitalize_first(""), "");
}

TEST(Unicode, WhiteSpacePropertyAndTrim) {
  EXPECT_TRUE(is_white_space(U' '));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero-width space is not White_Space
  EXPECT_EQ(trim("\u00A0 a b\t\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  // ASCII and the characters below U+1680 are told without the property table: every character
  // agrees with the table.
  for (char32_t c = 0; c < 0x10000; ++c) {
    EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << static_cast<std::uint32_t>(c);
  }
}

// Both ends, with the end reached from the back over ASCII and by decoding past other bytes.
TEST(Unicode, TrimEnds) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"ab  \r\n", "ab"},
      {"\tżółć\t", "żółć"},
      {"x \u2003", "x"},              // a wide blank before the end
      {"x\u2003 y ", "x\u2003 y"},    // kept inside
      {"x \xC2\x85", "x"},             // U+0085 is White_Space
      {"x \x85", "x \x85"},            // a lone continuation byte is U+FFFD, not a blank
      {"x\xC3", "x\xC3"},              // so is a lead byte cut off at the end
      {"x\xC3 ", "x\xC3"},
      {"\u00A0\u00A0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace torvelle::unicode
