// The person card, the marks on an address and the VIP import end to end: torvelle-headless
// against a throwaway Dovecot holding one person's mail in every kind of folder, then the
// commands as the front end calls them, and a muted sender's new mail raising no notification.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::clients {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;

// A message with `files` PDF attachments (none: a plain text message).
std::string mail(const std::string& headers, const std::string& id, std::time_t date, int files = 0) {
  // The headers argument must come without a final line break, since one is added here. Calling
  // this twice with the same arguments gives the same Message-ID, which is how the test makes a
  // copy of one message.
  std::string m = headers + "\r\nMessage-ID: <" + id + ">\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\nMIME-Version: 1.0\r\n";
  if (files == 0) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nTreść " + id + ".\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nW "
       "załączeniu.\r\n";
  // Numbering restarts at 0 in each message, so plik0.pdf occurs in several mails and only the
  // subject tells them apart.
  for (int i = 0; i < files; ++i) {
    m += "--b\r\nContent-Type: application/pdf; name=\"plik" + std::to_string(i) +
         ".pdf\"\r\nContent-Disposition: attachment; filename=\"plik" + std::to_string(i) +
         ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
  }
  return m + "--b--\r\n";
}

class PersonHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so no server is started without
    // the binary.
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  }
  // Returns the "ok" value of the answer. On failure it records the failure and returns a JSON
  // null, which is also the normal answer of commands without a result. A comparison with nullptr
  // therefore passes either way, and the recorded failure is what makes the test fail.
  Json ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto a = child.call(++id_, cmd, args);
    if (!a || !a->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (a ? a->dump() : "no answer");
      return nullptr;
    }
    return (*a)["ok"];
  }
  // The mirror of ok(): a command that succeeds is recorded as a failure and gives an empty
  // string.
  std::string err(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto a = child.call(++id_, cmd, args);
    if (!a || !a->contains("err")) {
      ADD_FAILURE() << cmd << " " << args.dump() << " did not fail: " << (a ? a->dump() : "no answer");
      return {};
    }
    return (*a)["err"].get<std::string>();
  }
  // Raised before each request, including the one sent by hand near the end, so no two requests to
  // the child share an id.
  int id_ = 0;
};

TEST_F(PersonHeadless, CardMarksAndImportOverSyncedMail) {
  DovecotServer server;
  // Read once, so the offsets below fix the order of the messages however long the setup takes.
  const std::time_t now = std::time(nullptr);
  const std::string jan = "From: Jan Kowalski <jan@firma.pl>\r\nTo: biuro@example.com\r\nSubject: ";
  ASSERT_TRUE(server.append_messages("INBOX", {mail(jan + "Oferta", "j1@firma.pl", now - 9000, 2),
                                               mail(jan + "Re: Oferta", "j2@firma.pl", now - 8000, 1),
                                               mail("From: Jan Kowalski <jan.k@gmail.com>\r\nTo: biuro@example.com\r\n"
                                                    "Subject: Z domu", "g1@gmail.com", now - 7000)})
                  .ok());
  ASSERT_TRUE(server.create_mailbox("Archiwum").ok());
  // Same Message-ID, date and attachments as the first INBOX mail, so a count by stored rows would
  // give 3 received and 5 attachments instead of 2 and 3.
  ASSERT_TRUE(server.append_messages("Archiwum", {mail(jan + "Oferta", "j1@firma.pl", now - 9000, 2)}).ok());
  const std::string us = "From: Biuro <biuro@example.com>\r\nTo: ktos@inna.pl\r\n";
  ASSERT_TRUE(server.append_messages("Sent", {mail(us + "Cc: Jan <JAN@firma.pl>\r\nSubject: Do wiadomości", "s1@example.com", now - 6000),
                                              mail(us + "Bcc: jan@firma.pl\r\nSubject: Ukryta kopia", "s2@example.com", now - 5000)},
                                     "(\\Seen)")
                  .ok());
  // Carries an attachment as well, so counting Trash by mistake would change both the received and
  // the attachment figures.
  ASSERT_TRUE(server.append_messages("Trash", {mail(jan + "Stare", "t1@firma.pl", now - 4000, 1)}).ok());
  ASSERT_TRUE(server.append_messages("Drafts", {mail("From: Biuro <biuro@example.com>\r\nTo: jan@firma.pl\r\nSubject: Szkic",
                                                     "d1@example.com", now - 3000)}, "(\\Draft)")
                  .ok());

  torvelle::test::TempDir data("torvelle-person-headless");
  sync::headless::Child child(data.path());
  // The mark is set before the command, so that a change announced quickly is still seen by the
  // wait that follows.
  child.mark();
  ok(child, "account_add", {{"input", torvelle::test::plain_account_input(server)}});
  ASSERT_TRUE(child.wait_mail_changed(3));
  child.mark();
  ok(child, "sync_now", Json::object());
  ASSERT_TRUE(child.wait_mail_changed(2));
  // Opens the database file the child is using, so that the checks see what was really stored and
  // not just what the commands answered.
  auto db = std::move(store::open_store(data.path() / "quillmar.db")).value();
  // Reads one string, which is why numeric queries put '' || in front. An error or a missing row
  // becomes a readable word that fails the comparison.
  auto text = [&](const std::string& sql) {
    auto r = store::query_optional<std::string>(db, sql);
    return !r.ok() ? std::string("error") : r->value_or("(none)");
  };

  // The padded, mixed-case address must find the same person, and the card returns it trimmed and
  // in lower case.
  const Json card = ok(child, "person_card_get", {{"email", " <Jan@Firma.PL> "}});
  ASSERT_TRUE(card.is_object());
  EXPECT_EQ(card["email"], "jan@firma.pl");
  EXPECT_EQ(card["name"], "Jan Kowalski");
  EXPECT_EQ(card["received"], 2) << "INBOX and the archive copy of one Message-ID once; not Trash";
  EXPECT_EQ(card["sent"], 1) << "the Cc counts, the Bcc and the draft do not";
  EXPECT_EQ(card["attachmentMessages"], 2);
  // Two files from the first mail and one from the reply, newest mail first: the reply is dated
  // 8000 s ago against 9000 s, so its plik0.pdf leads.
  ASSERT_EQ(card["attachments"].size(), 3u) << card["attachments"].dump();
  EXPECT_EQ(card["attachments"][0]["name"], "plik0.pdf");
  EXPECT_EQ(card["attachments"][0]["subject"], "Re: Oferta");
  EXPECT_EQ(card["otherAddresses"], Json({"jan.k@gmail.com"}));
  EXPECT_EQ(card["freeMail"], false);
  ASSERT_FALSE(card["conversations"].empty());
  EXPECT_EQ(card["conversations"][0]["accountEmail"], "biuro@example.com");
  EXPECT_EQ(err(child, "person_card_get", {{"email", "jan@firma"}}), "“jan@firma” is not an e-mail address");

  // Note and mute leave only the rows the invariant allows and announce nothing.
  child.mark();
  EXPECT_EQ(ok(child, "person_note_set", {{"email", "JAN@firma.pl"}, {"note", "  Woli telefon  "}}), nullptr);
  EXPECT_EQ(ok(child, "person_mute_set", {{"email", "jan@firma.pl"}, {"muted", true}}), nullptr);
  EXPECT_EQ(ok(child, "person_note_set", {{"email", "jan@firma.pl"}, {"note", ""}}), nullptr);
  EXPECT_EQ(text("SELECT note || '|' || muted FROM contact_notes"), "|1");
  EXPECT_EQ(ok(child, "person_mute_set", {{"email", "ewa@firma.pl"}, {"muted", false}}), nullptr);
  EXPECT_EQ(text("SELECT '' || count(*) FROM contact_notes"), "1");
  EXPECT_FALSE(child.wait_mail_changed(1, 300ms)) << "note and mute announce nothing";
  // Unlike note and mute, a VIP change is announced, so the wait after it must succeed.
  EXPECT_EQ(ok(child, "person_vip_set", {{"email", "jan@firma.pl"}, {"name", "Inny"}, {"vip", true}}), nullptr);
  EXPECT_TRUE(child.wait_mail_changed(1, 5s));
  EXPECT_EQ(text("SELECT '' || vip FROM clients WHERE email = 'jan@firma.pl'"), "1");
  EXPECT_EQ(ok(child, "person_card_get", {{"email", "jan@firma.pl"}})["muted"], true);

  // The import through the dispatcher: a file preview, a refused item shape, an apply.
  const auto book = data.path() / "book.vcf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the preview reads it. One card with two addresses gives two items with the same name.
  std::ofstream(book) << "BEGIN:VCARD\nFN:Ewa Lis\nEMAIL:ewa@firma.pl\nEMAIL:jan@firma.pl\nEND:VCARD\n";
  const Json preview = ok(child, "vip_import_preview", {{"path", book.string()}, {"text", "ignored@x.pl"}});
  EXPECT_EQ(preview.dump(), R"({"items":[{"email":"ewa@firma.pl","name":"Ewa Lis"},{"email":"jan@firma.pl","name":"Ewa Lis"}],"newContacts":1,"existing":0,"alreadyVip":1,"invalid":0,"truncated":false})");
  EXPECT_FALSE(err(child, "vip_import_apply", {{"items", {{{"name", "bez adresu"}}}}}).empty());
  // Neither the preview nor the refused apply has written a contact.
  EXPECT_EQ(text("SELECT '' || count(*) FROM clients WHERE email = 'ewa@firma.pl'"), "0");
  child.mark();
  // Items come in two shapes, an object and an [email, name] pair whose name may be null. Ewa is
  // created; Jan is already a VIP, so he counts as unchanged.
  const Json applied = ok(child, "vip_import_apply", {{"items", {{{"email", "ewa@firma.pl"}, {"name", "Ewa Lis"}}, {"jan@firma.pl", nullptr}}}});
  EXPECT_EQ(applied.dump(), R"({"created":1,"updated":0,"unchanged":1,"skipped":0})");
  EXPECT_TRUE(child.wait_mail_changed(1, 5s));
  EXPECT_EQ(err(child, "vip_import_preview", {{"path", (data.path() / "missing.vcf").string()}}),
            "can't read the file: No such file or directory");

  // At the widest notification level, new mail from the muted address raises no notification;
  // an unmuted sender's does.
  ok(child, "notify_level_set", {{"level", "all"}});
  ASSERT_TRUE(server.save_message("INBOX", mail(jan + "Nowa od wyciszonego", "j3@firma.pl", now - 100)).ok());
  ASSERT_TRUE(server.save_message("INBOX", mail("From: Ewa Lis <ewa@firma.pl>\r\nTo: biuro@example.com\r\nSubject: Nowa od Ewy",
                                                "e1@firma.pl", now - 50)).ok());
  // Sent without waiting for its answer, so the loop below reads each line itself and can collect
  // notifications that arrive before the answer.
  child.send(Json{{"id", ++id_}, {"cmd", "sync_now"}, {"args", Json::object()}}.dump());
  std::vector<Json> notes;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto line = child.next(1s);
    if (!line) continue;
    if (line->contains("notification")) notes.push_back((*line)["notification"]);
    // Stops only when both new mails are stored and a notification has come. Otherwise the muted
    // mail could seem silent merely because it had not been synced yet.
    if (!notes.empty() && text("SELECT '' || count(*) FROM messages WHERE subject LIKE 'Nowa od%'") == "2") {
      // Give a notification of the other message the time to arrive after the first.
      while (auto more = child.next(1s)) {
        if (more->contains("notification")) notes.push_back((*more)["notification"]);
      }
      break;
    }
  }
  ASSERT_FALSE(notes.empty()) << "the unmuted sender's mail raised a notification";
  const std::string muted_id = text("SELECT '' || id FROM messages WHERE subject = 'Nowa od wyciszonego'");
  const std::string ewa_id = text("SELECT '' || id FROM messages WHERE subject = 'Nowa od Ewy'");
  bool ewa_seen = false;
  for (const Json& n : notes) {
    // The id is compared as text: a JSON number dumps as bare digits, the same form the query
    // returns. The subject is checked as well, in case the id is absent.
    EXPECT_NE(n["extra"].value("message", Json()).dump(), muted_id) << n.dump();
    EXPECT_EQ(n.dump().find("wyciszonego"), std::string::npos) << n.dump();
    ewa_seen = ewa_seen || n["extra"].value("message", Json()).dump() == ewa_id || n.dump().find("Nowa od Ewy") != std::string::npos;
  }
  // Without this, the checks on the muted sender could pass on notifications that concern neither
  // mail.
  EXPECT_TRUE(ewa_seen) << Json(notes).dump();
}

}  // namespace
}  // namespace torvelle::clients
