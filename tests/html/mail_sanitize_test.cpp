/*
 * Checks the mail HTML sanitiser by exact output, by its helper functions and by parsing its
 * output again with Gumbo. The table tests feed small inputs through sanitize_html and compare
 * text and counts. The tree test rebuilds the page a browser would show with browser_tree, which
 * writes it back through plain_tree and write_plain for comparison with the cleaned text. The last
 * test runs the vector files through the sanitiser and lets check_tree hold each parsed element
 * against allow-lists kept here. Both of these also clean the output a second time, which must
 * change nothing.
 */
#include "html/mail_sanitize.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/unicode.h"

using namespace torvelle::html;

namespace {

// For tests that need just the text. Remote images are off unless asked for, and the counts are
// dropped.
std::string clean(std::string_view html, bool remote = false) { return sanitize_html(html, remote).clean_html; }

// An input with the remote setting, the exact cleaned text, and the expected numbers of blocked
// images and blocked trackers.
struct Case {
  const char* name;
  const char* input;
  bool remote;
  const char* output;
  std::size_t images;
  std::size_t trackers;
};

// A blocked picture loses its src but keeps its element and other attributes. Trackers are blocked
// even when remote images are allowed, and they are counted apart from the blocked images.
TEST(MailSanitize, ImagesTrackersAndCounts) {
  // The size cases fix the rule for trackers. A 0 on one side is enough, as in width 2 and height
  // 0. A 1 needs the other side to be tiny too, so 1 by 1 is a tracker while 1 by 2 and a lone
  // width of 1 are not. In styles, a max-width of 1px is enough alone but a width of 1px is not.
  // The later cases spell addresses in ways browsers still load, which must be counted like the
  // plain ones.
  const Case cases[] = {
      {"one-pixel image is a tracker even when allowed", R"(<img src="https://a.example/x.png" width="1" height="1">)",
       true, R"(<img width="1" height="1">)", 0, 1},
      {"width 1 alone is no tracker", R"(<img src="https://a.example/x.png" width="1">)", true,
       R"(<img src="https://a.example/x.png" width="1">)", 0, 0},
      {"width 0 alone is", R"(<img src="https://a.example/x.png" width="0">)", true, R"(<img width="0">)", 0, 1},
      {"width 2 height 0 is", R"(<img src="https://a.example/x.png" width="2" height="0">)", true,
       R"(<img width="2" height="0">)", 0, 1},
      {"width 1 height 2 is not", R"(<img src="https://a.example/x.png" width="1" height="2">)", true,
       R"(<img src="https://a.example/x.png" width="1" height="2">)", 0, 0},
      {"1px reads as 1", R"(<img src="https://a.example/x.png" width="1px" height="1px">)", true,
       R"(<img width="1px" height="1px">)", 0, 1},
      {"display none in capitals", R"(<img src="https://a.example/x.png" style="DISPLAY : None">)", true,
       R"(<img style="DISPLAY : None">)", 0, 1},
      {"width 1px important and height 0", R"(<img src="https://a.example/x.png" style="width:1px !important; height:0">)",
       true, R"(<img style="width:1px !important; height:0">)", 0, 1},
      {"max-width 1px alone", R"(<img src="https://a.example/x.png" style="max-width:1px">)", true,
       R"(<img style="max-width:1px">)", 0, 1},
      {"width 1px alone is not", R"(<img src="https://a.example/x.png" style="width:1px">)", true,
       R"(<img src="https://a.example/x.png" style="width:1px">)", 0, 0},
      {"capital IMG is pre-scanned", R"(<IMG SRC="https://a.example/x.png" WIDTH=0>)", true, R"(<img width="0">)", 0, 1},
      {"tracker host and subdomain", R"(<img src="https://mailtrack.io/a"><img src="https://x.mailtrack.io/a">)", true,
       "<img><img>", 0, 2},
      {"path markers", R"(<img src="https://n.example/p/pixel.gif"><img src="https://n.example/o.gif?u=1">)", true,
       "<img><img>", 0, 2},
      {"two remote images blocked", R"(<img src="https://a.example/1.png"><img src="http://a.example/2.png">)", false,
       "<img><img>", 2, 0},
      {"two remote images allowed", R"(<img src="https://a.example/1.png"><img src="//a.example/2.png">)", true,
       R"(<img src="https://a.example/1.png"><img src="//a.example/2.png">)", 0, 0},
      {"cid and data image stay", R"(<img src="cid:a@b"><img src="data:image/png;base64,AA==">)", false,
       R"(<img src="cid:a@b"><img src="data:image/png;base64,AA==">)", 0, 0},
      {"data link and data non-image go", R"(<a href="data:text/html,x">l</a><img src="data:text/html,x">)", false,
       R"(<a rel="noopener noreferrer">l</a><img>)", 0, 0},
      // Browsers strip the blanks and controls before the scheme and read "\" as "/": these load.
      {"leading blank is still remote", "<img src=\" https://a.example/x.png\">", false, "<img>", 1, 0},
      {"tab inside the scheme is still remote", "<img src=\"ht\ttps://a.example/x.png\">", false, "<img>", 1, 0},
      {"backslashes are slashes", R"(<img src="\\a.example/x.png"><img src="/\a.example/y.png">)", false, "<img><img>", 2,
       0},
      {"tracker behind a blank", "<img src=\"  https://n.example/x.png\" width=\"0\">", true, R"(<img width="0">)", 0, 1},
      {"a stray byte in a tracker's source", "<img src=\"https:\x8e/a.example/x.png\" width=\"1\" height=\"1\">",
       true, R"(<img width="1" height="1">)", 0, 1},
      {"a reference the pre-scan does not read", R"(<img src="https&colon;//a.example/x.png" width="1" height="1">)",
       true, R"(<img width="1" height="1">)", 0, 1},
      {"the same source in three images counts three",
       R"(<img src="https://a.example/x.png"><img src="https://a.example/x.png"><img src="https://a.example/x.png">)",
       false, "<img><img><img>", 3, 0},
  };
  for (const Case& c : cases) {
    // Calls sanitize_html directly and not clean(), since the counts are needed here.
    const SanitizedHtml out = sanitize_html(c.input, c.remote);
    EXPECT_EQ(out.clean_html, c.output) << c.name;
    EXPECT_EQ(out.blocked_images, c.images) << c.name;
    EXPECT_EQ(out.blocked_trackers, c.trackers) << c.name;
  }
}

TEST(MailSanitize, ElementsAttributesAndStyles) {
  // Pairs of input and exact output. Unknown elements such as blink go but leave their text, while
  // a script goes with its content. One loading declaration costs the whole style attribute, so
  // color:red is lost along with the background. A link gets its rel even when its href is
  // removed. The table cell comes out as bare text because the parser ignores a cell tag outside a
  // table.
  const std::pair<const char*, const char*> cases[] = {
      {"<script>alert(1)</script><p>x</p>", "<p>x</p>"},
      {"<blink>text</blink>", "text"},
      {R"(<div class="gmail_quote other">q</div><span class="gmail_quote">s</span>)",
       R"(<div class="gmail_quote">q</div><span>s</span>)"},
      {R"(<a href="https://a.example/">l</a>)", R"(<a href="https://a.example/" rel="noopener noreferrer">l</a>)"},
      {R"(<font color="red" face="x" onclick="y">f</font>)", R"(<font color="red" face="x">f</font>)"},
      {R"(<td bgcolor="#fff" valign="top">c</td>)", "c"},
      {R"(<p style="color:red">x</p>)", R"(<p style="color:red">x</p>)"},
      {R"(<p style="background:URL(x.png); color:red">x</p>)", "<p>x</p>"},
      // CSS escapes, comments and image-set load as well as url( does.
      {R"~(<p style="background:\75rl(https://a.example/x)">x</p>)~", "<p>x</p>"},
      {R"~(<p style="background:u/**/rl(https://a.example/x)">x</p>)~", "<p>x</p>"},
      {R"~(<p style="background:image-set(&quot;https://a.example/x&quot; 1x)">x</p>)~", "<p>x</p>"},
      {R"~(<p style="width:expression(alert(1))">x</p>)~", "<p>x</p>"},
      {"<style>p{color:red}</style>", "<style>p{color:red}</style>"},
      {"<style>@import 'x.css';</style><p>x</p>", "<p>x</p>"},
      {"<style>p{background:URL(x.png)}</style>", ""},
      {R"(<style>@\69mport "https://a.example/x.css";</style>)", ""},
      {R"~(<style>p{background:-webkit-image-set("https://a.example/x" 1x)}</style>)~", ""},
      {"<style>a > b{color:red}</style>", "<style>a > b{color:red}</style>"},
      // A "<" in a kept style could end it early: such a style is not written.
      {"<style>a{}<!--</style>", ""},
      // Only HTML elements are kept: the SVG style's text stays as escaped text.
      {"<svg><style>&lt;b&gt;@import url(x)</style></svg>", "&lt;b&gt;@import url(x)"},
      {R"~(<a href="java&#x09;script:alert(1)">x</a>)~", R"(<a rel="noopener noreferrer">x</a>)"},
      {"<a href=\" \x01javascript:alert(1)\">x</a>", R"(<a rel="noopener noreferrer">x</a>)"},
      {R"(<p title="a&quot;b<c>&amp;">x &lt; y</p>)", R"(<p title="a&quot;b&lt;c&gt;&amp;">x &lt; y</p>)"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(clean(input), output) << input;
}

TEST(MailSanitize, TrackerUrlAndSizeHelpers) {
  // Leading blanks and capitals in the scheme or host make no difference.
  EXPECT_TRUE(is_tracker_url("  HTTPS://MailTrack.io/x"));
  EXPECT_TRUE(is_tracker_url("https://pixel.news.example/a"));
  // This host is judged together with the path: the tracking path on a subdomain matches, while
  // the logo on the next line does not.
  EXPECT_TRUE(is_tracker_url("//x.list-manage.com/track/open?u=1"));
  EXPECT_FALSE(is_tracker_url("https://list-manage.com/images/logo.png"));
  // The known name stands in a cid reference here, which has no host and loads nothing from the
  // network.
  EXPECT_FALSE(is_tracker_url("cid:mailtrack.io"));
  // The known name must be the host or end it after a dot. Here it merely appears in the middle of
  // a longer host.
  EXPECT_FALSE(is_tracker_url("https://notmailtrack.io.example.org/"));
  EXPECT_EQ(image_dimension(" 12px"), 12u);
  // Reading stops at the point, so 0.5 gives 0, a size that makes an image a tracker.
  EXPECT_EQ(image_dimension("0.5"), 0u);
  EXPECT_EQ(image_dimension("auto"), std::nullopt);
  // The number is larger than 32 bits can hold (4294967295) and gives no size, rather than a
  // wrapped one that might look tiny.
  EXPECT_EQ(image_dimension("99999999999"), std::nullopt);
  // A repeated !important is stripped completely before the value is read.
  EXPECT_TRUE(style_prop_tiny("width:0!important!important", "width"));
  // The property name must match as a whole, so max-width doesn't answer for width.
  EXPECT_FALSE(style_prop_tiny("max-width:1px", "width"));
  // A 1 without a unit is not tiny in a style, while the 0 above needs no unit.
  EXPECT_FALSE(style_prop_tiny("width:1", "width"));
  // The leading blank and control go, the tab and line feed inside go as well, and the two
  // backslashes become slashes.
  EXPECT_EQ(url_strip(" \x01\\\\host/a\tb\n"), "//host/ab");
}

TEST(MailSanitize, FrameCsp) {
  // With default-src 'none' and no script-src, scripts are refused in the frame. The flag changes
  // just the image sources, by adding http: and https:, and leaves data: and cid: in both forms.
  EXPECT_EQ(mail_frame_csp(false), "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:");
  EXPECT_EQ(mail_frame_csp(true), "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid: http: https:");
}

// The tree a browser builds from the cleaned text, written back out in the plain form: the frame's
// document is parsed whole (no-quirks, the body as the text's parent), and every element, attribute
// and text node it holds is written as it stands. Equal to the cleaned text means the browser
// built exactly the tree that the text spells, the one the sanitiser checked.
void write_plain(std::string& out, std::string_view s, bool attribute) {
  // Escapes the characters that would be read as markup, with the double quote only inside
  // attributes. Control characters other than tab, line feed and form feed are written as decimal
  // references, so U+0081 becomes &#129; and a carriage return &#13;. This must stay in step with
  // the sanitiser's own spelling, because the two texts are compared exactly.
  std::size_t pos = 0;
  while (pos < s.size()) {
    // next_char moves pos past the character. The start is kept so that an ordinary character is
    // copied with its original bytes.
    const std::size_t start = pos;
    const char32_t c = torvelle::unicode::next_char(s, pos);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"' && attribute) out += "&quot;";
    else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c <= 0x9F))
      out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
    else out.append(s, start, pos - start);
  }
}

// Writes a node and what is below it in document order. The depth is that of the node itself, and
// deepest collects the largest value seen over the whole walk.
void plain_tree(std::string& out, const GumboNode* node, std::size_t depth, std::size_t& deepest) {
  if (node->type != GUMBO_NODE_ELEMENT) {
    write_plain(out, node->v.text.text, false);
    return;
  }
  deepest = std::max(deepest, depth);
  const GumboElement& el = node->v.element;
  const std::string name = gumbo_normalized_tagname(el.tag);
  out += "<" + name;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    out += std::string(" ") + a->name + "=\"";
    write_plain(out, a->value, true);
    out += "\"";
  }
  out += ">";
  // These elements have no end tag and can't hold children, so the walk ends at the start tag.
  if (el.tag == GUMBO_TAG_IMG || el.tag == GUMBO_TAG_BR || el.tag == GUMBO_TAG_HR || el.tag == GUMBO_TAG_COL ||
      el.tag == GUMBO_TAG_WBR || el.tag == GUMBO_TAG_AREA)
    return;
  // A parser drops one line feed right after a pre tag. When the text really begins with one, a
  // second is written so that it survives: a pre holding "\nx" is spelled with "\n\nx".
  if (el.tag == GUMBO_TAG_PRE && el.children.length > 0) {
    const auto* first = static_cast<const GumboNode*>(el.children.data[0]);
    if (first->type != GUMBO_NODE_ELEMENT && first->v.text.text[0] == '\n') out += "\n";
  }
  for (unsigned i = 0; i < el.children.length; ++i)
    plain_tree(out, static_cast<const GumboNode*>(el.children.data[i]), depth + 1, deepest);
  out += "</" + name + ">";
}

// The page's body content in the plain form, with the depth needed to check the nesting limit.
struct BrowserTree {
  std::string text;
  std::size_t depth = 0;  // open elements at the deepest point, the document's html and body counted
};

BrowserTree browser_tree(const std::string& clean_html) {
  // The doctype matters: without it the page would be parsed in quirks mode, where a table doesn't
  // close an open paragraph, and the trees would differ.
  const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + clean_html + "</body></html>";
  GumboOutput* parsed = gumbo_parse(page.c_str());
  const GumboNode* body = nullptr;
  // The head is a child of the root as well, so the body is looked for by its tag and not by its
  // position.
  for (unsigned i = 0; i < parsed->root->v.element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(parsed->root->v.element.children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) body = child;
  }
  BrowserTree tree;
  // Html and body are the first two open elements, so an empty body has depth 2 and the body's
  // children start at 3.
  tree.depth = 2;
  // Without a body the text stays empty, which then fails the comparison for any output that isn't
  // empty.
  for (unsigned i = 0; body && i < body->v.element.children.length; ++i)
    plain_tree(tree.text, static_cast<const GumboNode*>(body->v.element.children.data[i]), 3, tree.depth);
  // The tree's strings belong to Gumbo and are gone after this call. By now they have been copied
  // into the result.
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
  return tree;
}

// Repeats the tags around the inner text: with "<b>", "</b>", 2 and "x" it gives <b><b>x</b></b>.
std::string nested(const std::string& open, const std::string& close, std::size_t n, const std::string& inner) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

// Trees the parser builds, or that removing elements leaves, which their own text would not give
// back: the cleaned text is the tree the page builds, and cleaning it again changes nothing.
TEST(MailSanitize, OutputIsTheTreeTheBrowserBuilds) {
  // The sanitiser writes rel after the kept attributes, so the expected link tags are put together
  // in that order. The first form is a link without an address.
  const std::string rel = R"( rel="noopener noreferrer")";
  const std::string a = "<a" + rel + ">";
  const std::string a_href = R"(<a href="https://a.example/")" + rel + ">";
  const std::string b_href = R"(<a href="https://b.example/")" + rel + ">";
  struct Shape {
    std::string name, input, output;
  };
  // Each input is parsed into a tree whose plain spelling would be read back differently, so the
  // expected text is the repaired form. For the nesting limit, 450 divs around "x" come out as 400
  // with the text kept. A table that is itself the 400th element still gets its section, row and
  // cell, but the div and b inside the cell are dropped.
  const std::vector<Shape> cases = {
      // Links: a link inside an open one closes it when parsed, unless a cell or caption lies between.
      {"link opened deep inside blocks, a list term and a foster-parented table",
       "<a><div><table><blockquote><div><div><div><dt><div><div><div><a>",
       a + "<div><blockquote><div><div><div><dt><div><div><div></div></div></div></dt></div></div></div>"
           "</blockquote><table></table></div></a>"},
      {"link inside a block inside a link", R"(<a href="https://a.example/">x<div>y<a href="https://b.example/">z</a>w</div></a>)",
       a_href + "x</a><div>" + a_href + "y</a>" + b_href + "z</a>w</div>"},
      {"link in a cell of a table inside a link stays",
       R"(<a href="https://a.example/">x<table><tr><td><a href="https://b.example/">y</a></td></tr></table></a>)",
       a_href + "x<table><tbody><tr><td>" + b_href + "y</a></td></tr></tbody></table></a>"},
      {"link in a caption inside a link stays", "<a>x<table><caption><a>y</a></caption></table></a>",
       a + "x<table><caption>" + a + "y</a></caption></table></a>"},
      {"link across formatting and a block", "<a>1<b>2<div>3<a>4</a>5</div></b></a>",
       a + "1<b>2</b></a><b><div>" + a + "3</a>" + a + "4</a>5</div></b>"},
      {"links repeated across paragraphs", "<b><a>1<p>2<a>3<p>4",
       "<b>" + a + "1</a><p>" + a + "2</a>" + a + "3</a></p><p>" + a + "4</a></p></b>"},
      {"link left inside a link by a removed SVG", "<a>x<svg><foreignObject><a>y</a></foreignObject></svg></a>",
       a + "xy</a>"},
      // Blocks, headings, list items and ruby parts left where their start tag would close an element.
      {"block left inside a paragraph", "<p>a<svg><foreignObject><div>b</div></foreignObject></svg>c</p>", "<p>abc</p>"},
      {"table left inside a paragraph", "<p><math><mi><table><tr><td>x</td></tr></table></mi></math></p>", "<p>x</p>"},
      {"heading left inside a heading", "<h1>a<svg><foreignObject><h2>b</h2></foreignObject></svg></h1>", "<h1>ab</h1>"},
      {"list item left inside a list item", "<ul><li>a<svg><foreignObject><li>b</li></foreignObject></svg></li></ul>",
       "<ul><li>ab</li></ul>"},
      {"definition left inside a term", "<dl><dt>a<svg><desc><dd>b</dd></desc></svg></dt></dl>", "<dl><dt>ab</dt></dl>"},
      {"terms outside a list", "<dt>x<div><dt>y", "<dt>x<div></div></dt><dt>y</dt>"},
      {"ruby text left inside ruby text", "<ruby>a<rt>b<svg><desc><rt>c</rt></desc></svg></rt></ruby>",
       "<ruby>a<rt>bc</rt></ruby>"},
      // Table parts: a row gets the section the parser would give it; what a table's structure
      // cannot hold goes (a template's content the page would never show).
      {"rows of a removed footer", "<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>",
       "<table><tbody><tr><td>f</td></tr></tbody><tbody><tr><td>b</td></tr></tbody></table>"},
      {"rows and text of a template in a table",
       "<table><template><tr><td>t</td></tr>text</template><tr><td>x</td></tr></table>",
       "<table><tbody><tr><td>t</td></tr></tbody><tbody><tr><td>x</td></tr></tbody></table>"},
      {"text and formatting of a template in a row", "<table><tr><template><b>bold</b> <td>c</td></template></tr></table>",
       "<table><tbody><tr></tr></tbody></table>"},
      {"column of a template in a column group", "<table><colgroup><template><col></template></colgroup></table>",
       "<table><colgroup><col></colgroup></table>"},
      {"cell of a template outside a table", "<template><td>c</td></template>", "c"},
      // Characters the parser would read otherwise, and the line feed it drops after <pre>.
      {"first line feed of a pre behind a removed element", "<pre><blink>\nx</blink></pre>", "<pre>\n\nx</pre>"},
      {"carriage return and controls", "a&#13;b&#1;c<p title=\"x&#13;y&#x7f;\">z&#x81;</p>",
       "a&#13;b&#1;c<p title=\"x&#13;y&#127;\">z&#129;</p>"},
      {"stray byte of an overlong reference", "a&#x0999999999999999999999;b<p title=\"&#x0999999999999999999999;\">",
       "a\uFFFDb<p title=\"\uFFFD\"></p>"},
      // Nesting: browsers stop nesting at 512 open elements, so nothing is written past 400.
      {"nesting at the limit", nested("<div>", "</div>", 400, "x"), nested("<div>", "</div>", 400, "x")},
      {"nesting past the limit", nested("<div>", "</div>", 450, "x"), nested("<div>", "</div>", 400, "x")},
      {"formatting past the limit", nested("<b>", "</b>", 420, "x") + "y", nested("<b>", "</b>", 400, "x") + "y"},
      {"a table at the limit keeps its rows and cells",
       nested("<div>", "</div>", 399, "<table><tr><td><div><b>x</b></div></td></tr></table>"),
       nested("<div>", "</div>", 399, "<table><tbody><tr><td>x</td></tr></tbody></table>")},
  };
  for (const Shape& c : cases) {
    // None of these inputs has an image, so the output must be the same with remote images on and
    // off.
    for (bool remote : {false, true}) {
      const std::string out = clean(c.input, remote);
      EXPECT_EQ(out, c.output) << c.name;
      // If a second cleaning changed the text, the first output was not yet in its final form.
      EXPECT_EQ(clean(out, remote), out) << "not a fixed point: " << c.name;
      const BrowserTree tree = browser_tree(out);
      EXPECT_EQ(tree.text, out) << "the page builds another tree: " << c.name;
      // 400 divs inside html and body give a depth of 402. The table case reaches 405: the 2 outer
      // elements, 399 divs, and the table, section, row and cell. Both stay well below the 512 at
      // which browsers stop nesting.
      EXPECT_LE(tree.depth, 412u) << c.name;
    }
  }
}

// The structural checks over the XSS vectors: the output parsed again holds only allow-listed HTML
// elements and attributes, no script-capable URL, and with remote images off nothing that loads.
const std::set<std::string> kElements = {
    "a",      "abbr",   "acronym", "area",    "article", "aside",  "b",      "bdi",     "bdo",   "blockquote",
    "br",     "caption", "center", "cite",    "code",    "col",    "colgroup", "data",  "dd",    "del",
    "details", "dfn",   "div",     "dl",      "dt",      "em",     "figcaption", "figure", "footer", "h1",
    "h2",     "h3",     "h4",      "h5",      "h6",      "header", "hgroup", "hr",      "i",     "img",
    "ins",    "kbd",    "li",      "map",     "mark",    "nav",    "ol",     "p",       "pre",   "q",
    "rp",     "rt",     "rtc",     "ruby",    "s",       "samp",   "small",  "span",    "strike", "strong",
    "sub",    "summary", "sup",    "table",   "tbody",   "td",     "th",     "thead",   "time",  "tr",
    "tt",     "u",      "ul",      "var",     "wbr",     "font",   "style"};
// Accepted on any element, in addition to the element's own list below.
const std::set<std::string> kGeneric = {"lang", "title", "style", "align", "valign", "bgcolor", "width", "height",
                                        "dir"};
// Elements without an entry may have just the generic attributes. The list is written out here, so
// an attribute newly kept by the sanitiser needs an entry too, or check_tree fails on the vectors
// that use it.
const std::map<std::string, std::set<std::string>> kPerElement = {
    {"a", {"href", "hreflang", "rel"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite", "type", "class"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"ins", {"cite", "datetime"}},
    {"div", {"class"}},
    {"font", {"color", "face", "size"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width", "data-size", "data-size-auto"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary", "cellpadding", "cellspacing", "border"}},
    {"tbody", {"align", "char", "charoff"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
};

std::string lower(std::string s) { return torvelle::unicode::to_lower(s); }

// Independent of the code under test: the scheme after the browser's stripping.
std::string scheme_of(const std::string& url) {
  std::string u;
  // Tabs and line breaks are dropped wherever they stand, and blanks and controls at the start
  // after that, so "java\tscript:x" still gives "javascript".
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') u += c;
  std::size_t b = 0;
  while (b < u.size() && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  u = lower(u.substr(b));
  const std::size_t colon = u.find(':');
  // An address without a colon has no scheme. One with a late colon, such as "page?a:b", gives
  // "page?a", which equals none of the names compared below.
  return colon == std::string::npos ? "" : u.substr(0, colon);
}

// Strips the address as scheme_of does and also turns backslashes into slashes, so "\\a.example/x"
// counts as remote just like "//a.example/x". A relative path doesn't count.
bool remote_source(const std::string& url) {
  std::string u;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') u += c == '\\' ? '/' : c;
  std::size_t b = 0;
  while (b < u.size() && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  u = lower(u.substr(b));
  return u.starts_with("http:") || u.starts_with("https:") || u.starts_with("//");
}

// Checks one element and then its children. Failures are reported with the vector they came from,
// and most of them don't stop the walk, so one run shows several.
void check_tree(const GumboNode* node, bool remote, const std::string& where) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  const std::string name = gumbo_normalized_tagname(el.tag);
  // An SVG or MathML element fails here even if its name is on the list.
  EXPECT_EQ(el.tag_namespace, GUMBO_NAMESPACE_HTML) << where;
  EXPECT_TRUE(kElements.contains(name)) << name << " in " << where;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    const std::string attr = a->name;
    const std::string value = a->value;
    auto per = kPerElement.find(name);
    // The attribute must be on the generic list or on that of this very element, so a class is
    // accepted on div and blockquote but not on span.
    EXPECT_TRUE(kGeneric.contains(attr) || (per != kPerElement.end() && per->second.contains(attr)))
        << name << " " << attr << " in " << where;
    const std::string scheme = scheme_of(value);
    if (attr == "href" || attr == "src" || attr == "cite") {
      EXPECT_NE(scheme, "javascript") << where;
      EXPECT_NE(scheme, "vbscript") << where;
      if (scheme == "data") {
        // A data address is accepted in one place, the source of an img, and there it must be of
        // an image type.
        EXPECT_TRUE(name == "img" && attr == "src" && lower(value).find("data:image/") != std::string::npos) << where;
      }
    }
    if (attr == "style") {
      EXPECT_FALSE(css_loads(value, true)) << where;
      // css_loads comes from the code under test, so this plain search is a second check that
      // doesn't depend on it.
      EXPECT_EQ(lower(value).find("url("), std::string::npos) << where;
    }
    if (!remote && name == "img" && attr == "src") {
      EXPECT_FALSE(remote_source(value)) << value << " in " << where;
    }
  }
  if (name == "style") {
    std::string text;
    // The text nodes are joined first, so a loading construct split over two of them is still
    // found. An element inside a style ends the check of this node at once.
    for (unsigned i = 0; i < el.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
      ASSERT_TRUE(child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) << where;
      text += child->v.text.text;
    }
    EXPECT_FALSE(css_loads(text, false)) << where;
    EXPECT_EQ(lower(text).find("@import"), std::string::npos) << where;
  }
  for (unsigned i = 0; i < el.children.length; ++i)
    check_tree(static_cast<const GumboNode*>(el.children.data[i]), remote, where);
}

// Splits a file at the separator lines. The part after the last separator counts too, so a file
// without any gives one vector, and "a", separator, "b" gives two.
std::vector<std::string> vectors_of(const std::filesystem::path& file) {
  // Binary mode keeps line endings and stray bytes exactly as they are in the file.
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> out;
  std::size_t pos = 0;
  const std::string sep = "\n#----\n";
  while (true) {
    const std::size_t next = all.find(sep, pos);
    // For the last part the length is npos, which takes the rest of the text.
    out.push_back(all.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  return out;
}

TEST(MailSanitize, XssVectorsStaySafeAndStable) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TORVELLE_TEST_DATA) + "/xss")) {
    for (const std::string& vector : vectors_of(entry.path())) {
      ++count;
      for (bool remote : {false, true}) {
        // Holds the file name, the remote setting and the vector itself, so a failure can be
        // repeated by hand from its message.
        const std::string where = entry.path().filename().string() + (remote ? " (remote) " : " ") + vector;
        const std::string out = clean(vector, remote);
        GumboOptions options = kGumboDefaultOptions;
        // Parses the output as if it were put inside a div, without a page around it, unlike
        // browser_tree, which builds a whole document.
        options.fragment_context = GUMBO_TAG_DIV;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
        GumboOutput* parsed = gumbo_parse_with_options(&options, out.data(), out.size());
        for (unsigned i = 0; i < parsed->root->v.element.children.length; ++i)
          check_tree(static_cast<const GumboNode*>(parsed->root->v.element.children.data[i]), remote, where);
        // Must be given the same options as the parse, because they hold the functions that free
        // the memory.
        gumbo_destroy_output(&options, parsed);
        // A search of the raw text besides the tree check: a "<" in text or attributes should be
        // escaped, so this sequence may not appear anywhere.
        EXPECT_EQ(lower(out).find("<script"), std::string::npos) << where;
        EXPECT_EQ(clean(out, remote), out) << "not stable: " << where;
      }
    }
  }
  // Guards against a data directory that is empty or nearly so, with which the loops above would
  // pass without testing much.
  EXPECT_GT(count, 100u);
}

}  // namespace
