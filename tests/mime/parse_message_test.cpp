// parse_message on messages built in the test: sender fields, embedding bounds, attachment
// entries, read-receipt requests and reports, importance, list and automatic marks, calendar,
// Reply-To and preview limits.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mime/parse_message.h"
#include "lib/unicode.h"
#include "mime_printers.h"

namespace torvelle::mime {
namespace {

// Feeds parse_message with messages put together from string literals, mostly one small header
// block or multipart per rule, and compares the record that comes back. Most tests go through
// parse, which unwraps the optional; those on embedding use related_with_picture, whose picture is
// encoded by b64. b64 starts a new line after 19 groups, which is 76 characters, the longest line
// MIME allows for base64. Several tests loop over a table of header lines and print the failing
// row's headers. The last two work differently: one asks MimeMessage for the bytes of a part, the
// other parses from several threads.
std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // A plain char may be signed; without the cast a byte from 0x80 up would turn negative and its
    // sign bits would spoil the groups above it.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    // A last group of one byte ends in two '=' and one of two bytes in a single '=': "x" becomes
    // "eA==".
    out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? a[v & 63] : '=';
    if (++line == 19) {
      out += "\r\n";
      line = 0;
    }
  }
  return out;
}

// The failure is recorded without stopping the test, and a default record is returned so that
// loops over case tables go on. An ASSERT could not be used here, since it returns from the
// function without a value.
ParsedMessage parse(const std::string& raw) {
  auto pm = parse_message(raw);
  EXPECT_TRUE(pm.has_value());
  return pm.value_or(ParsedMessage{});
}

// Builds a multipart/related message with the HTML first and one picture second. The cid is passed
// without angle brackets, and bytes is the picture's size before encoding. The content is just the
// letter x repeated, so the PNG type comes from the header alone. The html must not hold a line
// starting with --r, which would end the part early.
std::string related_with_picture(const std::string& html, const std::string& cid, std::size_t bytes) {
  return "From: a@b.example\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
         "Content-Type: text/html\r\n\r\n" + html + "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <" + cid +
         ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(std::string(bytes, 'x')) + "\r\n--r--\r\n";
}

// The address is lower-cased while a display name keeps its case, and the address stands in for a
// missing name. The first of two senders counts. Without a From field both members are empty
// strings.
TEST(ParseMessage, SenderFields) {
  ParsedMessage bare = parse("From: Anna.Nowak@Example.PL\r\n\r\n");
  EXPECT_EQ(bare.from_addr, "anna.nowak@example.pl");
  EXPECT_EQ(bare.from_name, "anna.nowak@example.pl");
  ParsedMessage named = parse("From: Anna NOWAK <Anna@Example.PL>, other@x.example\r\n\r\n");
  EXPECT_EQ(named.from_addr, "anna@example.pl");
  EXPECT_EQ(named.from_name, "Anna NOWAK");
  ParsedMessage none = parse("Subject: x\r\n\r\n");
  EXPECT_EQ(none.from_addr, "");
  EXPECT_EQ(none.from_name, "");
}

TEST(ParseMessage, MissingAndUnreadableHeaderFields) {
  ParsedMessage pm = parse("Subject:   padded  \r\nDate: yesterday-ish\r\n\r\nbody");
  EXPECT_EQ(pm.subject, "padded");
  // A date that can't be read costs only the date: the message still parses, and its other fields
  // are there.
  EXPECT_FALSE(pm.date.has_value());
  EXPECT_FALSE(pm.message_id.has_value());
  EXPECT_FALSE(pm.in_reply_to.has_value());
  EXPECT_TRUE(pm.references.empty());
  // Calls parse_message directly, because here the empty optional is the expected result and parse
  // would record it as a failure.
  EXPECT_FALSE(parse_message("").has_value());
}

// With no HTML part the page is made from the text: <1> is escaped so that it shows as text
// instead of acting as a tag, and the CRLF becomes <br/>.
TEST(ParseMessage, TextOnlyGetsHtmlRendering) {
  ParsedMessage pm = parse("From: a@b.example\r\n\r\nline <1>\r\nline 2");
  EXPECT_EQ(pm.body_html, "<html><body>line &lt;1&gt;<br/>line 2</body></html>");
}

// The bound is inclusive and applies to the decoded picture. At exactly 2 MiB the picture is
// embedded and leaves the attachment list; one byte more and the reference stays as written and
// the picture is listed.
TEST(ParseMessage, PictureSizeBoundForEmbedding) {
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  ParsedMessage at = parse(related_with_picture("<img src=\"cid:pic\">", "pic", kLimit));
  // Three x bytes are 0x787878, or 30, 7, 33 and 56 as six-bit groups, which base64 writes as
  // eHh4.
  EXPECT_TRUE(at.body_html.starts_with("<img src=\"data:image/png;base64,eHh4"));
  EXPECT_TRUE(at.attachments.empty());
  ParsedMessage over = parse(related_with_picture("<img src=\"cid:pic\">", "pic", kLimit + 1));
  EXPECT_EQ(over.body_html, "<img src=\"cid:pic\">");
  ASSERT_EQ(over.attachments.size(), 1u);
  // The listed size is that of the decoded content, not of the longer base64 text.
  EXPECT_EQ(over.attachments[0].size, kLimit + 1);
}

// A reference matches only if the identifier is followed by a terminator or the end of the text.
// Plain substring replacement would turn cid:part10 into a data URL followed by a stray 0.
TEST(ParseMessage, CidMatchesOnlyWholeIdentifiers) {
  // The picture is "part1"; the HTML only refers to "part10".
  ParsedMessage pm = parse(related_with_picture("<img src=\"cid:part10\"><img src=cid:part1x>", "part1", 10));
  EXPECT_EQ(pm.body_html, "<img src=\"cid:part10\"><img src=cid:part1x>");
  // The picture was not embedded anywhere, so it has to stay on the list, or the reader could not
  // reach it.
  ASSERT_EQ(pm.attachments.size(), 1u);
  // Each terminator, and the end of the text, ends a reference.
  for (std::string html : {"<img src=\"cid:part1\">", "<img src='cid:part1'>", "<img src=cid:part1>",
                           "url(cid:part1)", "cid:part1 next", "cid:part1"}) {
    ParsedMessage e = parse(related_with_picture(html, "part1", 10));
    EXPECT_EQ(e.body_html.find("cid:"), std::string::npos) << html;
    EXPECT_TRUE(e.attachments.empty()) << html;
  }
}

TEST(ParseMessage, RepeatedReferencesCannotGrowWithoutBound) {
  std::string html;
  for (int i = 0; i < 100; ++i) html += "<img src=\"cid:big\">";
  ParsedMessage pm = parse(related_with_picture(html, "big", 1536 * 1024));  // 2 MiB as a data URL
  // A hundred copies would come to about 200 MiB. The html.size() term leaves room for the source
  // text, which remains around the embedded data.
  EXPECT_LE(pm.body_html.size(), kMaxEmbeddedHtmlBytes + html.size());
  // Finding both a data URL and a cid: reference shows that embedding stops part way: some
  // references are replaced and the rest keep their original text.
  EXPECT_NE(pm.body_html.find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(pm.body_html.find("cid:big"), std::string::npos);
  EXPECT_TRUE(pm.attachments.empty());  // shown at least once, so not listed
}

TEST(ParseMessage, AttachmentEntries) {
  // A message that is a single non-text part becomes its own attachment, numbered 1, under the
  // fallback name.
  ParsedMessage pdf = parse("From: a@b.example\r\nContent-Type: application/pdf\r\n\r\n%PDF");
  EXPECT_EQ(pdf.attachments, (std::vector<Attachment>{{"załącznik", 4, "application/pdf", "1"}}));
  // The second part has a file name but no Content-Type, and is listed as
  // application/octet-stream. Its size is 3 because the CRLF before a boundary belongs to the
  // boundary and not to the content.
  ParsedMessage untyped = parse(
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n\r\ntext\r\n--m\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\nabc\r\n--m--\r\n");
  EXPECT_EQ(untyped.attachments, (std::vector<Attachment>{{"data.bin", 3, "application/octet-stream", "2"}}));
}

TEST(ParseMessage, ReadReceiptRequest) {
  struct {
    const char* headers;
    std::optional<std::string> to;
    bool same;
  } cases[] = {
      {"Disposition-Notification-To: x@firma.pl, y@firma.pl\r\n", "x@firma.pl", false},
      {"Disposition-Notification-To: <Receipts@Mail.Firma.PL>\r\n", "receipts@mail.firma.pl", true},
      {"Disposition-Notification-To: r@firma.pl\r\nReturn-Path: <bounce@other.example>\r\n", "r@firma.pl", false},
      {"Disposition-Notification-To: r@firma.pl\r\nReturn-Path: <bounce@firma.pl>\r\n", "r@firma.pl", true},
      {"Disposition-Notification-To: r@firma.pl\r\nReturn-Path: <>\r\n", "r@firma.pl", true},
      {"Disposition-Notification-To: r@elsewhere.example\r\n", "r@elsewhere.example", false},
      {"Disposition-Notification-To: nobody\r\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Each headers string ends its own line, so the CRLF added here makes the blank line that
    // starts the body.
    ParsedMessage pm = parse(std::string("From: Sender <sender@firma.pl>\r\n") + c.headers + "\r\nbody");
    EXPECT_EQ(pm.mdn_to, c.to) << c.headers;
    EXPECT_EQ(pm.mdn_same_domain, c.same) << c.headers;
  }
}

TEST(ParseMessage, ReadReceiptReportWithoutOriginalId) {
  // The Content-Type of the report part is folded onto a second line, so the parser must unfold it
  // to recognise the report.
  ParsedMessage pm = parse(
      "Content-Type: multipart/report; report-type=disposition-notification; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nshown\r\n--b\r\nContent-Type:\r\n message/disposition-notification\r\n\r\n"
      "Final-Recipient: not-an-address\r\nDisposition: automatic-action/MDN-sent-automatically;Deleted/error\r\n"
      "--b--\r\n");
  EXPECT_FALSE(pm.mdn_original_message_id.has_value());
  EXPECT_FALSE(pm.mdn_reporter.has_value());
  // Only the word after the semicolon is kept, without the modifier after the slash and in lower
  // case: ";Deleted/error" gives "deleted".
  EXPECT_EQ(pm.mdn_disposition, "deleted");
  ParsedMessage plain = parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n");
  // For a message that is no report the disposition is an empty string, while the other two report
  // members are optionals.
  EXPECT_EQ(plain.mdn_disposition, "");
}

// X-Priority is judged by its digit, wherever it stands: 2 gives 1, 3 gives 0, 5 gives -1, and 9
// counts as normal. Without a digit it settles nothing and Importance decides. A normal Importance
// is not final either: an urgent Priority still raises the result.
TEST(ParseMessage, Importance) {
  struct {
    const char* headers;
    int importance;
  } cases[] = {
      {"X-Priority: 2 (High)\r\n", 1},
      {"X-Priority: (3)\r\n", 0},
      {"X-Priority: Lowest 5\r\n", -1},
      {"X-Priority: 9\r\n", 0},
      {"X-Priority: high\r\nImportance: Low\r\n", -1},
      {"Importance: URGENT\r\n", 1},
      {"X-MSMail-Priority: High\r\n", 1},
      {"Priority: non-urgent\r\n", -1},
      {"Priority: normal\r\n", 0},
      {"Importance: normal\r\nPriority: urgent\r\n", 1},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(std::string(c.headers) + "\r\nx").importance, c.importance) << c.headers;
}

// The two marks are separate: rows with is_list also expect is_automatic, but not the reverse.
// List-Post alone or Precedence:bulk without the space gives only the automatic mark.
// Auto-Submitted counts neither when it is empty nor when it says no.
TEST(ParseMessage, ListAndAutomaticMarks) {
  struct {
    const char* headers;
    bool is_list;
    bool automatic;
  } cases[] = {
      {"Precedence: bulk\r\n", true, true},
      {"Precedence:bulk\r\n", false, true},
      {"Precedence: junk\r\n", false, true},
      {"List-Post: <mailto:l@x>\r\n", false, true},
      {"List-Id: <l.x>\r\n", true, true},
      {"Auto-Submitted: auto-generated\r\n", true, true},
      {"Auto-Submitted: auto-replied\r\n", false, true},
      {"Auto-Submitted: no\r\n", false, false},
      {"Auto-Submitted:\r\n", false, false},
      {"X-Autoreply: yes\r\n", false, true},
      {"X-Auto-Response-Suppress: OOF, DR\r\n", false, true},
      {"X-Spam-Flag: YES\r\n", false, true},
      {"Return-Path: <>\r\n", false, true},
      {"Return-Path: <a@b>\r\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    ParsedMessage pm = parse(std::string("From: a@b.example\r\n") + c.headers + "\r\nx");
    EXPECT_EQ(pm.is_list, c.is_list) << c.headers;
    EXPECT_EQ(pm.is_automatic, c.automatic) << c.headers;
  }
}

TEST(ParseMessage, CalendarPartSizeBound) {
  // Makes a calendar body of exactly total bytes. The opening line takes 17 of them, so total must
  // be at least 17 or the unsigned subtraction wraps round.
  auto invite = [](std::size_t total) {
    std::string body = "BEGIN:VCALENDAR\r\n";
    body += std::string(total - body.size(), 'x');
    return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nsee\r\n--b\r\n"
           "Content-Type: text/calendar\r\n\r\n" + body + "\r\n--b--\r\n";
  };
  // 524288 bytes, or 512 KiB, is still accepted; one byte more and ics stays unset.
  ParsedMessage at = parse(invite(524288));
  ASSERT_TRUE(at.ics.has_value());
  EXPECT_EQ(at.ics->size(), 524288u);
  EXPECT_FALSE(parse(invite(524289)).ics.has_value());
  // A calendar file name on a part without BEGIN:VCALENDAR is not an invitation.
  EXPECT_FALSE(parse("Content-Type: application/octet-stream; name=a.ics\r\n\r\nnothing").ics.has_value());
}

TEST(ParseMessage, ReplyToAndAuthBounds) {
  auto reply_to = [](std::size_t bytes) {
    // The domain with its @ is 10 characters, so bytes is the length of the whole address and must
    // not be below 10.
    std::string addr = std::string(bytes - 10, 'a') + "@x.example";
    return parse("Reply-To: " + addr + "\r\n\r\n").reply_to;
  };
  EXPECT_EQ(reply_to(320).size(), 320u);
  // A value over the limit is dropped whole, not cut, since a shortened address would be a
  // different one. Authentication-Results is treated the same way at 4000 bytes.
  EXPECT_EQ(reply_to(321), "");
  EXPECT_EQ(parse("Authentication-Results: " + std::string(4000, 'a') + "\r\n\r\n").auth.size(), 4000u);
  EXPECT_EQ(parse("Authentication-Results: " + std::string(4001, 'a') + "\r\n\r\n").auth, "");
}

TEST(ParseMessage, Preview) {
  EXPECT_EQ(parse("Subject: x\r\n\r\n").preview, "");
  std::string words;
  for (int i = 0; i < 500; ++i) words += "słowo \r\n\t ";
  std::string preview = parse("Content-Type: text/plain; charset=utf-8\r\n\r\n" + words).preview;
  // The limit counts characters, not bytes. Two hundred characters here are 33 words with their
  // spaces and two letters more, which is 234 bytes in UTF-8 because each ł takes two.
  EXPECT_EQ(unicode::char_count(preview), 200u);
  EXPECT_TRUE(preview.starts_with("słowo słowo słowo"));
  // The em space U+2003 and the no-break space U+00A0 fold like ordinary blanks.
  EXPECT_EQ(make_preview("  a \u2003 b\u00a0c  "), "a b c");
}

// The input stops after the last header line, with no blank line to end the block, and must still
// give a record with an empty body.
TEST(ParseMessage, HeaderBlockAlone) {
  // The header-only fetch of synchronisation parses a header block on its own.
  ParsedMessage pm = parse("From: a@b.example\r\nSubject: only headers\r\nMessage-ID: <m@x>\r\n");
  EXPECT_EQ(pm.subject, "only headers");
  EXPECT_EQ(pm.message_id, "m@x");
  EXPECT_EQ(pm.body_text, "");
  EXPECT_TRUE(pm.attachments.empty());
}

// attachment_parts and attachments run in step: index 0 of both is the zip, so a listed entry
// leads to its content.
TEST(MessageContent, AttachmentPartsPointAtTheListedParts) {
  auto m = MimeMessage::parse(
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nhi\r\n--m\r\n"
      "Content-Type: application/zip; name=a.zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n--m--\r\n");
  ASSERT_TRUE(m);
  MessageContent c = message_content(*m);
  ASSERT_EQ(c.attachment_parts.size(), 1u);
  // part_bytes undoes the base64 encoding. The expected bytes hold no zero, so comparing with a
  // string literal covers them all.
  EXPECT_EQ(m->part_bytes(c.attachment_parts[0]), "PK\x03\x04");
  EXPECT_EQ(c.attachments[0].part, "2");
}

}  // namespace
}  // namespace torvelle::mime

namespace torvelle::mime {
namespace {

// Eight threads parse one shared constant message 200 times each, 1600 parses in all. It mixes
// UTF-8, ISO-8859-2 and windows-1250, where 0x9c is ś and 0x9f is ź, so charset conversion runs in
// parallel too.
TEST(ParseMessage, ParallelParsesAgree) {
  // GMime is set up once by whichever thread comes first; parses then run side by side.
  const std::string raw =
      "From: =?UTF-8?Q?J=C3=B3zef?= <j@x.example>\r\nSubject: =?ISO-8859-2?Q?=A3=F3d=BC?=\r\n"
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain; charset=windows-1250\r\n\r\n"
      "\x9c\x9f\r\n--m\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--m--\r\n";
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // The threads only count mismatches in an atomic, and the single check comes after the joins.
    // The lambda holds references to raw and mismatches, so every thread must be joined before the
    // test returns.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto pm = parse_message(raw);
        if (!pm || pm->subject != "Łódź" || pm->from_name != "Józef" || pm->body_text != "śź" ||
            pm->attachments.size() != 1)
          ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace torvelle::mime
