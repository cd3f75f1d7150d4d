// Raw header helpers, domain comparison, part-type tests and the List-Unsubscribe data.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/headers.h"
#include "mime/message_helpers.h"
#include "mime_printers.h"

namespace torvelle::mime {
namespace {

// Exercises the small functions that read header text and the decisions that rest on header and
// part data. Lookups work on the raw message, on an ordered list of fields or on lower-cased text,
// and these forms differ in how they treat folded lines and a space before the colon. Later tests
// compare domains, classify parts by type and file name, and check the length bounds on
// List-Unsubscribe data.
TEST(RawHeaderValue, LookupRules) {
  const std::string raw =
      "Received: x\r\nX-TAG: upper\r\nSubject: first\r\n  folded\r\n\tthird\r\nSubject: second\r\n"
      "Name : spaced\r\n\r\nBody-Header: no\r\n";
  EXPECT_EQ(raw_header_value(raw, "x-tag"), "upper");
  // The first of two Subject fields wins, and each fold, with the white space after it, becomes
  // one space.
  EXPECT_EQ(raw_header_value(raw, "subject"), "first folded third");
  EXPECT_EQ(raw_header_value(raw, "name"), "spaced");
  // The lookup ends at the blank line, so body text that looks like a header is not found.
  EXPECT_EQ(raw_header_value(raw, "body-header"), std::nullopt);
  EXPECT_EQ(raw_header_value(raw, "missing"), std::nullopt);
  // A header that is present but empty gives "", which callers can tell from nullopt for a missing
  // one.
  EXPECT_EQ(raw_header_value("Empty:\r\n\r\n", "empty"), "");
  // Invalid UTF-8 is replaced, not rejected.
  EXPECT_EQ(raw_header_value("X: a\xff" "b\r\n\r\n", "x"), "a\xEF\xBF\xBD" "b");
}

TEST(HeaderBlock, FirstBlankLineOfEitherKind) {
  EXPECT_EQ(header_block("A: 1\r\n\r\nbody"), "A: 1");
  // The bare LF pair comes first and must win; cutting at the later CRLF pair would take body text
  // for headers.
  EXPECT_EQ(header_block("A: 1\n\nbody\r\n\r\nmore"), "A: 1");
  EXPECT_EQ(header_block("A: 1\r\nB: 2"), "A: 1\r\nB: 2");
}

TEST(HeaderBlockFields, PairsInOrder) {
  // The leading continuation has no field to join and is dropped, as is the line without a colon.
  // Names are lower-cased and lose the space before the colon, while values keep their case. The
  // doubled CR at the end must not stay in the value.
  std::vector<HeaderField> fields = header_block_fields(
      " orphan continuation\r\nContent-Type: Multipart/Report;\r\n report-type=x\r\nno colon line\r\n"
      "Final-Recipient :  rfc822; a@b\r\r\n");
  std::vector<HeaderField> expected = {{"content-type", "Multipart/Report; report-type=x"},
                                       {"final-recipient", "rfc822; a@b"}};
  EXPECT_EQ(fields, expected);
}

TEST(LowercaseHeaderText, LineStartsAndColon) {
  std::string text = lowercase_header_text("Precedence : bulk\r\nX-Łabędź: TAK\r\n\r\nList-Id: body");
  // The leading line break means that every field, the first included, has one directly before its
  // name.
  EXPECT_EQ(text, "\nprecedence : bulk\nx-łabędź: tak");
  // The space before the colon is kept in this form, so the name does not match here, although
  // raw_header_value accepts such a field.
  EXPECT_EQ(header_text_value(text, "precedence"), std::nullopt);
  EXPECT_EQ(header_text_value(text, "x-łabędź"), "tak");
  EXPECT_EQ(header_text_value(text, "list-id"), std::nullopt);
  // The value ends with its line; a continuation is not joined.
  EXPECT_EQ(header_text_value("\na: one\r\n two\nb:x", "a"), "one");
  EXPECT_EQ(header_text_value("\na: one\nb:  x  ", "b"), "x");
}

TEST(AddressHeaderEmails, Forms) {
  // The comma inside the quoted name must not split the entry, and the address comes back in lower
  // case.
  EXPECT_EQ(address_header_emails("\"Nowak, Jan\" <Jan@Example.PL>"), std::vector<std::string>{"jan@example.pl"});
  EXPECT_EQ(address_header_emails("a@x.example,\r\n B <b@y.example>"),
            (std::vector<std::string>{"a@x.example", "b@y.example"}));
  EXPECT_TRUE(address_header_emails("no address here").empty());
  EXPECT_TRUE(address_header_emails("").empty());
}

TEST(AddressListText, AddressesOnlyAsWritten) {
  // The entry without an address must leave no stray separator behind.
  std::vector<Address> list = {{"A", "A@X.example"}, {"No address", ""}, {"", "b@y.example"}};
  EXPECT_EQ(address_list_text(list), "A@X.example, b@y.example");
  EXPECT_EQ(address_list_text({}), "");
}

TEST(DomainMatches, Rules) {
  struct {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"example.com", "example.com.", true}, {"mail.example.com", "example.com", true},
      {"example.com", "mail.example.com", true}, {"badexample.com", "example.com", false},
      {"", "", false}, {"...", "example.com", false}, {"example.com", "", false},
      {"Example.com", "example.com", false},
  };
  // Letter case is compared as it stands, so callers have to lower-case both sides first.
  for (const auto& c : cases) EXPECT_EQ(domain_matches(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(PartTypes, CalendarAndNullSender) {
  EXPECT_TRUE(is_calendar_part("TEXT/CALENDAR", ""));
  EXPECT_TRUE(is_calendar_part("application/ics", ""));
  // For a generic type the file name decides; its case and trailing space are ignored, but .ics
  // must be the last extension.
  EXPECT_TRUE(is_calendar_part("application/octet-stream", "Invite.ICS "));
  EXPECT_FALSE(is_calendar_part("application/octet-stream", "invite.ics.pdf"));
  EXPECT_TRUE(is_null_sender("<>"));
  EXPECT_FALSE(is_null_sender("< >"));
}

TEST(PartContentType, LowerCaseOrDefault) {
  MimePart with;
  with.has_content_type = true;
  with.content_type = "image/png";
  EXPECT_EQ(part_content_type(with), "image/png");
  MimePart without;
  EXPECT_EQ(part_content_type(without), "application/octet-stream");
  auto parsed = MimeMessage::parse("Content-Type: IMAGE/PNG\r\n\r\nx");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(part_content_type(parsed->parts()[0]), "image/png");
  // A type without a subtype is kept as written, in lower case, and is not replaced by the
  // default.
  auto no_subtype = MimeMessage::parse("Content-Type: Text\r\n\r\nx");
  ASSERT_TRUE(no_subtype);
  EXPECT_EQ(part_content_type(no_subtype->parts()[0]), "text");
}

TEST(ListUnsubscribe, Bounds) {
  // 3998 letters and two brackets make exactly 4000, the longest value accepted.
  const std::string links4000 = "<" + std::string(3998, 'a') + ">";
  auto kept = list_unsubscribe_headers("List-Unsubscribe: " + links4000 + "\r\n\r\n");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->links.size(), 4000u);
  EXPECT_EQ(kept->post, "");
  // One character more and the whole result is refused, whereas an overlong post value is cut.
  EXPECT_FALSE(list_unsubscribe_headers("List-Unsubscribe: " + links4000 + "x\r\n\r\n"));
  EXPECT_FALSE(list_unsubscribe_headers("List-Unsubscribe:\r\n\r\n"));
  EXPECT_FALSE(list_unsubscribe_headers("Subject: x\r\n\r\n"));
  std::string post(300, 'p');
  // Two one-byte letters give way to one two-byte letter, so 300 bytes now hold 299 characters.
  // The cut keeps 200 characters, which are 201 bytes.
  post.replace(0, 2, "ż");  // counted in characters, not bytes
  auto cut = list_unsubscribe_headers("List-Unsubscribe: <a>\r\nList-Unsubscribe-Post: " + post + "\r\n\r\n");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->post, "ż" + std::string(199, 'p'));
}

TEST(AttachmentTextKind, ExtensionThenType) {
  struct {
    const char* name;
    const char* type;
    std::optional<ExtractKind> kind;
  } cases[] = {
      {"Report.PDF", "application/octet-stream", ExtractKind::Pdf},
      {"data", "text/csv", ExtractKind::Text},
      {"sheet.xlsx", "text/plain", ExtractKind::Text},
      {"notes.txt.", "application/octet-stream", ExtractKind::Text},
      {"letter.docx", "", ExtractKind::Docx},
      {"letter.odt", "", ExtractKind::Odt},
      {"readme.md", "", ExtractKind::Text},
      {"x", "application/pdf", ExtractKind::Pdf},
      {"x", "Text/Plain", std::nullopt},
      {"photo.jpg", "image/jpeg", std::nullopt},
  };
  // A known extension decides first, in any case and even with a trailing dot. An unknown one such
  // as xlsx falls back to the type, which must already be in lower case: "Text/Plain" gives no
  // kind.
  for (const auto& c : cases) EXPECT_EQ(attachment_text_kind(c.name, c.type), c.kind) << c.name << " " << c.type;
}

}  // namespace
}  // namespace torvelle::mime
