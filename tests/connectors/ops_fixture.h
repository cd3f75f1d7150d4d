// A profile Store with one account (Inbox, Trash) on the fake clock, the in-memory credential
// store, and helpers that add tickets, messages and connectors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "connectors/records.h"
#include "i18n/i18n.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::connectors::test {

// Gives each test its own database file, clock and credential store. The tests reach the database
// through store_, taking its lock for each helper call. Tickets and connectors are inserted with
// SQL, so a test can set up states without running the code it checks.
class OpsDb : public ::testing::Test {
 protected:
  // This is 2026-05-28T20:26:40Z. add_ticket writes the same number as a literal for due, so
  // changing kNow alone leaves the due date behind.
  static constexpr std::int64_t kNow = 1780000000;

  OpsDb() {
    clock_.set_unix_seconds(kNow);
    // Replaces the process-wide credential store, so secrets set by a test stay in memory. The one
    // returned is kept for the destructor to put back.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    // From here on the connection belongs to store_, and the helpers get at it through store_lock.
    // This must come before the first exec.
    store::store_put(*store_, std::move(c).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', "
         "465, 'tls'), (2, 'Druga', 'druga@firma.example', 'druga', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(4, 1, 'Trash', 'Trash', 'trash');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@klient.example', 'Jan Kowalski', "
         "'klient.example');");
  }
  // The credential store and the language outlive the fixture object, so both are put back.
  // Otherwise a test that called english() would change the messages seen by the next one.
  ~OpsDb() override {
    platform::set_credential_store(std::move(previous_));
    i18n::set_ui_language(i18n::kPolish);
  }

  // ASSERT_* needs a function that returns void, and it leaves only this function: after a failed
  // statement the calling test carries on, already marked as failed.
  void exec(const std::string& sql) {
    auto g = store::store_lock(*store_);
    ASSERT_TRUE(g.ok());
    auto st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << error_debug(st.error()) << "\n" << sql;
  }
  // On a failed query the failure is recorded and T{} is returned, so a 0 or an empty string can
  // also mean an error, but never in a passing test.
  template <class T>
  T one(const std::string& sql) {
    auto g = store::store_lock(*store_);
    auto v = store::query_one<T>(g->conn(), sql);
    EXPECT_TRUE(v.ok()) << sql << (v.ok() ? "" : error_debug(v.error()));
    return v.ok() ? *v : T{};
  }
  std::int64_t count(const std::string& sql) { return one<std::int64_t>(sql); }

  // Adds a ticket of client 1 with one incoming message. The status is written directly, so
  // "closed" here runs none of the closing steps. The message body has a CRLF line break, which
  // the send tests use to check line handling.
  std::int64_t add_ticket(const std::string& subject = "Temat", const std::string& status = "open", int priority = 2,
                          std::int64_t account = 1) {
    auto g = store::store_lock(*store_);
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO tickets (account_id, client_id, subject, norm_subject, priority, status, "
                               "category, summary, due, created_at, updated_at, last_message_at) VALUES (?1, 1, ?2, "
                               "?2, ?3, ?4, 'Awaria', 'Krótko', 1780000000, ?5, ?5, ?5)",
                               account, subject, priority, status, kNow)
                    .ok());
    // Read before the message is inserted, because that insert changes last_insert_rowid. The
    // message uid is built from it too: ticket 3 gets uid 30, so uids differ between tickets.
    const auto id = g->conn().last_insert_rowid();
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, "
                               "from_addr, to_addrs, date, outgoing, preview, body_text, body_html) VALUES (1, ?1, ?2, "
                               "1, ?3, '', 'jan@klient.example', '', ?4, 0, '', 'Dzień dobry,\r\nnie działa.', '')",
                               id * 10, id, subject, kNow)
                    .ok());
    return id;
  }

  // Stores the configuration exactly as given, without the normalising that connector_add does, so
  // the operations must cope with raw values. With no account the column is NULL, and the
  // connector accepts tickets of account 1. The names chosen here are quoted in the history lines
  // that tests compare.
  std::int64_t add_connector(const std::string& kind, const nlohmann::json& config,
                             std::optional<std::string> secret = std::nullopt, bool enabled = true,
                             bool auto_complete = false, std::optional<std::int64_t> account = std::nullopt) {
    auto g = store::store_lock(*store_);
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                               kind, kind == "jira" ? "Jira firmy" : "Zadania", account, config.dump(), enabled ? 1 : 0,
                               auto_complete ? 1 : 0)
                    .ok());
    const auto id = g->conn().last_insert_rowid();
    g->unlock();
    if (secret) {
      EXPECT_TRUE(connector_secret_set(id, *secret).ok());
    }
    return id;
  }

  void english() { i18n::set_ui_language(i18n::kEnglish); }

  // Members are destroyed in reverse order, so store_ goes before the directory that holds its
  // database file. For the same reason clock_ must stay above scoped_, which refers to it.
  torvelle::test::TempDir dir_{"torvelle-connectors"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>();
  std::unique_ptr<platform::CredentialStore> previous_;
};

}  // namespace torvelle::connectors::test
