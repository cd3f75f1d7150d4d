// Rule moves against a real Dovecot: a domain rule moves matching mail once and never again
// after the user moves it back, flag and label rules reach the server with the flag push, rows
// moved into a folder that is not synced get their server UIDs, and applying every rule of an
// account reports a rule aimed at another account's folder.
#include "sync/rule_moves.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "imap/imap_session.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/account_session.h"
#include "sync/flags/flag_push.h"
#include "sync/message_move.h"
#include "sync/placeholders.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

class RuleMovesDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    db_.add_account(2, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    archive_ = db_.add_folder(1, "Archive", "off", "archive");
    other_ = db_.add_folder(2, "Archive", "off", "archive");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

  std::int64_t message(const std::string& id, const std::string& from) {
    auto uids = server_.append_messages(
        "INBOX", {"From: " + from + "\r\nSubject: " + id + "\r\nMessage-ID: <" + id + "@x>\r\n\r\nbody\r\n"});
    EXPECT_TRUE(uids.ok());
    std::int64_t row = db_.add_message(inbox_, uids->back(), "<" + id + "@x>");
    db_.exec("UPDATE messages SET from_addr = '" + from + "' WHERE id = " + std::to_string(row));
    return row;
  }
  void rule(std::int64_t id, const std::string& field, const std::string& pattern, const std::string& effects) {
    db_.exec("INSERT INTO rules (id, account_id, field, pattern, position) VALUES (" + std::to_string(id) + ", 1, '" +
             field + "', '" + pattern + "', " + std::to_string(id) + ")");
    db_.exec("UPDATE rules SET " + effects + " WHERE id = " + std::to_string(id));
  }
  // `count` rows of a large arrival with UIDs from `first`, newest first by id, as the store
  // leaves them: threaded, with or without the rules' mark.
  void arrive(std::int64_t folder, int first, int count, bool rules_done, const std::string& from = "a@x") {
    db_.exec("WITH RECURSIVE k(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM k WHERE i < " +
             std::to_string(first + count - 1) +
             ") INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, "
             "preview, body_text, body_html, has_body, threaded, rules_done) SELECT " +
             std::to_string(folder) + ", i, 'm' || i || '." + std::to_string(folder) + "', 's', '', '" + from +
             "', '', 100000 - i, '', 'body', '', 1, 1, " + (rules_done ? "1" : "0") + " FROM k");
  }
  // Rows the rules have not seen: of the account, and of one folder.
  std::int64_t unseen_of_account(std::int64_t account) {
    return db_.count("SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = " +
                     std::to_string(account) + " AND m.rules_done = 0");
  }
  std::int64_t unseen_in(std::int64_t folder) {
    return db_.count("SELECT COUNT(*) FROM messages WHERE rules_done = 0 AND folder_id = " + std::to_string(folder));
  }
  PasswordSource passwords() {
    return [this](std::int64_t) -> Result<std::string> { return server_.password(); };
  }
  // A sync pass, then the flag push and the placeholder search, as the account run does them.
  RuleMoveReport sync_pass() {
    const SyncStore store = *SyncStore::begin(db_.store());
    auto s = imap_open_account(store, 1, server_.password());
    EXPECT_TRUE(s.ok());
    auto caps = *imap::imap_capabilities(*s);
    auto report = rule_moves_run(1, store, *s, caps, std::nullopt);
    EXPECT_TRUE(report.ok()) << error_display(report.error());
    EXPECT_TRUE(push_flag_jobs(1, store, *s).ok());
    EXPECT_TRUE(placeholders_resolve(1, store, *s).ok());
    (void)imap::imap_logout(*s);
    return report.ok() ? *report : RuleMoveReport{};
  }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, archive_ = 0, other_ = 0;
  std::uint8_t saved_ = 0;
};

TEST_F(RuleMovesDovecot, ADomainRuleMovesOnceAndFlagRulesReachTheServer) {
  const std::int64_t a = message("a", "anna@acme.test");
  message("b", "bob@acme.test");
  const std::int64_t c = message("c", "carl@other.test");
  rule(1, "domain", "acme.test", "move_to = " + std::to_string(archive_));
  rule(2, "from", "carl@other.test", "set_flag = 1, set_label = 2");
  rule(3, "domain", "other.test", "set_label = 4");

  RuleMoveReport first = sync_pass();
  EXPECT_EQ(rule_move_report_json(first).dump(),
            R"({"matched":0,"moved":2,"failed":0,"prioritized":0,"flagged":1,"movedTo":{"Archive":2}})");
  EXPECT_EQ(server_.uids("Archive")->size(), 2u);
  EXPECT_EQ(server_.uids("INBOX")->size(), 1u);
  // Rows in the unsynced archive carry their server UIDs again.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE uid > 0 AND folder_id = " + std::to_string(archive_)), 2);
  auto flags = *server_.flags("INBOX", server_.uids("INBOX")->front());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Flagged"), flags.end());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "$label2"), flags.end());
  EXPECT_EQ(db_.integer("SELECT label FROM messages WHERE id = " + std::to_string(c)), 2);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE rules_done = 0"), 0);

  // The user moves one back: neither a sync pass nor the rule on demand moves it again.
  auto back = messages_move_to_folder(db_.store(), {a}, inbox_, passwords());
  ASSERT_TRUE(back.ok() && back->front().ok);
  db_.exec("UPDATE messages SET rules_done = 0");
  EXPECT_EQ(sync_pass().moved, 0u);
  auto again = rule_run_now(db_.store(), 1, passwords());
  ASSERT_TRUE(again.ok()) << error_display(again.error());
  EXPECT_EQ(again->moved, 0u);
  EXPECT_EQ(server_.uids("Archive")->size(), 1u);
  EXPECT_EQ(error_display(rule_run_now(db_.store(), 99, passwords()).error()), "no such rule");
}

// Without rules a sync pass only marks the account's mail as seen by the rules, a step at a
// time: every row of a large arrival is marked, past the first steps, and another account's mail
// is left for its own pass.
TEST_F(RuleMovesDovecot, WithoutRulesAPassMarksTheWholeArrivalOfItsAccountOnly) {
  const std::int64_t other_inbox = db_.add_folder(2, "INBOX", "full", "inbox");
  arrive(inbox_, 1, 2500, false);
  arrive(archive_, 1, 40, false);
  arrive(other_inbox, 1, 30, false);

  EXPECT_EQ(rule_move_report_json(sync_pass()).dump(),
            R"({"matched":0,"moved":0,"failed":0,"prioritized":0,"flagged":0,"movedTo":{}})");
  EXPECT_EQ(unseen_of_account(1), 0);
  EXPECT_EQ(unseen_in(other_inbox), 30);
}

// With a rule, a sync pass reads and marks a large arrival in steps by id: the rule sees every
// row of its account's arrival once, rows seen before the arrival are left alone, and another
// account's arrival waits for its own pass; on demand the rule reads the whole account once.
TEST_F(RuleMovesDovecot, ARuleSeesEveryRowOfALargeArrivalOnce) {
  const std::int64_t other_inbox = db_.add_folder(2, "INBOX", "full", "inbox");
  arrive(inbox_, 1, 300, true, "a@acme.test");  // seen by the rules before
  arrive(other_inbox, 1, 30, false, "a@acme.test");
  arrive(inbox_, 301, 2500, false, "a@acme.test");
  db_.exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Acme', 'acme', '$acme')");
  rule(1, "domain", "acme.test", "position = 1");
  db_.exec("INSERT INTO rule_categories (rule_id, category_id) VALUES (1, 1)");

  const SyncStore store = *SyncStore::begin(db_.store());
  auto s = imap_open_account(store, 1, server_.password());
  ASSERT_TRUE(s.ok());
  auto report = rule_moves_run(1, store, *s, *imap::imap_capabilities(*s), std::nullopt);
  (void)imap::imap_logout(*s);
  ASSERT_TRUE(report.ok()) << error_display(report.error());
  EXPECT_EQ(report->flagged, 2500u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories mc JOIN messages m ON m.id = mc.message_id "
                      "WHERE m.folder_id = " + std::to_string(inbox_) + " AND m.uid > 300"),
            2500);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories"), 2500);
  EXPECT_EQ(unseen_of_account(1), 0);
  EXPECT_EQ(unseen_in(other_inbox), 30);

  // On demand the rule reads every row of its account, in the same steps, each once.
  auto again = rule_run_now(db_.store(), 1, passwords());
  ASSERT_TRUE(again.ok()) << error_display(again.error());
  EXPECT_EQ(again->matched, 2800u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories"), 2800);
}

TEST_F(RuleMovesDovecot, ApplyingEveryRuleReportsARuleAimedAtAnotherAccount) {
  message("a", "anna@acme.test");
  message("c", "carl@other.test");
  rule(1, "domain", "acme.test", "move_to = " + std::to_string(other_));
  rule(2, "domain", "other.test", "move_to = " + std::to_string(archive_));
  rule(3, "list", "", "set_flag = 1");
  auto out = rules_apply_all_with(db_.store(), 1, passwords());
  ASSERT_TRUE(out.ok()) << error_display(out.error());
  EXPECT_EQ(out->dump(),
            R"({"matched":2,"moved":1,"failed":1,"prioritized":0,"flagged":0,"movedTo":{"Archive":1},"rules":3,)"
            R"("errors":["„acme.test”: the rule's target folder is on another account or doesn't accept messages"]})");
  EXPECT_EQ(db_.text("SELECT last_error FROM rules WHERE id = 1"),
            "the rule's target folder is on another account or doesn't accept messages");
  EXPECT_FALSE(db_.text("SELECT last_error FROM rules WHERE id = 2"));

  // An account without rules answers zeros without connecting.
  auto none = rules_apply_all_with(db_.store(), 2, [](std::int64_t) -> Result<std::string> {
    return AppError::msg("never asked");
  });
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["rules"], 0);
}

TEST(RuleLabels, ErrorLinesNameTheRule) {
  EXPECT_EQ(rule_error_label("list", ""), "lista mailingowa");
  EXPECT_EQ(rule_error_label("domain", "example.com"), "„example.com”");
}

}  // namespace
}  // namespace torvelle::sync
