// A migrated profile database in a temporary folder, held by a Store, with one account
// ("biuro@example.com", id 1) and its INBOX (folder 1), and helpers to add messages and read the
// invitation tables. Tests run on one thread and hold no lock across a command.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::invites::test {

inline std::string read_data(const std::string& name) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/invites/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InviteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = torvelle::test::open_new_store(dir_.path() / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    store::store_put(store_, std::move(conn).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'Biuro Obsługi', ' Biuro@Example.com ', 'u', '127.0.0.1', 9, 'none', "
         "'127.0.0.1', 9, 'none')");
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox')");
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  store::Connection& conn() {
    guard_.reset();
    guard_.emplace(std::move(store::store_lock(store_)).value());
    return guard_->conn();
  }
  void release() { guard_.reset(); }
  void exec(const std::string& sql) {
    auto s = conn().exec(sql);
    ASSERT_TRUE(s) << error_debug(s.error()) << "\n" << sql;
    release();
  }
  // A message, with its stored calendar text when `ics` is given.
  void message(std::int64_t id, const std::optional<std::string>& ics, const std::string& attachments = "[]",
               const std::string& refs = "", const std::optional<std::string>& message_id = std::nullopt) {
    ASSERT_TRUE(store::execute(conn(),
                               "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, "
                               "date, preview, body_text, body_html, attachments, refs, message_id) VALUES (?1, 1, "
                               "?1, 'Zaproszenie', 'Jan', 'jan@klient.example', '', 0, '', '', '', ?2, ?3, ?4)",
                               id, attachments, refs, message_id));
    if (ics) {
      ASSERT_TRUE(store::execute(conn(), "INSERT INTO invites (message_id, ics) VALUES (?1, ?2)", id, *ics));
    }
    release();
  }
  std::optional<std::string> stored_ics(std::int64_t id) {
    auto v = store::query_optional<std::string>(conn(), "SELECT ics FROM invites WHERE message_id = ?1", id);
    release();
    return v.ok() ? *v : std::nullopt;
  }

  ::torvelle::test::TempDir dir_;
  store::Store store_;
  std::optional<store::StoreGuard> guard_;
};

}  // namespace torvelle::invites::test
