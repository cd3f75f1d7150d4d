// Folders, fetches, moves, deletion and appends against a real Dovecot: a tree with Polish and
// "&" names under both separators, STATUS, EXAMINE, header, body and section fetches, moves with
// and without MOVE and UIDPLUS (the rawlog shows what the client sent, since Dovecot accepts the
// commands it does not announce), APPEND, the search by Message-ID and the answered flag.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/imap_append.h"
#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "imap/imap_move.h"
#include "imap/imap_utf7.h"
#include "imap/message_summary.h"
#include "imap_test_util.h"
#include "support/dovecot.h"

namespace torvelle::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

// Adds no state to its base. Two of the tests borrow the shared Dovecot and the others start their
// own. The borrowers each work in a mailbox with a different name, so that neither finds the
// other's messages in it.
class ImapMailboxDovecot : public test::EnglishUi {};

// Opens a session over the loopback address as the server's own user. ASSERT_* does not compile in
// a function that returns a value, so a failed connection is recorded with EXPECT_TRUE, together
// with the server's log, before the value is taken.
ImapSession login(const DovecotServer& server) {
  auto s = imap_connect(ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 4);
  EXPECT_TRUE(s.ok()) << error_display(s.error()) << server.log();
  return std::move(s).value();
}

// Uses CRLF line ends throughout, so tests can compare the text byte for byte with what the server
// hands back. The subject goes into the header as raw UTF-8 and once more into the body. Callers
// pass the Message-ID without angle brackets, since they are added here; an empty one leaves the
// header out.
std::string simple_message(const std::string& subject, const std::string& message_id = {}) {
  std::string m = "From: Anna Nowak <anna@example.com>\r\nTo: team@example.com\r\nSubject: " + subject + "\r\n";
  if (!message_id.empty()) m += "Message-ID: <" + message_id + ">\r\n";
  // The fixed date in January 2024 lets a test tell the server's arrival time from this header.
  // The empty line after it ends the header block.
  m += "Date: Mon, 01 Jan 2024 10:00:00 +0100\r\n\r\nDzień dobry, " + subject + ".\r\n";
  return m;
}

const std::string kMultipart =
    "From: Jan <jan@example.com>\r\n"
    "Subject: =?UTF-8?Q?Oferta_na_us=C5=82ugi?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-2\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Przesy=B3am ofert=EA w za=B3=B1czniku.\r\n"
    "Pozdrawiam\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Przesyłam ofertę w załączniku.</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename*=utf-8''oferta%20%C5%BC%C3%B3%C5%82w.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSPj4Kc3RyZWFtCg==\r\n"
    "--outer--\r\n";

TEST_F(ImapMailboxDovecot, ListsAPolishTreeUnderEitherSeparator) {
  // The separator is a setting of the server, so each round starts a fresh one and builds the
  // whole tree again.
  for (char sep : {'/', '.'}) {
    SCOPED_TRACE(std::string("separator ") + sep);
    DovecotOptions options;
    options.separator = sep;
    options.quota = false;
    DovecotServer server(options);
    const std::string s(1, sep);
    // "Torvelle" is created at three levels. The listing must leave out the one at the top and the
    // one directly under INBOX, but keep the one under Projekty, which counts as an ordinary
    // folder.
    const std::vector<std::string> created = {
        "Archiwum", "Archiwum" + s + "Wysłane", "Zażółć gęślą jaźń", "R&D", "Projekty" + s + "R&D" + s + "Ćwiczenia",
        "Kosz", "Torvelle", "INBOX" + s + "Torvelle", "Projekty" + s + "Torvelle"};
    for (const auto& m : created) ASSERT_TRUE(server.create_mailbox(m).ok()) << m;
    ASSERT_TRUE(server.save_message("Zażółć gęślą jaźń", simple_message("a")).ok());
    ASSERT_TRUE(server.save_message("Zażółć gęślą jaźń", simple_message("b")).ok());

    ImapSession session = login(server);
    auto listed = imap_list_folders(session);
    ASSERT_TRUE(listed.ok()) << error_display(listed.error());
    std::vector<std::string> names;
    for (const auto& f : *listed) {
      names.push_back(f.name);
      EXPECT_EQ(f.delimiter, s) << f.name;
      // The path is the name in IMAP's modified UTF-7, where a plain "&" is written "&-", so "R&D"
      // becomes "R&-D". The imap_* calls below take this path, while the server helper takes the
      // readable name.
      EXPECT_EQ(f.path, imap_utf7_encode(f.name)) << f.name;
    }
    // Dovecot lists the parents INBOX and Projekty as well; the state-sync folders are left out.
    const std::vector<std::string> expected = {"INBOX",
                                               "Archive",
                                               "Archiwum",
                                               "Archiwum" + s + "Wysłane",
                                               "Drafts",
                                               "Junk",
                                               "Kosz",
                                               "Projekty",
                                               "Projekty" + s + "R&D",
                                               "Projekty" + s + "R&D" + s + "Ćwiczenia",
                                               "Projekty" + s + "Torvelle",
                                               "R&D",
                                               "Sent",
                                               "Trash",
                                               "Zażółć gęślą jaźń"};
    // The comparison includes the order: INBOX comes first and a parent stands before its
    // children. The R&D below Projekty was not created by name either; it exists as the parent of
    // Ćwiczenia.
    EXPECT_EQ(names, expected);
    // Returns "missing" for a folder that is not listed, because an empty optional already means a
    // listed folder without a role.
    auto role = [&](const std::string& name) {
      auto it = std::find_if(listed->begin(), listed->end(), [&](const ImapFolder& f) { return f.name == name; });
      return it == listed->end() ? std::optional<std::string>("missing") : it->role;
    };
    EXPECT_EQ(role("INBOX"), "inbox");
    EXPECT_EQ(role("Sent"), "sent");
    EXPECT_EQ(role("Trash"), "trash");
    EXPECT_EQ(role("Kosz"), "trash");  // beside \Trash at the top
    EXPECT_EQ(role("Archiwum"), "archive");
    EXPECT_EQ(role("Archiwum" + s + "Wysłane"), std::nullopt);  // \Sent lies higher
    EXPECT_EQ(role("R&D"), std::nullopt);

    const std::string polish = imap_utf7_encode("Zażółć gęślą jaźń");
    // The last argument decides whether HIGHESTMODSEQ is reported: with true it must equal the
    // server's own value, with false it stays empty, as the second status call below checks.
    auto st = imap_folder_status(session, polish, true);
    ASSERT_TRUE(st.ok()) << error_display(st.error());
    // Nothing writes to the mailbox between these calls, so one reading can serve as the reference
    // for both the STATUS above and the EXAMINE below.
    auto truth = server.status("Zażółć gęślą jaźń");
    ASSERT_TRUE(truth.ok());
    EXPECT_EQ(st->messages, 2u);
    EXPECT_EQ(st->uid_next, truth->uid_next);
    EXPECT_EQ(st->uid_validity, truth->uid_validity);
    EXPECT_EQ(st->highest_modseq, truth->highest_modseq);
    EXPECT_EQ(imap_folder_status(session, polish, false)->highest_modseq, std::nullopt);

    auto ex = imap_examine(session, polish);
    ASSERT_TRUE(ex.ok()) << error_display(ex.error());
    EXPECT_EQ(ex->uid_validity, truth->uid_validity);
    EXPECT_EQ(ex->uid_next, truth->uid_next);
    // A NO from the server comes back as an error value and does not end the session: the logout
    // after it must still succeed.
    auto missing = imap_examine(session, "Nie ma");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is_imap_no());
    EXPECT_TRUE(imap_logout(session).ok());
  }
}

TEST_F(ImapMailboxDovecot, FetchesHeadersBodiesAndSections) {
  DovecotServer& server = test::shared_dovecot();
  const std::string box = "Fetch tests";
  ASSERT_TRUE(server.create_mailbox(box).ok());
  // The UIDs are used in the order of the messages given here: index 0 is the simple one, index 1
  // the multipart one.
  auto uids = server.append_messages(box, {simple_message("pierwsza"), kMultipart});
  ASSERT_TRUE(uids.ok()) << error_display(uids.error());
  // Two labels in different letter case, a free keyword and $Forwarded are set together. The
  // summary must settle on label 2, report the forwarded flag separately, and keep just the free
  // keyword in its list, in lower case.
  ASSERT_TRUE(server.set_flags(box, (*uids)[0], "\\Flagged $label4 $Label2 $KZR.Faktury $Forwarded").ok());

  ImapSession session = login(server);
  auto ex = imap_examine(session, box);
  ASSERT_TRUE(ex.ok()) << error_display(ex.error());
  EXPECT_EQ(ex->uid_next, (*uids)[1] + 1);

  auto all = imap_fetch_uids(session, "1:*");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, *uids);
  // Dovecot answers "N:*" beyond the last UID with the last message.
  auto none = imap_fetch_uids(session, std::to_string(*ex->uid_next) + ":*");
  ASSERT_TRUE(none.ok());
  // With UIDs 1 and 2, UIDNEXT is 3 and the request is "3:*". The star then stands for 2, and IMAP
  // reads a range in either direction, so the server answers with UID 2. The list is empty only if
  // UIDs below the requested start are dropped.
  EXPECT_TRUE(none->empty());

  auto heads = imap_fetch_headers(session, *uids, true);
  ASSERT_TRUE(heads.ok()) << error_display(heads.error());
  ASSERT_EQ(heads->size(), 2u);
  const FetchedSummary& first = (*heads)[0];
  EXPECT_EQ(first.uid, (*uids)[0]);
  EXPECT_TRUE(first.flags.flagged);
  EXPECT_TRUE(first.flags.forwarded);
  EXPECT_FALSE(first.flags.seen);
  EXPECT_EQ(first.flags.label, 2);
  EXPECT_EQ(first.flags.keywords, std::vector<std::string>{"$kzr.faktury"});
  ASSERT_TRUE(first.internal_date.has_value());
  // The internal date is the time of arrival at the server, so it must lie within an hour of now.
  // A value taken from the message's own Date header would fail here.
  EXPECT_LT(std::abs(*first.internal_date - std::time(nullptr)), 3600);
  EXPECT_EQ(first.size, simple_message("pierwsza").size());
  // A message without any multipart still has one part, addressed as section 1.
  ASSERT_EQ(first.parts.size(), 1u);
  EXPECT_EQ(first.parts[0].section, "1");
  // The header includes the empty line that ends it: find() stops in front of the two line ends,
  // and the 4 adds their bytes.
  EXPECT_EQ(first.header, simple_message("pierwsza").substr(0, simple_message("pierwsza").find("\r\n\r\n") + 4));

  const FetchedSummary& second = (*heads)[1];
  // Only the leaves are listed; the two multipart containers get no entries of their own.
  ASSERT_EQ(second.parts.size(), 3u);
  EXPECT_EQ(second.parts[0].section, "1.1");
  EXPECT_EQ(second.parts[0].charset, "iso-8859-2");
  EXPECT_EQ(second.parts[0].encoding, "quoted-printable");
  EXPECT_EQ(second.parts[1].section, "1.2");
  EXPECT_EQ(second.parts[2].section, "2");
  EXPECT_EQ(second.parts[2].file_name, "oferta żółw.pdf");
  EXPECT_TRUE(second.parts[2].is_attachment);

  // The limit counts bytes of the section. Section 1.1 is shorter than 2048 and arrives whole;
  // passing no limit, as for 1.2, asks for everything. The results are looked up by UID.
  auto texts = imap_fetch_items(session, {(*uids)[1]}, "1.1", 2048);
  ASSERT_TRUE(texts.ok());
  auto htmls = imap_fetch_items(session, {(*uids)[1]}, "1.2", std::nullopt);
  ASSERT_TRUE(htmls.ok());
  // Each text travels with its part entry, because the bytes are still encoded and the entry holds
  // the charset and transfer encoding needed to read them.
  auto record = header_summary_parse(second.header, second.parts, FetchedPart{second.parts[0], texts->at((*uids)[1])},
                                     FetchedPart{second.parts[1], htmls->at((*uids)[1])}, true);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->subject, "Oferta na usługi");
  EXPECT_EQ(record->from_addr, "jan@example.com");
  // The words come from the plain part, decoded from ISO-8859-2, with the line end between the two
  // sentences turned into a space.
  EXPECT_EQ(record->preview, "Przesyłam ofertę w załączniku. Pozdrawiam");
  EXPECT_NE(record->body_html.find("<p>Przesyłam ofertę w załączniku.</p>"), std::string::npos);
  ASSERT_EQ(record->attachments.size(), 1u);
  EXPECT_EQ(record->attachments[0].name, "oferta żółw.pdf");
  EXPECT_EQ(record->attachments[0].part, "2");

  auto head_bytes = imap_fetch_items(session, {(*uids)[1]}, "1.1", 10);
  ASSERT_TRUE(head_bytes.ok());
  // The limit applies to the bytes before decoding: "=B3" takes three of the ten, leaving seven
  // plain letters. A cut can therefore fall inside an encoded character.
  EXPECT_EQ(head_bytes->at((*uids)[1]), "Przesy=B3a");

  auto bodies = imap_fetch_bodies(session, *uids);
  ASSERT_TRUE(bodies.ok());
  ASSERT_EQ(bodies->size(), 2u);
  EXPECT_EQ((*bodies)[1].first, (*uids)[1]);
  EXPECT_EQ((*bodies)[1].second, *server.message(box, (*uids)[1]));
  EXPECT_TRUE(imap_logout(session).ok());

  // Reading with BODY.PEEK leaves \Seen alone.
  auto flags = server.flags(box, (*uids)[1]);
  ASSERT_TRUE(flags.ok());
  EXPECT_EQ(std::count(flags->begin(), flags->end(), "\\Seen"), 0);
}

struct MoveSetup {
  std::vector<std::uint32_t> uids;  // three messages in "Src"
};

// Creates the source and a target whose name needs encoding. If the append fails, the UID list is
// empty, so callers must check that it holds three before they index it.
MoveSetup fill_source(const DovecotServer& server) {
  EXPECT_TRUE(server.create_mailbox("Src").ok());
  EXPECT_TRUE(server.create_mailbox("Cel ąę").ok());
  auto uids = server.append_messages("Src", {simple_message("1"), simple_message("2"), simple_message("3")});
  EXPECT_TRUE(uids.ok());
  return {uids.value_or(std::vector<std::uint32_t>{})};
}

TEST_F(ImapMailboxDovecot, MovesWithAndWithoutMove) {
  for (bool modern : {true, false}) {
    SCOPED_TRACE(modern ? "MOVE and UIDPLUS" : "neither");
    DovecotOptions options;
    options.quota = false;
    options.rawlog = true;
    if (!modern) options.hidden_capabilities = {"MOVE", "UIDPLUS"};
    DovecotServer server(options);
    MoveSetup setup = fill_source(server);
    ASSERT_EQ(setup.uids.size(), 3u);
    // Another client's deletion mark on the message that stays.
    ASSERT_TRUE(server.add_flags("Src", setup.uids[2], "\\Deleted").ok());
    {
      // The session lives in this inner scope so that it is logged out and gone before the raw log
      // is read for what was sent.
      ImapSession session = login(server);
      auto caps = imap_capabilities(session);
      ASSERT_TRUE(caps.ok());
      // Checks that hiding the two names took effect; otherwise both rounds would go down the same
      // path.
      EXPECT_EQ(caps->move, modern);
      // The UIDs are passed in descending order. For messages 1, 2 and 3 the call gets {2, 1}, and
      // the log must show the set "1:2", so the mover has to sort and join them.
      auto moved = imap_move_messages(session, "Src", {setup.uids[1], setup.uids[0]}, imap_utf7_encode("Cel ąę"), *caps);
      ASSERT_TRUE(moved.ok()) << error_display(moved.error());
      EXPECT_TRUE(imap_logout(session).ok());
    }
    EXPECT_EQ(server.status("Cel ąę")->messages, 2u);
    std::string sent = server.imap_rawlog();
    auto has = [&](const std::string& text) { return sent.find(text) != std::string::npos; };
    const std::string set = std::to_string(setup.uids[0]) + ":" + std::to_string(setup.uids[1]);
    if (modern) {
      // The target appears in modified UTF-7: ą and ę are U+0105 and U+0119, whose four bytes 01
      // 05 01 19 give "AQUBGQ" in base64.
      EXPECT_TRUE(has("UID MOVE " + set + " \"Cel &AQUBGQ-\"\r\n")) << sent;
      EXPECT_FALSE(has("UID COPY")) << sent;
      // MOVE touches just the UIDs it names, so the message with the other client's mark stays in
      // place.
      EXPECT_EQ(*server.uids("Src"), std::vector<std::uint32_t>{setup.uids[2]});
    } else {
      EXPECT_FALSE(has("UID MOVE")) << sent;
      EXPECT_TRUE(has("UID COPY " + set + " \"Cel &AQUBGQ-\"\r\n")) << sent;
      EXPECT_TRUE(has("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)\r\n")) << sent;
      // The line end directly after the word identifies the plain form; in UID EXPUNGE a set of
      // UIDs follows it.
      EXPECT_TRUE(has(" EXPUNGE\r\n")) << sent;
      EXPECT_FALSE(has("UID EXPUNGE")) << sent;
      // Without UIDPLUS the plain EXPUNGE takes the other client's marked message too.
      EXPECT_TRUE(server.uids("Src")->empty());
    }
  }
}

// Here the third message is marked by someone else and must survive both deletions, which works
// only when the expunge is limited to the given UIDs.
TEST_F(ImapMailboxDovecot, DeleteWithUidplusKeepsOtherMarkedMessages) {
  DovecotOptions options;
  options.quota = false;
  DovecotServer server(options);
  MoveSetup setup = fill_source(server);
  ASSERT_EQ(setup.uids.size(), 3u);
  ASSERT_TRUE(server.add_flags("Src", setup.uids[2], "\\Deleted").ok());
  ImapSession session = login(server);
  auto caps = imap_capabilities(session);
  ASSERT_TRUE(caps.ok());
  ASSERT_TRUE(imap_delete_uids(session, "Src", {setup.uids[0]}, *caps).ok());
  EXPECT_EQ(*server.uids("Src"), (std::vector<std::uint32_t>{setup.uids[1], setup.uids[2]}));
  // Capabilities not asked for: the server is asked again before a plain EXPUNGE is chosen.
  ASSERT_TRUE(imap_delete_uids(session, "Src", {setup.uids[1]}, ImapCapabilities{}).ok());
  // A plain EXPUNGE would have removed the marked third message too and left the mailbox empty, so
  // its survival shows that UIDPLUS was found by asking.
  EXPECT_EQ(*server.uids("Src"), std::vector<std::uint32_t>{setup.uids[2]});
}

TEST_F(ImapMailboxDovecot, AppendFindAndMarkAnswered) {
  DovecotServer& server = test::shared_dovecot();
  const std::string box = "Wysłane testy";
  ASSERT_TRUE(server.create_mailbox(box).ok());
  const std::string path = imap_utf7_encode(box);
  ImapSession session = login(server);
  // The same text is appended twice, once as a draft, so the search by Message-ID has two matches
  // and must return both UIDs, not just the first.
  const std::string message = simple_message("odpowiedź", "abc.def@example.com");
  ASSERT_TRUE(imap_append(session, path, "(\\Seen)", message).ok());
  ASSERT_TRUE(imap_append(session, path, "(\\Draft \\Seen)", message).ok());
  ASSERT_TRUE(imap_append(session, path, "(\\Seen)", simple_message("inna", "other@example.com")).ok());
  // This list is a snapshot of the first three messages in order of arrival. The later append is
  // not in it, so index 2 keeps meaning the message with the other Message-ID.
  auto uids = server.uids(box);
  ASSERT_TRUE(uids.ok());
  ASSERT_EQ(uids->size(), 3u);
  EXPECT_EQ(*server.message(box, (*uids)[0]), message);
  auto draft_flags = server.flags(box, (*uids)[1]);
  ASSERT_TRUE(draft_flags.ok());
  EXPECT_EQ(std::count(draft_flags->begin(), draft_flags->end(), "\\Draft"), 1);

  auto found = imap_find_uid_by_message_id(session, path, "abc.def@example.com");
  ASSERT_TRUE(found.ok()) << error_display(found.error());
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{(*uids)[0], (*uids)[1]}));
  // An internationalised Message-ID (UTF-8 in the header) is found as well.
  const std::string utf8_id = "zamówienie-ż7@sklep.example";
  ASSERT_TRUE(imap_append(session, path, "(\\Seen)", simple_message("umlaut", utf8_id)).ok());
  auto utf8_uids = server.uids(box);
  ASSERT_TRUE(utf8_uids.ok());
  auto found_utf8 = imap_find_uid_by_message_id(session, path, utf8_id);
  ASSERT_TRUE(found_utf8.ok()) << error_display(found_utf8.error());
  // New messages get the highest UID, so the last entry is the one just appended.
  EXPECT_EQ(*found_utf8, std::vector<std::uint32_t>{utf8_uids->back()});
  auto nothing = imap_find_uid_by_message_id(session, path, "nobody@example.com");
  ASSERT_TRUE(nothing.ok());
  // No match is a success with an empty list, not an error.
  EXPECT_TRUE(nothing->empty());

  ASSERT_TRUE(imap_mark_answered(session, path, (*uids)[2]).ok());
  auto flags = server.flags(box, (*uids)[2]);
  ASSERT_TRUE(flags.ok());
  EXPECT_EQ(std::count(flags->begin(), flags->end(), "\\Answered"), 1);

  // The folder does not exist, so the server refuses the append. The error keeps its IMAP kind and
  // the session can still log out.
  auto refused = imap_append(session, "Nie istnieje", "(\\Seen)", message);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Imap);
  EXPECT_TRUE(imap_logout(session).ok());
}

}  // namespace
}  // namespace torvelle::imap
