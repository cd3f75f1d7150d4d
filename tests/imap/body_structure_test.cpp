// BODYSTRUCTURE into parts, file names, encoded words, part text, and the record built from a
// header block and fetched parts.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "imap/message_summary.h"
#include "lib/unicode.h"
#include "imap_script.h"

namespace torvelle::imap {
namespace {

using test::response_of;

// Wraps the structure in a FETCH answer and takes it back out of the parsed reply. data holds 1,
// FETCH and a list; that list holds UID, 1, BODYSTRUCTURE and the structure, hence the indexes 2
// and 3.
std::vector<BodyPart> parts_of(const std::string& structure) {
  auto r = response_of("* 1 FETCH (UID 1 BODYSTRUCTURE " + structure + ")");
  if (r.data.size() < 3 || r.data[2].list.size() < 4) {
    // The ASSERT macros need a function returning void, so a reply of the wrong shape is recorded
    // as a failure and an empty list goes back.
    ADD_FAILURE() << structure;
    return {};
  }
  return body_structure_parts(r.data[2].list[3]);
}

const char* const kPlain = R"(("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "7BIT" 11 1 NIL NIL NIL NIL))";

TEST(BodyStructure, SinglePartIsSectionOne) {
  auto parts = parts_of(kPlain);
  ASSERT_EQ(parts.size(), 1u);
  // The type and the encoding come back in lower case, while the charset keeps the spelling it was
  // sent with. When the parameters are NIL, as in the next structure, the charset is utf-8.
  EXPECT_EQ(parts[0], (BodyPart{"1", "text/plain", "UTF-8", "7bit", std::nullopt, std::nullopt, 11, false}));

  auto bare = parts_of(R"(("text" "plain" NIL NIL NIL "Quoted-Printable" 300 4))");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].charset, "utf-8");
  EXPECT_EQ(bare[0].encoding, "quoted-printable");
  EXPECT_EQ(bare[0].size, 300u);
}

TEST(BodyStructure, NestedMultipartsAndAttachments) {
  // The outer list is the MIXED multipart. Its first child is the ALTERNATIVE, which gets no entry
  // of its own but puts its two parts at 1.1 and 1.2. The attached message is the single part 3;
  // the text inside it is not listed.
  auto parts = parts_of(
      R"(((("TEXT" "PLAIN" ("CHARSET" "iso-8859-2") NIL NIL "QUOTED-PRINTABLE" 120 4 NIL NIL NIL NIL))"
      R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "BASE64" 400 6 NIL NIL NIL NIL) "ALTERNATIVE" ("BOUNDARY" "b2") NIL NIL NIL))"
      R"(("APPLICATION" "PDF" ("NAME" "x.pdf") NIL NIL "BASE64" 1368 NIL ("ATTACHMENT" ("FILENAME" "Faktura.pdf")) NIL NIL))"
      R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 900 (NIL "Fwd" NIL NIL NIL NIL NIL NIL NIL NIL))"
      R"( ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1 NIL NIL NIL NIL) 30 NIL NIL NIL NIL))"
      R"(("IMAGE" "PNG" NIL " <logo1> " NIL "BASE64" 2000 NIL ("INLINE" NIL) NIL NIL))"
      R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1 NIL ("INLINE" NIL) NIL NIL))"
      R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1 NIL ("INLINE" ("FILENAME" "notes.txt")) NIL NIL))"
      R"(("TEXT" "HTML" NIL "<>" NIL "7BIT" 5 1 NIL ("ATTACHMENT" NIL) NIL NIL))"
      R"( "MIXED" ("BOUNDARY" "b1") NIL NIL NIL))");
  struct Want {
    const char* section;
    const char* mime;
    bool attachment;
    std::optional<std::string> file_name;
    std::optional<std::string> content_id;
  };
  // An inline text without a file name (5) is body text; with one (6) it is an attachment, and so
  // is the nameless inline image (4). Content ids lose their spaces and angle brackets, and "<>"
  // leaves no id. Part 2 takes Faktura.pdf from the disposition, not x.pdf from the type.
  const Want want[] = {
      {"1.1", "text/plain", false, std::nullopt, std::nullopt},
      {"1.2", "text/html", false, std::nullopt, std::nullopt},
      {"2", "application/pdf", true, "Faktura.pdf", std::nullopt},
      {"3", "message/rfc822", true, std::nullopt, std::nullopt},
      {"4", "image/png", true, std::nullopt, "logo1"},
      {"5", "text/plain", false, std::nullopt, std::nullopt},
      {"6", "text/plain", true, "notes.txt", std::nullopt},
      {"7", "text/html", true, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(parts.size(), std::size(want));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(want[i].section);
    EXPECT_EQ(parts[i].section, want[i].section);
    EXPECT_EQ(parts[i].mime, want[i].mime);
    EXPECT_EQ(parts[i].is_attachment, want[i].attachment);
    EXPECT_EQ(parts[i].file_name, want[i].file_name);
    EXPECT_EQ(parts[i].content_id, want[i].content_id);
  }
  EXPECT_EQ(parts[0].charset, "iso-8859-2");
  EXPECT_EQ(parts[2].size, 1368u);
}

TEST(BodyStructure, DeepNestingIsCutNotFollowed) {
  std::string s = kPlain;
  for (int i = 0; i < 5000; ++i) s = "(" + s + " \"MIXED\")";
  // parts_of adds a failure when the reply lacks its expected items, so this also demands that the
  // reply around the deep structure is still read.
  EXPECT_TRUE(parts_of(s).empty());
  std::string shallow = kPlain;
  for (int i = 0; i < 10; ++i) shallow = "(" + shallow + " \"MIXED\")";
  auto parts = parts_of(shallow);
  ASSERT_EQ(parts.size(), 1u);
  // Each wrapping multipart adds one number and the plain part adds none, so ten wraps give ten
  // ones.
  EXPECT_EQ(parts[0].section, "1.1.1.1.1.1.1.1.1.1");
}

TEST(PartFileName, DispositionThenTypeParameters) {
  struct Case {
    const char* name;
    MimeParams disposition;
    MimeParams type;
    std::optional<std::string> expected;
  };
  // Each %XX is one byte, so %C5%BC together make ż. Continuations are joined in sequence, "long"
  // and then "name.pdf". Line breaks are taken out of a name, while quotes and backslashes stay. A
  // name made only of spaces counts as no name.
  const Case cases[] = {
      {"RFC 2231 charset", {{"filename*", "utf-8''%C5%BC%C3%B3%C5%82w.txt"}}, {}, "żółw.txt"},
      {"RFC 2231 continuations", {{"filename*0", "long"}, {"filename*1", "name.pdf"}}, {}, "longname.pdf"},
      {"upper-case name", {{"FILENAME", "a.pdf"}}, {}, "a.pdf"},
      {"odd names are ignored", {{"file name", "a.pdf"}, {"x-filename", "b.pdf"}}, {}, std::nullopt},
      {"type name as fallback", {}, {{"charset", "utf-8"}, {"NAME", "c.doc"}}, "c.doc"},
      {"disposition wins", {{"filename", "d.pdf"}}, {{"name", "e.pdf"}}, "d.pdf"},
      {"encoded word", {{"filename", "=?UTF-8?B?xbzDs8WCdy50eHQ=?="}}, {}, "żółw.txt"},
      {"quotes and backslashes", {{"filename", "a \"b\" c\\d.txt"}}, {}, "a \"b\" c\\d.txt"},
      {"line breaks removed", {{"filename", "a\r\nContent-Type: text/html\r\n.txt"}}, {}, "aContent-Type: text/html.txt"},
      {"blank", {{"filename", "   "}}, {}, std::nullopt},
      {"none", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(part_file_name(c.disposition, c.type), c.expected) << c.name;
}

TEST(RawSubjectDecode, EncodedWords) {
  EXPECT_EQ(raw_subject_decode("plain text"), "plain text");
  EXPECT_EQ(raw_subject_decode("=?UTF-8?Q?Zap=C5=82ata?= za fakture"), "Zapłata za fakture");
  EXPECT_EQ(raw_subject_decode("=?ISO-8859-2?Q?Wys=B3ane?="), "Wysłane");
  // The line break and space between two encoded words are dropped; the space in the result comes
  // from the underscore that opens the second word.
  EXPECT_EQ(raw_subject_decode("=?UTF-8?Q?Zap=C5=82ata?=\r\n =?UTF-8?Q?_za_faktur=C4=99?="), "Zapłata za fakturę");
  EXPECT_EQ(raw_subject_decode("=?UTF-8?B?xbzDs8WCdyBr?=\r\n =?UTF-8?B?IGthdA==?="), "żółw k kat");
  EXPECT_EQ(raw_subject_decode("=?bogus"), "=?bogus");
}

BodyPart text_part(std::string mime, std::string charset, std::string encoding) {
  BodyPart p;
  p.section = "1";
  p.mime = std::move(mime);
  p.charset = std::move(charset);
  p.encoding = std::move(encoding);
  return p;
}

TEST(BodyPartDecode, EncodingsCharsetsAndPartialLines) {
  EXPECT_EQ(body_part_decode(text_part("text/plain", "utf-8", "base64"), "WmHFvMOzxYLEhw==", false, true), "Zażółć");
  EXPECT_EQ(body_part_decode(text_part("text/plain", "iso-8859-2", "quoted-printable"), "Wys=B3ane=\r\n dalej", false,
                             true),
            "Wysłane dalej");
  // The first flag says that the text may have been cut off. The unfinished last line "Wor" is
  // then dropped, but a text without a line break is kept, as otherwise nothing would remain.
  EXPECT_EQ(body_part_decode(text_part("text/plain", "utf-8", "7bit"), "Hello\r\nWor", true, true), "Hello\r\n");
  EXPECT_EQ(body_part_decode(text_part("text/plain", "utf-8", "7bit"), "Hello", true, true), "Hello");
  // All the bytes the structure announced came: nothing was cut off.
  BodyPart whole = text_part("text/plain", "utf-8", "7bit");
  // "Hi\r\nthanks" is 2 + 2 + 6 = 10 bytes, so with a size of 10 the last line stays despite the
  // flag. With 4000 the text is incomplete and ends after "Hi\r\n".
  whole.size = 10;
  EXPECT_EQ(body_part_decode(whole, "Hi\r\nthanks", true, true), "Hi\r\nthanks");
  whole.size = 4000;
  EXPECT_EQ(body_part_decode(whole, "Hi\r\nthanks", true, true), "Hi\r\n");
  const std::string html = "<p>Dzie&#324; dobry</p>";
  // The last flag asks for plain text: false leaves the HTML as it came, true removes the tags and
  // decodes the character reference to ń.
  EXPECT_EQ(body_part_decode(text_part("text/html", "utf-8", "7bit"), html, false, false), html);
  EXPECT_EQ(body_part_decode(text_part("text/html", "utf-8", "7bit"), html, false, true), "Dzień dobry");
}

class HeaderSummary : public test::EnglishUi {};

TEST_F(HeaderSummary, RecordFromHeaderAndParts) {
  const std::string header = "From: Anna <Anna@Example.com>\r\nSubject: =?UTF-8?Q?Zam=C3=B3wienie?=\r\n"
                             "Message-ID: <m1@example.com>\r\n";  // one line break only
  BodyPart text = text_part("text/plain", "utf-8", "7bit");
  text.section = "1.1";
  BodyPart pdf{"2", "application/pdf", "utf-8", "base64", "oferta.pdf", std::nullopt, 1368, true};
  BodyPart blob{"3", "application/octet-stream", "utf-8", "quoted-printable", std::nullopt, std::nullopt, 1368, true};
  std::vector<BodyPart> parts{text, pdf, blob};
  // The final true marks the text as cut off, so its last line "Pozdr" is missing from body_text.
  // The preview is built from what is left, with the line break turned into a space.
  auto r = header_summary_parse(header, parts, FetchedPart{text, "Dzień dobry,\r\nproszę o ofertę.\r\nPozdr"},
                                std::nullopt, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->subject, "Zamówienie");
  EXPECT_EQ(r->from_addr, "anna@example.com");
  EXPECT_EQ(r->message_id, "m1@example.com");
  EXPECT_EQ(r->body_text, "Dzień dobry,\r\nproszę o ofertę.\r\n");
  EXPECT_EQ(r->body_html, "");
  EXPECT_EQ(r->preview, "Dzień dobry, proszę o ofertę.");
  ASSERT_EQ(r->attachments.size(), 2u);
  // Base64 carries three bytes in four characters, so 1368 encoded become 1368 / 4 * 3 = 1026. The
  // quoted-printable part has no such fixed ratio and keeps 1368; having no file name, it is
  // listed as "załącznik".
  EXPECT_EQ(r->attachments[0], (mime::Attachment{"oferta.pdf", 1026, "application/pdf", "2"}));
  EXPECT_EQ(r->attachments[1], (mime::Attachment{"załącznik", 1368, "application/octet-stream", "3"}));
}

TEST_F(HeaderSummary, BlankTextTakesThePreviewFromTheHtml) {
  BodyPart text = text_part("text/plain", "utf-8", "7bit");
  BodyPart html = text_part("text/html", "utf-8", "7bit");
  html.section = "2";
  std::string long_html = "<p>";
  for (int i = 0; i < 100; ++i) long_html += "słowo ";
  long_html += "</p>";
  auto r = header_summary_parse("Subject: x\r\n\r\n", {text, html}, FetchedPart{text, " \r\n \t\r\n"},
                                FetchedPart{html, long_html}, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body_text, " \r\n \t\r\n");
  EXPECT_EQ(r->body_html, long_html);
  // The HTML holds 100 times "słowo ", about 600 characters, and the preview stops at 200, counted
  // in characters and not in bytes.
  EXPECT_EQ(unicode::char_count(r->preview), 200u);
  // ł takes two bytes, so "słowo słowo" is 6 + 1 + 6 = 13 bytes.
  EXPECT_EQ(r->preview.substr(0, 13), "słowo słowo");
  EXPECT_TRUE(r->attachments.empty());

  // Bare \n line ends and an empty part list still give a record, with an empty preview.
  auto none = header_summary_parse("Subject: y\n\n", {}, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->subject, "y");
  EXPECT_EQ(none->preview, "");
}

}  // namespace
}  // namespace torvelle::imap
