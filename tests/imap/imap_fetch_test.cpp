// EXAMINE, the UID FETCH family and the flags of a fetch answer, against the scripted server.
#include <gtest/gtest.h>

#include "imap/imap_fetch.h"
#include "imap_script.h"

namespace torvelle::imap {
namespace {

using test::commands;
using test::connect_fake;
using test::FakeConn;
using test::FakeImapServer;
using test::respond;
using test::response_of;

class ImapFetch : public test::EnglishUi {};

// A server that answers the one command with `answer` and OK, and what the client sent.
struct OneAnswer {
  // The answer must end in its own CRLF, because the tag is appended straight after it, while the
  // completion gets its CRLF here. With "* 3 EXISTS\r\n" and a tag of A1, the client reads "* 3
  // EXISTS\r\nA1 OK done\r\n". An empty answer gives just the tagged line.
  explicit OneAnswer(std::string answer, std::string completion = "OK done")
      : server(respond([answer = std::move(answer), completion = std::move(completion)](
                           FakeConn& c, const std::string& tag, const std::string&) {
          c.send(answer + tag + " " + completion + "\r\n");
        })),
        session(connect_fake(server)) {}

  // Ends the conversation and returns the commands. The session is moved into a local that dies at
  // the closing brace, so the client is gone before the server is joined, and the commands are
  // read after that. The session is moved from afterwards, so this must be the last use of it in a
  // test.
  std::vector<std::string> sent() {
    { ImapSession gone = std::move(session); }
    server.join();
    return commands(server);
  }

  // The order of these two members matters: the server is constructed first because the session
  // connects to it, and it is destroyed last.
  FakeImapServer server;
  ImapSession session;
};

TEST_F(ImapFetch, ExamineReportsUidValidityAndUidNext) {
  OneAnswer full(
      "* FLAGS (\\Answered \\Seen)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n"
      "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] Predicted next UID\r\n",
      "OK [READ-ONLY] EXAMINE completed");
  auto r = imap_examine(full.session, "Folder \"x\"");
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  // The value is above 2147483647, so it would not fit a signed 32-bit integer.
  EXPECT_EQ(r->uid_validity, 3857529045u);
  EXPECT_EQ(r->uid_next, 4392u);
  // FLAGS, EXISTS and RECENT belong to the EXAMINE answer, so they must not be left over as
  // unsolicited data.
  EXPECT_TRUE(full.session.client().unsolicited().empty());
  EXPECT_EQ(full.sent().at(0), "EXAMINE \"Folder \\\"x\\\"\"");

  // A missing UIDNEXT is tolerated and reported as no value, unlike a missing UIDVALIDITY, which
  // the next test expects to fail.
  OneAnswer no_next("* OK [UIDVALIDITY 5] ok\r\n");
  auto n = imap_examine(no_next.session, "INBOX");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->uid_next, std::nullopt);
}

// The tagged answer is OK, yet without UIDVALIDITY the call fails with kind Io. A mailbox the
// server refuses must stay an IMAP NO, so callers can tell the two apart.
TEST_F(ImapFetch, ExamineWithoutUidValidityIsAConnectionError) {
  OneAnswer server("* 3 EXISTS\r\n* OK [UIDNEXT 9] next\r\n");
  auto r = imap_examine(server.session, "INBOX");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(r.error().text(), "the server didn't report UIDVALIDITY (connection dropped?)");
  // Shown with the connection label.
  std::string shown = error_display(r.error());
  EXPECT_GT(shown.size(), r.error().text().size());
  EXPECT_EQ(shown.substr(shown.size() - r.error().text().size()), r.error().text());

  OneAnswer refused("", "NO [NONEXISTENT] Mailbox doesn't exist");
  auto e = imap_examine(refused.session, "Gone");
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(e.error().is_imap_no());
}

TEST_F(ImapFetch, UidListingKeepsOnlyTheAskedRange) {
  struct Case {
    const char* set;
    const char* answer;
    std::vector<std::uint32_t> expected;
  };
  // The answer is filtered against the asked set, then sorted and freed of duplicates: UIDs 7, 7,
  // 9, 3 become 3, 7, 9. For "5:7,9" the stray UID 4 is dropped. A lone "*" accepts the UID the
  // server names, and a FETCH without a UID is skipped.
  const Case cases[] = {
      // Nothing new: "*" is the highest UID, 40, which lies below 41.
      {"41:*", "* 12 FETCH (UID 40)\r\n", {}},
      {"41:*", "* 12 FETCH (UID 41)\r\n* 13 FETCH (UID 45)\r\n", {41, 45}},
      {"1:*", "* 2 FETCH (UID 7)\r\n* 3 FETCH (UID 7)\r\n* 4 FETCH (UID 9)\r\n* 1 FETCH (UID 3)\r\n", {3, 7, 9}},
      {"5:7,9", "* 1 FETCH (UID 4)\r\n* 2 FETCH (UID 6)\r\n* 3 FETCH (UID 9)\r\n", {6, 9}},
      {"*", "* 9 FETCH (UID 2)\r\n", {2}},
      {"1:*", "* 1 FETCH (FLAGS (\\Seen))\r\n* 2 EXISTS\r\n", {}},
  };
  for (const auto& c : cases) {
    OneAnswer server(c.answer);
    auto r = imap_fetch_uids(server.session, c.set);
    ASSERT_TRUE(r.ok()) << c.set;
    EXPECT_EQ(*r, c.expected) << c.set << " / " << c.answer;
    EXPECT_EQ(server.sent().at(0), std::string("UID FETCH ") + c.set + " (UID)");
  }
}

// The set is checked before anything is written, so one server can serve the whole loop and must
// have received no command at the end. A line break would otherwise start a second command, and 0
// is not a valid UID.
TEST_F(ImapFetch, UidListingRefusesASetThatIsNoSet) {
  OneAnswer server("");
  for (const char* set : {"", "1:*\r\nA9 DELETE INBOX", "0:*", "a:b", "1,,2"}) {
    auto r = imap_fetch_uids(server.session, set);
    ASSERT_FALSE(r.ok()) << set;
    EXPECT_EQ(r.error().imap_kind(), ImapErrorKind::Validate) << set;
  }
  EXPECT_TRUE(server.sent().empty());
}

// IMAP has no empty UID set, so an empty list must succeed with an empty result without a round
// trip.
TEST_F(ImapFetch, EmptyUidListsSendNothing) {
  OneAnswer server("");
  EXPECT_TRUE(imap_fetch_headers(server.session, {}, true)->empty());
  EXPECT_TRUE(imap_fetch_bodies(server.session, {})->empty());
  EXPECT_TRUE(imap_fetch_items(server.session, {}, "1", 2048)->empty());
  EXPECT_TRUE(server.sent().empty());
}

TEST_F(ImapFetch, HeaderSummaries) {
  const std::string header = "Subject: hi\r\nFrom: a@b.c\r\n\r\n";
  // The literal's length is computed from the header, because the parser takes exactly that many
  // bytes before the closing parenthesis. The later answers each lack or break something: no size,
  // an unknown month, no header, a UID nobody asked for, no UID.
  OneAnswer server(
      "* 1 FETCH (UID 5 FLAGS (\\Seen $label3) INTERNALDATE \" 5-Jan-2024 10:20:30 +0100\" RFC822.SIZE 1234 "
      "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 11 1 NIL NIL NIL NIL) "
      "BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n"
      "* 2 FETCH (UID 6 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" FLAGS ())\r\n"
      "* 3 FETCH (UID 7 INTERNALDATE \"31-Foo-2024 10:20:30 +0000\" RFC822.HEADER {6}\r\nX: 1\r\n)\r\n"
      "* 4 FETCH (UID 8 INTERNALDATE \"1-Feb-2024 00:00:00 +0000\")\r\n"
      "* 5 FETCH (UID 99 FLAGS (\\Seen))\r\n"
      "* 6 FETCH (FLAGS (\\Seen))\r\n");
  // The UIDs are given unsorted and with 5 twice. They are sent as the range 5:8, and the result
  // holds one entry for each of the four messages.
  auto r = imap_fetch_headers(server.session, {8, 5, 7, 6, 5}, true);
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  ASSERT_EQ(r->size(), 4u);
  const FetchedSummary& a = (*r)[0];
  EXPECT_EQ(a.uid, 5u);
  EXPECT_EQ(a.internal_date, 1704446430);  // 2024-01-05T09:20:30Z
  EXPECT_EQ(a.size, 1234u);
  EXPECT_TRUE(a.flags.seen);
  EXPECT_EQ(a.flags.label, 3);
  ASSERT_EQ(a.parts.size(), 1u);
  // A message that is not multipart has its single body numbered as section 1.
  EXPECT_EQ(a.parts[0].section, "1");
  EXPECT_EQ(a.parts[0].mime, "text/plain");
  EXPECT_EQ(a.parts[0].charset, "UTF-8");
  EXPECT_EQ(a.parts[0].encoding, "7bit");
  EXPECT_FALSE(a.parts[0].is_attachment);
  EXPECT_EQ(a.header, header);

  EXPECT_EQ((*r)[1].uid, 6u);
  // 02:44:25 at -0700 is 09:44:25 UTC, so a negative offset is added to reach UTC.
  EXPECT_EQ((*r)[1].internal_date, 837596665);
  // A size the server leaves out reads as 0, whereas a missing or unreadable date reads as no
  // value.
  EXPECT_EQ((*r)[1].size, 0u);
  EXPECT_TRUE((*r)[1].parts.empty());
  EXPECT_TRUE((*r)[1].header.empty());
  // The month "Foo" costs this message its date but not its place in the result, and its header is
  // still read. The RFC822.HEADER item is accepted in place of BODY[HEADER].
  EXPECT_EQ((*r)[2].internal_date, std::nullopt);
  EXPECT_EQ((*r)[2].header, "X: 1\r\n");
  EXPECT_EQ((*r)[3].internal_date, 1706745600);
  EXPECT_EQ(server.sent().at(0),
            "UID FETCH 5:8 (UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])");

  OneAnswer bare("* 1 FETCH (UID 5 FLAGS (\\Flagged))\r\n");
  // With false, neither the structure nor the header is requested. UID 9 gets no answer, as
  // happens when a message is gone, and is left out without an error.
  auto b = imap_fetch_headers(bare.session, {5, 9}, false);
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].internal_date, std::nullopt);
  EXPECT_TRUE((*b)[0].flags.flagged);
  EXPECT_EQ(bare.sent().at(0), "UID FETCH 5,9 (UID FLAGS INTERNALDATE RFC822.SIZE)");
}

TEST_F(ImapFetch, BodiesInAnswerOrder) {
  OneAnswer server(
      "* 2 FETCH (UID 9 BODY[] {5}\r\nHello)\r\n"
      "* 1 FETCH (UID 3 RFC822 \"Hi\")\r\n"
      "* 3 FETCH (UID 4 FLAGS (\\Seen))\r\n"
      "* 4 FETCH (BODY[] \"no uid\")\r\n");
  // The result follows the server's order, so 9 comes before 3. RFC822 counts as a body like
  // BODY[], while an answer without a body or without a UID adds no entry.
  auto r = imap_fetch_bodies(server.session, {3, 4, 9});
  ASSERT_TRUE(r.ok());
  using Pairs = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(*r, (Pairs{{9, "Hello"}, {3, "Hi"}}));
  EXPECT_EQ(server.sent().at(0), "UID FETCH 3:4,9 (UID BODY.PEEK[])");
}

// Over a real socket a large literal arrives in many reads, and here its announcement line is
// cut as well: the body still comes back whole and the next answer is read in step.
TEST_F(ImapFetch, LiteralSplitAcrossReadsArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  // Line feeds are spread through the body so that a reader looking for line ends inside the
  // literal, instead of counting bytes, would fail.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = '\n';
  FakeImapServer server(respond([&](FakeConn& c, const std::string& tag, const std::string&) {
    std::string first = "* 1 FETCH (UID 3 BODY[] {" + std::to_string(big.size()) + "}\r\n";
    // The cut after 12 characters falls inside the word UID, so the line announcing the literal is
    // incomplete on its own.
    c.send(first.substr(0, 12));
    c.send(first.substr(12));
    c.send(std::string_view(big).substr(0, 5000));
    c.send(std::string_view(big).substr(5000));
    // One send closes the first answer and begins the second, whose five-byte literal is itself
    // split into "He" and "llo".
    c.send(")\r\n* 2 FETCH (UID 4 BODY[] {5}\r\nHe");
    c.send("llo)\r\n" + tag + " OK done\r\n");
  }));
  {
    auto s = connect_fake(server);
    auto r = imap_fetch_bodies(s, {3, 4});
    ASSERT_TRUE(r.ok()) << error_display(r.error());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].first, 3u);
    // The comparison is made outside EXPECT_EQ so that a mismatch prints the length and not two
    // bodies of about 3 MB.
    EXPECT_TRUE((*r)[0].second == big) << "a body of " << (*r)[0].second.size() << " bytes";
    EXPECT_EQ((*r)[1], (std::pair<std::uint32_t, std::string>{4, "Hello"}));
  }
  server.join();
}

TEST_F(ImapFetch, SectionsMatchTheAskedPartNumbers) {
  OneAnswer server(
      "* 1 FETCH (UID 3 BODY[1.2]<0> {3}\r\nabc)\r\n"
      "* 2 FETCH (UID 4 BODY[1.2.MIME] \"x\" BODY[1] \"y\")\r\n"
      "* 3 FETCH (UID 5 BODY[1.2] NIL BODY[1.2] \"late\")\r\n"
      "* 4 FETCH (UID 3 BODY[1.2]<0> \"again\")\r\n");
  // Section 1.2 must match exactly, so 1.2.MIME and 1 give UID 4 no entry. The <0> origin in an
  // answer is ignored for the match, NIL is passed over in favour of a later value, and a second
  // answer for UID 3 replaces the first.
  auto r = imap_fetch_items(server.session, {3, 4, 5}, "1.2", 2048);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::map<std::uint32_t, std::string>{{3, "again"}, {5, "late"}}));
  EXPECT_EQ(server.sent().at(0), "UID FETCH 3:5 (UID BODY.PEEK[1.2]<0.2048>)");

  OneAnswer whole("* 1 FETCH (UID 3 BODY[2] \"data\")\r\n");
  EXPECT_EQ(imap_fetch_items(whole.session, {3}, "2", std::nullopt)->at(3), "data");
  EXPECT_EQ(whole.sent().at(0), "UID FETCH 3 (UID BODY.PEEK[2])");

  // TEXT is not a part number, so the result stays empty even though the server returned data for
  // it.
  OneAnswer text("* 1 FETCH (UID 3 BODY[TEXT] \"data\")\r\n");
  EXPECT_TRUE(imap_fetch_items(text.session, {3}, "TEXT", std::nullopt)->empty());

  OneAnswer bad("");
  // A closing bracket and a line break would end the command early and begin another, so the
  // section is refused before anything is sent.
  auto e = imap_fetch_items(bad.session, {3}, "1]\r\nA1 LOGOUT", std::nullopt);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(bad.sent().empty());
}

// Data that arrived before the tagged BAD is dropped with it: the caller gets the error and no
// partial list.
TEST_F(ImapFetch, FailedFetchReturnsNothing) {
  OneAnswer server("* 1 FETCH (UID 3 FLAGS ())\r\n", "BAD syntax");
  auto r = imap_fetch_headers(server.session, {3}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().imap_kind(), ImapErrorKind::Bad);
}

TEST(FetchFlags, SystemFlagsKeywordsAndLabels) {
  struct Case {
    const char* flags;
    MessageFlags expected;
  };
  // Names are matched without regard to case. Of several labels the last valid one counts, so 4,
  // 2, 9 gives 2 because 9 is out of range. Zero, negative, non-numeric and overflowing labels are
  // ignored, though "+3" is read as 3. The $kzr. keywords are lower-cased and listed once, and
  // other flags leave no trace.
  const Case cases[] = {
      {"\\Seen \\Answered \\Flagged \\Deleted \\Draft \\Recent \\*", {true, true, true, false, false, 0, {}}},
      {"\\SEEN \\answered", {true, true, false, false, false, 0, {}}},
      {"$forwarded $MDNSENT", {false, false, false, true, true, 0, {}}},
      {"$label4 $Label2 $label9", {false, false, false, false, false, 2, {}}},
      {"$label0 $label-1 $label+ $labelx $label", {}},
      {"$label+3", {false, false, false, false, false, 3, {}}},
      {"$label99999999999999999999999", {}},
      {"$KZR.Invoices $kzr.invoices $kzr.Other Junk", {false, false, false, false, false, 0, {"$kzr.invoices", "$kzr.other"}}},
  };
  for (const auto& c : cases) {
    auto r = response_of(std::string("* 1 FETCH (UID 1 FLAGS (") + c.flags + "))");
    EXPECT_EQ(fetch_flags_read(r), c.expected) << c.flags;
  }
  // Every FLAGS item of the answer counts.
  EXPECT_EQ(fetch_flags_read(response_of("* 1 FETCH (FLAGS (\\Seen) UID 1 FLAGS ($label5))")).label, 5);
}

}  // namespace
}  // namespace torvelle::imap
