/*
 * Sets up an application with one open profile for a test and takes it down again. The constructor
 * sets the process-wide state first (interface language, event sink), then wires the App, opens a
 * new store and fills it with one account and three folders. The helpers write rows by SQL behind
 * the application's back, and each takes the store's lock for the length of its call. A helper
 * called after lock_profile() no longer finds the connection in the store.
 */
#include "support/desktop_app.h"

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "lib/events.h"
#include "platform/system_auth.h"
#include "profiles/profiles.h"
#include "profiles/registry.h"
#include "support/new_store.h"

namespace torvelle::test {

DesktopApp::DesktopApp() {
  i18n::set_ui_language(i18n::kEnglish);
  // A fixed start time, so the dates add_message and add_ticket write don't depend on the
  // machine's clock.
  clock_.set_unix_seconds(1'750'000'000);
  set_event_sink(&shell_);
  profiles::Registry registry;
  registry.active = "default";
  registry.profiles.push_back(profiles::default_profile());
  app::app_wire(app_);
  app_.shell = &shell_;
  app_.profiles = std::make_shared<profiles::Profiles>(dir_.path(), platform::make_system_auth(), std::move(registry));
  app_.store = std::make_shared<store::Store>();
  auto c = torvelle::test::open_new_store(dir_ / "profile.db");
  // A constructor can't use ASSERT_ macros, so the failure is recorded and the rest is skipped.
  if (!c.ok()) {
    ADD_FAILURE() << error_debug(c.error());
    return;
  }
  store::store_put(*app_.store, std::move(c).value());
  // Cleared only once the store has its connection.
  app_.profiles->locked = false;
  // Needs the connection put in above. The folder ids are the values of kInbox, kArchive and
  // kSent.
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', '127.0.0.1', 1, 'tls', "
      "'127.0.0.1', 1, 'tls');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
      "(2, 1, 'Archive', 'Archive', 'archive'), (3, 1, 'Sent', 'Sent', 'sent');");
}

DesktopApp::~DesktopApp() {
  // Members are destroyed after this body, so the connection leaves the store while dir_, with
  // profile.db in it, still exists.
  if (app_.store) store::store_take(*app_.store);
  // The sink is a plain pointer to shell_, which is about to go.
  set_event_sink(nullptr);
  i18n::set_ui_language(i18n::kPolish);
}

// A failed ASSERT ends this helper only; the calling test goes on.
void DesktopApp::exec(std::string_view sql) {
  auto g = store::store_lock(*app_.store);
  ASSERT_TRUE(g.ok());
  Status st = g->conn().exec(sql);
  ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
}

// Returns -1 on failure, a value no COUNT(*) can give.
std::int64_t DesktopApp::count(std::string_view sql) {
  auto g = store::store_lock(*app_.store);
  if (!g.ok()) return -1;
  auto v = store::query_one<std::int64_t>(g->conn(), sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
  return v.ok() ? *v : -1;
}

// The uid comes from one counter for all folders, so two messages never share one, whichever
// folders they are in.
std::int64_t DesktopApp::add_message(std::int64_t folder, std::optional<std::int64_t> ticket) {
  auto g = store::store_lock(*app_.store);
  EXPECT_TRUE(g.ok());
  auto r = store::execute(g->conn(),
                          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, "
                          "to_addrs, date, outgoing, preview, body_text, body_html) "
                          "VALUES (?1, ?2, ?3, 1, 'Temat', '', 'klient@klient.example', '', ?4, 0, '', '', '')",
                          folder, next_uid_++, ticket, clock_.unix_seconds());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return g->conn().last_insert_rowid();
}

// The three times are all ?3, the clock's current second; move the clock between calls to get
// tickets of different age.
std::int64_t DesktopApp::add_ticket(std::string_view status, int priority) {
  auto g = store::store_lock(*app_.store);
  EXPECT_TRUE(g.ok());
  const std::int64_t now = clock_.unix_seconds();
  auto r = store::execute(g->conn(),
                          "INSERT INTO tickets (account_id, subject, norm_subject, priority, status, created_at, "
                          "updated_at, last_message_at) VALUES (1, 'Temat', 'temat', ?1, ?2, ?3, ?3, ?3)",
                          priority, status, now);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return g->conn().last_insert_rowid();
}

void DesktopApp::lock_profile() {
  // Set before the connection goes, so the profile isn't marked open while the store is empty.
  app_.profiles->locked = true;
  store::store_take(*app_.store);
}

}  // namespace torvelle::test
