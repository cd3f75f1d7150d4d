// HTML escaping, plain text as HTML paragraphs and the removal of style blocks, each on a table
// of cases.
#include <gtest/gtest.h>

#include "html/html_escape.h"
#include "html/text_html.h"

namespace torvelle::html {
namespace {

// Escaping does not recognise entities already present, so "&lt;" becomes "&amp;lt;" and calling
// it twice changes the text. Double quotes are escaped and single quotes are left alone.
TEST(HtmlText, EscapeAndParagraphs) {
  EXPECT_EQ(html_escape(R"(a & <b> "c" 'd')"), "a &amp; &lt;b&gt; &quot;c&quot; 'd'");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  struct Case {
    const char* in;
    const char* out;
  };
  // Two newlines end a paragraph and a single one becomes a br. In "a\n\n\nb" the third newline
  // therefore opens the next paragraph with a br, and empty input still gives one empty paragraph.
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
  // Tags match in any letter case, an unclosed block runs to the end of the text, and a closing
  // tag with no opening one stays.
  const Case cases[] = {
      {"  <p>a</p> ", "<p>a</p>"},
      {"<STYLE>p{}</Style><p>a</p><style type=x>b{}</style>c", "<p>a</p>c"},
      {"<p>a</p><style>open to the end <p>b</p>", "<p>a</p>"},
      {"x</style>y", "x</style>y"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_style_blocks(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace torvelle::html
