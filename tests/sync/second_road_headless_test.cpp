// Through torvelle-headless against Dovecot: flags and keywords another program set reach the
// stored row at the next sync_now (the keyword's category is created), a message another program
// expunged goes, and rules_apply_all_now moves mail by a domain rule on the server and answers
// its report. The automatic history load and the fetching of new mail survive kill -9 at any
// stage: the database stays sound and a restart stores every message exactly once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/imap_relay.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::sync {
namespace {

TEST(SecondRoadHeadless, FlagsFromTheServerAndRulesOnDemand) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  ASSERT_TRUE(server.save_message("INBOX", "From: anna@acme.test\r\nSubject: one\r\nMessage-ID: <one@x>\r\n\r\nx\r\n").ok());
  ASSERT_TRUE(server.save_message("INBOX", "From: bob@other.test\r\nSubject: two\r\nMessage-ID: <two@x>\r\n\r\nx\r\n").ok());
  ASSERT_TRUE(server.save_message("INBOX", "From: bob@other.test\r\nSubject: three\r\nMessage-ID: <three@x>\r\n\r\nx\r\n").ok());
  ASSERT_TRUE(server.create_mailbox("Archive").ok());
  test::TempDir data("torvelle-headless-second-road");
  headless::Child child(data.path());
  child.mark();
  Json input = test::plain_account_input(server);
  auto added = child.call(1, "account_add", {{"input", input}});
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
  ASSERT_TRUE(child.wait_mail_changed(3));

  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto text = [&](const std::string& sql) { return store::query_one<std::string>(*conn, sql).value_or("none"); };
  ASSERT_EQ(text("SELECT group_concat(subject, ',') FROM (SELECT subject FROM messages ORDER BY uid)"), "one,two,three");

  ASSERT_TRUE(server.add_flags("INBOX", 1, "\\Seen $label3 $KZR.Oferta").ok());
  ASSERT_TRUE(server.expunge("INBOX", 3).ok());
  child.mark();
  ASSERT_TRUE(child.call(2, "sync_now"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  EXPECT_EQ(text("SELECT seen || ' ' || label || ' ' || read_elsewhere FROM messages WHERE subject = 'one'"), "1 3 1");
  EXPECT_EQ(text("SELECT c.name FROM message_categories mc JOIN mail_categories c ON c.id = mc.category_id"), "oferta");
  EXPECT_EQ(text("SELECT CAST(count(*) AS TEXT) FROM messages WHERE subject = 'three'"), "0");

  const std::string archive = text("SELECT CAST(id AS TEXT) FROM folders WHERE path = 'Archive'");
  ASSERT_NE(archive, "none");
  ASSERT_TRUE(conn->exec("INSERT INTO rules (account_id, field, pattern, move_to) SELECT id, 'domain', 'acme.test', " +
                         archive + " FROM accounts")
                  .ok());
  const std::string account = text("SELECT CAST(id AS TEXT) FROM accounts");
  auto answer = child.call(3, "rules_apply_all_now", {{"accountId", std::stoll(account)}});
  ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
  EXPECT_EQ((*answer)["ok"].dump(),
            R"({"matched":1,"moved":1,"failed":0,"prioritized":0,"flagged":0,"movedTo":{"Archive":1},"rules":1,)"
            R"("errors":[]})");
  EXPECT_EQ(server.uids("Archive")->size(), 1u);
  EXPECT_EQ(text("SELECT f.path FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.subject = 'one'"),
            "Archive");
  child.finish();
}

// The first run stores the newest 200; the automatic history task loads the rest with deferred
// bodies and the body loader downloads them, without anyone asking.
TEST(SecondRoadHeadless, TheAutomaticTaskLoadsTheWholeInbox) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  constexpr int kMessages = 1000;
  test::DovecotServer server;
  std::vector<std::string> raw;
  for (int i = 0; i < kMessages; ++i)
    raw.push_back("From: c@acme.test\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                  "@x>\r\n\r\nbody " + std::to_string(i) + "\r\n");
  ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
  test::TempDir data("torvelle-headless-auto-history");
  headless::Child child(data.path());
  Json input = test::plain_account_input(server);
  auto added = child.call(1, "account_add", {{"input", input}});
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto number = [&](const std::string& sql) { return store::query_one<std::int64_t>(*conn, sql).value_or(-1); };
  const std::string inbox = "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'";
  for (int i = 0; i < 1200; ++i) {
    if (number("SELECT count(*) FROM (" + inbox + ")") == kMessages &&
        number("SELECT count(*) FROM messages WHERE body_pending = 1") == 0 &&
        number("SELECT count(*) FROM messages WHERE has_body = 1 AND id IN (" + inbox + ")") == kMessages)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(number("SELECT count(*) FROM (" + inbox + ")"), kMessages);
  EXPECT_EQ(number("SELECT count(DISTINCT message_id) FROM messages WHERE id IN (" + inbox + ")"), kMessages);
  EXPECT_EQ(number("SELECT count(*) FROM messages WHERE has_body = 1 AND id IN (" + inbox + ")"), kMessages);
  EXPECT_EQ(number("SELECT count(*) FROM messages WHERE body_pending = 1"), 0);
  EXPECT_EQ(number("SELECT history_done FROM folders WHERE path = 'INBOX'"), 1);
  child.finish();
}

// kill -9 once in the headers phase and once in the body phase of the automatic load: the
// database stays sound each time, and a restart finishes the load when the password outlives the
// process (a Secret Service, as scripts/test.sh provides; the in-memory store of a plain run
// forgets it, and then only the soundness is checked).
TEST(SecondRoadHeadless, KilledInEitherPhaseTheDatabaseStaysSoundAndARestartFinishes) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  constexpr int kMessages = 3000;
  test::DovecotServer server;
  std::vector<std::string> raw;
  for (int i = 0; i < kMessages; ++i)
    raw.push_back("From: c@acme.test\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                  "@x>\r\n\r\nbody " + std::to_string(i) + "\r\n");
  ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
  test::TempDir data("torvelle-headless-crash");
  const std::string inbox = "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'";
  auto sound = [&](const char* when) {
    auto conn = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(conn.ok()) << when;
    EXPECT_EQ(store::query_one<std::string>(*conn, "PRAGMA integrity_check").value_or("failed"), "ok") << when;
    EXPECT_EQ(store::query_all<std::string>(*conn, "SELECT \"table\" FROM pragma_foreign_key_check").value().size(), 0u)
        << when;
    EXPECT_EQ(store::query_one<std::int64_t>(*conn, "SELECT count(*) - count(DISTINCT message_id) FROM messages WHERE id IN (" +
                                                        inbox + ")")
                  .value_or(-1),
              0)
        << when;
  };
  auto wait_for = [&](const std::string& sql) {
    auto conn = store::open_store(data.path() / "quillmar.db");
    for (int i = 0; i < 6000; ++i) {
      if (conn.ok() && store::query_one<std::int64_t>(*conn, sql).value_or(0) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  {
    headless::Child child(data.path());
    Json input = test::plain_account_input(server);
    auto added = child.call(1, "account_add", {{"input", input}});
    ASSERT_TRUE(added && added->contains("ok"));
    // Headers phase: part of the older mail stored, the rest still on the server.
    EXPECT_TRUE(wait_for("SELECT count(*) BETWEEN 400 AND " + std::to_string(kMessages - 200) + " FROM (" + inbox + ")"));
  }  // SIGKILL
  sound("headers phase");
  {
    headless::Child child(data.path());
    // Body phase: every header stored, some bodies loaded, others pending.
    if (!wait_for("SELECT count(*) = " + std::to_string(kMessages) +
                  " AND sum(has_body = 0) > 100 AND sum(has_body = 1 AND from_history = 1) > 0 FROM (SELECT * FROM "
                  "messages WHERE id IN (" + inbox + "))"))
      GTEST_SKIP() << "the restart has no password (no Secret Service): only the soundness after the first kill is checked";
  }  // SIGKILL
  sound("body phase");
  headless::Child child(data.path());
  EXPECT_TRUE(wait_for("SELECT count(*) = " + std::to_string(kMessages) +
                       " AND sum(has_body) = count(*) AND sum(body_pending) = 0 FROM (SELECT * FROM messages WHERE id IN (" +
                       inbox + "))"));
  EXPECT_TRUE(wait_for("SELECT history_done FROM folders WHERE path = 'INBOX'"));
  auto fetched = server.doveadm({"fetch", "-u", server.user(), "uid hdr.message-id", "mailbox", "INBOX"});
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(static_cast<int>(std::count(fetched->begin(), fetched->end(), '\n')) / 2 >= kMessages, true);
  sound("after the restart");
  child.finish();
}

// New mail on the incremental road, with kill -9 three times: while a batch's bodies are asked
// for (the relay keeps the command from the server), while a batch is read (a message of 100,000
// parts takes the reading stage a second or more, and every batch before it is stored) and while
// batches are being stored. After each kill the database is sound and holds no message twice;
// the last start stores every message exactly once. The restarts need the password to outlive the
// process (a Secret Service, as scripts/test.sh provides); without one only the first kill is
// checked.
TEST(SecondRoadHeadless, NewMailKilledWhileFetchingReadingOrStoringIsStoredOnceAfterARestart) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  constexpr int kMessages = 3000;
  constexpr int kSlow = 1700;  // 1-based place of the message that is slow to read
  test::DovecotServer server;
  test::ImapRelay relay(server.imap_port());
  test::TempDir data("torvelle-headless-crash-new");
  const std::string inbox = "SELECT m.* FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'";
  auto number = [&](store::Connection& conn, const std::string& sql) {
    return store::query_one<std::int64_t>(conn, sql).value_or(-1);
  };
  auto sound = [&](const char* when) {
    auto conn = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(conn.ok()) << when;
    EXPECT_EQ(store::query_one<std::string>(*conn, "PRAGMA integrity_check").value_or("failed"), "ok") << when;
    EXPECT_EQ(store::query_all<std::string>(*conn, "SELECT \"table\" FROM pragma_foreign_key_check").value().size(), 0u)
        << when;
    EXPECT_EQ(number(*conn, "SELECT count(*) - count(DISTINCT message_id) FROM (" + inbox + ")"), 0) << when;
    EXPECT_EQ(number(*conn, "SELECT count(*) - count(DISTINCT uid) FROM (" + inbox + ")"), 0) << when;
  };
  // Polls the database every 5 ms for up to 60 s until `sql` gives 1.
  auto wait_for = [&](const std::string& sql) {
    auto conn = store::open_store(data.path() / "quillmar.db");
    for (int i = 0; i < 12000; ++i) {
      if (conn.ok() && number(*conn, sql) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto stored = [&] {
    auto conn = store::open_store(data.path() / "quillmar.db");
    return conn.ok() ? number(*conn, "SELECT count(*) FROM (" + inbox + ")") : -1;
  };
  const std::string slow_subject = "m" + std::to_string(kSlow);
  const std::string slow_stored = "(SELECT count(*) FROM (" + inbox + ") WHERE subject = '" + slow_subject + "')";

  Json input = test::plain_account_input(server);
  input["imapPort"] = relay.port();
  {
    headless::Child child(data.path());
    child.mark();
    auto added = child.call(1, "account_add", {{"input", input}});
    ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
    ASSERT_TRUE(child.wait_mail_changed(3));  // the first run, over an empty inbox

    std::vector<std::string> raw;
    for (int i = 1; i <= kMessages; ++i) {
      std::string m = "From: c@acme.test\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                      "@x>\r\nMIME-Version: 1.0\r\n";
      if (i == kSlow) {
        m += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
        for (int k = 0; k < 100000; ++k) m += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
        m += "--b--\r\n";
      } else {
        m += "\r\nbody " + std::to_string(i) + "\r\n";
      }
      raw.push_back(std::move(m));
    }
    ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
    ASSERT_TRUE(child.call(2, "sync_now"));
    // Fetching: some batches stored, the next request for bodies held before the server.
    EXPECT_TRUE(wait_for("SELECT count(*) >= 300 FROM (" + inbox + ")"));
    relay.hold({"UID FETCH", "(UID BODY.PEEK[])", test::HoldPoint::Before});
    ASSERT_TRUE(relay.wait_held(std::chrono::seconds(60)));
  }  // SIGKILL
  relay.release();
  const std::int64_t after_fetching = stored();
  EXPECT_LT(after_fetching, kSlow);
  sound("killed while fetching");

  auto restart = [&](int id) {
    auto child = std::make_unique<headless::Child>(data.path());
    (void)child->call(id, "sync_now");
    return child;
  };
  {
    auto child = restart(3);
    // Reading: every batch before the slow message's is stored (its batch of 20 begins at most 19
    // places before it), the slow one is being read.
    if (!wait_for("SELECT count(*) >= " + std::to_string(kSlow - 20) + " FROM (" + inbox + ")"))
      GTEST_SKIP() << "the restart has no password (no Secret Service): only the first kill is checked";
  }  // SIGKILL
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(number(*conn, "SELECT " + slow_stored), 0) << "the slow message was stored before the kill";
  conn->close();
  const std::int64_t after_reading = stored();
  EXPECT_LT(after_reading, kSlow);
  sound("killed while reading");
  {
    auto child = restart(4);
    // Storing: batches after the slow one going in.
    EXPECT_TRUE(wait_for("SELECT count(*) BETWEEN " + std::to_string(kSlow + 100) + " AND " +
                         std::to_string(kMessages - 300) + " FROM (" + inbox + ")"));
  }  // SIGKILL
  const std::int64_t after_storing = stored();
  EXPECT_GT(after_storing, kSlow);
  EXPECT_LT(after_storing, kMessages);
  sound("killed while storing");

  auto child = restart(5);
  EXPECT_TRUE(wait_for("SELECT count(*) = " + std::to_string(kMessages) + " FROM (" + inbox + ")"));
  EXPECT_TRUE(wait_for("SELECT last_uid >= " + std::to_string(kMessages) + " FROM folders WHERE path = 'INBOX'"));
  child->finish();
  sound("after the restart");
  conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(number(*conn, "SELECT count(DISTINCT message_id) FROM (" + inbox + ") WHERE partial = 0 AND has_body = 1"),
            kMessages);
  EXPECT_EQ(number(*conn, "SELECT " + slow_stored), 1);
}

}  // namespace
}  // namespace torvelle::sync
