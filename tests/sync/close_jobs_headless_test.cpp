// Close jobs seeded while torvelle-headless was stopped run in the server-job task's first pass
// after the start: the ticket's inbox mail goes to the trash with its body kept locally, its sent
// mail stays, the history says so, and a job queued just now waits for its grace. The restart
// needs the password from a lasting credential store (the Secret Service of scripts/test.sh).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::sync {
namespace {

using namespace std::chrono_literals;

TEST(CloseJobsHeadless, SeededJobsRunAfterTheStart) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  ASSERT_TRUE(server.save_message("INBOX", "Subject: question\r\nMessage-ID: <q@x>\r\n\r\nthe question\r\n").ok());
  ASSERT_TRUE(server.save_message("Sent", "Subject: answer\r\nMessage-ID: <a@x>\r\n\r\nthe answer\r\n").ok());
  test::TempDir data("torvelle-headless-close");
  {
    headless::Child child(data.path());
    child.mark();
    Json input = test::plain_account_input(server);
    auto added = child.call(1, "account_add", {{"input", input}});
    ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
    ASSERT_TRUE(child.wait_mail_changed(3));
    child.finish();
  }
  {
    auto conn = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(conn.ok());
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(conn->exec("DELETE FROM close_jobs; DELETE FROM ticket_events; UPDATE messages SET ticket_id = NULL; "
                           "DELETE FROM tickets;")
                    .ok());
    ASSERT_TRUE(
        conn->exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
                   "last_message_at) SELECT 1, id, 'q', 'q', 'closed', 0, 0, 0 FROM accounts UNION ALL "
                   "SELECT 2, id, 'later', 'later', 'closed', 0, 0, 0 FROM accounts")
            .ok());
    ASSERT_TRUE(conn->exec("UPDATE messages SET ticket_id = 1, has_body = 0, body_text = '', body_html = ''").ok());
    ASSERT_TRUE(store::execute(*conn,
                               "INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (1, 'delete', ?1), "
                               "(2, 'delete', ?2)",
                               now - 60, now)
                    .ok());
  }

  headless::Child child(data.path());
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto text = [&](const std::string& sql) {
    auto st = conn->prepare(sql);
    if (!st.ok() || !st->step().value_or(false) || st->column_is_null(0)) return std::string("(none)");
    return std::string(st->column_text(0));
  };
  for (int i = 0; i < 300 && text("SELECT coalesce(done_at, error) FROM close_jobs WHERE ticket_id = 1") == "(none)";
       ++i)
    std::this_thread::sleep_for(100ms);
  if (text("SELECT error FROM close_jobs WHERE ticket_id = 1").find("keychain") != std::string::npos) {
    // Without a Secret Service the password lived only in the first process.
    GTEST_SKIP() << "no lasting credential store on this machine (run under scripts/test.sh)";
  }
  EXPECT_EQ(text("SELECT done_at IS NULL FROM close_jobs WHERE ticket_id = 2"), "1") << "still within its grace";
  EXPECT_EQ(text("SELECT error FROM close_jobs WHERE ticket_id = 1"), "(none)");
  // In the language the child picked from the environment.
  const std::string line = text("SELECT what FROM ticket_events WHERE ticket_id = 1 AND actor = 'mail'");
  EXPECT_TRUE(line == "Deleted from the server (to trash), copy kept in Torvelle" ||
              line == "Usunięto z serwera (do kosza), kopia zachowana w Torvelle" ||
              line == "Vom Server (in den Papierkorb) gelöscht, Kopie in Torvelle behalten")
      << line;
  // The moved message comes back as a row of the Trash folder once the sync lists it there; the
  // copy kept is the INBOX row.
  EXPECT_EQ(text("SELECT m.local_only || ':' || (m.uid < 0) || ':' || m.has_body || ':' || "
                 "(m.body_text LIKE '%the question%') FROM messages m JOIN folders f ON f.id = m.folder_id "
                 "WHERE m.subject = 'question' AND f.path = 'INBOX'"),
            "1:1:1:1");
  EXPECT_EQ(text("SELECT local_only FROM messages WHERE subject = 'answer'"), "0");
  EXPECT_TRUE(server.uids("INBOX")->empty());
  EXPECT_EQ(server.uids("Trash")->size(), 1u);
  EXPECT_EQ(server.uids("Sent")->size(), 1u);
  child.finish();
}

}  // namespace
}  // namespace torvelle::sync
