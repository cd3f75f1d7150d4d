// Invitations through torvelle-headless against Dovecot and aiosmtpd: an Outlook-style request
// (multipart/alternative with text/calendar; method=REQUEST) and a series whose calendar is an
// invite.ics of type application/octet-stream are stored at sync; a message stored before this
// build (its invites row gone) has its attachment fetched once and stored again, so it still
// reads after the server copy is expunged; accepting with a comment mails a REPLY to the
// organizer that python3-icalendar reads back; opening writes event.ics without METHOD; a
// CANCEL, a PUBLISH and one organised by the account itself are not answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "invite_fixture.h"
#include "mime/header_words.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::invites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Formats the time one hour ago as a mail Date header. gmtime gives UTC, which is what makes the
// fixed "+0000" in the format true.
std::string date_now() {
  const std::time_t t = std::time(nullptr) - 3600;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

// Cuts the base64 text into lines of 76 characters, the longest MIME allows, and ends each with
// CRLF, the last one too: 114 bytes encode to 152 characters and so to two full lines. Empty data
// gives an empty string.
std::string base64_lines(const std::string& data) {
  const std::string b = mime::base64_encode(data);
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

std::string head(const std::string& subject, const std::string& from) {
  return "From: " + from + "\r\nTo: Biuro <biuro@example.com>\r\nSubject: " + subject + "\r\nDate: " + date_now() +
         "\r\nMessage-ID: <" + subject + "@klient.example>\r\nReferences: <earlier@klient.example>\r\n"
         "MIME-Version: 1.0\r\n";
}

// The calendar as the alternative of a text part, as Outlook and Google send a request.
std::string alternative(const std::string& subject, const std::string& ics, const std::string& method) {
  // The display name holds a comma and so needs its quotes; the reply's To line is checked for the
  // same form. `method` fills just the Content-Type parameter, so a caller has to pass a calendar
  // whose own METHOD line agrees with it.
  return head(subject, "\"Kowalski, Jan\" <jan.kowalski@klient.example>") +
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nZaproszenie na spotkanie.\r\n--alt\r\n"
         "Content-Type: text/calendar; charset=\"utf-8\"; method=" + method +
         "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(ics) + "--alt--\r\n";
}

// The part's type says nothing about a calendar and there is no method parameter, so the name
// invite.ics is what marks it as one, and the method can come from the calendar text alone.
std::string octet_stream(const std::string& subject, const std::string& ics) {
  return head(subject, "Wsparcie <wsparcie@klient.example>") +
         "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "W załączniku.\r\n--mix\r\nContent-Type: application/octet-stream; name=\"invite.ics\"\r\n"
         "Content-Disposition: attachment; filename=\"invite.ics\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64_lines(ics) + "--mix--\r\n";
}

// Changes the first match and returns the text as it was when there is none, without an error. The
// data file must therefore hold the searched line exactly, or "publish" and "own" would stay
// ordinary requests.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Runs the command through the shell and collects its standard output. A pipe that can't be opened
// gives an empty string and the exit status is dropped, so callers judge a run by its output.
std::string headless_run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Standard error is merged into the output, so a Python traceback ends up as text that isn't JSON.
// Parsing is told not to throw and then returns a discarded value, which the caller can test. The
// path sits in single quotes and must not contain one.
Json python(const std::string& mode, const fs::path& file) {
  return Json::parse(headless_run("TZ=Europe/Warsaw /usr/bin/python3 " + std::string(TORVELLE_SOURCE_DIR) +
                         "/tests/invites/ical_reference.py " + mode + " '" + file.string() + "' 2>&1"),
                     nullptr, false);
}

TEST(InviteHeadless, StoredFetchedAnsweredAndOpened) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  ::torvelle::test::DovecotServer imap;
  ::torvelle::test::SmtpServer smtp;
  const std::string all_day = test::read_data("all_day.ics");
  // Each key equals the subject of its message, because `ids` is filled by subject and looked up
  // by these names. "publish" and "own" come from the same all-day request with one line changed.
  const std::map<std::string, std::string> mails = {
      {"outlook", alternative("outlook", test::read_data("outlook_request.ics"), "REQUEST")},
      {"series", octet_stream("series", test::read_data("google_weekly.ics"))},
      {"cancel", alternative("cancel", test::read_data("cancel.ics"), "CANCEL")},
      {"publish", alternative("publish", replace(all_day, "METHOD:REQUEST", "METHOD:PUBLISH"), "PUBLISH")},
      {"own", alternative("own", replace(all_day, "ORGANIZER:mailto:targi@klient.example",
                                         "ORGANIZER:mailto:biuro@example.com"),
                          "REQUEST")},
  };
  // The messages are in the mailbox before the account is added, so the first sync already finds
  // them.
  for (const auto& [name, raw] : mails) ASSERT_TRUE(imap.save_message("INBOX", raw).ok()) << name;

  const Json account = {{"name", "Biuro Obsługi"},  {"email", "biuro@example.com"},
                        {"username", imap.user()},  {"password", imap.password()},
                        {"imapHost", "127.0.0.1"},  {"imapPort", imap.imap_port()},
                        {"imapSecurity", "none"},   {"smtpHost", "127.0.0.1"},
                        {"smtpPort", smtp.port()},  {"smtpSecurity", "none"}};
  ::torvelle::test::TempDir data("torvelle-invite-e2e");
  sync::headless::Child child(data.path(), [] { setenv("TZ", "Europe/Warsaw", 1); });
  int id = 1;
  std::vector<std::string> opened;
  // Sends one command and reads the child's output until the answer with the same id arrives.
  // Other lines are dropped, apart from "opened" events, whose paths are kept; so commands have to
  // run one after another. After 120 seconds without an answer it returns an "err" object, which
  // fails the caller's check for "ok" with a readable text.
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) -> Json {
    const int mine = ++id;
    child.send(Json{{"id", mine}, {"cmd", cmd}, {"args", args}}.dump());
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
      auto j = child.next(1s);
      if (!j) continue;
      // Looked at before the id, so a path announced ahead of the answer is already in `opened`
      // when the call returns.
      if (j->contains("opened")) opened.push_back((*j)["opened"].value("path", ""));
      if (j->contains("id") && (*j)["id"] == mine) return *j;
    }
    return Json{{"err", "no answer to " + cmd}};
  };
  // An answer without "err" is turned into its full dump, so a command that succeeds unexpectedly
  // shows up in the failure text.
  auto err = [](const Json& answer) { return answer.value("err", std::string("(no error) ") + answer.dump()); };
  // Set first because later checks compare English texts: the reply's sentence, the refusal and
  // the name event.ics.
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  ASSERT_TRUE(call("account_add", {{"input", account}}).contains("ok"));

  std::map<std::string, std::int64_t> ids;
  for (const auto until = std::chrono::steady_clock::now() + 2min;
       ids.size() < mails.size() && std::chrono::steady_clock::now() < until;) {
    // The result is ignored on purpose: the call paces the polling and takes the child's output
    // off the pipe while it syncs.
    child.next(500ms);
    // Opened anew in each round; a failure to open or to query just leads to the next round until
    // the two minutes are up.
    auto peek = store::open_store(data.path() / "quillmar.db");
    if (!peek.ok()) continue;
    // The join leaves out a message whose calendar text isn't stored yet, so the loop waits for
    // the invites rows and not merely for the messages.
    auto rows = store::query_all<std::tuple<std::string, std::int64_t>>(
        *peek, "SELECT m.subject, m.id FROM messages m JOIN invites i ON i.message_id = m.id");
    if (!rows.ok()) continue;
    ids.clear();
    for (const auto& [subject, mid] : *rows) ids[subject] = mid;
  }
  ASSERT_EQ(ids.size(), mails.size()) << "every calendar text is stored at sync";
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());

  auto outlook = call("invite_get", {{"messageId", ids["outlook"]}});
  ASSERT_TRUE(outlook.contains("ok")) << err(outlook);
  EXPECT_EQ(outlook["ok"]["summary"], "Przegląd umowy serwisowej");
  // 1894698000 is 15 January 2030, 09:00 UTC, which is 10:00 in Warsaw.
  EXPECT_EQ(outlook["ok"]["start"], 1894698000);
  EXPECT_EQ(outlook["ok"]["canRespond"], true);
  EXPECT_TRUE(outlook["ok"]["answer"].is_null());

  // Stored before this build: fetched from the server once, stored again, then read from the
  // table even when the server copy is gone.
  ASSERT_TRUE(store::execute(*db, "DELETE FROM invites WHERE message_id = ?1", ids["series"]).ok());
  auto series = call("invite_get", {{"messageId", ids["series"]}});
  ASSERT_TRUE(series.contains("ok")) << err(series);
  EXPECT_EQ(series["ok"]["recurrence"]["freq"], "WEEKLY");
  EXPECT_EQ(series["ok"]["ownPartstat"], "NEEDS-ACTION");
  auto again = store::query_optional<std::string>(*db, "SELECT ics FROM invites WHERE message_id = ?1", ids["series"]);
  ASSERT_TRUE(again.ok() && again->has_value()) << "fetched and stored again";
  // Byte for byte the file that was sent, so neither the transfer encoding nor the storing changed
  // a line ending.
  EXPECT_EQ(**again, test::read_data("google_weekly.ics"));
  // The server knows the message by its IMAP UID, not by the row id used in commands.
  auto uid = store::query_one<std::int64_t>(*db, "SELECT uid FROM messages WHERE id = ?1", ids["series"]);
  ASSERT_TRUE(uid.ok());
  ASSERT_TRUE(imap.expunge("INBOX", static_cast<std::uint32_t>(*uid)).ok());
  EXPECT_EQ(call("invite_get", {{"messageId", ids["series"]}})["ok"], series["ok"]);

  // Accepting with a comment: one REPLY to the organizer.
  auto answer = call("invite_respond",
                     {{"messageId", ids["outlook"]}, {"partstat", "accepted"}, {"comment", "Będę; proszę o rzutnik, dzięki"}});
  ASSERT_TRUE(answer.contains("ok")) << err(answer);
  // The command was given "accepted" in lower case; the answer carries the iCalendar spelling.
  EXPECT_EQ(answer["ok"]["partstat"], "ACCEPTED");
  // The sequence is the invitation's own; answering doesn't raise it.
  EXPECT_EQ(answer["ok"]["sequence"], 2);
  // Read straight after the answer without waiting, so the mail must have reached the SMTP server
  // before the command reports success.
  const auto sent = smtp.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mail_from, "biuro@example.com");
  EXPECT_EQ(sent[0].rcpt_tos, std::vector<std::string>{"jan.kowalski@klient.example"});
  const fs::path mail_file = data.path() / "reply.eml";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // when Python reads it.
  std::ofstream(mail_file, std::ios::binary) << sent[0].data;
  const Json mail = python("mail", mail_file);
  ASSERT_FALSE(mail.is_discarded());
  EXPECT_EQ(mail["type"], "multipart/alternative");
  EXPECT_EQ(mail["parts"].dump(), R"(["text/plain; charset=utf-8","text/calendar; charset=utf-8; method=REPLY"])");
  // Without the quotes the comma would split the name into two addresses. The leading CRLF ties
  // the match to the start of a header line.
  EXPECT_NE(sent[0].data.find("\r\nTo: \"Kowalski, Jan\" <jan.kowalski@klient.example>\r\n"), std::string::npos);
  EXPECT_NE(sent[0].data.find("\r\nIn-Reply-To: <outlook@klient.example>\r\n"), std::string::npos);
  // The thread continues as the original's References followed by its Message-ID.
  EXPECT_NE(sent[0].data.find("\r\nReferences: <earlier@klient.example> <outlook@klient.example>\r\n"), std::string::npos);
  const Json& reply = mail["reply"];
  EXPECT_EQ(reply["method"], "REPLY");
  EXPECT_EQ(reply["uid"], outlook["ok"]["uid"]);
  EXPECT_EQ(reply["sequence"], 2);
  // DTSTAMP and the time returned to the caller are the same instant.
  EXPECT_EQ(reply["dtstamp"]["seconds"], answer["ok"]["at"]);
  // The attendee list holds the answering account alone, not the other invited people.
  EXPECT_EQ(reply["attendees"].dump(), R"([{"name":"Biuro Obsługi","email":"biuro@example.com","partstat":"ACCEPTED"}])");
  EXPECT_EQ(reply["comment"], "Będę; proszę o rzutnik, dzięki");
  EXPECT_EQ(reply["timezones"].dump(), R"(["Central European Standard Time"])");
  EXPECT_EQ(mail["text"], "Biuro Obsługi accepted the invitation: Przegląd umowy serwisowej\r\n\r\n"
                          "Będę; proszę o rzutnik, dzięki\r\n");
  auto shown = call("invite_get", {{"messageId", ids["outlook"]}});
  EXPECT_EQ(shown["ok"]["answer"], answer["ok"]);

  // Opening: the calendar file without METHOD, in the attachments cache.
  auto open = call("invite_open", {{"messageId", ids["outlook"]}});
  ASSERT_TRUE(open.contains("ok")) << err(open);
  // The answer carries no path; it arrives as the "opened" event collected by `call`.
  EXPECT_TRUE(open["ok"].is_null());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]).filename(), "event.ics");
  std::ifstream in(opened[0], std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // Searches the whole file, so the sample's other text must not contain this word either.
  EXPECT_EQ(file.str().find("METHOD"), std::string::npos);
  const Json event = python("event", opened[0]);
  EXPECT_EQ(event["summary"], "Przegląd umowy serwisowej");

  for (const char* name : {"cancel", "publish", "own"}) {
    auto refused = call("invite_respond", {{"messageId", ids[name]}, {"partstat", "ACCEPTED"}, {"comment", ""}});
    // All three are refused with one text: a cancellation, a publication, and a request whose
    // organizer is the account itself.
    EXPECT_EQ(err(refused), "this invitation can't be answered from this account") << name;
  }
  EXPECT_EQ(smtp.messages().size(), 1u) << "nothing more was sent";
  child.finish();
}

}  // namespace
}  // namespace torvelle::invites
