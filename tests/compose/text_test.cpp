// The small text helpers of composing, each on a table of cases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose/text.h"
#include "html/html_escape.h"

namespace torvelle::compose {
namespace {

// Commas and semicolons separate only outside quotes and angle brackets, and a backslash inside
// quotes keeps the next quote from closing the name, so `"A \" ; B"` stays one piece. Pieces are
// trimmed and empty ones dropped, hence no entries for a row of bare separators. An unclosed quote
// takes the rest of the text with it.
TEST(SplitAddressField, HonoursQuotesAndAngleBrackets) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };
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

TEST(HtmlText, EscapeAndParagraphs) {
  EXPECT_EQ(html::html_escape(R"(a & <b> "c" 'd')"), "a &amp; &lt;b&gt; &quot;c&quot; 'd'");
  // Text that is already escaped gets escaped a second time, so callers must apply this once, to
  // raw text.
  EXPECT_EQ(html::html_escape("&lt;"), "&amp;lt;");
  struct Case {
    const char* in;
    const char* out;
  };
  // Newlines are paired from the left: in "a\n\n\nb" the first two end the paragraph and the third
  // becomes the <br> that opens the next one. A trailing pair therefore leaves an empty paragraph.
  const Case cases[] = {
      {"", "<p></p>"},
      {"one", "<p>one</p>"},
      {"line 1\nline 2  \n\nnext <para>", "<p>line 1<br>line 2</p><p>next &lt;para&gt;</p>"},
      {"a\n\n\nb", "<p>a</p><p><br>b</p>"},
      {"a\n\n", "<p>a</p><p></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_html(c.in), c.out) << c.in;
}

TEST(StripStyleBlocks, RemovesEveryBlock) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Tags match in any letter case and with attributes. An unclosed block removes everything to the
  // end, a lone closing tag stays, and the result is trimmed.
  const Case cases[] = {
      {"  <p>a</p> ", "<p>a</p>"},
      {"<STYLE>p{}</Style><p>a</p><style type=x>b{}</style>c", "<p>a</p>c"},
      {"<p>a</p><style>open to the end <p>b</p>", "<p>a</p>"},
      {"x</style>y", "x</style>y"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_style_blocks(c.in), c.out) << c.in;
}

TEST(AttachmentsMetaJson, ReadsTheStoredListOrRefusesIt) {
  auto list = attachments_meta_json(
      R"([{"name":"a.pdf","size":10,"mime":"application/pdf","part":"2"},{"name":"b","size":0}])");
  ASSERT_TRUE(list) << error_debug(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (mime::Attachment{"a.pdf", 10, "application/pdf", "2"}));
  // Only name and size are required; a missing mime reads as empty and a missing part as none.
  EXPECT_EQ((*list)[1], (mime::Attachment{"b", 0, "", std::nullopt}));
  for (const char* bad : {"", "{}", "not json", R"([{"size":1}])", R"([{"name":"a"}])", R"([{"name":"a","size":-1}])",
                          R"([1])"}) {
    EXPECT_FALSE(attachments_meta_json(bad)) << bad;
  }
  EXPECT_TRUE(attachments_meta_json("[]"));
}

}  // namespace
}  // namespace torvelle::compose
