// Marks made while the program was stopped reach the server after it starts again: through
// torvelle-headless against Dovecot under both separators. 2,001 messages arrive after the first
// run; with the program stopped the test marks them in its database (all read, a label on ten,
// a category on five); the next start pushes them. Without a lasting credential store (no
// Secret Service on this machine) the password is gone after the restart, which is the case of
// a password removed from the keyring: the jobs then count the attempt and carry the keychain
// text instead.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "flag_marks.h"
#include "sync/flags/flag_jobs.h"
#include "sync/headless_driver.h"

namespace torvelle::sync {
namespace {

using namespace std::chrono_literals;

std::size_t line_count(const std::string& out) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }

class FlagPushHeadless : public ::testing::TestWithParam<char> {};

TEST_P(FlagPushHeadless, MarksMadeWhileStoppedReachTheServerAfterRestart) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotOptions options;
  options.separator = GetParam();
  test::DovecotServer server(options);
  ASSERT_TRUE(server.save_message("INBOX", "Subject: first\r\n\r\nx\r\n").ok());
  test::TempDir data("torvelle-headless-flags");
  {
    headless::Child child(data.path());
    child.mark();
    Json input = test::plain_account_input(server);
    auto added = child.call(1, "account_add", {{"input", input}});
    ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
    ASSERT_TRUE(child.wait_mail_changed(3));
    std::vector<std::string> raw;
    for (int i = 0; i < 2001; ++i) raw.push_back("Subject: m" + std::to_string(i) + "\r\n\r\nx\r\n");
    ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
    child.mark();
    ASSERT_TRUE(child.call(2, "sync_now"));
    ASSERT_TRUE(child.wait_mail_changed(2));
    child.finish();
  }

  {
    auto conn = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(conn.ok());
    auto ids = store::query_all<std::int64_t>(
        *conn, "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX' ORDER BY uid");
    ASSERT_TRUE(ids.ok());
    ASSERT_EQ(ids->size(), 2002u);
    ASSERT_TRUE(conn->exec("INSERT INTO mail_categories (name, name_key, keyword) VALUES ('Oferta', 'oferta', "
                           "'$kzr.oferta')")
                    .ok());
    const std::int64_t category = conn->last_insert_rowid();
    ASSERT_TRUE(message_flags_set(*conn, *ids, fixture::Marks{.seen = true}).ok());
    ASSERT_TRUE(message_flags_set(*conn, {ids->begin(), ids->begin() + 10}, fixture::Marks{.label = 3}).ok());
    ASSERT_TRUE(message_categories_set(*conn, {ids->end() - 5, ids->end()}, {category}, {}).ok());
  }

  headless::Child child(data.path());
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto number = [&](const std::string& sql) { return store::query_one<std::int64_t>(*conn, sql).value_or(-1); };
  // The server-job task's first pass runs at start; the account sync pushes as well.
  for (int i = 0; i < 600 && number("SELECT count(*) FROM flag_jobs WHERE attempts = 0") > 0; ++i)
    std::this_thread::sleep_for(100ms);
  if (number("SELECT count(*) FROM flag_jobs") == 0) {
    auto unseen = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "UNSEEN"});
    EXPECT_EQ(line_count(*unseen), 0u);
    EXPECT_EQ(line_count(*server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "KEYWORD", "$label3"})), 10u);
    EXPECT_EQ(line_count(*server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "KEYWORD", "$kzr.oferta"})),
              5u);
  } else {
    // No password after the restart: every job says so and counts the attempt.
    EXPECT_EQ(number("SELECT count(*) FROM flag_jobs WHERE attempts = 0"), 0);
    auto text = store::query_one<std::string>(*conn, "SELECT DISTINCT error FROM flag_jobs");
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("add the account again"), std::string::npos) << *text;
    EXPECT_EQ(line_count(*server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "SEEN"})), 0u);
  }
  child.finish();
}

INSTANTIATE_TEST_SUITE_P(Separators, FlagPushHeadless, ::testing::Values('/', '.'), [](const auto& info) {
  return info.param == '/' ? std::string("Slash") : std::string("Dot");
});

}  // namespace
}  // namespace torvelle::sync
