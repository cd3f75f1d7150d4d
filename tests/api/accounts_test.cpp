/*
 * Drives the account commands against a fresh profile database: listing accounts with their
 * folders, giving a new account its reply-time settings, removing an account, and reading the
 * account input. Rows are mostly written with raw SQL, then the listed JSON or the stored columns
 * are compared with exact values. The fixture installs its own event sink and an in-memory
 * credential store, so a removal can be checked through events and passwords as well as row
 * counts. Its exec and count helpers take the store lock for a single call, which is why tests
 * that go on to use them keep their own guards in short blocks.
 */
#include "api/accounts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "api/account_rows.h"
#include "app/wiring.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/events.h"
#include "platform/credential_store.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::api {
namespace {

// Keeps event names in order and drops payloads and targets. The mutex lets emit run on another
// thread while a test reads, and names returns a copy so the caller holds no reference into the
// guarded list.
class Events : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(m_);
    names_.emplace_back(event);
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> names() {
    std::lock_guard lock(m_);
    return names_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> names_;
};

// The event sink and the credential store are set through free functions and outlive a test, so
// the destructor has to undo both. It clears the sink while events_ still exists, since only its
// address was handed over.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() : dir_("torvelle-api") {
    app::app_wire(app_);
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    set_event_sink(&events_);
    // Passwords written by the tests go to memory, not to the credential store that was active
    // before; that one is kept for the destructor.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
  }
  ~AccountsTest() override {
    set_event_sink(nullptr);
    platform::set_credential_store(std::move(previous_));
    store::store_take(store_);
  }
  // An ASSERT in a helper ends only the helper: after a failed statement the test is marked failed
  // but carries on with its next line.
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  std::int64_t count(std::string_view sql) {
    auto g = store::store_lock(store_);
    return *store::query_one<std::int64_t>(g->conn(), sql);
  }
  // Both extra strings are spliced in behind the fixed lists, so each must begin with a comma and
  // they must match in number. Left empty, the other columns get the table's defaults.
  void add_account(int id, std::string_view extra_cols = "", std::string_view extra_vals = "") {
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security" +
        std::string(extra_cols) + ") VALUES (" + std::to_string(id) +
        ", 'A', 'a@example.com', 'a', 'imap.example.com', 993, 'tls', 'smtp.example.com', 465, 'tls'" +
        std::string(extra_vals) + ")");
  }
  // A failed listing is recorded and comes back as an empty array, so list().at(0) then throws
  // instead of reading a bad result.
  Json list() {
    auto r = accounts_list(store_);
    EXPECT_TRUE(r.ok()) << error_debug(r.error());
    return r.ok() ? *r : Json::array();
  }

  // Declared first so that it is destroyed last, after the store whose database file lies in it.
  torvelle::test::TempDir dir_;
  store::Store store_;
  App app_;
  Events events_;
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(AccountsTest, AnEmptyProfileListsNoAccountsAndALockedOneRefuses) {
  EXPECT_EQ(list(), Json::array());
  // Taking the connection out is what locks the profile. English is chosen because the message is
  // compared as text, and the connection goes back at the end for the destructor to take.
  auto conn = store::store_take(store_);
  i18n::set_ui_language(i18n::kEnglish);
  auto r = accounts_list(store_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "profile is locked");
  i18n::set_ui_language(i18n::kPolish);
  store::store_put(store_, std::move(*conn));
}

TEST_F(AccountsTest, AnAccountItemHasEveryKeyInOrder) {
  add_account(3, ", categories, sla, last_error, quota_used",
              ", 'not json', '{\"3\":5,\"0\":1,\"10\":2,\"1\":7}', 'boom', 42");
  Json a = list().at(0);
  // Collected by iteration, so the comparison also pins the order in which the keys are written,
  // not just their presence.
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"id",
                                             "name",
                                             "email",
                                             "username",
                                             "imapHost",
                                             "imapPort",
                                             "imapSecurity",
                                             "smtpHost",
                                             "smtpPort",
                                             "smtpSecurity",
                                             "signature",
                                             "instructions",
                                             "categories",
                                             "sla",
                                             "aiEnabled",
                                             "aiModel",
                                             "saveSent",
                                             "lastSync",
                                             "lastError",
                                             "syncDays",
                                             "ticketDays",
                                             "aiMode",
                                             "aiSkipReadElsewhere",
                                             "aiApply",
                                             "quotaUsedBytes",
                                             "quotaLimitBytes",
                                             "quotaMessages",
                                             "quotaMessagesLimit",
                                             "onClose",
                                             "onCloseFolderId",
                                             "keepLocalCopy",
                                             "deleteMode",
                                             "includeSent",
                                             "autoHistory",
                                             "historyNoteSeen",
                                             "followupDays",
                                             "followupWorkdays",
                                             "syncInterval",
                                             "folders"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(a["categories"], Json::array());
  // Keys sort as text, not as numbers, so 10 lands between 1 and 2.
  EXPECT_EQ(a["sla"].dump(), R"({"0":1,"1":7,"10":2,"3":5})");
  EXPECT_EQ(a["lastSync"], nullptr);
  EXPECT_EQ(a["lastError"], "boom");
  EXPECT_EQ(a["quotaUsedBytes"], 42);
  EXPECT_EQ(a["quotaLimitBytes"], nullptr);
  EXPECT_EQ(a["saveSent"], true);
  EXPECT_EQ(a["imapPort"], 993);
  EXPECT_EQ(a["folders"], Json::array());
  auto g = store::store_lock(store_);
  // An unknown id is a successful read with no rows, not an error.
  auto none = account_rows_read(g->conn(), 99);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(AccountsTest, FoldersComeInboxFirstWithTheirCounts) {
  // Snoozes are judged against the current time, so the clock is fixed: a@x is snoozed until 60
  // seconds after it, while the snooze of b@x ended at second 1.
  runtime::FakeClock clock;
  runtime::ScopedClock use(clock);
  add_account(1);
  exec(
      "INSERT INTO folders (id, account_id, path, name, delimiter, role, role_primary, parent_path, depth, "
      "status_messages, permanent_flags, ai_instructions) VALUES "
      "(1, 1, 'b', 'Bee', '/', NULL, 0, NULL, 0, NULL, NULL, 'own'), "
      "(2, 1, 'INBOX', 'INBOX', '/', 'inbox', 1, NULL, 0, 5, '\\Seen $Label1', ''), "
      "(3, 1, 'B/c', 'c', '/', 'sent', 0, 'b', 1, 1, '\\Seen', ''), "
      "(4, 1, 'A', 'A', '/', 'sent', 1, NULL, 0, 0, '', '')");
  exec("UPDATE folders SET parent_path = 'b' WHERE id = 3");
  auto msg = [&](int folder, int uid, int seen, int flagged, int size, const char* mid) {
    exec(
        "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, preview, "
        "body_text, body_html, seen, flagged, size) VALUES (" +
        std::to_string(folder) + ", " + std::to_string(uid) + ", '" + mid + "', '', '', '', '', 0, '', '', '', " +
        std::to_string(seen) + ", " + std::to_string(flagged) + ", " + std::to_string(size) + ")");
  };
  msg(2, 1, 0, 1, 100, "a@x");
  msg(2, 2, 0, 1, 50, "b@x");
  msg(2, 3, 1, 0, 10, "c@x");
  // A row with a negative UID counts as a message but not towards the size: total is 4, yet
  // sizeBytes is 100 + 50 + 10 = 160, without the 1000 here.
  msg(2, -9, 0, 0, 1000, "d@x");
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, 'a@x', " +
       std::to_string(runtime::FakeClock::kDefaultUnixSeconds + 60) + "), (1, 'b@x', 1)");
  exec("INSERT INTO folder_looks (account_id, path, icon, color) VALUES (1, 'A', 'star', '#ff0000')");

  Json folders = list().at(0)["folders"];
  ASSERT_EQ(folders.size(), 4u);
  std::vector<std::string> order;
  for (const auto& f : folders) order.push_back(f["path"]);
  // B/c has the sent role too, but it is not the primary one and is listed after b, its parent.
  EXPECT_EQ(order, (std::vector<std::string>{"INBOX", "A", "b", "B/c"}));
  const Json& inbox = folders[0];
  EXPECT_EQ(inbox["total"], 4);
  EXPECT_EQ(inbox["unread"], 2);  // 3 unseen, one snoozed into the future
  EXPECT_EQ(inbox["flagged"], 2);
  // Both flagged messages are unseen, but a@x is snoozed, which leaves b@x.
  EXPECT_EQ(inbox["flaggedUnread"], 1);
  EXPECT_EQ(inbox["sizeBytes"], 160);
  EXPECT_EQ(inbox["serverTotal"], 5);
  EXPECT_EQ(inbox["sizePartial"], true);  // 3 with a UID, the server reported 5
  // The value follows permanent_flags: true for a list with $Label1, true for an empty one, false
  // for \Seen alone, and null when the column is NULL.
  EXPECT_EQ(inbox["keywords"], true);
  EXPECT_EQ(inbox["roleUsed"], true);
  EXPECT_EQ(folders[1]["keywords"], true);  // an empty answer lists nothing
  EXPECT_EQ(folders[1]["icon"], "star");
  EXPECT_EQ(folders[1]["sizePartial"], false);
  EXPECT_EQ(folders[2]["keywords"], nullptr);
  EXPECT_EQ(folders[2]["aiInstructions"], true);
  EXPECT_EQ(folders[3]["keywords"], false);
  EXPECT_EQ(folders[3]["roleUsed"], false);  // A is the primary sent folder
  EXPECT_EQ(folders[3]["aiInstructionsFrom"], "Bee");  // the ancestor's name, as the tree shows it
  EXPECT_EQ(folders[3]["icon"], "");
}

TEST_F(AccountsTest, ReplyTimeSettingsOfANewAccount) {
  add_account(5);
  {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(account_sla_init(g->conn(), 5).ok());
  }
  // Account 5 gets values unlike the others, so a copy taken from it by mistake would show in
  // account 9.
  exec("UPDATE accounts SET sla_work = 0, sla_notify = 0, sla = '{\"1\":30}', sla_at = 77 WHERE id = 5");
  add_account(2);
  add_account(9);
  {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(account_sla_init(g->conn(), 9).ok());
    auto first =
        store::query_one<std::string>(g->conn(),
                                      "SELECT sla || sla_next || sla_on || sla_work || work_hours || sla_notify || "
                                      "coalesce(sla_at, '-') FROM accounts WHERE id = 2");
    auto r =
        store::query_one<std::string>(g->conn(),
                                      "SELECT sla || sla_next || sla_on || sla_work || work_hours || sla_notify || "
                                      "coalesce(sla_at, '-') FROM accounts WHERE id = 9");
    EXPECT_EQ(*r, *first);  // the lowest other account is 2, not 5
  }
  {
    auto g = store::store_lock(store_);
    auto r = store::query_one<std::string>(g->conn(),
                                           "SELECT sla || ' ' || sla_next || ' ' || sla_on || sla_work || ' ' || "
                                           "work_hours || ' ' || sla_notify || coalesce(sla_at, '-') FROM accounts "
                                           "WHERE id = 5");
    // Read piecewise: 10 is sla_on 1 and sla_work 0, and 077 is sla_notify 0 followed by sla_at
    // 77. Setting up account 9 has left these edits alone.
    EXPECT_EQ(*r, R"({"1":30} {"0":960,"1":240,"2":480,"3":960} 10 {"days":[1,2,3,4,5],"from":480,"to":960} 077)");
  }
  // With 2 and 9 gone, account 5 has no other account to copy from, so the call writes the
  // defaults over its edits: the three switches read 1, and sla_at, set to 5 here, becomes NULL,
  // printed as a dash.
  exec("DELETE FROM accounts WHERE id IN (2, 9)");
  exec("UPDATE accounts SET sla_at = 5");
  {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(account_sla_init(g->conn(), 5).ok());
    auto r = store::query_one<std::string>(g->conn(),
                                           "SELECT sla || ' ' || sla_on || sla_work || sla_notify || "
                                           "coalesce(sla_at, '-') FROM accounts WHERE id = 5");
    EXPECT_EQ(*r, R"({"0":960,"1":240,"2":480,"3":960} 111-)");
  }
}

TEST_F(AccountsTest, RemovingAnAccountDeletesItsDataAndItsPassword) {
  add_account(1);
  add_account(2);
  // Both accounts own one folder and one message, so counts of 1 after the removal show that one
  // set went and one stayed.
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX'), (2, 2, 'INBOX', 'INBOX')");
  exec(
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html) VALUES (1, 1, '', '', '', '', 0, '', '', ''), (2, 1, '', '', '', '', 0, '', '', '')");
  // The outer spaces check that a password is stored and returned unchanged, not trimmed.
  ASSERT_TRUE(keychain_password_set(1, store::current_profile_id(), " pass word ").ok());
  ASSERT_EQ(*imap::keychain_password_get(1), " pass word ");

  ASSERT_TRUE(account_remove(app_, store_, 1).ok());
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_FALSE(imap::keychain_password_get(1).ok());
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"mail-changed"}));

  // The entry is gone already, or the account never existed: no error.
  ASSERT_TRUE(account_remove(app_, store_, 2).ok());
  ASSERT_TRUE(account_remove(app_, store_, 77).ok());
  // Each of the three removals sends its event, even that of account 77, which has no row.
  EXPECT_EQ(events_.names().size(), 3u);
}

TEST(AccountInput, AllTenKeysAreRequiredWithTheirTypes) {
  // The extra key does no harm, and the password keeps its outer spaces.
  auto args = json_parse_strict(R"({"input": {"name": " N ", "email": "e", "username": "u", "password": " p ",
      "imapHost": "h", "imapPort": 993, "imapSecurity": "tls", "smtpHost": "s", "smtpPort": 465,
      "smtpSecurity": "starttls", "extra": 1}})");
  ASSERT_TRUE(args.ok());
  auto in = account_input_read(*args, "input");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->password, " p ");
  EXPECT_EQ(in->imap_port, 993);
  EXPECT_EQ(in->smtp_security, "starttls");
  // Each text is valid JSON, so the refusal comes from account_input_read: missing keys, a number
  // in place of the object, a port one above 65535 and a port one below 0.
  for (const char* bad : {R"({"input": {"name": "N"}})", R"({"input": 5})",
                          R"({"input": {"name": "N", "email": "e", "username": "u", "password": "p", "imapHost": "h",
                              "imapPort": 65536, "imapSecurity": "tls", "smtpHost": "s", "smtpPort": 1,
                              "smtpSecurity": "tls"}})",
                          R"({"input": {"name": "N", "email": "e", "username": "u", "password": "p", "imapHost": "h",
                              "imapPort": -1, "imapSecurity": "tls", "smtpHost": "s", "smtpPort": 1,
                              "smtpSecurity": "tls"}})"}) {
    auto a = json_parse_strict(bad);
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(account_input_read(*a, "input").ok()) << bad;
  }
}

}  // namespace
}  // namespace torvelle::api
