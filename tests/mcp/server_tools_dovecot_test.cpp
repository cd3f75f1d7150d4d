// The tools that reach the mail server, through the dispatcher against a throwaway Dovecot whose
// mail the real sync stored in the profile: a folder created under a parent with either
// hierarchy separator, a ticket made from a message stored without its body, read marks on 1,200
// messages and a new category carried to the server by the server-job pass, and the closes of
// two accounts: into permanent deletion only at the full level, into the Trash at organize.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"
#include "sync/close_jobs.h"
#include "sync/history_load.h"
#include "sync/schedule.h"
#include "sync/server_jobs.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace torvelle::mcp::tools {
namespace {

std::string mail(int n, std::string_view subject) {
  const std::time_t t = std::time(nullptr) - 3600 - n * 60;
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return "From: Klient <k" + std::to_string(n) + "@klient.example>\r\nTo: tester@example.com\r\nSubject: " +
         std::string(subject) + "\r\nDate: " + date + "\r\nMessage-ID: <m" + std::to_string(n) +
         "@klient.example>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTreść wiadomości " + std::to_string(n) +
         ".\r\n";
}

std::size_t line_count(const std::string& out) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }

class ServerTools : public ::testing::Test {
 protected:
  void start(test::DovecotOptions options = {}) {
    server_.emplace(options);
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    auto conn = store::open_store(dir_.path() / "profile.db");
    ASSERT_TRUE(conn.ok());
    store::store_put(store_, std::move(conn).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Biuro', 'tester@example.com', '" +
         server_->user() + "', '127.0.0.1', " + std::to_string(server_->imap_port()) +
         ", 'none', '127.0.0.1', 25, 'none')");
    auto entry = imap::credential_entry("imap-1");
    ASSERT_TRUE(entry.ok() && entry->set_password(server_->password()).ok());
    host_.passwords = [this](std::int64_t) -> Result<std::string> { return server_->password(); };
  }
  void TearDown() override {
    store::store_take(store_);
    if (previous_) platform::set_credential_store(std::move(previous_));
    i18n::set_ui_language(i18n::kPolish);
  }

  void sync(std::int64_t account = 1) {
    sync_run::account_sync_run(store_, state_, shared_, account, false, {});
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    auto err = store::query_one<std::optional<std::string>>(g->conn(), "SELECT last_error FROM accounts WHERE id = ?1",
                                                            account);
    ASSERT_TRUE(err.ok());
    ASSERT_FALSE(*err) << **err;
  }
  void exec(const std::string& sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g->conn().exec(sql).ok()) << sql;
  }
  std::int64_t count(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto v = store::query_one<std::int64_t>(g->conn(), sql);
    EXPECT_TRUE(v.ok()) << sql;
    return v.ok() ? *v : -1;
  }
  ToolResult call(std::string_view name, const Json& args, test::RecordingToolHost* host = nullptr) {
    return tool_dispatch(host != nullptr ? *host : host_, *tool_find(name), args);
  }
  Json ok(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Json(nullptr);
  }
  std::string failed(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args.dump();
    return r.ok() ? std::string() : r.error().message;
  }
  void server_pass() {
    sync::ServerJobHooks hooks;
    hooks.passwords = [this](std::int64_t) -> Result<std::string> { return server_->password(); };
    hooks.mail_changed = [] {};
    sync::server_job_pass(store_, hooks);
  }
  std::size_t search(const std::string& mailbox, const std::vector<std::string>& query, std::string user = {}) {
    std::vector<std::string> args{"search", "-u", user.empty() ? server_->user() : user, "mailbox", mailbox};
    args.insert(args.end(), query.begin(), query.end());
    auto out = server_->doveadm(args);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : error_display(out.error()));
    return out.ok() ? line_count(*out) : 0;
  }

  std::optional<test::DovecotServer> server_;
  std::unique_ptr<platform::CredentialStore> previous_;
  test::TempDir dir_{"torvelle-mcp-server"};
  store::Store store_;
  test::RecordingToolHost host_{store_};
  SyncState state_;
  sync::SchedulerShared shared_;
};

class CreateFolder : public ServerTools, public ::testing::WithParamInterface<char> {};

TEST_P(CreateFolder, UnderAnExistingParentSubscribedAndSynced) {
  i18n::set_ui_language(i18n::kEnglish);
  test::DovecotOptions options;
  options.separator = GetParam();
  start(options);
  ASSERT_TRUE(server_->create_mailbox("Klienci").ok());
  sync();
  const std::string path = std::string("Klienci") + GetParam() + "Bałtyk";
  const Json r = ok("create_folder", Json{{"account_id", 1}, {"path", path}});
  ASSERT_EQ(r["created"], true);
  const std::int64_t id = r["folder_id"];
  auto subscribed = server_->doveadm({"mailbox", "list", "-u", server_->user(), "-s"});
  ASSERT_TRUE(subscribed.ok());
  EXPECT_NE(subscribed->find(path), std::string::npos) << *subscribed;
  const Json listed = ok("list_folders", Json{{"account_id", 1}, {"folder_id", id}});
  EXPECT_EQ(listed["folders"][0]["mode"], "full");
  EXPECT_EQ(listed["folders"][0]["name"], path);  // decoded; the path keeps the server's own form
  EXPECT_EQ(host_.mail_changed_calls, 1);

  const std::string missing = std::string("Brak") + GetParam() + "X";
  EXPECT_EQ(failed("create_folder", Json{{"account_id", 1}, {"path", missing}}),
            "no parent folder “Brak” (separator “" + std::string(1, GetParam()) + "”)");
  EXPECT_EQ(failed("create_folder", Json{{"account_id", 1}, {"path", path}}),
            "the folder “" + path + "” already exists");
  EXPECT_EQ(failed("create_folder", Json{{"account_id", 1}, {"path", std::string(201, 'a')}}),
            "path is longer than 200 characters");
  EXPECT_EQ(failed("create_folder", Json{{"account_id", 2}, {"path", "X"}}), "no account with id 2");
  EXPECT_EQ(host_.mail_changed_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Separators, CreateFolder, ::testing::Values('/', '.'));

TEST_F(ServerTools, TicketFromAHeadersOnlyMessageMarksAndCategoriesReachTheServer) {
  i18n::set_ui_language(i18n::kEnglish);
  start();
  std::vector<std::string> raw;
  for (int i = 0; i < 1200; ++i) raw.push_back(mail(i, "Sprawa " + std::to_string(i)));
  ASSERT_TRUE(server_->append_messages("INBOX", raw).ok());
  // The first run stores the newest mail; the history load the rest behind it.
  sync();
  auto history = sync::folder_history_load(store_, {count("SELECT id FROM folders WHERE role = 'inbox'")},
                                           server_->password(),
                                           sync::history_load_options(sync::HistoryProfile::LoadAll), 1);
  ASSERT_TRUE(history.ok()) << error_display(history.error());
  ASSERT_EQ(count("SELECT count(*) FROM messages"), 1200);
  // The history behind the newest mail is stored as headers only; the body comes on demand.
  const std::int64_t headers_only = count("SELECT max(id) FROM messages WHERE has_body = 0");
  ASSERT_GT(headers_only, 0);
  EXPECT_EQ(ok("get_message", Json{{"message_id", headers_only}})["has_body"], false);
  const Json made = ok("create_ticket_from_message", Json{{"message_id", headers_only}});
  const std::int64_t ticket = made["ticket_id"];
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(headers_only) +
                  " AND has_body = 1 AND body_text LIKE '%Treść%'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(ticket) +
                  " AND actor = 'mcp' AND what = 'Created from a message'"),
            1);
  // A closed ticket opens again for the same message.
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(ticket));
  EXPECT_EQ(ok("create_ticket_from_message", Json{{"message_id", headers_only}})["ticket_id"], ticket);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'open' AND id = " + std::to_string(ticket)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'mcp' AND what LIKE 'Status:%'"), 1);
  EXPECT_EQ(failed("create_ticket_from_message", Json{{"message_id", 99999}}), "no such message");

  // 1,200 unread in the inbox, 500 a call; the new category counts as a change until each has it.
  const Json filter{{"folder_role", "inbox"}, {"unread", true}};
  const std::int64_t want[][2] = {{500, 700}, {500, 200}, {200, 0}};
  for (const auto& [marked, remaining] : want) {
    const Json r = ok("mark_messages", Json{{"read", true}, {"add_categories", "Pilne"}, {"filter", filter}});
    EXPECT_EQ(r["marked"], marked);
    EXPECT_EQ(r["remaining"], remaining);
  }
  server_pass();
  EXPECT_EQ(search("INBOX", {"SEEN"}), 1200u);
  EXPECT_EQ(search("INBOX", {"KEYWORD", "$kzr._pilne"}), 1200u);
  EXPECT_EQ(count("SELECT count(*) FROM flag_jobs"), 0);
  EXPECT_EQ(ok("mark_messages", Json{{"read", true}, {"filter", filter}})["matched"], 0);
}

TEST_F(ServerTools, ClosingFollowsEachAccountsDeleteModeAndLevel) {
  i18n::set_ui_language(i18n::kEnglish);
  test::DovecotOptions options;
  options.extra_users = {{"druga", "druga-pass"}};
  start(options);
  // A second account on its own mailbox, deleting into its Trash.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security, on_close, delete_mode) VALUES (2, 'Druga', 'druga@example.com', 'druga', '127.0.0.1', " +
       std::to_string(server_->imap_port()) + ", 'none', '127.0.0.1', 25, 'none', 'delete', 'trash')");
  auto entry = imap::credential_entry("imap-2");
  ASSERT_TRUE(entry.ok() && entry->set_password("druga-pass").ok());
  host_.passwords = [this](std::int64_t account) -> Result<std::string> {
    return account == 2 ? std::string("druga-pass") : server_->password();
  };
  ASSERT_TRUE(server_->append_messages("INBOX", {mail(1, "Do usunięcia")}).ok());
  ASSERT_TRUE(server_->append_messages("INBOX", {mail(2, "Do kosza")}, {}, "druga").ok());
  ASSERT_TRUE(server_->create_mailbox("Trash", "druga").ok());
  sync(1);
  sync(2);
  exec("UPDATE accounts SET on_close = 'delete', delete_mode = 'permanent' WHERE id = 1");
  auto ticket_of = [&](std::int64_t account) {
    const std::int64_t m = count("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.role = "
                                 "'inbox' AND f.account_id = " +
                                 std::to_string(account));
    return ok("create_ticket_from_message", Json{{"message_id", m}})["ticket_id"].get<std::int64_t>();
  };
  const std::int64_t deleting = ticket_of(1);
  const std::int64_t trashing = ticket_of(2);

  // Organize level: deleting for good is refused and changes nothing; into the trash it closes.
  EXPECT_NE(failed("update_ticket", Json{{"ticket_id", deleting}, {"status", "closed"}}).find("\"full\" permission"),
            std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0);
  ok("update_ticket", Json{{"ticket_id", trashing}, {"status", "closed"}});
  test::RecordingToolHost full(store_, ToolLevel::Full);
  auto closed = call("update_ticket", Json{{"ticket_id", deleting}, {"status", "closed"}}, &full);
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  auto done = sync::run_close_jobs(store_, tool_host_passwords(host_), 0);
  ASSERT_TRUE(done.ok()) << error_display(done.error());
  EXPECT_EQ(*done, 2);
  EXPECT_EQ(search("INBOX", {"ALL"}), 0u);
  EXPECT_EQ(search("Trash", {"ALL"}), 0u);
  EXPECT_EQ(search("INBOX", {"ALL"}, "druga"), 0u);
  EXPECT_EQ(search("Trash", {"ALL"}, "druga"), 1u);
}

}  // namespace
}  // namespace torvelle::mcp::tools
