// App mode end to end: replies only to contacts are switched on, new mail reaches INBOX, and an
// ordinary account sync run queues it and answers exactly the senders that should be answered,
// with the copies in Sent kept out of ticket intake.
#include <gtest/gtest.h>

#include <ctime>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "invites/vacation_commands.h"
#include "invites/vacation_replier.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/mail_date.h"
#include "support/new_store.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace torvelle::invites {
namespace {

std::string mail(const std::string& from, const std::string& id, const std::string& extra = {},
                 std::int64_t date = runtime::clock().unix_seconds()) {
  return "From: " + from + "\r\nTo: biuro@firma.example\r\nSubject: Pytanie " + id + "\r\nDate: " + torvelle::test::rfc2822_date(date) +
         "\r\nMessage-ID: <" + id + "@example.com>\r\n" + extra + "\r\nDzien dobry\r\n";
}

class AppMode : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    auto conn = torvelle::test::open_new_store(dir.path() / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    store::store_put(store, std::move(*conn));
    // Passwords go to memory for the length of the test, and the store that was there before is
    // kept for TearDown. This has to come before set_password below, or the password would land in
    // the previous store.
    previous_secrets = platform::set_credential_store(platform::make_memory_credential_store());
    ASSERT_TRUE(imap::credential_entry("imap-1")->set_password(dovecot.password()));
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Biuro Firmy', 'biuro@firma.example', 'tester', '127.0.0.1', " +
         std::to_string(dovecot.imap_port()) + ", 'none', '127.0.0.1', " + std::to_string(sink.port()) + ", 'none')");
    // These two addresses are the known senders; the test's other addresses have no row here.
    exec("INSERT INTO clients (id, email, name, domain, added) VALUES (1, 'znajomy@klient.example', 'Z', "
         "'klient.example', 1), (2, 'drugi@klient.example', 'D', 'klient.example', 1)");
  }
  void TearDown() override {
    platform::set_credential_store(std::move(previous_secrets));
    i18n::set_ui_language(i18n::kPolish);
  }
  void exec(const std::string& sql) {
    auto g = store::store_lock(store);
    ASSERT_TRUE(g);
    auto done = g->conn().exec(sql);
    ASSERT_TRUE(done) << error_debug(done.error()) << "\n" << sql;
  }
  std::int64_t count(const std::string& sql) {
    auto g = store::store_lock(store);
    return *store::query_one<std::int64_t>(g->conn(), sql);
  }
  // Errors of the run are read from the account's last_error column. The outer optional says
  // whether the query worked, the inner one is empty when the column is NULL, and only a NULL
  // passes. The store lock is taken after the run has finished.
  void sync_run() {
    sync_run::account_sync_run(store, state, shared, 1, false, {});
    auto g = store::store_lock(store);
    auto err = store::query_one<std::optional<std::string>>(g->conn(), "SELECT last_error FROM accounts WHERE id = 1");
    ASSERT_TRUE(err && !*err) << (err && *err ? **err : "");
  }

  ::torvelle::test::DovecotServer dovecot;
  ::torvelle::test::SmtpServer sink;
  ::torvelle::test::TempDir dir{"torvelle-vacation-app"};
  // Declared after dir, so it is destroyed first and the database is closed before its directory
  // goes.
  store::Store store;
  SyncState state;
  sync::SchedulerShared shared;
  std::unique_ptr<platform::CredentialStore> previous_secrets;
};

TEST_F(AppMode, ASyncRunAnswersTheKnownSendersOfNewMail) {
  sync_run();  // the first sync only learns the folders
  // No start or end date, at most one reply per sender in four days, and known senders only.
  auto view = vacation_apply(store, 1, dovecot.password(), Settings{true, "", "", "Urlop", "Wracam.", 4, true});
  ASSERT_TRUE(view) << error_debug(view.error());
  EXPECT_EQ(view->mode, "app");

  const std::int64_t now = runtime::clock().unix_seconds();
  // Of eight messages two lead to a reply. b1 comes from a stranger, c1 from a no-reply address,
  // d1 carries a list header, e1 says it was generated automatically and f1 is four days old. That
  // leaves a1, and g1 with g2, which share a sender and so get one reply between them.
  ASSERT_TRUE(dovecot.append_messages(
      "INBOX", {mail("Znajomy <znajomy@klient.example>", "a1"), mail("obcy@gdzies.example", "b1"),
                mail("noreply@klient.example", "c1"),
                mail("drugi@klient.example", "d1", "List-Id: <news.klient.example>\r\n"),
                mail("drugi@klient.example", "e1", "Auto-Submitted: auto-generated\r\n"),
                mail("drugi@klient.example", "f1", {}, now - 4 * 86400), mail("drugi@klient.example", "g1"),
                mail("drugi@klient.example", "g2")}));
  sync_run();

  auto replies = sink.messages();
  ASSERT_EQ(replies.size(), 2u);
  std::vector<std::string> to;
  for (const auto& r : replies) {
    EXPECT_EQ(r.data.substr(0, kAutoreplyPrefix.size()), kAutoreplyPrefix);
    to.push_back(r.rcpt_tos.at(0));
  }
  // Sorted because the order in which the senders are answered is not part of the check.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"drugi@klient.example", "znajomy@klient.example"}));
  for (const auto& r : replies) {
    if (r.rcpt_tos[0] != "znajomy@klient.example") continue;
    EXPECT_NE(r.data.find("\r\nIn-Reply-To: <a1@example.com>\r\n"), std::string::npos) << r.data;
    EXPECT_NE(r.data.find("\r\nTo: znajomy@klient.example\r\n"), std::string::npos) << r.data;
  }
  // Skipped messages leave the queue too, not just the answered ones, so the next run doesn't
  // weigh them again.
  EXPECT_EQ(count("SELECT count(*) FROM vacation_queue"), 0);
  auto sent = dovecot.uids("Sent");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 2u);
  for (auto uid : *sent) {
    auto flags = dovecot.flags("Sent", uid);
    ASSERT_TRUE(flags);
    // The copies in Sent are stored as read, so they don't show up there as new mail.
    EXPECT_NE(std::find(flags->begin(), flags->end(), "\\Seen"), flags->end());
  }

  // The next run brings the copies in from Sent: they join their customers' tickets but open
  // none and answer none (a ticket stays unanswered, not waiting on the customer).
  const std::int64_t tickets = count("SELECT count(*) FROM tickets");
  sync_run();
  // Joined on Message-ID: both copies were fetched from Sent and are recognised as replies the
  // program sent itself.
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN vacation_sent v ON v.message_id = m.message_id"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), tickets);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'waiting'"), 0);
  // Still two, so neither the copies nor the mail already handled set off another reply.
  EXPECT_EQ(sink.messages().size(), 2u);
}

}  // namespace
}  // namespace torvelle::invites
