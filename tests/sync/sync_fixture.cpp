/*
 * Builds a fresh profile database in a temporary directory and hands its connection to a Store,
 * where the code under test finds it. The helpers take the Store lock for one call, run their SQL
 * and throw on failure, so a broken setup stops the test at once. Locking the profile moves the
 * connection out of the Store into parked_, and unlocking moves it back; in between, the helpers
 * throw.
 */
#include "sync_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/new_store.h"

namespace torvelle::sync::fixture {

namespace {
// Turns a failed status into an exception whose text starts with `what`, here the SQL that failed.
void must(const Status& s, std::string_view what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + error_debug(s.error()));
}

}  // namespace

SyncDb::SyncDb() : dir_("torvelle-sync") {
  auto conn = torvelle::test::open_new_store(dir_ / "quillmar.db");
  if (!conn.ok()) throw std::runtime_error(error_debug(conn.error()));
  store::store_put(store_, std::move(conn).value());
}

// Takes the connection out so that it is closed before dir_ is destroyed. If the profile is still
// locked, parked_ owns the connection and is destroyed before dir_ as well.
SyncDb::~SyncDb() { store::store_take(store_); }

// The caller holds the Store lock for as long as the returned guard lives.
store::StoreGuard SyncDb::lock() {
  auto g = store::store_lock(store_);
  if (!g.ok()) throw std::runtime_error("profile locked in a test");
  return std::move(g).value();
}

void SyncDb::exec(std::string_view sql) {
  auto g = lock();
  must(g->exec(sql), sql);
}

// No row and a NULL both read as 0, so a query other than COUNT can't tell them from a real zero.
std::int64_t SyncDb::count(std::string_view sql) { return integer(sql).value_or(0); }

std::optional<std::string> SyncDb::text(std::string_view sql) {
  auto g = lock();
  auto r = store::query_optional<std::optional<std::string>>(g.conn(), sql);
  if (!r.ok()) throw std::runtime_error(std::string(sql) + ": " + error_debug(r.error()));
  // The outer optional is empty when there is no row and the inner one when the column is NULL;
  // both come back as nullopt.
  return r->value_or(std::nullopt);
}

std::optional<std::int64_t> SyncDb::integer(std::string_view sql) {
  auto g = lock();
  auto r = store::query_optional<std::optional<std::int64_t>>(g.conn(), sql);
  if (!r.ok()) throw std::runtime_error(std::string(sql) + ": " + error_debug(r.error()));
  return r->value_or(std::nullopt);
}

void SyncDb::add_account(std::int64_t id, std::int64_t interval, std::uint16_t imap_port, std::string_view username) {
  auto g = lock();
  auto r = store::execute(g.conn(),
                          "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                          "smtp_host, smtp_port, smtp_security, sync_interval) VALUES (?1, 'Test', "
                          "'tester@example.com', ?2, '127.0.0.1', ?3, 'none', '127.0.0.1', 25, 'none', ?4)",
                          id, username, imap_port, interval);
  if (!r.ok()) throw std::runtime_error(error_debug(r.error()));
}

// An unknown id changes no row and raises no error.
void SyncDb::set_interval(std::int64_t id, std::int64_t interval) {
  auto g = lock();
  auto r = store::execute(g.conn(), "UPDATE accounts SET sync_interval = ?2 WHERE id = ?1", id, interval);
  if (!r.ok()) throw std::runtime_error(error_debug(r.error()));
}

void SyncDb::remove_accounts() { exec("DELETE FROM accounts"); }

// The path doubles as the name and the role as the detected role. Watching follows the mode:
// 'full' stores 1, 'off' stores 0.
std::int64_t SyncDb::add_folder(std::int64_t account_id, std::string_view path, std::string_view mode,
                                std::optional<std::string_view> role, std::string_view delimiter) {
  auto g = lock();
  auto r = store::execute(g.conn(),
                          "INSERT INTO folders (account_id, path, name, delimiter, role, detected_role, mode, watch) "
                          "VALUES (?1, ?2, ?2, ?3, ?4, ?4, ?5, ?5 != 'off')",
                          account_id, path, delimiter, role, mode);
  if (!r.ok()) throw std::runtime_error(error_debug(r.error()));
  // Read under the same guard as the insert, so no other user of the Store can insert in between.
  return g->last_insert_rowid();
}

// All messages get the same fixed date, so tests can't rely on date order.
std::int64_t SyncDb::add_message(std::int64_t folder_id, std::int64_t uid, std::optional<std::string_view> message_id,
                                 bool local_only) {
  auto g = lock();
  auto r = store::execute(g.conn(),
                          "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                          "date, preview, body_text, body_html, local_only) VALUES (?1, ?2, ?3, 'subject', '', "
                          "'a@example.com', '', 1700000000, '', '', '', ?4)",
                          folder_id, uid, message_id, local_only);
  if (!r.ok()) throw std::runtime_error(error_debug(r.error()));
  return g->last_insert_rowid();
}

// A second call before unlocking would overwrite the parked connection.
void SyncDb::lock_profile() { parked_ = store::store_take(store_); }

void SyncDb::unlock_profile() {
  if (parked_) store::store_put(store_, std::move(*parked_));
  // A moved-from optional still counts as filled; without the reset a second unlock would store an
  // emptied connection.
  parked_.reset();
}

}  // namespace torvelle::sync::fixture
