// The invitation answer: the REPLY text (copied identity, the own ATTENDEE line, the comment,
// the time zones it needs) as we write it and as python3-icalendar reads it, the subject and
// text, the iMIP message with its headers and References, and the refusals before anything is
// sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "compose/unique_token.h"
#include "invite_fixture.h"
#include "invites/ical.h"
#include "invites/invite_answer.h"
#include "lib/json.h"
#include "mime/mime_message.h"
#include "support/temp_dir.h"

namespace torvelle::invites {
namespace {

// The event names Warsaw but not Berlin, so a reply has to carry one zone and leave the other out.
// It also holds things a reply must not repeat: the old DTSTAMP, another attendee and the RSVP
// parameter. The own address is in mixed case to be matched without regard to it.
const std::string kWarsawRequest =
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Warsaw\r\nBEGIN:STANDARD\r\n"
    "DTSTART:19701025T030000\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nDTSTAMP:20290101T000000Z\r\nSUMMARY:Spotkanie\r\n"
    "UID:w-1@klient.example\r\nSEQUENCE:4\r\nDTSTART;TZID=Europe/Warsaw:20300115T100000\r\n"
    "DTEND;TZID=Europe/Warsaw:20300115T110000\r\nORGANIZER;CN=Anna:mailto:anna@klient.example\r\n"
    "ATTENDEE;CN=Inny:mailto:inny@example.com\r\n"
    "ATTENDEE;RSVP=TRUE;PARTSTAT=NEEDS-ACTION;CN=Jan:MAILTO:Biuro@Example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The expected errors and subjects are in English, and the language is shared state, so it is set
// before the test and put to Polish after it.
class InviteReply : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
};

// Undoes the folding so that whole content lines can be compared: a line that starts with a blank
// is joined to the one before, less that blank. The text must end with CRLF, because the position
// moves on from the line end that was found.
std::vector<std::string> unfolded_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find("\r\n", pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 2;
    if (!line.empty() && line[0] == ' ' && !out.empty())
      out.back() += line.substr(1);
    else
      out.push_back(line);
  }
  return out;
}

TEST_F(InviteReply, Lines) {
  // The address is matched despite its leading blank and upper case. 1893488400 is 1 January 2030,
  // 09:00 UTC, the DTSTAMP expected below.
  auto reply = build_ics_reply(kWarsawRequest, " BIURO@example.com", "Biuro", "ACCEPTED", "a;b,c\\d\r\ne", 1893488400);
  ASSERT_TRUE(reply) << error_display(reply.error());
  // The own ATTENDEE line keeps the organizer's spelling and the name Jan, not the "Biuro" passed
  // in. PARTSTAT moves behind CN because it is removed and set anew. Properties come in the
  // reply's own order: SUMMARY stood before UID in the request and follows DTEND here. The CRLF in
  // the comment becomes a single \n.
  EXPECT_EQ(unfolded_lines(*reply),
            (std::vector<std::string>{"BEGIN:VCALENDAR", "PRODID:-//Brennwick//Torvelle//PL", "VERSION:2.0",
                                      "METHOD:REPLY", "BEGIN:VTIMEZONE", "TZID:Europe/Warsaw", "BEGIN:STANDARD",
                                      "DTSTART:19701025T030000", "TZOFFSETTO:+0100", "END:STANDARD", "END:VTIMEZONE",
                                      "BEGIN:VEVENT", "UID:w-1@klient.example", "SEQUENCE:4",
                                      "DTSTART;TZID=Europe/Warsaw:20300115T100000",
                                      "DTEND;TZID=Europe/Warsaw:20300115T110000", "SUMMARY:Spotkanie",
                                      "ORGANIZER;CN=Anna:mailto:anna@klient.example", "DTSTAMP:20300101T090000Z",
                                      "ATTENDEE;CN=Jan;PARTSTAT=ACCEPTED:MAILTO:Biuro@Example.com",
                                      R"(COMMENT:a\;b\,c\\d\ne)", "END:VEVENT", "END:VCALENDAR"}));

  // Not among the attendees: a new line with the name; no comment for blanks; stamps out of range.
  auto fresh = build_ics_reply(kWarsawRequest, "nowy@example.com", "  Nowy  ", "TENTATIVE", "   ", 400'000'000'000);
  ASSERT_TRUE(fresh);
  const auto lines = unfolded_lines(*fresh);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ATTENDEE;CN=Nowy;PARTSTAT=TENTATIVE:mailto:nowy@example.com"),
            lines.end());
  // 400,000,000,000 seconds lies past the year 9999, which four digits can't hold, so the stamp
  // falls back to the start of 1970.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DTSTAMP:19700101T000000Z"), lines.end());
  EXPECT_EQ(fresh->find("COMMENT"), std::string::npos);

  // NEEDS-ACTION is a valid PARTSTAT but not an answer, and the comparison is case-sensitive, so
  // "accepted" fails too.
  for (const char* bad : {"NEEDS-ACTION", "maybe", "accepted"}) {
    auto r = build_ics_reply(kWarsawRequest, "biuro@example.com", "", bad, "", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_display(r.error()), "unknown invitation answer");
  }
}

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is not looked at, so the caller has to judge the output itself.
std::string answer_run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// python3-icalendar's reading of a REPLY.
Json python_reading(const std::string& reply) {
  ::torvelle::test::TempDir dir;
  const auto file = dir.path() / "reply.ics";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(reply.data(), 1, reply.size(), f);
  // Closing flushes the buffered bytes; the Python script started next would otherwise find the
  // file empty or cut short.
  std::fclose(f);
  // The zone is set for Python as well, so the result doesn't depend on the machine's own. 2>&1
  // brings a Python error into the output, where it fails to parse as JSON.
  const std::string out = answer_run("TZ=Europe/Warsaw /usr/bin/python3 " + std::string(TORVELLE_SOURCE_DIR) +
                              "/tests/invites/ical_reference.py reply '" + file.string() + "' 2>&1");
  // With exceptions switched off, bad JSON gives a discarded value, which the test asserts against
  // before it reads fields.
  return Json::parse(out, nullptr, false);
}

TEST_F(InviteReply, ReadByPythonIcalendar) {
  const std::string request = test::read_data("outlook_request.ics");
  auto reply = build_ics_reply(request, "biuro@example.com", "Biuro Obsługi", "ACCEPTED",
                               "Będę; proszę o rzutnik, dzięki", 1893488400);
  ASSERT_TRUE(reply);
  const Json r = python_reading(*reply);
  ASSERT_FALSE(r.is_discarded());
  EXPECT_EQ(r["method"], "REPLY");
  EXPECT_EQ(r["prodid"], "-//Brennwick//Torvelle//PL");
  // This UID is longer than 75 octets, so its line is folded and Python has to join it again to
  // get the same text.
  EXPECT_EQ(r["uid"], "040000008200E00074C5B7101A82E00800000000B0A3C9F5E1A4DA01000000000000000010000000A1B2C3D4E5F60718293A4B5C6D7E8F90");
  EXPECT_EQ(r["sequence"], 2);
  EXPECT_EQ(r["dtstamp"]["seconds"], 1893488400);
  // 1894698000 is 15 January 2030, 09:00 UTC, which is 10:00 in Central Europe in winter. Python
  // reaches it through the time zone the reply carries.
  EXPECT_EQ(r["start"]["seconds"], 1894698000);
  // Comparing the whole list also proves that there is a single attendee: a reply speaks for the
  // person answering and nobody else.
  EXPECT_EQ(r["attendees"].dump(), R"([{"name":"Biuro Obsługi","email":"biuro@example.com","partstat":"ACCEPTED"}])");
  EXPECT_EQ(r["comment"], "Będę; proszę o rzutnik, dzięki");
  // The zone is copied under the name the event uses, here a Windows one; renaming it would cut
  // the link from TZID to VTIMEZONE.
  EXPECT_EQ(r["timezones"].dump(), R"(["Central European Standard Time"])");
}

TEST_F(InviteReply, SubjectAndText) {
  i18n::set_ui_language(i18n::kEnglish);
  // An empty summary is replaced by a general word in the subject, while the text body below
  // leaves the place after the colon empty.
  EXPECT_EQ(reply_subject("ACCEPTED", ""), "Accepted: event");
  EXPECT_EQ(reply_subject("TENTATIVE", "Plan"), "Tentative: Plan");
  EXPECT_EQ(reply_subject("DECLINED", "Plan"), "Declined: Plan");
  EXPECT_EQ(reply_text_body("ACCEPTED", "Biuro", "", "  "), "Biuro accepted the invitation: \r\n");
  // The comment is trimmed and set off by an empty line; a blank one, as in the call above, adds
  // nothing.
  EXPECT_EQ(reply_text_body("DECLINED", "Biuro", "Plan", " Nie mogę \r\n"),
            "Biuro declined the invitation: Plan\r\n\r\nNie mogę\r\n");
  // The wording follows the language set at the time of the call, so the same functions now answer
  // in Polish.
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(reply_subject("ACCEPTED", ""), "Zaakceptowano: wydarzenie");
  EXPECT_EQ(reply_text_body("TENTATIVE", "Biuro", "Plan", ""), "Biuro być może weźmie udział: Plan\r\n");
}

TEST_F(InviteReply, Message) {
  compose::ScopedTokenSource tokens(compose::counting_token_source(1));
  auto built = build_reply_message("Biuro Obsługi", "biuro@example.com", "Kowalski, Jan", "jan@klient.example",
                                   "Accepted: Plan", "text", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                                   "r1 <r2>  m@x.pl", std::string("m@x.pl"));
  ASSERT_TRUE(built) << error_display(built.error());
  EXPECT_NE(built->bytes.find("\r\nReferences: <r1> <r2> <m@x.pl>\r\n"), std::string::npos) << built->bytes;
  EXPECT_EQ(built->envelope_from, "biuro@example.com");
  EXPECT_EQ(built->envelope_to, std::vector<std::string>{"jan@klient.example"});
  const std::string& b = built->bytes;
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < b.find("\r\n\r\n");) {
    std::size_t nl = b.find("\r\n", pos);
    // A line that starts with a blank continues the header before it and has no name of its own.
    if (b[pos] != ' ') names.push_back(b.substr(pos, b.find(':', pos) - pos));
    pos = nl + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "User-Agent", "In-Reply-To",
                                             "References", "MIME-Version", "Content-Type"}));
  auto parsed = mime::MimeMessage::parse(b);
  ASSERT_TRUE(parsed);
  const auto& h = parsed->messages()[0].headers;
  EXPECT_EQ(h.from[0].name, "Biuro Obsługi");
  // The comma would split an unquoted name into two addresses, so reading the message back proves
  // that it was quoted.
  EXPECT_EQ(h.to[0].name, "Kowalski, Jan");
  EXPECT_EQ(h.to[0].addr, "jan@klient.example");
  EXPECT_EQ(h.subject, "Accepted: Plan");
  EXPECT_EQ(h.in_reply_to, std::vector<std::string>{"m@x.pl"});
  EXPECT_NE(b.find("Content-Type: text/calendar; charset=utf-8; method=REPLY"), std::string::npos);
  EXPECT_NE(b.find("Content-Type: multipart/alternative;"), std::string::npos);

  // Without the Message-ID of the invitation there is nothing to answer in the thread, so both
  // headers are left out, even though an earlier reference is given.
  auto none = build_reply_message("", "biuro@example.com", "", "jan@klient.example", "S", "t", "c", "r1", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bytes.find("In-Reply-To"), std::string::npos);
  EXPECT_EQ(none->bytes.find("References"), std::string::npos);
  // With an empty name the address stands alone in its angle brackets, with no empty quotes before
  // it.
  EXPECT_NE(none->bytes.find("From: <biuro@example.com>\r\nTo: <jan@klient.example>\r\n"), std::string::npos);

  auto bad = build_reply_message("", "biuro@example.com", "", " not an address ", "S", "t", "c", "", std::nullopt);
  ASSERT_FALSE(bad);
  // The message quotes the address as it was passed in, outer blanks included.
  EXPECT_EQ(error_display(bad.error()), "invalid address:  not an address ");
}

TEST_F(InviteReply, InvitationTextsWriteNoHeaderLines) {
  // A summary with an escaped line break and a name with a bare CR stay on their header lines.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:x\r\nSUMMARY:Plan\\nBcc: victim@evil.example\r\n"
      "ORGANIZER;CN=\"Eve\rX-Injected: 1\":mailto:eve@klient.example\r\nATTENDEE:mailto:biuro@example.com\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  auto root = parse_ics(ics);
  ASSERT_TRUE(root);
  auto organizer = attendee_from_property(*find_property(root->children[0].properties, "ORGANIZER"));
  // This assertion and the one on the summary make sure that the breaks survive the reading;
  // without them the header checks below would pass and prove nothing.
  ASSERT_NE(organizer->name.find('\r'), std::string::npos);
  const std::string summary = *text_property(root->children[0].properties, "SUMMARY");
  ASSERT_NE(summary.find('\n'), std::string::npos);
  auto built = build_reply_message("Biuro\n", "biuro@example.com", organizer->name, organizer->email,
                                   reply_subject("ACCEPTED", summary), "t", "c", "", std::nullopt);
  ASSERT_TRUE(built);
  // The 2 keeps the CRLF of the last header, so that line can be matched to its end as well.
  const std::string head = built->bytes.substr(0, built->bytes.find("\r\n\r\n") + 2);
  EXPECT_EQ(head.find("\nBcc"), std::string::npos) << head;
  EXPECT_EQ(head.find("\nX-Injected"), std::string::npos) << head;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] == '\r' || head[i] == '\n') {
      // A CR must be followed by LF, and an LF must have a CR before it, so a bare one of either
      // kind fails.
      EXPECT_TRUE(head.compare(i, 2, "\r\n") == 0 || head[i - 1] == '\r') << i;
    }
  // The break turned into one blank, so the rest of the summary stays visible as part of the
  // subject.
  EXPECT_NE(head.find("Subject: Accepted: Plan Bcc: victim@evil.example\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("To: \"Eve X-Injected: 1\" <eve@klient.example>\r\n"), std::string::npos) << head;
  // The control byte and the two-byte U+0085 become one blank apiece, which makes three with the
  // blank before b; the ends are trimmed.
  EXPECT_EQ(header_text(" a\x01\xC2\x85 b \r"), "a   b");
}

class InviteRespond : public test::InviteDb {};

TEST_F(InviteRespond, RefusedBeforeAnythingIsSent) {
  // The account's SMTP server does not exist: a refusal must come before any send.
  auto with = [](const std::string& method, const std::string& organizer, const std::string& extra = "") {
    return "BEGIN:VCALENDAR\r\nMETHOD:" + method + "\r\nBEGIN:VEVENT\r\nUID:r-1\r\nORGANIZER:mailto:" + organizer +
           "\r\nATTENDEE:mailto:biuro@example.com\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  message(1, with("CANCEL", "anna@klient.example"));
  message(2, with("PUBLISH", "anna@klient.example"));
  // The organizer is the account's own address in another case, and nobody answers an invitation
  // to themselves.
  message(3, with("REQUEST", "Biuro@example.com"));
  message(4, std::nullopt);
  // The calendar reads but holds no event, which gives a different error from a message without a
  // calendar.
  message(5, std::string("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
  // This one can be answered, so the refusal below has to come from the answer word.
  message(6, with("REQUEST", "anna@klient.example"));
  for (int id : {1, 2, 3}) {
    auto r = invite_respond(store_, id, "ACCEPTED", "");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(error_display(r.error()), "this invitation can't be answered from this account") << id;
  }
  EXPECT_EQ(error_display(invite_respond(store_, 4, "ACCEPTED", "").error()), "this message has no invitation");
  EXPECT_EQ(error_display(invite_respond(store_, 5, "ACCEPTED", "").error()), "the invitation can't be read");
  EXPECT_EQ(error_display(invite_respond(store_, 6, " maybe ", "").error()), "unknown invitation answer");
  auto rows = store::query_one<std::int64_t>(conn(), "SELECT count(*) FROM invite_answers");
  release();
  // A refusal must leave no stored answer either, or the invitation would look answered although
  // no reply went out.
  EXPECT_EQ(*rows, 0);
}

}  // namespace
}  // namespace torvelle::invites
