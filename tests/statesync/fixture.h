// A migrated profile database with two accounts (Inbox folders), a contact and helpers that add
// tickets, messages, connectors and sync rows, on the fake clock. Tests call the state-sync
// operations on the connection directly, as a caller holding the Store lock does.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "i18n/i18n.h"
#include "lib/error.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::statesync::test {

// Gives each test its own database file, store and fake clock, with the Store lock already taken
// when the test body starts. The SQL helpers go through conn(), which needs that lock held; a test
// that runs a command calls release() first and hold() again before its next helper. Rows are
// written straight into the tables, so a test can set up states without running a sync. Members
// are declared in the order they depend on each other, and teardown runs it backwards.
class SyncDb : public ::testing::Test {
 protected:
  // Seconds, as the ticket and message dates are stored. It is a constant, so rows stamped with it
  // stay put when a test moves clock_.
  static constexpr std::int64_t kNow = 1780000000;
  // Milliseconds, 1780000000000 here, the unit of ts in sync_fields. The value does not fit 32
  // bits, hence the 64-bit type.
  static constexpr std::int64_t kNowMs = kNow * 1000;

  // The clock is set before the database is opened, so anything that reads the time while opening
  // sees kNow. The lock must be taken before exec(), which reaches the connection through the
  // guard. EXPECT is used because gtest's fatal assertions cannot be used in a constructor.
  SyncDb() {
    clock_.set_unix_seconds(kNow);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(*store_, std::move(c).value());
    hold();
    // Folder ids match their account ids for 1 and 2, and account 3 has no folder. The client's
    // address has outer spaces and capitals, while add_message writes the same address trimmed and
    // in lower case, so the two match only after normalizing.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', "
         "465, 'tls'), (2, 'Druga', 'druga@firma.example', 'druga', 'h', 993, 'tls', 'h', 465, 'tls'), "
         "(3, 'Trzecia', 'trzy@firma.example', 'trzy', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(2, 2, 'INBOX', 'INBOX', 'inbox');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, ' Jan@Klient.example ', 'Jan Kowalski', "
         "'klient.example');");
  }
  // The lock goes first, while the store it belongs to still exists. The language is set back
  // because it is not held by the fixture, and a test that switched it would affect those run
  // after it in the same process.
  ~SyncDb() override {
    guard_.reset();
    i18n::set_ui_language(i18n::kPolish);
  }

  // Valid only while guard_ holds a value; after release() there is nothing to dereference. Don't
  // keep the reference across a release() and hold() pair.
  store::Connection& conn() { return guard_->conn(); }
  // The tests hold the Store lock as a capture or merge run does; a command takes it itself.
  void hold() { guard_.emplace(std::move(store::store_lock(*store_)).value()); }
  // Has no effect when nothing is held. Call it before a second hold(): that one asks for the new
  // lock before emplace drops the old guard.
  void release() { guard_.reset(); }

  // Takes several statements in one string but no parameters. A failed ASSERT leaves only this
  // helper, so the test continues after it with the failure recorded.
  void exec(const std::string& sql) {
    auto st = conn().exec(sql);
    ASSERT_TRUE(st.ok()) << error_debug(st.error()) << "\n" << sql;
  }
  // Returns T{} after a failed query, so count() then reads 0. The EXPECT has already failed the
  // test, so a comparison with 0 cannot hide the error.
  template <class T>
  T one(const std::string& sql) {
    auto v = store::query_one<T>(conn(), sql);
    EXPECT_TRUE(v.ok()) << sql << (v.ok() ? "" : error_debug(v.error()));
    return v.ok() ? *v : T{};
  }
  std::int64_t count(const std::string& sql) { return one<std::int64_t>(sql); }

  // A sync_accounts row: enabled, and the category flags.
  void sync_account(std::int64_t account, bool enabled, bool tickets = true, bool rules = false,
                    bool knowledge = false, bool vip = true) {
    // A second call for the same account overwrites every flag, including those left at their
    // defaults: sync_account(1, true) after a call with rules on turns rules off again. Columns
    // not named here keep their values.
    auto r = store::execute(conn(),
                            "INSERT INTO sync_accounts (account_id, enabled, sync_tickets, sync_rules, sync_knowledge, "
                            "sync_vip) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account_id) DO UPDATE SET enabled "
                            "= ?2, sync_tickets = ?3, sync_rules = ?4, sync_knowledge = ?5, sync_vip = ?6",
                            account, enabled, tickets, rules, knowledge, vip);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }

  // Without a client the column is stored as NULL. The category keeps its outer spaces, so a test
  // sees whether the code under test trims it.
  std::int64_t add_ticket(std::int64_t account = 1, std::optional<std::int64_t> client = 1) {
    auto r = store::execute(conn(),
                            "INSERT INTO tickets (account_id, client_id, subject, norm_subject, priority, status, "
                            "category, created_at, updated_at, last_message_at) VALUES (?1, ?2, 'Temat', 'temat', 2, "
                            "'open', ' Awaria ', ?3, ?3, ?3)",
                            account, client, kNow);
    EXPECT_TRUE(r.ok());
    // The connection remembers just its latest insert, so read the id before anything else is
    // inserted.
    return conn().last_insert_rowid();
  }
  void add_message(std::int64_t ticket, const std::string& message_id, std::int64_t date,
                   std::optional<std::int64_t> merged_from = std::nullopt, std::int64_t folder = 1) {
    // One counter serves all fixtures in the process, peers included, so a uid never repeats
    // within a folder, but its value depends on which tests ran before. Folder 1 belongs to
    // account 1; pass folder 2 for a ticket of account 2.
    static std::int64_t uid = 0;
    auto r = store::execute(conn(),
                            "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, "
                            "from_addr, to_addrs, date, preview, body_text, body_html, merged_from) VALUES (?1, ?2, ?3, "
                            "1, ?4, 'Temat', '', 'jan@klient.example', '', ?5, '', '', '', ?6)",
                            folder, ++uid, ticket, message_id, date, merged_from);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  std::int64_t add_connector(const std::string& kind, const nlohmann::json& config) {
    auto r = store::execute(conn(), "INSERT INTO connectors (kind, name, config) VALUES (?1, 'Zadania', ?2)", kind,
                            config.dump());
    EXPECT_TRUE(r.ok());
    return conn().last_insert_rowid();
  }
  // A stored field as the merge or a capture leaves it.
  void field(std::int64_t account, const std::string& kind, const std::string& key, const std::string& name,
             const std::string& value, std::int64_t ts, std::optional<std::string> last,
             const std::string& dev = "othr") {
    // value is stored as given and must already be JSON text: a string needs its own quotes, as in
    // "Sprzęt" with them, while a number is plain 2. ts is in milliseconds, and an absent last
    // becomes NULL.
    auto r = store::execute(conn(),
                            "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) VALUES (?1, "
                            "?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                            account, kind, key, name, value, ts, dev, last);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  void entity(std::int64_t account, const std::string& kind, const std::string& key,
              std::optional<std::int64_t> local, std::optional<std::string> alias = std::nullopt) {
    auto r = store::execute(
        conn(), "INSERT INTO sync_entities (account_id, kind, key, local_id, alias_of) VALUES (?1, ?2, ?3, ?4, ?5)",
        account, kind, key, local, alias);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  std::optional<std::string> value_of(std::int64_t account, const std::string& kind, const std::string& key,
                                      const std::string& name) {
    // Gives back the stored JSON text, quotes included. A missing row and a failed query both come
    // out as nullopt; use one() where a query error should fail the test.
    auto v = store::query_optional<std::string>(
        conn(), "SELECT value FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
        account, kind, key, name);
    return v.ok() ? *v : std::nullopt;
  }

  // Declared first and so destroyed last: the database file is closed before its directory goes.
  torvelle::test::TempDir dir_{"torvelle-statesync"};
  runtime::FakeClock clock_;
  // Refers to clock_, so it must stay declared after it and end before it.
  runtime::ScopedClock scoped_{clock_};
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>();
  // Kept last so that it is destroyed before store_, whose lock it holds.
  std::optional<store::StoreGuard> guard_;
};

// A second profile beside a test's own (another computer), its helpers open to the test; its
// clock is the active one while it lives.
class SyncPeer : public SyncDb {
 public:
  // gtest declares TestBody pure virtual; the empty body lets a test create a peer as an ordinary
  // object.
  void TestBody() override {}
  using SyncDb::add_message;
  using SyncDb::add_ticket;
  using SyncDb::clock_;
  using SyncDb::conn;
  using SyncDb::count;
  using SyncDb::dir_;
  using SyncDb::entity;
  using SyncDb::exec;
  using SyncDb::hold;
  using SyncDb::one;
  using SyncDb::release;
  using SyncDb::store_;
  using SyncDb::sync_account;
};

}  // namespace torvelle::statesync::test
