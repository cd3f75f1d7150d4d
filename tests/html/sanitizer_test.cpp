// The allow-list rebuilder against the usual ways of smuggling script or remote content through.
#include <gtest/gtest.h>

#include <string>

#include "html/sanitizer.h"

namespace torvelle::html {
namespace {

// Several rows depend on parsing before filtering. "java&#9;script:" becomes a scheme with a tab
// inside once its entity is decoded, and must still be refused. In "/path:x" the colon follows a
// slash, so it is part of a path and the link stays. The content of iframe is parsed as raw text,
// so its b tags come out escaped instead of as elements.
TEST(Sanitizer, DefaultPolicyCases) {
  const SanitizePolicy policy = default_policy();
  struct Case {
    const char* name;
    const char* input;
    const char* output;
  } cases[] = {
      {"plain text is escaped", "a < b & c", "a &lt; b &amp; c"},
      {"script goes with its content", "<p>x<script>alert(1)</script>y</p>", "<p>xy</p>"},
      {"style goes with its content", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
      {"event attributes go", "<p onclick=\"steal()\" title=\"t\">x</p>", "<p title=\"t\">x</p>"},
      {"unknown element keeps its text", "<blink>hi</blink>", "hi"},
      {"comments go", "a<!-- secret -->b", "ab"},
      {"links get rel, lose target", "<a href=\"https://x.pl/\" target=\"_blank\" rel=\"opener\">x</a>",
       "<a href=\"https://x.pl/\" rel=\"noopener noreferrer\">x</a>"},
      {"javascript url goes", "<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"tab inside scheme", "<a href=\"java&#9;script:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"leading blanks and case", "<a href=\"  JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"relative url stays", "<a href=\"/path:x\">x</a>", "<a href=\"/path:x\" rel=\"noopener noreferrer\">x</a>"},
      {"data url goes by default", "<img src=\"data:image/png;base64,AA\" alt=\"a\">", "<img alt=\"a\">"},
      {"image keeps remote src by default", "<img src=\"https://x.pl/a.png\">", "<img src=\"https://x.pl/a.png\">"},
      {"class is removed", "<div class=\"x\">y</div>", "<div>y</div>"},
      {"quote in attribute is escaped", "<p title='a\"b'>x</p>", "<p title=\"a&quot;b\">x</p>"},
      {"broken markup is closed", "<p><b>x", "<p><b>x</b></p>"},
      {"svg script goes", "<svg><script>alert(1)</script><text>t</text></svg>", "t"},
      {"iframe goes, its text stays escaped", "<iframe src=\"https://x\"><b>a</b></iframe>", "&lt;b&gt;a&lt;/b&gt;"},
      {"unknown entity stays as written", "&bogus; &amp;", "&amp;bogus; &amp;"},
  };
  // A mismatch is recorded without ending the loop, so one run reports every failing row by name.
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.input, policy), c.output) << c.name;
}

TEST(Sanitizer, PolicyWithClassesStylesAndFilter) {
  SanitizePolicy policy = default_policy();
  policy.elements.insert("style");
  // This assignment replaces the default list instead of adding to it. With style no longer
  // dropped along with its content and also inserted as an element above, the whole block can pass
  // through.
  policy.drop_with_content = {"script"};
  // Classes are allowed per element: "gmail_quote evil" on a div is cut down to "gmail_quote".
  // When no class is left, the attribute itself disappears instead of staying empty.
  policy.element_classes["div"] = {"gmail_quote"};
  policy.url_schemes.insert("cid");
  int filtered = 0;
  // Returning false drops that one attribute and keeps its element, which is why the remote image
  // ends as a bare img. The lambda holds filtered by reference, so the policy must not be used
  // after this scope.
  policy.attribute_filter = [&](std::string_view element, std::string_view attr, std::string_view value) {
    if (element == "img" && attr == "src" && value.starts_with("https:")) {
      ++filtered;
      return false;
    }
    return true;
  };
  EXPECT_EQ(sanitize("<div class=\"gmail_quote evil\">q</div>", policy), "<div class=\"gmail_quote\">q</div>");
  EXPECT_EQ(sanitize("<div class=\"evil\">q</div>", policy), "<div>q</div>");
  EXPECT_EQ(sanitize("<style>p{color:red}</style>", policy), "<style>p{color:red}</style>");
  EXPECT_EQ(sanitize("<img src=\"https://t.pl/p.gif\"><img src=\"cid:a@b\">", policy), "<img><img src=\"cid:a@b\">");
  // Exactly one call matches: the https source is counted once, while the cid source passes the
  // filter untouched.
  EXPECT_EQ(filtered, 1);
}

// The 20000 spans are never closed, so each one nests inside the one before. Code that recursed
// once per level would need as many stack frames, both when walking the tree and when freeing it.
TEST(Sanitizer, DeepNestingDoesNotExhaustTheStack) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<span>";
  deep += "x";
  const std::string out = sanitize(deep, default_policy());
  // Only the survival of the text is checked, not how many spans are kept. The tags contain no
  // "x", so a match can only come from the innermost text.
  EXPECT_NE(out.find('x'), std::string::npos);
}

TEST(Sanitizer, ElevenElementReplyPolicy) {
  SanitizePolicy policy = default_policy();
  // Replacing the set leaves the other default rules in force. The link is not listed, so just its
  // text "there" remains, while script still loses its content. On the ordered list, start is kept
  // and type is removed.
  policy.elements = {"p", "br", "b", "strong", "i", "em", "u", "ul", "ol", "li", "blockquote"};
  EXPECT_EQ(sanitize("<p onclick=\"x()\">Hi <a href=\"https://x.pl\">there</a><script>bad()</script></p>"
                     "<ol start=\"3\" type=\"a\"><li>a</li></ol><img src=\"https://x.pl/i.png\">",
                     policy),
            "<p>Hi there</p><ol start=\"3\"><li>a</li></ol>");
}

}  // namespace
}  // namespace torvelle::html
