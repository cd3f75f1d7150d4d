// split_address_field, parse_recipient, clean_header_value, encode_header_words and the strict
// base64 reader.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/header_words.h"

namespace torvelle::mime {
namespace {

// Checks the text handling around recipients and header values in both directions. An address
// field is split into entries, and one entry is parsed into name, address and ASCII address. For
// output, header values are cleaned and encoded as header words, and the expected words are
// rebuilt with base64_encode. The strict base64 reader is then tested on valid and malformed
// input.
TEST(SplitAddressField, HonoursQuotesAndAngleBrackets) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };
  // Commas and semicolons both separate, but not inside double quotes or angle brackets, and a
  // backslash keeps a quote from closing. Empty pieces are dropped, so " , ;; ," gives no entries.
  // An unterminated quote swallows the rest into one entry.
  const Case cases[] = {
      {"a@x.pl, b@y.pl; c@z.pl", {"a@x.pl", "b@y.pl", "c@z.pl"}},
      {R"("Kowal, Jan" <jan@x.pl>, ola@y.pl)", {R"("Kowal, Jan" <jan@x.pl>)", "ola@y.pl"}},
      {R"("A \" ; B" <a@x.pl>;b@x.pl)", {R"("A \" ; B" <a@x.pl>)", "b@x.pl"}},
      {"Jan <jan,x@x.pl>", {"Jan <jan,x@x.pl>"}},
      {" , ;; ,", {}},
      {"", {}},
      {R"("unterminated, a@x.pl)", {R"("unterminated, a@x.pl)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_address_field(c.in), c.out) << c.in;
}

TEST(ParseRecipient, EntryTable) {
  struct Case {
    const char* entry;
    std::optional<std::string> name;
    const char* address;  // nullptr: refused
  };
  // The last "<" opens the address, so "Zła <nazwa>" stays a name. Space inside the brackets is
  // trimmed, but space around a bare address or after ">" is refused. A domain without a dot is
  // refused except localhost. Non-ASCII letters pass in the domain, not in the local part. An
  // empty quoted name counts as no name, while a single quote mark has no partner to strip and is
  // kept.
  const Case cases[] = {
      {"Jan Kowalski <jan@x.pl>", "Jan Kowalski", "jan@x.pl"},
      {"  Jan  <  jan@x.pl  >", "Jan", "jan@x.pl"},
      {R"("Kowal \"JK\" Jan" <jan@x.pl>)", R"(Kowal "JK" Jan)", "jan@x.pl"},
      {R"("a\\b" <jan@x.pl>)", R"(a\b)", "jan@x.pl"},
      {R"("" <jan@x.pl>)", std::nullopt, "jan@x.pl"},
      {R"(" <jan@x.pl>)", "\"", "jan@x.pl"},
      {"<jan@x.pl>", std::nullopt, "jan@x.pl"},
      {"Zła <nazwa> <jan@x.pl>", "Zła <nazwa>", "jan@x.pl"},
      {"jan@x.pl", std::nullopt, "jan@x.pl"},
      {"root@localhost", std::nullopt, "root@localhost"},
      {"\"quoted local\"@x.pl", std::nullopt, nullptr},  // white space in the address
      {"\"q.l\"@x.pl", std::nullopt, "\"q.l\"@x.pl"},
      {"ola@łódź.pl", std::nullopt, "ola@łódź.pl"},
      {"jan@x.pl>", std::nullopt, nullptr},
      {"Jan <jan@x.pl", std::nullopt, nullptr},
      {"Jan <>", std::nullopt, nullptr},
      {"jan @x.pl", std::nullopt, nullptr},
      {"jan.x.pl", std::nullopt, nullptr},
      {"jan@host", std::nullopt, nullptr},
      {" jan@x.pl", std::nullopt, nullptr},
      {"<jan@x.pl> ", std::nullopt, nullptr},
      {"żółw@x.pl", std::nullopt, nullptr},
      {"jan..k@x.pl", std::nullopt, nullptr},
      {".jan@x.pl", std::nullopt, nullptr},
      {"jan@-x.pl", std::nullopt, nullptr},
      {"jan@x_y.pl", std::nullopt, nullptr},
      {"jan@x..pl", std::nullopt, nullptr},
      {"a(b)@x.pl", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_recipient(c.entry);
    if (!c.address) {
      EXPECT_FALSE(r) << c.entry;
      // A refused entry has no value, so the field checks below must not run.
      continue;
    }
    ASSERT_TRUE(r) << c.entry;
    EXPECT_EQ(r->address, c.address) << c.entry;
    EXPECT_EQ(r->name, c.name) << c.entry;
  }
  auto literal = parse_recipient("a@[192.168.0.1]");
  EXPECT_TRUE(literal);  // an address literal holds dots
  auto idn = parse_recipient("ola@łódź.pl");
  ASSERT_TRUE(idn);
  // Only the ASCII form carries the converted domain; address and domain() keep the letters as
  // written.
  EXPECT_EQ(idn->ascii_address, "ola@xn--d-uga0v4h.pl");
  EXPECT_EQ(idn->domain(), "łódź.pl");
}

TEST(HeaderWords, CleanAndEncode) {
  // CR and LF each become one space, hence two spaces between a and b. The inner tab is kept and
  // the ends are trimmed.
  EXPECT_EQ(clean_header_value("  a\r\nb\tc \n"), "a  b\tc");
  EXPECT_EQ(encode_header_words(" \"quoted\" (x) "), "\"quoted\" (x)");
  EXPECT_EQ(encode_header_words("Zażółć"), "=?UTF-8?B?WmHFvMOzxYLEhw==?=");
  // 22 two-byte letters: 21 fit in the first word (42 bytes), the last one starts the next.
  std::string letters;
  for (int i = 0; i < 22; ++i) letters += "ł";
  const std::string enc = encode_header_words(letters);
  const std::size_t fold = enc.find("\r\n ");
  ASSERT_NE(fold, std::string::npos);
  // 42 bytes give 56 base64 characters, 68 with the frame, which is below the 75 that RFC 2047
  // allows for one encoded word. The cut falls between letters, so each word decodes by itself.
  EXPECT_EQ(enc.substr(0, fold), "=?UTF-8?B?" + base64_encode(letters.substr(0, 42)) + "?=");
  // The 3 skips the CR, the LF and the space of the fold.
  EXPECT_EQ(enc.substr(fold + 3), "=?UTF-8?B?" + base64_encode("ł") + "?=");
  // With the line break replaced, the text after it cannot become a header of its own.
  EXPECT_EQ(encode_header_words("x\r\nBcc: y"), "x  Bcc: y");
}

TEST(Base64, StrictDecode) {
  EXPECT_EQ(base64_decode_strict("YWJj"), "abc");
  EXPECT_EQ(base64_decode_strict("YWI="), "ab");
  EXPECT_EQ(base64_decode_strict("YQ=="), "a");
  EXPECT_EQ(base64_decode_strict(""), "");
  // Refused here are missing or misplaced padding, data after padding, white space, a trailing
  // line break and the URL-safe alphabet.
  for (const char* bad : {"YWJ", "YQ", "Y===", "YQ=a", "YW=J", "YW J", "YWJj\n", "YW-_"}) {
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
}

}  // namespace
}  // namespace torvelle::mime
