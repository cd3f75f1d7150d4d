// The model-HTML cleaning: what a model's answer (or the owner's reply sent to one) keeps.
#include <gtest/gtest.h>

#include <string>

#include "html/model_html.h"

namespace torvelle::html {
namespace {

// A row pairs an input with the exact HTML expected back; the name is only printed when a check
// fails, so it should say which rule broke.
struct Case {
  const char* name;
  const char* input;
  const char* expected;
};

// Unwanted markup goes in different ways. A refused element such as h1 leaves its text, script
// takes its content with it, and a link with a refused scheme stays as an anchor without href. The
// rel value is set even then, and replaces one that was given.
TEST(ModelHtml, KeepsTextElementsAndSafeLinksOnly) {
  const Case cases[] = {
      {"handler and script link", R"~(<p onclick="x()"><a href="javascript:alert(1)">kliknij</a></p>)~",
       R"~(<p><a rel="noopener noreferrer">kliknij</a></p>)~"},
      {"table keeps its cells' text", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
      {"image gives nothing", R"~(<img src="https://x.example/a.png">)~", ""},
      {"heading gives its text", "<h1>Tytuł</h1>", "Tytuł"},
      {"relative link stays", R"~(<a href="/faq">FAQ</a>)~", R"~(<a href="/faq" rel="noopener noreferrer">FAQ</a>)~"},
      {"ftp link loses its target", R"~(<a href="ftp://x.example/f">f</a>)~", R"~(<a rel="noopener noreferrer">f</a>)~"},
      {"lang and title stay, class goes", R"~(<p lang="de" title="t" class="c">x</p>)~", R"~(<p lang="de" title="t">x</p>)~"},
      {"plain text is escaped", "a < b & c", "a &lt; b &amp; c"},
      {"script and style go with their content", "<p>a<script>evil()</script><style>p{}</style>b</p>", "<p>ab</p>"},
      {"comments go", "<p>a<!-- x -->b</p>", "<p>ab</p>"},
      {"rel is replaced", R"~(<a href="https://x.example" rel="opener">x</a>)~",
       R"~(<a href="https://x.example" rel="noopener noreferrer">x</a>)~"},
      {"strike and lists stay", "<ul><li><s>x</s></li></ul>", "<ul><li><s>x</s></li></ul>"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = model_html_clean(c.input);
    EXPECT_EQ(cleaned, c.expected) << c.name;
    // Feeding the result back must change nothing. The text "a &lt; b &amp; c" shows why: entities
    // have to be decoded before escaping, or a second pass would give "&amp;lt;".
    EXPECT_EQ(model_html_clean(cleaned), cleaned) << c.name << ": cleaning twice changes it";
  }
}

}  // namespace
}  // namespace torvelle::html
