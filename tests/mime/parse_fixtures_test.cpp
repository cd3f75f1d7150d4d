// One row per fixture message of tests/data/mime: the fields of the parsed record that the
// fixture exists to show. Unset expectations are not checked.
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/parse_message.h"
#include "mime_printers.h"

namespace torvelle::mime {
namespace {

// Checks parse_message against stored messages: each entry of kRows becomes one parameterised test
// that reads the file, parses it and compares the members the row sets. Files are opened in binary
// mode, so the CRLF line ends spelled out in expected texts reach the parser unchanged. A file
// that can't be opened gives an empty string here, which the row test reports before it parses
// anything. The derived tests at the end use the same reader for results that Row has no member
// for.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/mime/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Members after file have defaults, so a table entry names just the ones it needs; designated
// initialisers must follow the declaration order. An unset optional is not the same as an empty
// one: the no_body.eml row sets body_text to "" and attachments to an empty vector, and so demands
// that both are empty.
struct Row {
  const char* file;
  std::optional<std::string> subject = {};
  std::optional<std::string> from_name = {};
  std::optional<std::string> from_addr = {};
  std::optional<std::string> to_addrs = {};
  std::optional<std::string> body_text = {};
  // Substrings of body_html, for pages with long data URLs that would be unwieldy to compare
  // whole. An empty vector checks nothing.
  std::vector<std::string> html_contains = {};
  std::vector<std::string> html_lacks = {};
  std::optional<std::vector<Attachment>> attachments = {};
  std::optional<std::vector<Forwarded>> fwd = {};
  std::optional<std::int64_t> date = {};
  std::optional<std::string> message_id = {};
  std::optional<std::string> in_reply_to = {};
  std::optional<std::vector<std::string>> references = {};
};

// Without this overload gtest would print a Row parameter as a dump of its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.file; }

class ParseFixture : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // The zone is pinned before each row, so a result that depends on local time would not change
    // from one machine to the next.
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again after setenv, so the new zone is applied explicitly.
    tzset();
  }
};

TEST_P(ParseFixture, FieldsAsExpected) {
  const Row& row = GetParam();
  std::string raw = read_fixture(row.file);
  ASSERT_FALSE(raw.empty()) << row.file;
  std::optional<ParsedMessage> pm = parse_message(raw);
  // An ASSERT, because everything below dereferences pm.
  ASSERT_TRUE(pm.has_value()) << row.file;
  if (row.subject) {
    EXPECT_EQ(pm->subject, *row.subject);
  }
  if (row.from_name) {
    EXPECT_EQ(pm->from_name, *row.from_name);
  }
  if (row.from_addr) {
    EXPECT_EQ(pm->from_addr, *row.from_addr);
  }
  if (row.to_addrs) {
    EXPECT_EQ(pm->to_addrs, *row.to_addrs);
  }
  if (row.body_text) {
    EXPECT_EQ(pm->body_text, *row.body_text);
  }
  for (const auto& s : row.html_contains) EXPECT_NE(pm->body_html.find(s), std::string::npos) << s;
  for (const auto& s : row.html_lacks) EXPECT_EQ(pm->body_html.find(s), std::string::npos) << s;
  // The vectors are compared whole, so the number of entries and their order count too; rows list
  // attachments in part order, as in 2, 3.1, 3.2.
  if (row.attachments) {
    EXPECT_EQ(pm->attachments, *row.attachments);
  }
  if (row.fwd) {
    EXPECT_EQ(pm->fwd_attached, *row.fwd);
  }
  if (row.date) {
    // Both sides are optionals, so a date the parser left unset compares as unequal and nothing
    // empty is dereferenced. The message_id and in_reply_to checks work the same way.
    EXPECT_EQ(pm->date, row.date);
  }
  if (row.message_id) {
    EXPECT_EQ(pm->message_id, row.message_id);
  }
  if (row.in_reply_to) {
    EXPECT_EQ(pm->in_reply_to, row.in_reply_to);
  }
  if (row.references) {
    EXPECT_EQ(pm->references, *row.references);
  }
}

// An attachment entry reads name, size, type and part number, where 3.1 is the first part inside
// the third. The name załącznik is what the parser gives a part that has none, as the
// AttachmentEntries test shows.
const Row kRows[] = {
    {.file = "encoded_names.eml",
     .subject = "Zażółć gęślą jaźń",
     .from_name = "Zdzisław Gąsior",
     .from_addr = "zdzislaw.gasior@example.pl",
     .to_addrs = "jozef@example.pl, anna@example.pl",
     .body_text = "W załączeniu dokumenty.",
     .attachments = std::vector<Attachment>{{"żółw.pdf", 1040, "application/pdf", "2"},
                                            {"Sprawozdanie roczne Łódź.bin", 4, "application/octet-stream", "3"},
                                            {"Cennik 2024 – hurt.csv", 10, "text/csv", "4"}},
     .date = 1709645400},
    {.file = "broken_charset_utf8_label.eml", .body_text = "Café crème, € 5\r\n"},
    {.file = "broken_charset_unknown_label.eml", .body_text = "Zażółć gęślą jaźń\r\n"},
    {.file = "broken_charset_latin2_qp.eml", .body_text = "Zażółć gęślą jaźń\r\n"},
    {.file = "nested_multipart.eml",
     .body_text = "Your order is attached.",
     .html_contains = {"<b>attached</b>", "src=\"data:image/png;base64,iVBORw0KGgoBAQEB"},
     .html_lacks = {"cid:"},
     // The embedded logo (1.2.2) is not listed; the inner multipart's parts are 3.1 and 3.2.
     .attachments = std::vector<Attachment>{{"invoice.pdf", 1040, "application/pdf", "2"},
                                            {"terms.doc", 6, "application/msword", "3.1"},
                                            {"notes.txt", 4, "text/plain", "3.2"}},
     .date = 1709730000,
     .message_id = "order-1234@shop.example",
     .in_reply_to = "q-1@example.com",
     .references = std::vector<std::string>{"q-0@example.com", "q-1@example.com"}},
    {.file = "rfc822_attachment.eml",
     .subject = "PD: Reklamacja",
     .body_text = "Przekazuję wiadomość klienta.",
     // The attached message is one attachment; its own picture is not on the outer list.
     .attachments = std::vector<Attachment>{{"reklamacja.eml", 675, "message/rfc822", "2"}},
     .fwd = std::vector<Forwarded>{
         {"Jan Nowak", "jan.nowak@klient.example", "2024-03-06 09:15", "Fwd: Reklamacja towaru"},
         {"Piotr Zieliński", "piotr@hurt.example", "Tue, 5 Mar 2024 at 12:00", "Reklamacja towaru"}}},
    {.file = "no_body.eml",
     .subject = "Empty",
     .body_text = "",
     .attachments = std::vector<Attachment>{},
     .date = 1709899200},
    {.file = "eight_bit_headers.eml",
     .subject = "Spotkanie w Łodzi",
     .from_name = "François Müller",
     .from_addr = "francois@example.ch"},
    {.file = "no_content_type.eml",
     .from_name = "Old Client",
     .body_text = "Zwykły tekst bez nagłówków.\r\nDruga linia.\r\n",
     .html_contains = {"<html><body>Zwykły tekst bez nagłówków.<br/>Druga linia.<br/></body></html>"},
     .attachments = std::vector<Attachment>{}},
    {.file = "inline_cid.eml",
     .body_text = "and\n\nx",
     // Only cid:part10 is referenced: part1 must neither be embedded into it nor leave the list.
     .html_contains = {"<img src=\"data:image/png;base64,iVBORw0KGgoKCgoK", "<img src='data:image/png;base64,",
                       "url(cid:unknown)"},
     .html_lacks = {"cid:part1", "iVBORw0KGgoBAQEB"},
     .attachments = std::vector<Attachment>{{"one.png", 100, "image/png", "2"}, {"załącznik", 6, "image/gif", "4"}}},
    {.file = "html_only.eml",
     .body_text = "Oferta\n\nCeny <niższe> niż kiedykolwiek.\n\n- Kawa\n- Herbata\n\nZobacz (https://shop.example/promo)",
     .html_contains = {"<h1>Oferta</h1>"}},
    {.file = "read_receipt_report.eml",
     .attachments = std::vector<Attachment>{{"załącznik", 184, "message/disposition-notification", "2"}}},
    {.file = "calendar_invite.eml",
     .attachments = std::vector<Attachment>{{"invite.ics", 46, "application/ics", "2"},
                                            {"załącznik", 91, "text/calendar", "3"}}},
    {.file = "list_mail.eml", .subject = "[list] Weekly", .body_text = "Weekly   digest\n\twith tabs.\n"},
};

// The last argument names each test after its fixture, so the list_mail.eml row runs as
// Corpus/ParseFixture.FieldsAsExpected/list_mail. gtest rejects duplicate names, so two fixtures
// must differ before their first dot.
INSTANTIATE_TEST_SUITE_P(Corpus, ParseFixture, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name = info.param.file;
  // gtest accepts letters, digits and underscores in a parameter name, so the extension has to go,
  // and a fixture called a-b.eml would not do.
  name = name.substr(0, name.find('.'));
  return name;
});

// The derived fields of the fixtures whose point is not the bodies.
TEST(ParseFixtureDerived, ReadReceiptReport) {
  // The derived tests don't run ParseFixture::SetUp, so the zone is not pinned for them; they
  // compare no dates.
  auto pm = parse_message(read_fixture("read_receipt_report.eml"));
  ASSERT_TRUE(pm);
  EXPECT_EQ(pm->mdn_original_message_id, "offer-7@firma.pl");
  EXPECT_EQ(pm->mdn_reporter, "klient@client.example");
  EXPECT_EQ(pm->mdn_disposition, "displayed");
  EXPECT_TRUE(pm->is_automatic);  // multipart/report and a null Return-Path
  // Report and request are separate results: the members describing the report are filled while
  // mdn_to, the address asking for a receipt, stays unset.
  EXPECT_FALSE(pm->mdn_to.has_value());
}

// The row for this fixture lists invite.ics as part 2 and the text/calendar part as 3, so taking
// the first calendar-like part would pick the wrong one.
TEST(ParseFixtureDerived, CalendarPrefersTextCalendarOverEarlierIcsAttachment) {
  auto pm = parse_message(read_fixture("calendar_invite.eml"));
  ASSERT_TRUE(pm);
  ASSERT_TRUE(pm->ics);
  EXPECT_TRUE(pm->ics->starts_with("BEGIN:VCALENDAR\r\nMETHOD:REQUEST"));
  EXPECT_NE(pm->ics->find("SUMMARY:Przegląd"), std::string::npos);
}

TEST(ParseFixtureDerived, ListMail) {
  auto pm = parse_message(read_fixture("list_mail.eml"));
  ASSERT_TRUE(pm);
  EXPECT_TRUE(pm->is_list);
  EXPECT_TRUE(pm->is_automatic);
  EXPECT_EQ(pm->importance, -1);
  EXPECT_EQ(pm->reply_to, "discuss@lists.example");
  EXPECT_EQ(pm->auth, "mx.example; spf=pass smtp.mailfrom=lists.example");
  ASSERT_TRUE(pm->unsubscribe);
  EXPECT_EQ(pm->unsubscribe->links, "<mailto:leave@lists.example>, <https://lists.example/leave?u=1>");
  EXPECT_EQ(pm->unsubscribe->post, "List-Unsubscribe=One-Click");
  EXPECT_EQ(pm->mdn_to, "list@sub.lists.example");
  EXPECT_TRUE(pm->mdn_same_domain);
  // The row for this fixture expects the body "Weekly   digest\n\twith tabs.\n"; the preview turns
  // each run of blanks, line ends and tabs into one space and drops the run at the end.
  EXPECT_EQ(pm->preview, "Weekly digest with tabs.");
}

}  // namespace
}  // namespace torvelle::mime
