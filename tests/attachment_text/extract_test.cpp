// Document text: the normaliser, the DOCX and ODT rules, PDF, and the ZIP and XML readers on
// hostile input. The readers are pure, so most cases run in-process; extractor_test.cpp runs the
// same documents through the child.
#include "attachment_text/extract.h"

#include <gtest/gtest.h>

#include <string>

#include "support/documents.h"

namespace torvelle::attachment_text {
namespace {

using test::docx;
using test::odt;

// Feeds small documents built in memory to the extraction functions and compares the text, with
// nullopt meaning that no text came out, be the input refused, broken or empty. Many cases take
// the whole path through text_of; others call one stage directly, such as the normaliser, the ZIP
// member reader or the XML walk, to reach its own limits. bytes_of only makes a view, so the
// string behind it must outlive the call. Some hostile inputs may be either refused or read
// harmlessly, and their text is checked only if there is any.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A temporary passed as doc lives until the end of the caller's full expression, which is longer
// than the view made here. The result owns its text.
std::optional<std::string> text_of(DocumentKind kind, const std::string& doc) {
  return extract_document_text(kind, bytes_of(doc));
}

// White space inside a line shrinks to one space and is trimmed at the ends. A single line break
// stays, while any run of blank lines becomes one blank line. Input with nothing visible gives
// nullopt, not an empty string.
TEST(NormalizeExtractedText, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  };
  // The literal with control characters is in pieces because a hex escape swallows every hex digit
  // after it: written as one, \x01b would be a single escape and the letter b would be lost.
  const Case cases[] = {
      {"crlf", "a\r\nb\r\n", "a\nb"},
      {"blank lines and spaces", "  Hello \t world  \n\n\n  Next  ", "Hello world\n\nNext"},
      {"white line counts as blank", "A\n \t \nB", "A\n\nB"},
      {"lone cr is a space", "a\rb", "a b"},
      {"no-break space", "a\u00a0b", "a b"},
      {"ideographic space", "a\u3000b", "a b"},
      {"controls split", std::string("a\x01" "b\x7f" "c"), "a b c"},
      {"empty", "", std::nullopt},
      {"white only", " \t\r\n\n\x01\u00a0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extracted_text(c.in), c.out) << c.name;
}

TEST(NormalizeExtractedText, StopsAtTwoHundredThousandCharacters) {
  auto out = normalize_extracted_text(std::string(300'000, 'x'));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(200'000, 'x'));
  // Characters, not bytes: two-byte letters.
  std::string wide;
  for (int i = 0; i < 250'000; ++i) wide += "ż";
  out = normalize_extracted_text(wide);
  ASSERT_TRUE(out);
  // Each ż takes two bytes in UTF-8, so 200,000 characters make 400,000 bytes. A limit counted in
  // bytes would have stopped at half of that.
  EXPECT_EQ(out->size(), 400'000u);
  // A separator that would pass 199,999 characters is not added.
  out = normalize_extracted_text(std::string(199'998, 'a') + "\n\nb");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(199'998, 'a'));
  // One line break brings the count to 199,999, which leaves room for exactly one more character,
  // the b. The two breaks in the case before would have made 200,000, so they were dropped and the
  // b with them.
  out = normalize_extracted_text(std::string(199'998, 'a') + "\nb");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(199'998, 'a') + "\nb");
}

TEST(DocumentText, DocxRules) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> out;
  };
  // A word may be split over several runs, so runs are joined as they are: "Hel" and "lo" must
  // give "Hello". A space appears only where the document has one or a tab, and a line ends at a
  // break or at the end of a paragraph.
  const Case cases[] = {
      {"runs join without space", "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p>", "Hello"},
      {"tab is a space", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", "a b"},
      {"empty paragraph between",
       "<w:p><w:r><w:t>First</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>Second</w:t></w:r></w:p>", "First\n\nSecond"},
      {"breaks", "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>", "a\nb\nc"},
      {"field instructions only", "<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>", std::nullopt},
      {"deleted text skipped", "<w:p><w:r><w:t>kept</w:t><w:delText>gone</w:delText></w:r></w:p>", "kept"},
      {"tab stops vanish",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>Word</w:t></w:r></w:p>",
       "Word"},
      {"space preserved run", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
                              "<w:r><w:t>b</w:t></w:r></w:p>",
       "a b"},
      {"entities and cdata", "<w:p><w:r><w:t>&lt;x&gt; &#x17C;<![CDATA[&y]]></w:t></w:r></w:p>", "<x> ż&y"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(DocumentKind::Docx, docx(c.body)), c.out) << c.name;
}

// An element is recognised by its local name and the namespace URI its prefix stands for, so the
// prefix itself is free to vary.
TEST(DocumentText, NamespacesAreResolvedNotMatchedByPrefix) {
  // Another prefix bound to the main namespace counts; the w prefix bound elsewhere does not.
  const std::string other_prefix = test::make_zip(
      {{"word/document.xml", std::string("<x:document xmlns:x=\"") + test::kWordNs +
                                 "\"><x:body><x:p><x:r><x:t>Bound</x:t></x:r></x:p></x:body></x:document>"}});
  EXPECT_EQ(text_of(DocumentKind::Docx, other_prefix), "Bound");
  // Strict OOXML uses another namespace URI. Its elements look the same, prefix included, yet none
  // is recognised and no text comes out.
  const std::string strict = test::make_zip(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p><w:r>"
        "<w:t>Strict</w:t></w:r></w:p></w:body></w:document>"}});
  EXPECT_EQ(text_of(DocumentKind::Docx, strict), std::nullopt);
  // A default namespace declared on an inner element applies below it only.
  const std::string scoped = test::make_zip(
      {{"word/document.xml", std::string("<doc><p xmlns=\"") + test::kWordNs + "\"><t>In</t></p><t>Out</t></doc>"}});
  EXPECT_EQ(text_of(DocumentKind::Docx, scoped), "In");
}

TEST(DocumentText, OdtRules) {
  // The element stands for five spaces, which the normaliser then reduces to one.
  EXPECT_EQ(text_of(DocumentKind::Odt, odt("<text:p>a<text:s text:c=\"5\"/>b</text:p>")), "a b");
  EXPECT_EQ(text_of(DocumentKind::Odt, odt("<text:h>Title</text:h><text:p>Body</text:p>")), "Title\nBody");
  EXPECT_EQ(text_of(DocumentKind::Odt,
                    odt("<text:p>x<text:span>y</text:span><text:tab/>z<text:line-break/>w</text:p>")),
            "xy z\nw");
  EXPECT_EQ(text_of(DocumentKind::Odt, odt("<text:list><text:list-item><text:p>item</text:p></text:list-item>"
                                           "</text:list>")),
            "item");
}

TEST(DocumentText, ZipMembersAreFoundExactlyAndBounded) {
  const std::string xml = test::docx_xml("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  // Member names are compared with case, so this archive counts as having no document in it.
  EXPECT_EQ(text_of(DocumentKind::Docx, test::make_zip({{"Word/Document.xml", xml}})), std::nullopt);
  EXPECT_EQ(text_of(DocumentKind::Docx, test::make_zip({{"word/document.xml", xml, false}})), "x");
  EXPECT_EQ(text_of(DocumentKind::Docx, test::make_zip({{"word/document.xml", xml, true, std::nullopt, true}})),
            std::nullopt);
  EXPECT_EQ(text_of(DocumentKind::Docx, "not a zip"), std::nullopt);
  // Not UTF-8.
  EXPECT_EQ(text_of(DocumentKind::Docx, test::make_zip({{"word/document.xml", "<a>\xff\xfe</a>"}})), std::nullopt);
  // Damaged compressed data.
  std::string damaged = test::make_zip({{"word/document.xml", xml}});
  // In a ZIP archive the local header has 30 fixed bytes followed by the member name, here 17
  // bytes, so the data starts at offset 47.
  const std::size_t data_at = 30 + std::string("word/document.xml").size();
  // Flips bits in every third byte from offset 49 to 85. An XOR with a value other than zero
  // changes each byte it touches, so the damage is certain.
  for (std::size_t i = data_at + 2; i < data_at + 40; i += 3) damaged[i] ^= 0x55;
  EXPECT_EQ(text_of(DocumentKind::Docx, damaged), std::nullopt);
}

TEST(MaliciousDocuments, ZipBombs) {
  // Declared 40 MiB: refused from the directory, nothing inflated.
  auto [forty, crc40] = test::deflate_zeros(40u << 20);
  test::ZipEntry big{"word/document.xml", "", true, 40u << 20};
  big.raw_deflate = forty;
  // The checksum belongs to the real data, which leaves the declared size as the reason for
  // refusal.
  big.real_crc = crc40;
  EXPECT_EQ(zip_member_text(bytes_of(test::make_zip({big})), "word/document.xml"), std::nullopt);

  // Declared 1 KiB, inflating to 1 GiB: the read stops one byte past the declared size.
  auto [giga, crc1g] = test::deflate_zeros(1ull << 30);
  test::ZipEntry liar{"word/document.xml", "", true, 1024};
  liar.raw_deflate = giga;
  liar.real_crc = crc1g;
  EXPECT_EQ(zip_member_text(bytes_of(test::make_zip({liar})), "word/document.xml"), std::nullopt);

  // Overlapping entries: whatever is read stays within the limits.
  const auto overlap = test::make_overlapping_zip("word/document.xml",
                                                  test::docx_xml("<w:p><w:r><w:t>once</w:t></w:r></w:p>"));
  auto text = text_of(DocumentKind::Docx, overlap);
  // Refusing the archive is as good as reading it. If it is read, the text must appear once, not
  // once for each overlapping entry.
  if (text) {
    EXPECT_EQ(*text, "once");
  }
}

TEST(MaliciousDocuments, XmlWithoutExpansionOrDepth) {
  // A million levels deep: walked without recursion.
  std::string deep;
  deep.reserve(8'000'000);
  for (int i = 0; i < 1'000'000; ++i) deep += "<w:p>";
  deep += "<w:r><w:t>bottom</w:t></w:r>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</w:p>";
  auto text = xml_document_text(test::docx_xml(deep), docx_rules());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("bottom"), std::string::npos);
  // This stage returns text before normalising, and each of the million closing paragraphs may add
  // a line break, hence the million on top of the text limit.
  EXPECT_LE(text->size(), kMaxXmlTextBytes + 1'000'010);

  // Billion laughs: the entities are never expanded.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY lol \"lol\">";
  // Each entity repeats the one before it ten times, so lol9 would unfold to 10^9 copies of "lol",
  // about 3 GB.
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    // The base entity has no number, so lol1 refers to lol and lol2 to lol1.
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += std::string("]><w:document xmlns:w=\"") + test::kWordNs +
            "\"><w:body><w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>";
  text = xml_document_text(laughs, docx_rules());
  if (text) {
    EXPECT_LT(text->size(), 100u);
  }
}

TEST(MaliciousDocuments, ExternalEntityIsNotRead) {
  // The file really exists with known content, so a reader that followed the entity would be
  // caught. With a missing file the test would pass without proving anything.
  const std::string secret_path = testing::TempDir() + "/torvelle-xxe-secret.txt";
  {
    FILE* f = std::fopen(secret_path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("TOPSECRET", f);
    std::fclose(f);
  }
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY xxe SYSTEM \"file://" + secret_path +
                          "\">]><w:document xmlns:w=\"" + test::kWordNs +
                          "\"><w:body><w:p><w:r><w:t>a&xxe;b</w:t></w:r></w:p></w:body></w:document>";
  auto text = text_of(DocumentKind::Docx, test::make_zip({{"word/document.xml", xml}}));
  if (text) {
    EXPECT_EQ(text->find("TOPSECRET"), std::string::npos) << *text;
  }
  std::remove(secret_path.c_str());
}

TEST(DocumentText, XmlWalkStopsPastItsLimit) {
  std::string body;
  // The paragraphs hold 2,000,000 letters in all, more than the walk will collect.
  for (int i = 0; i < 2000; ++i) body += "<w:p><w:r><w:t>" + std::string(1000, 'q') + "</w:t></w:r></w:p>";
  auto text = xml_document_text(test::docx_xml(body), docx_rules());
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), kMaxXmlTextBytes);
  // The walk may overshoot its limit by a little over one paragraph of 1,000 letters. Text
  // gathered up to then is kept, whereas XML that is not well formed, as below, gives nullopt.
  EXPECT_LT(text->size(), kMaxXmlTextBytes + 1'100);
  EXPECT_EQ(xml_document_text("<unclosed>", docx_rules()), std::nullopt);
}

// In the ISO-8859-2 case BF is a stray continuation byte, F3 B3 begins a four-byte sequence that
// E6 cuts short, and E6 is followed by a space. Four bytes therefore become three replacement
// characters.
TEST(DocumentText, PlainTextAndLimit) {
  EXPECT_EQ(text_of(DocumentKind::Text, "  line one \r\n\r\nline two"), "line one\n\nline two");
  // ISO-8859-2 bytes are not UTF-8: each ill-formed sequence becomes U+FFFD.
  EXPECT_EQ(text_of(DocumentKind::Text, "Za\xbf\xf3\xb3\xe6 \xb3\xb1ka"),
            std::string("Za\uFFFD\uFFFD\uFFFD \uFFFD\uFFFDka"));
  // The size limit includes its last byte: a document of exactly kMaxDocumentBytes is read, and
  // one byte more is refused.
  EXPECT_EQ(text_of(DocumentKind::Text, std::string(kMaxDocumentBytes + 1, 'a')), std::nullopt);
  EXPECT_TRUE(text_of(DocumentKind::Text, std::string(kMaxDocumentBytes, 'a')));
}

TEST(DocumentText, Pdf) {
  const std::string good = test::pdf_text("Hello PDF");
  const std::size_t xref = good.rfind("xref");
  ASSERT_NE(xref, std::string::npos);
  std::string noise;
  // A linear congruential generator with a fixed seed, so every run gets the same bytes. The
  // unsigned product wraps by definition, and the shift drops the low bits, which repeat too soon
  // to pass for noise.
  for (std::uint32_t x = 7; noise.size() < 12000;) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  // Poppler rebuilds damaged files by searching for objects, so a chance "obj" in the noise could
  // change what these cases test.
  ASSERT_EQ(noise.find("obj"), std::string::npos);
  struct Case {
    const char* name;
    std::string doc;
    std::optional<std::string> out;
  };
  // The header is removed by cutting after the first line break. The last document only draws a
  // line, so it is a valid page with no text to return.
  const Case cases[] = {
      {"whole", good, "Hello PDF"},
      // Damaged files that poppler still reads by finding their objects again.
      {"no header", good.substr(good.find('\n') + 1), "Hello PDF"},
      {"no cross-reference table", good.substr(0, xref), "Hello PDF"},
      {"garbage", "%PDF-1.4 garbage", std::nullopt},
      {"noise", noise, std::nullopt},
      {"noise with a header", "%PDF-1.7\n" + noise, std::nullopt},
      {"no text layer", test::pdf_with_content("0 0 m 100 100 l S"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(DocumentKind::Pdf, c.doc), c.out) << c.name;
}

}  // namespace
}  // namespace torvelle::attachment_text
