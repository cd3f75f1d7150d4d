/*
 * Builds the surroundings an outbox test runs in and detaches them afterwards. Each test gets its
 * own mail servers and database, and the account row ties them together by carrying the servers'
 * ports. The SQL helpers reach that database under the store lock, while the sample message and
 * the reply to it agree on fixed ids. The event sink, credential store and language live outside
 * the fixture object, so TearDown has to set them again.
 */
#include "outbox_fixture.h"

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "outbox/worker.h"
#include "platform/system_auth.h"
#include "support/new_store.h"
#include "support/test_certs.h"
#include "sync/sync_state.h"

namespace torvelle::outbox::test {

void OutboxFixture::SetUp() {
  app::app_wire(app);
  i18n::set_ui_language(i18n::kEnglish);
  setenv("SSL_CERT_FILE", ::torvelle::test::test_ca_file().c_str(), 1);
  dovecot = std::make_unique<::torvelle::test::DovecotServer>();
  // The options come from a virtual method, which works because SetUp runs after construction; in
  // the base constructor a derived fixture's override would be ignored.
  smtp = std::make_unique<::torvelle::test::SmtpServer>(smtp_options());
  profiles::Registry registry;
  registry.active = "default";
  app.profiles = std::make_shared<profiles::Profiles>(dir.path(), platform::make_system_auth(), registry);
  app.store = std::make_shared<store::Store>();
  app.sync = std::make_shared<SyncState>();
  auto conn = torvelle::test::open_new_store(dir.path() / "quillmar.db");
  ASSERT_TRUE(conn) << error_debug(conn.error());
  store::store_put(*app.store, std::move(*conn));
  set_event_sink(&sink);
  // The swap comes before the password is written, so that the password lands in the in-memory
  // store; the former store is kept for TearDown.
  previous_secrets = platform::set_credential_store(platform::make_memory_credential_store());
  auto entry = imap::credential_entry("imap-1");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->set_password("tester-pass"));
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'Biuro Firmy', 'biuro@firma.example', 'tester', '127.0.0.1', " +
      std::to_string(dovecot->imap_port()) + ", 'none', 'localhost', " + std::to_string(smtp->port()) + ", 'none')");
  // IMAP UIDs hold only under one UIDVALIDITY, so the folder row takes the server's real value.
  auto inbox = dovecot->status("INBOX");
  ASSERT_TRUE(inbox);
  exec("INSERT INTO folders (id, account_id, path, name, role, uidvalidity) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox', " +
       std::to_string(inbox->uid_validity) + ")");
  if (with_sent_folder()) {
    exec(
        "INSERT INTO folders (id, account_id, path, name, role, role_primary) VALUES (2, 1, 'Sent', 'Sent', 'sent', "
        "1)");
  }
  exec(
      "INSERT INTO folders (id, account_id, path, name, role, role_primary) VALUES (3, 1, 'Drafts', 'Drafts', "
      "'drafts', 1)");
  outbox_exit_flag_reset();
}

void OutboxFixture::TearDown() {
  // The sink is a member of this fixture, so it is detached before the fixture is destroyed.
  set_event_sink(nullptr);
  platform::set_credential_store(std::move(previous_secrets));
  i18n::set_ui_language(i18n::kPolish);
}

// A failed ASSERT here returns from this helper only; the calling test records the failure and
// runs on.
void OutboxFixture::exec(const std::string& sql) {
  auto guard = store::store_lock(*app.store);
  ASSERT_TRUE(guard);
  auto done = guard->conn().exec(sql);
  ASSERT_TRUE(done) << error_debug(done.error()) << "\n" << sql;
}

// A failed query records a test failure and yields -1, which no count(*) can equal.
std::int64_t OutboxFixture::int_of(const std::string& sql) {
  auto guard = store::store_lock(*app.store);
  auto v = store::query_one<std::int64_t>(guard->conn(), sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : error_debug(v.error()));
  return v ? *v : -1;
}

std::string OutboxFixture::text_of(const std::string& sql) {
  auto guard = store::store_lock(*app.store);
  auto v = store::query_one<std::string>(guard->conn(), sql);
  EXPECT_TRUE(v) << sql;
  return v ? *v : std::string();
}

void OutboxFixture::add_original() {
  // The new server's INBOX gives its first message uid 1, the uid in the row below, so this has to
  // be saved before any other INBOX mail.
  ASSERT_TRUE(dovecot->save_message("INBOX",
                                    "From: Klient <klient@example.com>\r\nTo: biuro@firma.example\r\n"
                                    "Subject: Pytanie\r\nMessage-ID: <orig@example.com>\r\n\r\nDzien dobry\r\n"));
  exec(
      "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
      "VALUES (5, 1, 'Pytanie', 'pytanie', 'open', 0, 0, 0)");
  exec(
      "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html, ticket_id, message_id, refs) VALUES (10, 1, 1, 'Pytanie', 'Klient', 'klient@example.com', "
      "'biuro@firma.example', 0, '', '', '', 5, 'orig@example.com', '<older@example.com>')");
}

// Needs add_original first, since the reply points at message 10 and ticket 5.
SendInput OutboxFixture::reply_input() const {
  SendInput in;
  in.account_id = 1;
  in.to = "Klient <klient@example.com>";
  in.cc = "Ola <ola@example.com>";
  in.bcc = "szef@firma.example";
  in.subject = "Re: Pytanie";
  // The paragraph with a lone dot matters because SMTP ends the message data at a line holding
  // only a dot, unless the sender doubles it.
  in.html = "<p>Odpowiedź</p><p>.</p><p>koniec</p>";
  in.reply_to_message_id = 10;
  in.ticket_id = 5;
  return in;
}

}  // namespace torvelle::outbox::test
