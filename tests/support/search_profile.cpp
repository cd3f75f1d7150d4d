/*
 * Gives each test a seeded mail database behind a Store, with the clock and the interface language
 * fixed. Every helper goes through conn(), which locks the store on first use and keeps the lock
 * in guard_. The constructor's own inserts already take it, so a test body starts with the store
 * locked and calls unlock() before running code that locks the store itself.
 */
#include "support/search_profile.h"

#include "i18n/i18n.h"
#include "support/new_store.h"

namespace torvelle::test {

SearchDb::SearchDb() {
  i18n::set_ui_language(i18n::kEnglish);
  clock_.set_unix_seconds(1750000000);
  auto c = torvelle::test::open_new_store(dir_ / "profile.db");
  // A constructor cannot use the ASSERT macros, hence ADD_FAILURE and a plain return.
  if (!c.ok()) {
    ADD_FAILURE() << error_debug(c.error());
    return;
  }
  store::store_put(store_, std::move(c).value());
  // The folder ids 1 to 5 must stay in step with kInbox to kArchive; Archive is the one without a
  // role.
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
      "'tls');"
      "INSERT INTO folders (id, account_id, path, name, role, watch, selectable) VALUES "
      "(1, 1, 'INBOX', 'INBOX', 'inbox', 1, 1), (2, 1, 'Sent', 'Sent', 'sent', 1, 1), "
      "(3, 1, 'Trash', 'Trash', 'trash', 1, 1), (4, 1, 'Junk', 'Junk', 'junk', 1, 1), "
      "(5, 1, 'Archive', 'Archive', NULL, 1, 1);");
}

SearchDb::~SearchDb() {
  // The lock is released before the store gives up its connection.
  guard_.reset();
  store::store_take(store_);
  i18n::set_ui_language(i18n::kPolish);
}

store::Connection& SearchDb::conn() {
  if (!guard_) guard_.emplace(std::move(store::store_lock(store_)).value());
  return guard_->conn();
}

void SearchDb::exec(std::string_view sql) {
  Status st = conn().exec(sql);
  // ASSERT returns from exec() only; the calling test goes on with the failure recorded.
  ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
}

std::int64_t SearchDb::count(std::string_view sql) {
  auto v = store::query_one<std::int64_t>(conn(), sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
  // A row count is never negative, so -1 cannot be mistaken for a result.
  return v.ok() ? *v : -1;
}

std::int64_t SearchDb::add(const TestMessage& m) {
  // Uids come from one counter for all folders, so no two messages of a fixture share one. An
  // empty message_id is stored as NULL, not as an empty string.
  auto r = store::execute(
      conn(),
      "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, preview, "
      "body_text, body_html, message_id, seen, has_body, flagged, has_attachments) "
      "VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, '', ?8, ?9, nullif(?10, ''), ?11, ?12, ?13, ?14)",
      m.folder, next_uid_++, m.subject, m.from_name, m.from_addr, m.to_addrs, m.date, m.body_text, m.body_html,
      m.message_id, m.seen ? 1 : 0, m.has_body ? 1 : 0, m.flagged ? 1 : 0, m.has_attachments ? 1 : 0);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn().last_insert_rowid();
}

}  // namespace torvelle::test
