// Charset decoding of body text: known labels, lying labels, unknown labels, broken bytes.
#include <string>

#include <gtest/gtest.h>

#include "lib/unicode.h"
#include "mime/charset.h"

namespace torvelle::mime {
namespace {

// Runs decode_charset over pairs of raw bytes and charset label and compares the UTF-8 result with
// the expected text. The table at the end feeds each Case to the one test body, and the case name
// labels both the generated test and its failure output.
struct Case {
  const char* name;
  std::string bytes;
  std::string charset;
  std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeCharset : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCharset, Decodes) {
  std::string text = decode_charset(GetParam().bytes, GetParam().charset);
  EXPECT_EQ(text, GetParam().text);
  // Also guards the table: an invalid expected text could match an undecoded result, but it would
  // fail here.
  EXPECT_TRUE(unicode::is_valid_utf8(text));
}

// The label is only a hint: "caf\xe9" labelled utf-8 is read as a Western single-byte charset, yet
// a lone \xff between valid letters becomes U+FFFD. The UTF-16 row passes its length, 6, because
// the bytes contain NULs.
const Case kCases[] = {
    {"Utf8", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", "UTF-8", "Zażółć"},
    {"Utf8BomDropped", "\xef\xbb\xbfok", "utf-8", "ok"},
    {"Latin2", "Za\xbf\xf3\xb3\xe6", "iso-8859-2", "Zażółć"},
    {"QuotedLabel", "Za\xbf\xf3\xb3\xe6", "\"ISO-8859-2\"", "Zażółć"},
    {"Windows1250", "\x9a\x9c", "windows-1250", "šś"},
    {"Latin1ReadAsWindows1252", "\x80 caf\xe9", "iso-8859-1", "€ café"},
    {"Koi8r", "\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "Привет"},
    {"Gb2312ReadAsGb18030", "\xc4\xe3\xba\xc3", "gb2312", "你好"},
    {"ShiftJis", "\x82\xb1\x82\xf1", "shift_jis", "こん"},
    {"Iso2022Jp", "\x1b$B$3$s\x1b(B", "iso-2022-jp", "こん"},
    {"Utf16WithBom", std::string("\xff\xfe" "A\0B\0", 6), "utf-16", "AB"},
    {"Utf8LabelButLatin1", "caf\xe9 cr\xe8me", "utf-8", "café crème"},
    {"AsciiLabelButLatin1", "\xa3 5", "us-ascii", "£ 5"},
    {"NoLabelValidUtf8", "\xc5\xbc", "", "ż"},
    {"Utf8WithOneBrokenByte", "\xc5\xbc \xff \xc3\xb3", "utf-8", "ż \xEF\xBF\xBD ó"},
    {"UnknownLabelUtf8", "\xc5\xbc", "x-nonsense-9", "ż"},
    {"UnknownLabelLegacy", "\xe9t\xe9", "x-nonsense-9", "été"},
    {"BrokenMultibyteLegacy", "a\x82\xff", "shift_jis", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Empty", "", "iso-8859-2", ""},
};

// GoogleTest needs these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeCharset, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvelle::mime
