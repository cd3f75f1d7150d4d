// The composing commands end to end: torvelle-headless against a throwaway Dovecot, after the
// first sync of a new account. Read receipts asked for by synced mail (declined, and sent to an
// SMTP port where nothing listens), edit as new of a message whose body is not stored, the
// forwarding settings round trip, reply templates with their event, and forward files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::compose {
namespace {

namespace fs = std::filesystem;
using torvelle::test::DovecotServer;

Json account_input(const DovecotServer& server) {
  return torvelle::test::plain_account_input(server);
}

// The subject also becomes the Message-ID and is the key id_of looks up, so it must be unique and
// fit for an address. The extra headers must end in their own line break, and the body starts with
// its Content-Type header, since the blank line that ends the headers is part of it.
std::string message(const std::string& subject, const std::string& extra_headers, const std::string& body) {
  return "From: Klient <klient@example.org>\r\nTo: biuro@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject + "@example.org>\r\n" + extra_headers +
         "MIME-Version: 1.0\r\n" + body;
}

// Drives the child over JSON messages: a command goes out with a fresh id, and whatever arrives
// before the answer with that id is kept in others for events() to count.
class Driver {
 public:
  explicit Driver(const fs::path& data) : child_(data) {}
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      // The two minutes apply to each message waited for, not to the whole call. When nothing
      // comes, an err object is returned, so a check for "ok" fails with a readable text instead
      // of hanging.
      auto j = child_.next(std::chrono::seconds(120));
      if (!j) return Json{{"err", "no answer to " + cmd}};
      if (j->contains("id") && (*j)["id"] == id) return *j;
      others.push_back(*j);
    }
  }
  // Counts only what call() has read so far, and empties the whole list, events of other names
  // included. A second count therefore starts from zero.
  int events(const std::string& name) {
    int n = 0;
    for (const auto& o : others) n += o.value("event", "") == name ? 1 : 0;
    others.clear();
    return n;
  }
  sync::headless::Child& child() { return child_; }
  std::vector<Json> others;

 private:
  sync::headless::Child child_;
  int next_id_ = 100;
};

TEST(HeadlessCompose, AcceptanceRoad) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry, proszę o ofertę.\r\n";
  const std::string with_file =
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nW załączeniu.\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"oferta.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0xLjQKJcOkw7w=\r\n--b--\r\n";
  // The messages differ in where the receipt would go: another domain than the sender's, the
  // sender's own address with and without a display name, and no request at all. The last one
  // carries the attachment.
  auto uids = server.append_messages(
      "INBOX", {message("outside", "Disposition-Notification-To: <track@tracker.example>\r\n", text),
                message("same", "Disposition-Notification-To: Klient <klient@example.org>\r\n", text),
                message("local", "Disposition-Notification-To: <klient@example.org>\r\n", text),
                message("plain", "", text), message("file", "", with_file)});
  ASSERT_TRUE(uids.ok()) << error_display(uids.error());

  torvelle::test::TempDir data("torvelle-headless-compose");
  Driver d(data.path());
  d.child().mark();
  // The error texts compared further down are English, so the language is set before anything
  // else.
  ASSERT_TRUE(d.call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  ASSERT_TRUE(d.call("account_add", {{"input", account_input(server)}}).contains("ok"));
  ASSERT_TRUE(d.child().wait_mail_changed(3));

  // A second connection to the database the child is using, for reading what the commands stored
  // and for putting rows into states that the sync would not produce.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  // A subject that is not found gives -1, which the checks for an id above 0 turn into a clear
  // failure.
  auto id_of = [&](const std::string& subject) {
    auto r = store::query_one<std::int64_t>(*db, "SELECT id FROM messages WHERE subject = ?1", subject);
    return r.ok() ? *r : -1;
  };
  auto flag_jobs = [&](std::int64_t id) {
    return *store::query_one<std::int64_t>(*db, "SELECT count(*) FROM flag_jobs WHERE message_id = ?1 AND flag = 'mdnsent'", id);
  };
  const auto outside = id_of("outside"), same = id_of("same"), local = id_of("local"), plain = id_of("plain"),
             file = id_of("file");
  ASSERT_GT(outside, 0);
  ASSERT_GT(file, 0);

  // Read receipts.
  auto status = d.call("mdn_status", {{"messageId", outside}});
  // The sender is at example.org and the receipt would go to tracker.example, hence otherAddress
  // true. The answer shows the bare address without its angle brackets.
  EXPECT_EQ(status["ok"]["ask"], Json::parse(R"({"to":"track@tracker.example","otherAddress":true})")) << status;
  EXPECT_EQ(status["ok"]["state"], "");
  d.child().mark();
  auto declined = d.call("mdn_respond", {{"messageId", outside}, {"send", false}});
  EXPECT_EQ(declined["ok"]["state"], "declined") << declined;
  EXPECT_TRUE(d.child().wait_mail_changed(1, std::chrono::seconds(10)));
  EXPECT_EQ(flag_jobs(outside), 1);
  // A message marked local_only can still be declined, but no job to set the flag on the server
  // may be queued for it.
  ASSERT_TRUE(store::execute(*db, "UPDATE messages SET local_only = 1 WHERE id = ?1", local).ok());
  EXPECT_EQ(d.call("mdn_respond", {{"messageId", local}, {"send", false}})["ok"]["state"], "declined");
  EXPECT_EQ(flag_jobs(local), 0);
  auto same_status = d.call("mdn_status", {{"messageId", same}});
  EXPECT_EQ(same_status["ok"]["ask"]["otherAddress"], false) << same_status;
  auto sent = d.call("mdn_respond", {{"messageId", same}, {"send", true}});
  // Nothing listens on the account's SMTP port: the receipt fails and stays open.
  EXPECT_EQ(sent.value("err", "").rfind("sending failed (127.0.0.1): ", 0), 0u) << sent;
  // The state stays empty after the failed sending, so the request can be answered again.
  EXPECT_EQ(*store::query_one<std::string>(*db, "SELECT mdn_state FROM messages WHERE id = ?1", same), "");

  // Edit as new of a message whose body is not stored downloads it.
  ASSERT_TRUE(store::execute(*db, "UPDATE messages SET has_body = 0, body_text = '', body_html = '' WHERE id = ?1", plain)
                  .ok());
  auto edit = d.call("edit_as_new_context", {{"messageId", plain}});
  ASSERT_TRUE(edit.contains("ok")) << edit;
  EXPECT_EQ(edit["ok"]["own"], false);
  EXPECT_EQ(edit["ok"]["to"], "");
  EXPECT_NE(edit["ok"]["bodyHtml"].get<std::string>().find("proszę o ofertę"), std::string::npos) << edit;

  // Forwarding settings.
  auto fwd = d.call("forward_settings_set",
                    {{"settings",
                      {{"enabled", false},
                       {"domains", {" @Partner.PL. ", "partner.pl", "gmail.com", "bad"}},
                       {"colleagues", {"<Ola@Partner.PL>", "ola@partner.pl", "nope"}},
                       {"accountDomains", {"ignored.example"}}}}});
  EXPECT_EQ(fwd["ok"], Json::parse(R"({"enabled":false,"domains":["partner.pl"],"colleagues":["ola@partner.pl"],)"
                                   R"("accountDomains":["example.com"]})"))
      << fwd;
  EXPECT_EQ(d.call("forward_settings_get")["ok"], fwd["ok"]);

  // Reply templates.
  d.others.clear();
  auto p = d.call("reply_template_create",
                  {{"name", "Powitanie"}, {"body", "<p>Dzień dobry {imię}, {temat}</p>"}, {"shortcut", "/hej"}});
  ASSERT_TRUE(p.contains("ok")) << p;
  // The account's template may share its name, capitals aside, and its shortcut with the general
  // one, because it overrides it. The third template is refused, as it takes a shortcut already
  // used within the same account.
  auto o = d.call("reply_template_create",
                  {{"accountId", 1}, {"name", "powitanie"}, {"body", "<p>Witam {client}</p>"}, {"shortcut", "hej"}});
  ASSERT_TRUE(o.contains("ok")) << o;
  auto clash = d.call("reply_template_create",
                      {{"accountId", 1}, {"name", "Inna"}, {"body", "<p>x</p>"}, {"shortcut", "hej"}});
  // Either holder of the shortcut may be named.
  EXPECT_EQ(clash.value("err", "").rfind("The shortcut /hej is already used by the reply template ", 0), 0u) << clash;
  // Two templates were created, and the refused one announces nothing.
  EXPECT_EQ(d.events("reply-templates-changed"), 2);
  auto eff = d.call("reply_templates_effective", {{"accountId", 1}});
  // The override hides the general template, so the account sees one entry and not two.
  ASSERT_EQ(eff["ok"].size(), 1u);
  EXPECT_EQ(eff["ok"][0]["scope"], "override");
  // The ids mix the general template with the account's, which is not the list of any one scope,
  // so the reorder is refused as out of date.
  auto stale = d.call("reply_templates_reorder", {{"ids", {p["ok"]["id"], o["ok"]["id"]}}});
  EXPECT_EQ(stale.value("err", ""), "The list of reply templates changed in the meantime. Refresh it and try again.");
  // The values come from the message in the context: the sender's name Klient and the subject
  // "plain".
  auto filled = d.call("reply_template_fill", {{"id", p["ok"]["id"]}, {"context", {{"messageId", plain}}}});
  EXPECT_EQ(filled["ok"], Json::parse(R"({"html":"<p>Dzień dobry Klient, plain</p>","missing":[]})"))
      << filled;
  EXPECT_TRUE(d.call("reply_template_delete", {{"id", o["ok"]["id"]}}).contains("ok"));
  EXPECT_EQ(d.events("reply-templates-changed"), 1);
  EXPECT_EQ(d.call("reply_templates_list")["ok"].size(), 1u);

  // Forward files: none for a message without attachments, the file for one with.
  auto none = d.call("forward_files", {{"messageId", plain}});
  EXPECT_EQ(none["ok"], Json::parse(R"({"files":[],"missing":[],"error":null,"tooLarge":[],"limitMb":25})")) << none;
  EXPECT_FALSE(fs::exists(data.path() / "forward-files"));
  auto files = d.call("forward_files", {{"messageId", file}});
  ASSERT_TRUE(files.contains("ok")) << files;
  ASSERT_EQ(files["ok"]["files"].size(), 1u) << files;
  EXPECT_EQ(files["ok"]["files"][0]["name"], "oferta.pdf");
  // The 20 base64 characters with one '=' make 5 x 3 - 1 = 14 bytes, so this is the decoded size.
  EXPECT_EQ(files["ok"]["files"][0]["size"], 14);
  std::ifstream in(files["ok"]["files"][0]["path"].get<std::string>(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "%PDF-1.4\n%\xc3\xa4\xc3\xbc");
}

}  // namespace
}  // namespace torvelle::compose
