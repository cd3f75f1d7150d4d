// The part tree: IMAP section numbers (attached messages included), the body/attachment
// classification, decoding of part contents and the nesting cap.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/mime_message.h"

namespace torvelle::mime {
namespace {

// A multipart body from its already written parts.
std::string multipart(const std::string& subtype, const std::vector<std::string>& parts, const std::string& boundary) {
  // The result starts with its own header and blank line, so it can itself be used as a part of
  // another multipart. Nested calls need different boundaries, or an inner delimiter would end the
  // outer part.
  std::string s = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
  // The line break after each part belongs to the delimiter that follows it, not to the part's
  // content.
  for (const auto& p : parts) s += "--" + boundary + "\r\n" + p + "\r\n";
  s += "--" + boundary + "--\r\n";
  return s;
}
// The headers are passed without a final line break, because the blank line is added here.
std::string leaf(const std::string& headers, const std::string& body = "x") { return headers + "\r\n\r\n" + body; }
// The body argument must begin with header lines, as results of leaf and multipart do, because it
// continues this header block directly.
std::string message(const std::string& body) { return "From: a@b.example\r\nSubject: s\r\n" + body; }

const std::string kText = leaf("Content-Type: text/plain", "plain");
const std::string kHtml = leaf("Content-Type: text/html", "<p>html</p>");
const std::string kPdf = leaf("Content-Type: application/pdf; name=\"a.pdf\"");
// Has a Content-ID but neither a file name nor a disposition.
const std::string kImage = leaf("Content-Type: image/png\r\nContent-ID: <i1>");

// Turns part indices into section numbers, so that expectations read as IMAP paths. A part without
// a number shows as "(none)".
std::vector<std::string> sections(const MimeMessage& m, const std::vector<std::size_t>& parts) {
  std::vector<std::string> out;
  for (std::size_t p : parts) out.push_back(m.parts()[p].section.value_or("(none)"));
  return out;
}

struct ClassCase {
  const char* name;
  std::string raw;
  // Expected section numbers for each list, in list order. One part may stand in both body lists.
  std::vector<std::string> text, html, attachments;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, BodiesAndAttachments) {
  auto m = MimeMessage::parse(GetParam().raw);
  ASSERT_TRUE(m);
  // Index 0 is the outermost message; attached messages come after it and have lists of their own.
  const MessageInfo& info = m->messages()[0];
  EXPECT_EQ(sections(*m, info.text_bodies), GetParam().text);
  EXPECT_EQ(sections(*m, info.html_bodies), GetParam().html);
  EXPECT_EQ(sections(*m, info.attachments), GetParam().attachments);
}

// Outside an alternative, a text part serves both body lists, and an alternative with HTML alone
// fills both too. With text and HTML present, each list takes its own version. A named text part
// after the first body, a calendar part and a part with attachment disposition are attachments. An
// attached message counts as one attachment, and its inner parts do not appear in the outer lists.
const ClassCase kClassCases[] = {
    {"SingleText", message(kText), {"1"}, {"1"}, {}},
    {"SinglePdf", message(kPdf), {}, {}, {"1"}},
    {"NoContentType", "Subject: x\r\n\r\nbody", {"1"}, {"1"}, {}},
    {"Alternative", message(multipart("alternative", {kText, kHtml}, "a")), {"1"}, {"2"}, {}},
    {"AlternativeWithRelated",
     message(multipart("alternative", {kText, multipart("related", {kHtml, kImage}, "r")}, "a")),
     {"1"}, {"2.1"}, {"2.2"}},
    {"AlternativeHtmlOnly", message(multipart("alternative", {kHtml}, "a")), {"1"}, {"1"}, {}},
    {"MixedTextAndHtml", message(multipart("mixed", {kText, kHtml}, "m")), {"1", "2"}, {"1", "2"}, {}},
    {"InlineImageInMixedIsListed", message(multipart("mixed", {kText, kImage, kText}, "m")),
     {"1", "3"}, {"1", "3"}, {"2"}},
    {"NamedTextAfterFirstIsAttachment",
     message(multipart("mixed", {kText, leaf("Content-Type: text/plain; name=\"n.txt\"")}, "m")),
     {"1"}, {"1"}, {"2"}},
    {"DispositionAttachmentFirst",
     message(multipart("mixed", {leaf("Content-Type: text/plain\r\nContent-Disposition: attachment"), kText}, "m")),
     {"2"}, {"2"}, {"1"}},
    {"CalendarInAlternativeIsAttachment",
     message(multipart("alternative", {kText, kHtml, leaf("Content-Type: text/calendar")}, "a")),
     {"1"}, {"2"}, {"3"}},
    {"AttachedMessageIsOneAttachment",
     message(multipart("mixed", {kText, leaf("Content-Type: message/rfc822", message(multipart("mixed", {kText, kPdf}, "i")))}, "m")),
     {"1"}, {"1"}, {"2"}},
    {"SignedContentFirst",
     message(multipart("signed", {multipart("alternative", {kText, kHtml}, "a"), leaf("Content-Type: application/pgp-signature")}, "s")),
     {"1.1"}, {"1.2"}, {"2"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Classification, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sections, AttachedMessagesNumberedAsImapDoes) {
  // 1 text, 2 message/rfc822 holding mixed[ alternative[text 2.1.1, html 2.1.2, pdf 2.1.3], image 2.2 ],
  // 3 message/rfc822 holding a single text part (3.1).
  std::string inner = message(multipart("mixed", {multipart("alternative", {kText, kHtml, kPdf}, "ia"), kImage}, "im"));
  std::string single = message(kText);
  std::string raw = message(multipart(
      "mixed", {kText, leaf("Content-Type: message/rfc822", inner), leaf("Content-Type: message/rfc822", single)}, "m"));
  auto m = MimeMessage::parse(raw);
  ASSERT_TRUE(m);
  std::vector<std::string> all;
  for (const MimePart& p : m->parts()) all.push_back(p.section.value_or("-"));
  // Parts are stored depth first. The two dashes are the root multipart and the root multipart of
  // the first attached message, which have no number: that message's children go straight to 2.1
  // and 2.2. The second attached message has a single text part as its root, and this one does get
  // a number, 3.1.
  EXPECT_EQ(all, (std::vector<std::string>{"-", "1", "2", "-", "2.1", "2.1.1", "2.1.2", "2.1.3", "2.2", "3", "3.1"}));
  ASSERT_EQ(m->messages().size(), 3u);
  // The container is the index of the message/rfc822 part that holds the message.
  EXPECT_EQ(m->messages()[1].container, m->find_section("2"));
  // The way back, from a container to its message. The part's own message field, checked next,
  // instead names the message to which the part belongs.
  EXPECT_EQ(m->message_of_part(m->find_section("3")), 2u);
  EXPECT_EQ(m->parts()[m->find_section("2.1.3")].message, 1u);
  // Section numbers stay full paths from the outermost message, even in the lists of an attached
  // one.
  EXPECT_EQ(sections(*m, m->messages()[1].attachments), (std::vector<std::string>{"2.1.3", "2.2"}));
  EXPECT_EQ(m->body_text(2), "plain");
  EXPECT_EQ(m->find_section("9"), kNoIndex);
}

TEST(PartContent, DecodedBytesSizesAndText) {
  std::string raw = message(multipart(
      "mixed",
      {leaf("Content-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable", "Za=BF=F3=B3=E6"),
       leaf("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64", "AAECAwQ="),
       leaf("Content-Type: message/rfc822", "Subject: inner\r\n\r\nhi")},
      "m"));
  auto m = MimeMessage::parse(raw);
  ASSERT_TRUE(m);
  std::size_t text = m->find_section("1"), bin = m->find_section("2"), msg = m->find_section("3");
  // Two steps: quoted-printable gives the raw bytes, then the charset turns them into UTF-8.
  EXPECT_EQ(m->part_text(text), "Zażółć");
  // The explicit length is needed because the first byte is NUL.
  EXPECT_EQ(m->part_bytes(bin), std::string("\0\1\2\3\4", 5));
  // Counts decoded bytes, not the 8 base64 characters.
  EXPECT_EQ(m->part_size(bin), 5u);
  // An attached message comes back as written, with the message's own line ends.
  EXPECT_EQ(m->part_bytes(msg), "Subject: inner\r\n\r\nhi");
  EXPECT_EQ(m->part_size(msg), m->part_bytes(msg).size());
  EXPECT_EQ(m->messages()[1].headers.subject, "inner");
}

TEST(PartFields, NamesIdsAndDisposition) {
  auto m = MimeMessage::parse(message(leaf(
      "Content-Type: IMAGE/JPEG; name=\"n.jpg\"\r\nContent-Disposition: INLINE; filename*=utf-8''%C5%BC.jpg\r\n"
      "Content-ID:  <<abc@x>> ")));
  ASSERT_TRUE(m);
  const MimePart& p = m->parts()[0];
  EXPECT_EQ(p.content_type, "image/jpeg");
  EXPECT_TRUE(p.has_content_type);
  EXPECT_EQ(p.disposition, "inline");
  // The encoded filename* of the disposition wins over the plain name in Content-Type.
  EXPECT_EQ(p.file_name, "ż.jpg");
  // Doubled brackets and the spaces around them are all stripped.
  EXPECT_EQ(p.content_id, "abc@x");
  EXPECT_EQ(p.kind, PartKind::Binary);
}

TEST(TypedHeaders, AddressesIdsAndDate) {
  auto m = MimeMessage::parse(
      "From: \"Nowak, Jan\" <Jan@Example.PL>\r\nTo: team: a@x.example, B <b@x.example>;, c@y.example\r\n"
      "Message-ID: <one@x> <two@x>\r\nIn-Reply-To: junk <p1@x> <p2@x>\r\nDate: Mon, 4 Mar 2024 10:00:00 -0230\r\n\r\n");
  ASSERT_TRUE(m);
  const MessageHeaders& h = m->messages()[0].headers;
  ASSERT_EQ(h.from.size(), 1u);
  EXPECT_EQ(h.from[0].name, "Nowak, Jan");
  EXPECT_EQ(h.from[0].addr, "Jan@Example.PL");
  // The group "team" is flattened: its two members and the address after it make three.
  ASSERT_EQ(h.to.size(), 3u);
  EXPECT_EQ(h.to[1].name, "B");
  // Of several ids the last one counts, and it is stored without its brackets.
  EXPECT_EQ(h.message_id, "two@x");
  // In-Reply-To keeps each id in order, and the text outside the brackets is dropped.
  EXPECT_EQ(h.in_reply_to, (std::vector<std::string>{"p1@x", "p2@x"}));
  // 1709546400 is 10:00 UTC on that day. The minus sign of the zone applies to its minutes as well
  // as its hours.
  EXPECT_EQ(h.date, 1709546400 + 2 * 3600 + 30 * 60);  // 10:00 at -02:30 is 12:30 UTC
  // A missing subject stays unset, so it can be told from an empty one.
  EXPECT_FALSE(h.subject.has_value());
}

TEST(Refusal, InputWithoutHeaders) {
  EXPECT_FALSE(MimeMessage::parse(""));
  EXPECT_FALSE(MimeMessage::parse("just a line of text without a colon\r\n\r\nbody"));
  // One header line is enough; neither a blank line nor a body is required.
  EXPECT_TRUE(MimeMessage::parse("Subject: only a header\r\n"));
}

TEST(NestingCap, DeepTreesStopAtTheCap) {
  const int levels = 2000;
  std::string raw = "Subject: deep\r\n";
  for (int i = 0; i < levels; ++i) raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  raw += "Content-Type: text/plain\r\n\r\ndeep text\r\n";
  // Closing delimiters run from the innermost level outwards, in the reverse order of opening.
  for (int i = levels - 1; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\r\n";
  auto m = MimeMessage::parse(raw);
  ASSERT_TRUE(m);
  // Each level has a single child, so depths 0 to the cap allow at most one part more than the
  // cap.
  EXPECT_LE(m->parts().size(), kMaxPartDepth + 1u);
  for (const MimePart& p : m->parts()) EXPECT_LE(p.depth, kMaxPartDepth);

  std::string msgs;
  // The same limit is tested on attached messages, each being the whole content of the one before.
  for (int i = 0; i < levels; ++i) msgs += "Subject: m" + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n";
  msgs += "Subject: inner\r\n\r\nbody\r\n";
  auto nested = MimeMessage::parse(msgs);
  ASSERT_TRUE(nested);
  EXPECT_LE(nested->parts().size(), kMaxPartDepth + 1u);
}

TEST(ClassifyParts, FromRecordsWithoutBytes) {
  // mixed[ alternative[text, html], pdf ] described by records alone, as a body structure would.
  auto part = [](PartKind kind, std::string type, std::vector<std::size_t> children = {}) {
    MimePart p;
    p.kind = kind;
    p.content_type = std::move(type);
    p.has_content_type = true;
    p.children = std::move(children);
    return p;
  };
  // Record 0 holds 1 and 4, and record 1 holds 2 and 3; this matches the order in which parse
  // stores a tree.
  std::vector<MimePart> parts = {part(PartKind::Multipart, "multipart/mixed", {1, 4}),
                                 part(PartKind::Multipart, "multipart/alternative", {2, 3}),
                                 part(PartKind::Text, "text/plain"), part(PartKind::Html, "text/html"),
                                 part(PartKind::Binary, "application/pdf")};
  BodyLists lists = classify_parts(parts, 0);
  EXPECT_EQ(lists.text_bodies, std::vector<std::size_t>{2});
  EXPECT_EQ(lists.html_bodies, std::vector<std::size_t>{3});
  EXPECT_EQ(lists.attachments, std::vector<std::size_t>{4});
  // A record that lists itself as its child, or a child that does not exist, ends the walk.
  parts[1].children = {1, 9};
  lists = classify_parts(parts, 0);
  EXPECT_EQ(lists.attachments, std::vector<std::size_t>{4});
  // A root index outside the records gives empty lists.
  EXPECT_TRUE(classify_parts(parts, 42).attachments.empty());
}

TEST(TextToHtml, EscapesAndBreaks) {
  // CRLF counts as one break and gives a single <br/>, just as a bare LF does.
  EXPECT_EQ(text_to_html("a<b>&c\r\nd\ne"), "<html><body>a&lt;b&gt;&amp;c<br/>d<br/>e</body></html>");
}

}  // namespace
}  // namespace torvelle::mime
