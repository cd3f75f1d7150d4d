// html_to_text: the line writer's paragraphs, breaks, lists, quotations, tables, links, images,
// entities and the scanner's handling of comments, skipped regions and stray angle brackets.
#include <string>

#include <gtest/gtest.h>

#include "mime/html_to_text.h"

namespace torvelle::mime {
namespace {

// Renders HTML fragments with html_to_text and compares the complete plain text, so spacing and
// line breaks count as much as words. The table supplies the fragments to one parameterised test.
// Separate tests call attribute_value on the inside of a tag and run a large input of unfinished
// constructs through the renderer.
struct HtmlTextCase {
  const char* name;
  // Need not be well formed. In "a < b and c > d" everything from "<" to ">" is taken as a tag,
  // which leaves "a d".
  std::string html;
  // Paragraphs are one empty line apart, and three breaks give no more than two do. Nothing is
  // left at either end. References to &nbsp; collapse like ordinary spaces, whereas two literal
  // U+00A0 characters are not merged. A reference that is unknown, out of range or without its
  // semicolon stays as written.
  std::string text;
};

void PrintTo(const HtmlTextCase& c, std::ostream* os) { *os << c.name; }

class HtmlToText : public ::testing::TestWithParam<HtmlTextCase> {};

TEST_P(HtmlToText, Renders) { EXPECT_EQ(html_to_text(GetParam().html), GetParam().text); }

// A link's address follows in parentheses unless the link text already contains it; fragment, cid
// and upper-case HTTP links show their text only. A second <a> replaces an unclosed one, so "one"
// loses its address. Nested lists indent by two spaces, and each quote level adds a ">", also on
// empty lines. Skipped scripts are still scanned for tags: in "if (a<b) go();</script>" the "<"
// opens a tag that ends at the ">" of </script>, so skipping goes on to the next end tag.
const HtmlTextCase kHtmlTextCases[] = {
    {"Empty", "", ""},
    {"OnlyTags", "<html><body><p></p><br><div></div></body></html>", ""},
    {"TwoParagraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
    {"TagNamesIgnoreCase", "<P>One</P><DIV>Two</DIV>", "One\n\nTwo"},
    {"TwoBreaks", "One<br><br>Two", "One\n\nTwo"},
    {"ThreeBreaksOneEmptyLine", "One<br><br><br>Two", "One\n\nTwo"},
    {"WhiteSpaceRunsCollapse", "  Hello \n\t world  ", "Hello world"},
    {"UnorderedList", "<ul><li>Apples</li><li>Pears</li></ul>", "- Apples\n- Pears"},
    {"OrderedWithNestedList", "<ol><li>First<ul><li>Inner</li></ul></li><li>Second</li></ol>",
     "1. First\n  - Inner\n2. Second"},
    {"EmptyLineOnlyAfterOutermostList", "<p>Intro</p><ul><li>A</li></ul><p>After</p>", "Intro\n\n- A\n\nAfter"},
    {"ItemStartingWithSpace", "<ul><li> spaced</li></ul>", "-  spaced"},
    {"EmptyItemLeavesDash", "<ul><li></li></ul>", "-"},
    {"MarkerWithoutTextAtEnd", "<ul><li>", ""},
    {"ParagraphInsideItem", "<ul><li><p>Item</p></li></ul>", "- Item"},
    {"QuoteBetweenParagraphs", "<p>Before</p><blockquote><p>Quoted</p></blockquote><p>After</p>",
     "Before\n\n> Quoted\n\nAfter"},
    {"NestedQuote", "<blockquote>Outer<blockquote>Inner</blockquote></blockquote>", "> Outer\n>\n>> Inner"},
    {"QuoteWithTwoParagraphs", "<blockquote><p>A</p><p>B</p></blockquote>", "> A\n>\n> B"},
    {"TableRowsAndCells", "<table><tr><td>A</td><td>B</td></tr><tr><th>C</th><td>D</td></tr></table>",
     "A  B\nC  D"},
    {"HorizontalRule", "Above<hr>Below", "Above\nBelow"},
    {"LinkTextIsAddress", "<a href=\"https://x.example/\">https://x.example/</a>", "https://x.example/"},
    {"LinkTextContainsAddress", "<a href=\"https://x.example\">see https://x.example now</a>",
     "see https://x.example now"},
    {"LinkWithOtherText", "Go <a href=\"https://x.example/p\">here</a>.", "Go here (https://x.example/p)."},
    {"MailtoLink", "<a href=\"mailto:Anna@Example.com\">write</a>", "write (Anna@Example.com)"},
    {"MailtoLinkShowingAddress", "<a href=\"mailto:a@b.example\">a@b.example</a>", "a@b.example"},
    {"AnchorLink", "<a href=\"#top\">Top</a>", "Top"},
    {"CidLink", "<a href=\"cid:x\">Pic</a>", "Pic"},
    {"UpperCaseSchemeIsNotShown", "<a href=\"HTTP://x.example\">site</a>", "site"},
    {"LinkWithoutHref", "<a name=\"n\">plain</a>", "plain"},
    {"UnclosedLinkDiscarded", "<a href=\"https://a.example\">one<a href=\"https://b.example\">two</a>",
     "onetwo (https://b.example)"},
    {"ImageAltTrimmed", "<img src=\"x.png\" alt=\"  Logo  \">", "[Logo]"},
    {"ImageWithoutAlt", "A<img src=\"x.png\">B", "AB"},
    {"AltNeedsWhiteSpaceBefore", "<img data-alt=\"no\" alt=yes>", "[yes]"},
    {"AltSingleQuotedAndSpacedEquals", "<img ALT = 'it\"s'>", "[it\"s]"},
    {"AltEntities", "<img alt=\"R&amp;D\">", "[R&D]"},
    {"QuotedGreaterThanInsideTag", "<img alt=\"a>b\">", "[a>b]"},
    {"LessAndGreaterThanReferences", "&lt;b&gt;", "<b>"},
    {"UnknownNamedReferenceStays", "&copy; 2024", "&copy; 2024"},
    {"NumericReferences", "&#65;&#x41;&#X41;&#+65;", "AAAA"},
    {"ReferenceWithoutSemicolonStays", "Tom &amp Jerry", "Tom &amp Jerry"},
    {"SurrogateReferenceStays", "&#xD800;", "&#xD800;"},
    {"TooLargeReferenceStays", "&#x110000;&#99999999999;", "&#x110000;&#99999999999;"},
    {"TwoNbspReferencesCollapse", "a&nbsp;&nbsp;b", "a b"},
    {"TwoLiteralNbspKept", "a\u00a0\u00a0b", "a  b"},
    {"StrayAngleBracketsSwallowText", "a < b and c > d", "a d"},
    {"SkippedRegions", "<head><title>T</title><style>p{}</style></head><script>x()</script>Body", "Body"},
    {"ScriptLessThanSwallowsEndTag", "<script>if (a<b) go();</script>Hidden</script>Shown", "Shown"},
    {"Comment", "Text<!-- note -->More", "TextMore"},
    {"ShortestComment", "A<!-->B", "AB"},
    {"UnterminatedComment", "A<!-- rest", "A"},
    {"UnterminatedTagAtEnd", "A<b", "A"},
    {"Doctype", "<!DOCTYPE html><p>x</p>", "x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HtmlToText, ::testing::ValuesIn(kHtmlTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AttributeValue, FirstCountingOccurrenceAndForms) {
  EXPECT_EQ(attribute_value("a href=\"x\" href=\"y\"", "href"), "x");
  // Any white space may precede the name, and an unquoted value ends at the next white space.
  EXPECT_EQ(attribute_value("a\thref=plain title=t", "href"), "plain");
  // A missing closing quote gives everything up to the end of the tag text.
  EXPECT_EQ(attribute_value("a href=\"unterminated", "href"), "unterminated");
  // The name must start after white space, otherwise the tail of a longer attribute name would
  // match.
  EXPECT_EQ(attribute_value("a xhref=\"x\"", "href"), std::nullopt);
  // An attribute without a value counts as absent, not as empty.
  EXPECT_EQ(attribute_value("a href", "href"), std::nullopt);
  // The name is matched without regard to case, and references in the value are decoded.
  EXPECT_EQ(attribute_value("a HREF=\"&lt;x&gt;\"", "href"), "<x>");
}

TEST(HtmlToTextLarge, LinearOnHugeInput) {
  // Many unterminated constructs must not make the scan quadratic or unbounded.
  std::string html;
  // These are 220,000 bytes with 20,000 ampersands and no semicolon. Searching to the end for each
  // one would cost about 2.2 billion steps.
  for (int i = 0; i < 20000; ++i) html += "<p>row &amp";
  std::string text = html_to_text(html);
  // 13 characters reach into the second paragraph: 8 for "row &amp", 2 line breaks and 3 for
  // "row".
  EXPECT_EQ(text.substr(0, 13), "row &amp\n\nrow");
}

}  // namespace
}  // namespace torvelle::mime
