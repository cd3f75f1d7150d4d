// Unsubscribing through torvelle-headless against Dovecot, aiosmtpd and an HTTPS list server on
// the loopback address: the options of a synced list message (and of one whose stored headers
// were lost, fetched again from the server), the one-click request as the list server sees it
// and its answers, loopback links refused without a request, the mail way with its Sent copy,
// the web way without traffic; and a newsletter's remote pictures with and without permission.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "sync/headless_driver.h"

namespace torvelle::unsubscribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torvelle::test::DovecotServer;
using torvelle::test::SmtpServer;

// Answers by path: /ok 200, /moved 302 (to /elsewhere), /gone 404, /silent never in time.
class ListServer {
 public:
  // One request as the server received it. The path is without the query, which httplib splits
  // off.
  struct Seen {
    std::string method, path, content_type, user_agent, body;
  };
  // Issues the certificate, registers one handler for every path, binds and starts the server
  // thread. The constructor returns once the server is running, so a test can connect right away.
  ListServer() {
    // The directory and certificate are static: they are made once per test program and the files
    // outlive each server that reads them.
    static test::TempDir dir("torvelle-unsub-e2e-stub");
    static const test::ServerCertificateFiles files =
        test::issue_server_certificate(dir.path(), {"lists.example.com"}, "lists");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's own threads, while the test reads the list through seen().
        // The lock covers just the recording, so a slow answer doesn't hold up seen().
        std::lock_guard lock(m_);
        seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"),
                         req.get_header_value("User-Agent"), req.body});
      }
      // The request is already recorded before this wait, so a caller that gives up still counts
      // in seen().
      if (req.path == "/silent") std::this_thread::sleep_for(3s);
      res.status = req.path == "/moved" ? 302 : req.path == "/gone" ? 404 : 200;
      if (res.status == 302) res.set_header("Location", "https://lists.example.com/elsewhere");
      res.set_content("done", "text/plain");
    };
    server_->Post(".*", handle);
    server_->Get(".*", handle);
    // The system picks a free port. Binding before the thread starts makes the number known
    // without waiting for it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~ListServer() {
    // stop() makes listen_after_bind() return, and the join must follow because destroying a
    // thread that is still joinable ends the program.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Gives a copy made under the lock, so the test can go through it while new requests arrive.
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::vector<Seen> seen_;
};

// Dated an hour ago, so the first sync takes it as new mail.
std::string date_now() {
  const std::time_t t = std::time(nullptr) - 3600;
  char buf[64];
  // The offset is written as +0000, so the time must come from gmtime and not from the local
  // clock.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

// Builds one raw list message. The subject also forms the Message-ID and later serves as the key
// for finding the row, so it has to be unique and plain. An empty post leaves out the
// List-Unsubscribe-Post header, without which a link isn't offered as one-click.
std::string list_mail(const std::string& from, const std::string& subject, const std::string& links,
                      const std::string& post, const std::string& html = "<p>Nowości</p>") {
  std::string raw = "From: Lista <" + from + ">\r\nTo: biuro@example.com\r\nSubject: " + subject +
                    "\r\nDate: " + date_now() + "\r\nMessage-ID: <" + subject + "@lists.example.com>\r\n"
                    "List-Id: <news.lists.example.com>\r\nList-Unsubscribe: " + links + "\r\n";
  if (!post.empty()) raw += "List-Unsubscribe-Post: " + post + "\r\n";
  // The empty line ends the headers, and what follows is the HTML body.
  raw += "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
  return raw;
}

constexpr const char* kOneClick = "List-Unsubscribe=One-Click";

// One long run through a single program and its peers. The steps build on each other: the request
// counts of the list server and the mail server add up over the whole test, so a step added in the
// middle changes the numbers expected after it.
TEST(UnsubscribeHeadless, EveryWayAgainstRealPeers) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer imap;
  SmtpServer smtp;
  ListServer lists;
  // Two ordinary remote pictures, the second with a blank before its address, and one of 1 by 1
  // pixel. They give the counts of 2 images and 1 tracker at the end.
  const std::string newsletter_html =
      "<p>Oferta</p><img src=\"https://cdn.example.net/a.png\" alt=\"a\">"
      "<img src=\" https://cdn.example.net/b.png\"><img src=\"https://cdn.example.net/open.gif\" width=\"1\" "
      "height=\"1\">";
  const std::map<std::string, std::string> mails = {
      {"news", list_mail("news@lists.example.com", "news",
                         "<mailto:leave@lists.example.com?subject=stop>,\r\n <https://lists.example.com/ok?id=7>",
                         kOneClick, newsletter_html)},
      {"moved", list_mail("moved@lists.example.com", "moved", "<https://lists.example.com/moved>", kOneClick)},
      {"gone", list_mail("gone@lists.example.com", "gone", "<https://lists.example.com/gone>", kOneClick)},
      {"silent", list_mail("silent@lists.example.com", "silent", "<https://lists.example.com/silent>", kOneClick)},
      {"loop1", list_mail("loop1@lists.example.com", "loop1", "<https://127.0.0.1/u>", kOneClick)},
      {"loop2", list_mail("loop2@lists.example.com", "loop2", "<https://127.1/u>", kOneClick)},
      {"loop3", list_mail("loop3@lists.example.com", "loop3", "<https://0x7f000001/u>", kOneClick)},
      {"mail", list_mail("mail@lists.example.com", "mail", "<mailto:leave@lists.example.com?subject=Wypisz%20mnie>",
                         "")},
      {"web", list_mail("web@lists.example.com", "web", "<https://lists.example.com/page?who=web>", "")},
  };
  // The mail is in the mailbox before the account is added, so the first sync finds all of it.
  for (const auto& [name, raw] : mails) ASSERT_TRUE(imap.save_message("INBOX", raw).ok()) << name;

  Json account = {{"name", "Biuro"},         {"email", "biuro@example.com"},
                  {"username", imap.user()}, {"password", imap.password()},
                  {"imapHost", "127.0.0.1"}, {"imapPort", imap.imap_port()},
                  {"imapSecurity", "none"},  {"smtpHost", "127.0.0.1"},
                  {"smtpPort", smtp.port()}, {"smtpSecurity", "none"}};
  torvelle::test::TempDir data("torvelle-unsub-e2e");
  // Joins the list server's name to the loopback address, its random port and the test authority's
  // file, since lists.example.com has to reach the server started above.
  const std::string pin = "lists.example.com|127.0.0.1|" + std::to_string(lists.port()) + "|" +
                          torvelle::test::test_ca_file().string() + "|1500";
  sync::headless::Child child(data.path(), [pin] { setenv("TORVELLE_UNSUBSCRIBE_TEST_PIN", pin.c_str(), 1); });
  int id = 1;
  // Each call takes the next id. A missing answer becomes an "err" object, so the checks on "ok"
  // fail with a readable text instead of reading an empty optional.
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  // An answer without an error gives a marker text with the whole answer in it, so a comparison
  // with the expected message shows what came instead.
  auto err = [](const Json& answer) { return answer.value("err", std::string("(no error) ") + answer.dump()); };
  // The error messages are compared word for word in English below.
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  child.mark();
  ASSERT_TRUE(call("account_add", {{"input", account}}).contains("ok"));
  // The first sync has stored the list mail once every message has its row.
  std::map<std::string, std::int64_t> ids;
  // Polls the program's database for up to two minutes. A failed open or query just means another
  // try, and the map is rebuilt on each pass.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       ids.size() < mails.size() && std::chrono::steady_clock::now() < until;) {
    child.next(500ms);
    auto peek = store::open_store(data.path() / "quillmar.db");
    if (!peek.ok()) continue;
    // The inner join counts a message only when its unsubscribe row exists too, so the loop
    // doesn't stop between the two being stored.
    auto rows = store::query_all<std::tuple<std::string, std::int64_t>>(
        *peek, "SELECT m.subject, m.id FROM messages m JOIN message_unsubscribe u ON u.message_id = m.id");
    if (!rows.ok()) continue;
    ids.clear();
    for (const auto& [subject, mid] : *rows) ids[subject] = mid;
  }
  // From here on each name has its id. Reading a missing one with ids[] would quietly insert 0 and
  // ask about no real message.
  ASSERT_EQ(ids.size(), mails.size());
  // A second connection next to the running program, used to remove a stored row and look at what
  // is written back.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());

  // The options of the newsletter, as synced and once more after its stored headers are lost.
  const Json news_info = {{"method", "oneClick"},
                          {"domain", "lists.example.com"},
                          {"target", "https://lists.example.com/ok?id=7"},
                          {"sender", "news@lists.example.com"},
                          {"done", nullptr}};
  EXPECT_EQ(call("unsubscribe_info", {{"messageId", ids["news"]}})["ok"], news_info);
  // With the row gone, the next question can't be answered from it, and the same answer must come
  // from the message on the mail server.
  ASSERT_TRUE(store::execute(*db, "DELETE FROM message_unsubscribe WHERE message_id = ?1", ids["news"]).ok());
  EXPECT_EQ(call("unsubscribe_info", {{"messageId", ids["news"]}})["ok"], news_info);
  auto stored = store::query_all<std::string>(*db, "SELECT post FROM message_unsubscribe WHERE message_id = ?1",
                                              ids["news"]);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, std::vector<std::string>{kOneClick}) << "fetched from the server and stored again";

  // One-click: the exact request; the answers of the list server.
  auto news = call("unsubscribe_run", {{"messageId", ids["news"]}, {"method", "oneClick"}});
  ASSERT_TRUE(news.contains("ok")) << err(news);
  EXPECT_EQ(news["ok"]["target"], "https://lists.example.com/ok?id=7");
  auto seen = lists.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The link's query, id=7, isn't part of the recorded path.
  EXPECT_EQ(seen[0].path, "/ok");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].user_agent, "Torvelle");
  EXPECT_EQ(seen[0].body, "List-Unsubscribe=One-Click");
  // The same question that gave null for "done" before the run now names the method used.
  EXPECT_EQ(call("unsubscribe_info", {{"messageId", ids["news"]}})["ok"]["done"]["method"], "oneClick");

  auto moved = call("unsubscribe_run", {{"messageId", ids["moved"]}, {"method", "oneClick"}});
  // A 302 counts as success. The checks after the next two runs show that its target was never
  // asked for.
  EXPECT_TRUE(moved.contains("ok")) << err(moved);
  auto gone = call("unsubscribe_run", {{"messageId", ids["gone"]}, {"method", "oneClick"}});
  EXPECT_EQ(err(gone), "The unsubscribe server rejected the request (code 404).");
  const auto started = std::chrono::steady_clock::now();
  auto silent = call("unsubscribe_run", {{"messageId", ids["silent"]}, {"method", "oneClick"}});
  // rfind with position 0 tests for a prefix, because the text in the brackets isn't fixed here.
  EXPECT_EQ(err(silent).rfind("The unsubscribe server didn't respond (", 0), 0u) << err(silent);
  // The server answers after 3 seconds, so ending sooner shows that the program gave up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "ended at the shortened limit";
  seen = lists.seen();
  // One request each for /ok, /moved, /gone and /silent. A retry or a followed redirect would make
  // it more.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].path, "/moved");
  for (const auto& s : seen) EXPECT_NE(s.path, "/elsewhere") << "the redirect is not followed";

  for (const char* loop : {"loop1", "loop2", "loop3"}) {
    auto r = call("unsubscribe_run", {{"messageId", ids[loop]}, {"method", "oneClick"}});
    EXPECT_EQ(err(r), "The unsubscribe address leads to a local network, so the app won't visit it.") << loop;
  }
  EXPECT_EQ(lists.seen().size(), 4u) << "no connection for a loopback link";

  // Mail: sent at once with the header's subject, "mail-changed", the copy in Sent.
  child.mark();
  auto mail = call("unsubscribe_run", {{"messageId", ids["mail"]}, {"method", "mailto"}});
  ASSERT_TRUE(mail.contains("ok")) << err(mail);
  // The target is the bare address, without the subject that follows it in the link.
  EXPECT_EQ(mail["ok"]["target"], "leave@lists.example.com");
  EXPECT_TRUE(child.wait_mail_changed(1, 30s));
  auto received = smtp.messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rcpt_tos, std::vector<std::string>{"leave@lists.example.com"});
  // The link has the subject as Wypisz%20mnie, so the %20 must have been decoded to a blank.
  EXPECT_NE(received[0].data.find("Subject: Wypisz mnie"), std::string::npos) << received[0].data;
  EXPECT_NE(received[0].data.find("unsubscribe"), std::string::npos);
  auto sent = imap.uids("Sent");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->size(), 1u) << "the copy went to Sent";

  // Web: the link to open, nothing sent or fetched, no event.
  child.clear_events();
  // The earlier events are cleared first, because the check below is that no new one comes.
  child.mark();
  auto web = call("unsubscribe_run", {{"messageId", ids["web"]}, {"method", "web"}});
  ASSERT_TRUE(web.contains("ok")) << err(web);
  EXPECT_EQ(web["ok"]["openUrl"], "https://lists.example.com/page?who=web");
  EXPECT_EQ(web["ok"]["openUrl"], web["ok"]["target"]);
  // Expects the wait to run out, so this line takes the full half second when all is well.
  EXPECT_FALSE(child.wait_mail_changed(1, 500ms));
  EXPECT_EQ(lists.seen().size(), 4u);
  EXPECT_EQ(smtp.messages().size(), 1u);

  // Only the successful ways are recorded.
  auto recorded = call("unsubscribed_list");
  std::vector<std::string> senders;
  for (const auto& row : recorded["ok"]) senders.push_back(row["sender"]);
  // Sorted because the order of the list isn't tested here.
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::string>{"mail@lists.example.com", "moved@lists.example.com",
                                               "news@lists.example.com", "web@lists.example.com"}));

  // The newsletter's pictures: blocked by default, shown when asked; the tracker never.
  auto blocked = call("message_get", {{"id", ids["news"]}, {"allowRemote", false}});
  ASSERT_TRUE(blocked.contains("ok")) << err(blocked);
  const std::string blocked_html = blocked["ok"]["html"];
  EXPECT_EQ(blocked["ok"]["blockedImages"], 2) << blocked_html;
  EXPECT_EQ(blocked["ok"]["blockedTrackers"], 1) << blocked_html;
  // Searches for the host and not for single files, so neither the pictures nor the tracker may
  // leave an address behind.
  EXPECT_EQ(blocked_html.find("cdn.example.net"), std::string::npos) << blocked_html;
  EXPECT_NE(blocked_html.find("Oferta"), std::string::npos);
  auto shown = call("message_get", {{"id", ids["news"]}, {"allowRemote", true}});
  ASSERT_TRUE(shown.contains("ok")) << err(shown);
  const std::string shown_html = shown["ok"]["html"];
  EXPECT_EQ(shown["ok"]["blockedImages"], 0) << shown_html;
  // Permission brings the image count from 2 down to 0 but leaves the tracker at 1.
  EXPECT_EQ(shown["ok"]["blockedTrackers"], 1) << shown_html;
  EXPECT_NE(shown_html.find("https://cdn.example.net/a.png"), std::string::npos) << shown_html;
  EXPECT_NE(shown_html.find("https://cdn.example.net/b.png"), std::string::npos) << shown_html;
  EXPECT_EQ(shown_html.find("open.gif"), std::string::npos) << shown_html;
}

}  // namespace
}  // namespace torvelle::unsubscribe
