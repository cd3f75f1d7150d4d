// The settings and register tools against the program and a real mail server: torvelle-headless
// syncs an account from a throwaway Dovecot; with the program stopped, apply_rule moves the
// partner's mail on the server, a category rename and delete queue keyword changes that the
// server-job pass carries to the server; and the program, opened on the profile afterwards,
// answers its own commands with what the tools wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "i18n/i18n.h"
#include "imap/imap_session.h"
#include "support/tool_host.h"
#include "sync/account_session.h"
#include "sync/flags/flag_push.h"
#include "sync/headless_driver.h"

namespace torvelle::mcp::tools {
namespace {

// Builds a raw message with CRLF line ends and an empty line before the body. The id serves as
// both subject and Message-ID, so messages with different ids stay distinct, and the domain of
// from is what the rule below matches.
std::string mail(const std::string& from, const std::string& id) {
  return "From: <" + from + ">\r\nTo: biuro@example.com\r\nSubject: " + id +
         "\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\nMessage-ID: <" + id +
         "@x>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTreść.\r\n";
}

class SettingsProgram : public ::testing::Test {
 protected:
  // The test compares English wording, so the language is switched here and the earlier one put
  // back in TearDown; without that the change would outlive this fixture in the same process.
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(saved_); }
  // The pass that carries queued flag and keyword jobs to the server.
  void server_jobs(store::Store& store) {
    // Account 1 is the one the first program run adds to the empty profile. A failed ASSERT here
    // leaves only this helper, not the test that called it, so the checks after the call still
    // run.
    const auto sync_store = sync::SyncStore::begin(store);
    ASSERT_TRUE(sync_store.ok());
    auto session = sync::imap_open_account(*sync_store, 1, server_.password());
    ASSERT_TRUE(session.ok()) << error_display(session.error());
    auto pushed = sync::push_flag_jobs(1, *sync_store, *session);
    EXPECT_TRUE(pushed.ok()) << error_display(pushed.error());
    (void)imap::imap_logout(*session);
  }
  std::filesystem::path db_path() const { return data_.path() / "quillmar.db"; }
  // Opens a connection of its own for each call, so it can be polled while the program runs.
  // Failure to open or query gives -1, which no count(*) can return, so a wait condition just
  // stays false.
  std::int64_t db_count(const std::string& sql) {
    auto db = store::open_store(db_path());
    if (!db.ok()) return -1;
    return store::query_one<std::int64_t>(*db, sql).value_or(-1);
  }
  // Runs the program until `done` holds (checked every half second), then stops it.
  void run_program_until(const std::function<bool()>& done, const std::function<void(sync::headless::Child&)>& before) {
    sync::headless::Child child(data_.path());
    if (before) before(child);
    child.call(++id_, "sync_now", Json::object());
    // The deadline is tested before done, so done is not asked again once two minutes have passed;
    // a condition that holds at the start ends the loop without waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool reached = false;
    while (std::chrono::steady_clock::now() < until && !(reached = done())) child.next(std::chrono::milliseconds(500));
    EXPECT_TRUE(reached);
    // The hook needs the program alive, so it comes before finish(), and it runs even if the
    // condition was not reached. It is cleared afterwards because it captures locals of the test
    // by reference and must serve one run only.
    if (after_) after_(child);
    after_ = nullptr;
    child.finish();
  }
  std::vector<std::string> keywords(std::uint32_t uid) {
    auto flags = server_.flags("INBOX", uid);
    return flags.ok() ? *flags : std::vector<std::string>{};
  }
  static bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }

  test::DovecotServer server_;
  test::TempDir data_{"torvelle-mcp-settings"};
  // Request number for the program's commands, raised before each call and kept across runs, so no
  // two calls of a test share one.
  int id_ = 0;
  std::uint8_t saved_ = 0;
  std::function<void(sync::headless::Child&)> after_;
};

// Three stages share one profile directory: the program syncs it and stops, the tools then change
// it through the test's own store, and a second run of the program reads it back. The store is
// opened after the first run and given up before the second.
TEST_F(SettingsProgram, ToolWritesReachTheServerAndTheProgram) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  ASSERT_TRUE(server_.create_mailbox("Archive/2026").ok());
  // Three messages from partner.example and two from klient.example make the 5 that the wait below
  // counts; the domain rule should later take 3 and leave 2.
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(server_.save_message("INBOX", mail("p@partner.example", "p" + std::to_string(n))).ok());
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(server_.save_message("INBOX", mail("k@klient.example", "k" + std::to_string(n))).ok());

  run_program_until(
      [&] {
        // The folder row is awaited as well as the messages, because its id becomes the rule's
        // target later.
        return db_count("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'") ==
                   5 &&
               db_count("SELECT count(*) FROM folders WHERE path = 'Archive/2026'") == 1;
      },
      [&](sync::headless::Child& child) {
        auto r = child.call(++id_, "account_add", {{"input", test::plain_account_input(server_)}});
        ASSERT_TRUE(r && r->contains("ok")) << (r ? r->dump() : "no answer");
      });

  store::Store store;
  {
    auto conn = store::open_store(db_path());
    ASSERT_TRUE(conn.ok());
    store::store_put(store, std::move(conn).value());
  }
  test::RecordingToolHost host(store);
  // Counts password requests. A tool that connects to the server has to ask here first, so 0 means
  // that no connection was tried.
  int asked = 0;
  host.passwords = [&](std::int64_t) -> Result<std::string> {
    ++asked;
    return server_.password();
  };
  auto call = [&](std::string_view name, const Json& args) {
    auto r = tool_dispatch(host, *tool_find(name), args);
    EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Json(nullptr);
  };
  auto one = [&](const std::string& sql) {
    auto g = store::store_lock(store);
    return store::query_one<std::int64_t>(g->conn(), sql).value_or(-1);
  };
  auto text = [&](const std::string& sql) {
    auto g = store::store_lock(store);
    return store::query_one<std::string>(g->conn(), sql).value_or("");
  };

  // An unknown rule fails before a connection is opened.
  auto unknown = tool_dispatch(host, *tool_find("apply_rule"), {{"rule_id", 99}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "no such rule");
  EXPECT_EQ(asked, 0);

  const std::int64_t archive = one("SELECT id FROM folders WHERE path = 'Archive/2026'");
  const Json added = call("add_rule", {{"account_id", 1},
                                       {"field", "domain"},
                                       {"pattern", "partner.example"},
                                       {"move_to_folder_id", archive}});
  const std::int64_t rule = added["rule"]["id"].get<std::int64_t>();
  const Json applied = call("apply_rule", {{"rule_id", rule}});
  EXPECT_EQ(applied["rule_id"], rule);
  EXPECT_EQ(applied["result"]["moved"], 3);
  EXPECT_EQ(applied["result"]["failed"], 0);
  // moved_to is keyed by the folder's stored name rather than its path, so the name is read from
  // the database instead of being written out.
  const std::string archive_name = text("SELECT name FROM folders WHERE id = " + std::to_string(archive));
  EXPECT_EQ(applied["result"]["moved_to"], Json({{archive_name, 3}}));
  EXPECT_EQ(server_.uids("Archive/2026")->size(), 3u);
  EXPECT_EQ(server_.uids("INBOX")->size(), 2u);

  // A category carried by both INBOX messages on the server; its rename swaps the keyword there
  // at the program's next run.
  call("create_mail_category", {{"name", "Pilne"}});
  const std::string old_kw = text("SELECT keyword FROM mail_categories");
  const auto inbox_uids = *server_.uids("INBOX");
  for (auto uid : inbox_uids) ASSERT_TRUE(server_.add_flags("INBOX", uid, old_kw).ok());
  {
    // The program is stopped, so nothing has synced the keywords just set; the links are written
    // by hand. Category 1 is the first row of the fresh table, and the scope ends the lock before
    // the tool call.
    auto g = store::store_lock(store);
    ASSERT_TRUE(g->conn()
                    .exec("INSERT INTO message_categories (message_id, category_id, local) SELECT m.id, 1, 0 FROM "
                          "messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'")
                    .ok());
  }
  call("update_mail_category", {{"name", "pilne"}, {"new_name", "Pilne sprawy"}});
  const std::string new_kw = text("SELECT keyword FROM mail_categories");
  ASSERT_NE(old_kw, new_kw);
  // Two messages with two jobs each, old keyword off and new keyword on, give 4.
  EXPECT_EQ(one("SELECT count(*) FROM flag_jobs"), 4);
  server_jobs(store);
  for (auto uid : inbox_uids) {
    EXPECT_TRUE(has(keywords(uid), new_kw)) << uid;
    EXPECT_FALSE(has(keywords(uid), old_kw)) << uid;
  }

  const Json deleted = call("delete_mail_category", {{"name", "Pilne sprawy"}});
  EXPECT_EQ(deleted["removed_from_messages"], 2);
  call("create_mail_category", {{"name", "Oferty"}, {"color", "teal"}});
  call("save_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "Godziny"}, {"body", "9-17"}});
  call("save_reply_template", {{"scope", "profile"}, {"name", "Dzięki"}, {"body", "Dziękujemy."}});
  const Json company = call("create_company", {{"name", "Klient"}, {"domains", {"klient.example"}}});
  const std::int64_t company_id = company["company_id"].get<std::int64_t>();
  // No company is given; the contact is expected under Klient through the domain klient.example,
  // which the contacts_list query by company checks at the end.
  call("create_contact", {{"email", "nowy@klient.example"}, {"name", "Nowy"}, {"role", "Zakupy"}});
  call("update_rule", {{"rule_id", rule}, {"add_categories", "Oferty"}});
  server_jobs(store);
  for (auto uid : inbox_uids) EXPECT_FALSE(has(keywords(uid), new_kw)) << uid;
  store::store_take(store);

  Json rules, categories, knowledge, templates, company_card, contacts;
  after_ = [&](sync::headless::Child& child) {
    auto ask = [&](const std::string& cmd, const Json& args) {
      auto r = child.call(++id_, cmd, args);
      EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
      return r && r->contains("ok") ? (*r)["ok"] : Json(nullptr);
    };
    rules = ask("rules_list", {{"accountId", 1}});
    categories = ask("mail_categories_list", Json::object());
    knowledge = ask("knowledge_effective", {{"accountId", 1}});
    templates = ask("reply_templates_effective", {{"accountId", 1}});
    company_card = ask("company_get", {{"id", company_id}});
    contacts = ask("contacts_list", {{"companyId", company_id}, {"query", nullptr}});
  };
  // The condition holds at once: this run exists only for the hook's questions.
  run_program_until([] { return true; }, nullptr);

  ASSERT_TRUE(rules.is_array() && rules.size() == 1) << rules.dump();
  EXPECT_EQ(rules[0]["pattern"], "partner.example");
  EXPECT_EQ(rules[0]["moveToFolderId"], archive);
  EXPECT_EQ(rules[0]["setCategories"].size(), 1u);
  ASSERT_TRUE(categories.is_array() && categories.size() == 1) << categories.dump();
  EXPECT_EQ(categories[0]["name"], "Oferty");
  // The answers are searched as dumped text, so these checks prove that the values arrive, not
  // where they sit.
  EXPECT_NE(knowledge.dump().find("9-17"), std::string::npos) << knowledge.dump();
  EXPECT_NE(templates.dump().find("Dziękujemy."), std::string::npos) << templates.dump();
  EXPECT_NE(company_card.dump().find("klient.example"), std::string::npos) << company_card.dump();
  EXPECT_NE(contacts.dump().find("nowy@klient.example"), std::string::npos) << contacts.dump();
  EXPECT_NE(contacts.dump().find("Zakupy"), std::string::npos) << contacts.dump();
}

}  // namespace
}  // namespace torvelle::mcp::tools
