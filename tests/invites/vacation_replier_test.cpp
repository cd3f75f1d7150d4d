// The app-side replier: the skip tests as a table, then whole runs against a real SMTP sink and
// Dovecot's Sent folder.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "invites/vacation_replier.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace torvelle::invites {
namespace {

// Checks the replier in two layers. autoreply_skip and its address helpers are called directly
// with made-up facts, and then run_autoreply works on a real database, SMTP sink and Dovecot. Each
// run test calls start() first, changes rows where it needs to, fills the queue with queue() and
// calls run(); the results are read from the sink, the tables and the Sent folder. This one fixed
// time is used for message dates, queue entries and the run itself, so ages come out exact.
constexpr std::int64_t kNow = 1751700000;  // 2025-07-05, mid-morning in Europe
constexpr std::int64_t kHour = 3600, kDay = 86400;

TEST(AutoreplySkip, TestsHoldInTheirOrder) {
  VacationRow row;
  row.enabled = true;
  row.mode = "app";
  row.days = 4;
  // The starting point gets a reply: the message is an hour old, the reply was switched on two
  // days ago, and the sender is neither an own address nor answered before. Each case then changes
  // just what its own test looks at.
  row.enabled_at = kNow - 2 * kDay;
  QueuedMessage base;
  base.from_addr = "klient@example.com";
  base.date = kNow - kHour;
  base.folder_role = "inbox";
  SkipFacts facts;
  facts.sender = "klient@example.com";
  facts.own_addresses = {"biuro@firma.example"};

  struct Case {
    const char* name;
    std::function<void(VacationRow&, QueuedMessage&, SkipFacts&)> change;
    // Number of the test that stops the reply, or 0 when the message is answered.
    int skip;
  };
  // For "window over" the message moves back to 3 July, before the end on 4 July, so what stops it
  // is today's date and not its own. Test 8 covers both mail from before switching on, where half
  // an hour is tolerated and two hours are not, and mail four days old; there enabled_at is 0 so
  // that age alone decides. With days at 4, a reply three days ago blocks the next one, while
  // exactly four days ago does not.
  const Case cases[] = {
      {"answered", [](auto&, auto&, auto&) {}, 0},
      {"outgoing", [](auto&, auto& m, auto&) { m.outgoing = true; }, 1},
      {"own address", [](auto&, auto&, auto& f) { f.sender = "biuro@firma.example"; }, 2},
      {"not the inbox", [](auto&, auto& m, auto&) { m.folder_role = "archive"; }, 3},
      {"no at sign", [](auto&, auto&, auto& f) { f.sender = "klient"; }, 4},
      {"no-reply", [](auto&, auto&, auto& f) { f.sender = "do.not.reply@example.com"; }, 5},
      {"dated before the window", [](auto& r, auto&, auto&) { r.start_date = "2025-07-06"; }, 6},
      {"window over", [](auto& r, auto& m, auto&) { r.end_date = "2025-07-04"; m.date = kNow - 2 * kDay; }, 7},
      {"two hours before switching on", [](auto& r, auto&, auto&) { r.enabled_at = kNow + kHour; }, 8},
      {"half an hour before switching on", [](auto& r, auto& m, auto&) { r.enabled_at = m.date + 1800; }, 0},
      {"four days old", [](auto& r, auto& m, auto&) { m.date = kNow - 4 * kDay; r.enabled_at = 0; }, 8},
      {"answered three days ago", [](auto&, auto&, auto& f) { f.replied_at = kNow - 3 * kDay; }, 9},
      {"answered four days ago", [](auto&, auto&, auto& f) { f.replied_at = kNow - 4 * kDay; }, 0},
      {"unknown while known only", [](auto& r, auto&, auto&) { r.known_only = true; }, 10},
      {"known while known only", [](auto& r, auto&, auto& f) { r.known_only = true; f.known = true; }, 0},
      {"forged sender", [](auto&, auto&, auto& f) { f.spoofed = true; }, 11},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so one change can't leak into the next.
    VacationRow r = row;
    QueuedMessage m = base;
    SkipFacts f = facts;
    c.change(r, m, f);
    EXPECT_EQ(autoreply_skip(r, m, f, kNow), c.skip) << c.name;
  }
}

TEST(AutoreplySkip, RoleAddressesAndGoogleHosts) {
  for (const char* local : {"noreply", "no-reply", "do.not.reply", "mailerdaemon", "mailer-daemon", "owner-list",
                            "news-request", "bouncer.joe", "postmaster", "list-bounces"}) {
    EXPECT_TRUE(is_role_local_part(local)) << local;
  }
  // Near misses that must stay ordinary senders: "owner" and "request" without their hyphen,
  // cut-off words, and a dot inside "post.master", although dots are accepted in "do.not.reply".
  for (const char* local : {"jan", "owner", "bounc", "request", "x-reques", "post.master"}) {
    EXPECT_FALSE(is_role_local_part(local)) << local;
  }
  // Spaces and capitals are ignored. Gmail keeps its own copy of mail sent through its SMTP
  // server, which is why its hosts are told apart.
  EXPECT_TRUE(host_files_sent_itself(" IMAP.Gmail.com "));
  EXPECT_TRUE(host_files_sent_itself("imap.googlemail.com"));
  EXPECT_FALSE(host_files_sent_itself("imap.example.com"));
}

class Replier : public ::testing::Test {
 protected:
  // Called by each test and not from SetUp, because the SMTP options differ and must be known
  // before the server starts. It switches the reply on one day before kNow, with four days between
  // replies to one sender and unknown senders allowed.
  void start(::torvelle::test::SmtpOptions smtp_options = {}) {
    i18n::set_ui_language(i18n::kEnglish);
    ::torvelle::test::DovecotOptions o;
    o.quota = false;
    dovecot = std::make_unique<::torvelle::test::DovecotServer>(o);
    smtp = std::make_unique<::torvelle::test::SmtpServer>(smtp_options);
    auto conn = store::open_store(dir.path() / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    store::store_put(store, std::move(*conn));
    previous_secrets = platform::set_credential_store(platform::make_memory_credential_store());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Biuro Firmy', 'biuro@firma.example', 'tester', '127.0.0.1', " +
         std::to_string(dovecot->imap_port()) + ", 'none', '127.0.0.1', " + std::to_string(smtp->port()) + ", 'none')");
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox')");
    exec("INSERT INTO folders (id, account_id, path, name, role, role_primary) VALUES (2, 1, 'Sent', 'Sent', 'sent', 1)");
    exec("INSERT INTO vacation (account_id, enabled, subject, body, days, known_only, mode, enabled_at) VALUES "
         "(1, 1, 'Urlop', 'Wracam 14.07.\n\nPozdrawiam', 4, 0, 'app', " + std::to_string(kNow - kDay) + ")");
  }
  void TearDown() override {
    // Empty if start() stopped before swapping the stores; then there is nothing to put back.
    if (previous_secrets) platform::set_credential_store(std::move(previous_secrets));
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
  // A stored inbox message from `from`, queued at `added`.
  void queue(int id, const std::string& from, std::int64_t date, std::int64_t added = kNow) {
    exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
         "body_html, message_id, refs) VALUES (" + std::to_string(id) + ", 1, " + std::to_string(id) + ", 's', '', '" +
         from + "', '', " + std::to_string(date) + ", '', '', '', 'm" + std::to_string(id) +
         "@example.com', '<r1@example.com> <r2@example.com>')");
    exec("INSERT INTO vacation_queue (message_id, account_id, added) VALUES (" + std::to_string(id) + ", 1, " +
         std::to_string(added) + ")");
  }
  // One pass over the queue as if the time were kNow; the value is the number of replies sent.
  Result<int> run() {
    auto s = sync::SyncStore::begin(store);
    if (!s.ok()) return s.error();
    return run_autoreply(*s, 1, dovecot->password(), kNow);
  }

  ::torvelle::test::TempDir dir{"torvelle-replier"};
  std::unique_ptr<::torvelle::test::DovecotServer> dovecot;
  std::unique_ptr<::torvelle::test::SmtpServer> smtp;
  store::Store store;
  std::unique_ptr<platform::CredentialStore> previous_secrets;
};

TEST_F(Replier, KnownOnlyRunAnswersEachKnownSenderOnceWithACopyInSent) {
  start();
  exec("UPDATE vacation SET known_only = 1");
  exec("INSERT INTO clients (id, email, name, domain, added) VALUES (1, 'znajomy@klient.example', 'Z', "
       "'klient.example', 1)");
  // Capitals and a trailing space: the sender has to be tidied before it is looked up among the
  // clients, addressed and recorded.
  queue(10, "Znajomy@Klient.example ", kNow - kHour);
  // Messages 11 to 14 must get no reply: a stranger, a no-reply address, one four days old, and a
  // second message from the sender already answered for message 10.
  queue(11, "obcy@gdzies.example", kNow - kHour);
  queue(12, "noreply@klient.example", kNow - kHour);
  queue(13, "znajomy@klient.example", kNow - 4 * kDay);
  queue(14, "znajomy@klient.example", kNow - 10);
  auto sent = run();
  ASSERT_TRUE(sent) << error_debug(sent.error());
  EXPECT_EQ(*sent, 1);
  const auto mails = smtp->messages();
  ASSERT_EQ(mails.size(), 1u);
  // Automatic replies go out with an empty envelope sender, so that a failed delivery doesn't send
  // a bounce back.
  EXPECT_EQ(mails[0].mail_from, "");
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"znajomy@klient.example"});
  const std::string& data = mails[0].data;
  EXPECT_EQ(data.substr(0, kAutoreplyPrefix.size()), kAutoreplyPrefix);
  EXPECT_NE(data.find("\r\nTo: znajomy@klient.example\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("\r\nSubject: Urlop\r\n"), std::string::npos);
  // The reply belongs to message 10, not to the later one from the same sender, and the references
  // of the original are carried on.
  EXPECT_NE(data.find("\r\nIn-Reply-To: <m10@example.com>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("References: <r1@example.com> <r2@example.com>"), std::string::npos) << data;
  EXPECT_EQ(count("SELECT count(*) FROM vacation_queue"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vacation_sent"), 1);
  // Recorded under the tidied address with the time of the run, from which the four days are
  // counted.
  EXPECT_EQ(count("SELECT at FROM vacation_replied WHERE sender = 'znajomy@klient.example'"), kNow);
  auto copies = dovecot->uids("Sent");
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 1u);
  auto flags = dovecot->flags("Sent", copies->front());
  ASSERT_TRUE(flags);
  EXPECT_NE(std::find(flags->begin(), flags->end(), "\\Seen"), flags->end());
}

TEST_F(Replier, ServerModeEmptiesTheQueue) {
  start();
  queue(10, "klient@example.com", kNow - kHour);
  // The mail server answers by itself in this mode, so a message queued earlier is dropped without
  // a reply; otherwise its sender could hear twice.
  exec("UPDATE vacation SET mode = 'server'");
  auto sent = run();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 0);
  EXPECT_EQ(count("SELECT count(*) FROM vacation_queue"), 0);
  EXPECT_TRUE(smtp->messages().empty());
}

TEST_F(Replier, ANullSenderRefusedGoesOutFromTheAccount) {
  ::torvelle::test::SmtpOptions o;
  o.refuse_null_sender = true;
  start(o);
  exec("UPDATE folders SET role = '' WHERE id = 2");  // no Sent folder: no copy
  queue(10, "klient@example.com", kNow - kHour);
  auto sent = run();
  ASSERT_TRUE(sent) << error_debug(sent.error());
  EXPECT_EQ(*sent, 1);
  const auto mails = smtp->messages();
  ASSERT_EQ(mails.size(), 1u);
  // After the empty sender was refused, the same reply went out with the account's own address,
  // and it counts as one reply.
  EXPECT_EQ(mails[0].mail_from, "biuro@firma.example");
  // If the folder can't be read, the fallback list holds one entry, so the check fails instead of
  // passing by accident.
  EXPECT_TRUE(dovecot->uids("Sent").value_or(std::vector<std::uint32_t>{1}).empty());
}

TEST_F(Replier, ARefusedReplyRestoresTheClaimAndIsDroppedAfterTwoDays) {
  ::torvelle::test::SmtpOptions o;
  o.refuse_rcpt = {"klient@example.com", "stary@example.com"};
  start(o);
  // An earlier reply five days ago is past the four-day gap, so this sender is due again and the
  // run really tries to send.
  exec("INSERT INTO vacation_replied (account_id, sender, at) VALUES (1, 'stary@example.com', " +
       std::to_string(kNow - 5 * kDay) + ")");
  queue(10, "klient@example.com", kNow - kHour);
  // Queued 49 hours before the run, one hour past the two days; message 10 was queued at kNow.
  queue(11, "stary@example.com", kNow - kHour, kNow - 49 * kHour);
  auto sent = run();
  // A refused recipient is not an error of the run: it finishes normally and reports no replies.
  ASSERT_TRUE(sent) << error_debug(sent.error());
  EXPECT_EQ(*sent, 0);
  // The first sender had no earlier entry, so the claim is deleted, while the second gets its old
  // time of five days ago back. If kNow stayed in place, both would count as answered and wait
  // four days for a reply they never got.
  EXPECT_EQ(count("SELECT count(*) FROM vacation_replied WHERE sender = 'klient@example.com'"), 0);
  EXPECT_EQ(count("SELECT at FROM vacation_replied WHERE sender = 'stary@example.com'"), kNow - 5 * kDay);
  // The old entry is given up and the fresh one stays, so a later run can try message 10 again.
  EXPECT_EQ(count("SELECT count(*) FROM vacation_queue"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM vacation_queue WHERE message_id = 10"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM vacation_sent"), 0);
}

}  // namespace
}  // namespace torvelle::invites
