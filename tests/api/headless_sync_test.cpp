// The sync road from torvelle-headless against a throwaway Dovecot: account_add, the first sync
// it starts, an unchanged sync_now, new mail, a UIDVALIDITY change, and the mail in the profile
// database afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"
#include "sync/sync_corpus.h"

namespace torvelle::api {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;
namespace corpus = sync::corpus;

std::vector<std::string> corpus_range(int from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(corpus::message(from + i));
  return out;
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

// The account_add input for the test server's user, in clear text on loopback.
Json account_input(const DovecotServer& server) {
  return test::plain_account_input(server);
}

// Adds the test server's account through the child and waits for the first run it starts;
// gives the accounts list afterwards, or nothing (with the failure recorded).
std::optional<Json> add_account_after_first_run(sync::headless::Child& child, const DovecotServer& server) {
  child.mark();
  auto added = child.call(1, "account_add", {{"input", account_input(server)}});
  if (!added || !added->contains("ok")) {
    ADD_FAILURE() << "account_add: " << (added ? added->dump() : "no answer");
    return std::nullopt;
  }
  // account_add announces once; the run it starts announces its start and its end.
  if (!child.wait_mail_changed(3)) {
    ADD_FAILURE() << "the first run did not end";
    return std::nullopt;
  }
  auto list = child.call(2, "accounts_list");
  if (!list || !list->contains("ok")) {
    ADD_FAILURE() << "accounts_list: " << (list ? list->dump() : "no answer");
    return std::nullopt;
  }
  return (*list)["ok"];
}

const Json* folder_named(const Json& account, const std::string& path) {
  for (const auto& f : account["folders"]) {
    if (f["path"] == path) return &f;
  }
  return nullptr;
}

TEST(HeadlessSync, AddAccountSyncAndListWhatArrived) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotOptions options;
  options.rawlog = true;
  DovecotServer server(options);
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(0, 150)).ok());
  ASSERT_TRUE(server.append_messages("Sent", corpus_range(1000, 60), "(\\Seen)").ok());
  ASSERT_TRUE(server.create_mailbox("Projekty/Zażółć gęślą").ok());
  ASSERT_TRUE(server.save_message("Projekty/Zażółć gęślą", corpus::message(3000)).ok());

  torvelle::test::TempDir data("torvelle-headless-sync");
  sync::headless::Child child(data.path());
  const auto accounts = add_account_after_first_run(child, server);
  ASSERT_TRUE(accounts);
  const Json& account = (*accounts)[0];
  EXPECT_EQ(account["lastError"], nullptr);
  EXPECT_NE(account["lastSync"], nullptr);
  ASSERT_TRUE(folder_named(account, "INBOX"));
  EXPECT_EQ((*folder_named(account, "INBOX"))["total"], 150);
  EXPECT_EQ((*folder_named(account, "Sent"))["total"], 60);
  EXPECT_EQ((*folder_named(account, "Sent"))["unread"], 0);
  const Json* plain = nullptr;
  for (const auto& f : account["folders"]) {
    if (f["name"] == "Projekty/Zażółć gęślą") plain = &f;
  }
  ASSERT_TRUE(plain) << account["folders"].dump();
  EXPECT_EQ((*plain)["mode"], "off");
  EXPECT_EQ((*plain)["total"], 0);

  // Every message of the synced folders is stored whole with its headers, flags and preview;
  // read beside the running program.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  auto text = [&](const std::string& sql) {
    auto r = store::query_one<std::string>(*db, sql);
    return r.ok() ? *r : error_display(r.error());
  };
  // Count, sum of the message numbers and read ones of the folder's rows that came whole.
  auto whole = [&](const std::string& path) {
    return text(
        "SELECT count(*) || ' ' || sum(CAST(substr(m.subject, 15) AS INTEGER)) || ' ' || sum(m.seen) FROM messages m "
        "JOIN folders f ON f.id = m.folder_id WHERE f.path = '" +
        path +
        "' AND m.subject LIKE 'Zamówienie nr %' AND m.from_addr LIKE 'klient%@example.org' AND m.message_id LIKE "
        "'corpus-%@example.org' AND m.preview != '' AND m.body_text || m.body_html != '' AND m.has_body = 1 AND "
        "m.partial = 0");
  };
  EXPECT_EQ(whole("INBOX"), "150 11175 0");  // 0..149, unread
  EXPECT_EQ(whole("Sent"), "60 61770 60");   // 1000..1059, read
  EXPECT_EQ(text("SELECT preview || '|' || json_extract(attachments, '$[0].name') FROM messages WHERE subject = '" +
                 corpus::subject(3) + "'"),
            "Dzień dobry, proszę o ofertę na 3 sztuk łóżek. Pozdrawiam|faktura-3.pdf");
  EXPECT_EQ(text("SELECT preview FROM messages WHERE subject = '" + corpus::subject(5) + "'"),
            "Nowości w ofercie nr 5");
  int invitations = 0;
  for (int n = 0; n < 150; ++n) invitations += n % corpus::kKinds == 6;
  for (int n = 1000; n < 1060; ++n) invitations += n % corpus::kKinds == 6;
  EXPECT_EQ(text("SELECT '' || count(*) FROM invites"), std::to_string(invitations));

  // Nothing changed: one STATUS per synced folder, nothing examined or fetched, and nothing
  // written to the folders or the messages.
  const std::string synced = text("SELECT '' || count(*) FROM folders WHERE mode != 'off' AND selectable = 1");
  const std::string snapshot =
      "SELECT (SELECT group_concat(r, ',') FROM (SELECT quote(id) || quote(path) || quote(name) || quote(mode) || "
      "quote(role) || quote(role_primary) || quote(watch) || quote(analyze) || quote(selectable) || "
      "quote(uidvalidity) || quote(last_uid) || quote(oldest_uid) || quote(history_done) || quote(status_messages) || "
      "quote(status_uidnext) || quote(flags_at) || quote(highest_modseq) AS r FROM folders ORDER BY id)) || '|' || "
      "(SELECT group_concat(r, ',') FROM (SELECT id || ':' || uid || ':' || seen || flagged || answered || label || "
      "has_body || partial || threaded || ':' || length(body_text) || ':' || length(body_html) || ':' || preview AS "
      "r FROM messages ORDER BY id))";
  const std::string stored_before = text(snapshot);
  const std::size_t before = server.imap_rawlog().size();
  child.mark();
  ASSERT_TRUE(child.call(3, "sync_now"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  // The server writes a session's log when the session has ended, just after the run's end.
  std::string second;
  for (int i = 0; i < 500 && count_of(second, "LOGOUT") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    second = server.imap_rawlog().substr(before);
  }
  EXPECT_EQ(std::to_string(count_of(second, " STATUS ")), synced) << second;
  EXPECT_EQ(count_of(second, " EXAMINE "), 0) << second;
  EXPECT_EQ(count_of(second, " FETCH "), 0) << second;
  EXPECT_EQ(text(snapshot), stored_before);

  // New mail arrives on the next run.
  ASSERT_TRUE(server.save_message("INBOX", corpus::message(500)).ok());
  child.mark();
  ASSERT_TRUE(child.call(4, "sync_now"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  auto list = child.call(5, "accounts_list");
  EXPECT_EQ((*folder_named((*list)["ok"][0], "INBOX"))["total"], 151);

  // A new UIDVALIDITY: the folder starts again from what the server has now.
  ASSERT_TRUE(server.recreate_mailbox("INBOX").ok());
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(700, 3)).ok());
  child.mark();
  ASSERT_TRUE(child.call(6, "sync_now"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  list = child.call(7, "accounts_list");
  EXPECT_EQ((*folder_named((*list)["ok"][0], "INBOX"))["total"], 3);
  auto [status, usage] = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The mail stays in the profile database between runs, with its headers, flags and bodies.
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto rows = store::query_one<std::string>(
      *conn,
      "SELECT group_concat(f.path || ':' || m.subject || ':' || m.seen || ':' || (m.body_text LIKE 'Dzień dobry%'), "
      "'|') FROM (SELECT * FROM messages ORDER BY uid) m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'INBOX'");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, "INBOX:" + corpus::subject(700) + ":0:1|INBOX:" + corpus::subject(701) +
                       ":0:1|INBOX:" + corpus::subject(702) + ":0:1");
  auto sent = store::query_one<std::int64_t>(
      *conn, "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.path = 'Sent' AND seen = 1");
  EXPECT_EQ(*sent, 60);
  // The password is in no column of the database.
  auto hits = store::query_one<std::int64_t>(
      *conn,
      "SELECT count(*) FROM accounts WHERE instr(name || email || username || imap_host || smtp_host || "
      "signature || instructions || coalesce(last_error, ''), ?1) > 0",
      server.password());
  EXPECT_EQ(*hits, 0);
}

TEST(HeadlessSync, AFirstFetchStoresTheNewest200OfTheWindowAndLeavesTheRestToHistory) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(0, 250)).ok());
  torvelle::test::TempDir data("torvelle-headless-window");
  sync::headless::Child child(data.path());
  const auto list = add_account_after_first_run(child, server);
  ASSERT_TRUE(list);
  const Json* inbox = folder_named((*list)[0], "INBOX");
  ASSERT_TRUE(inbox);
  EXPECT_EQ((*inbox)["total"], 200);
  EXPECT_EQ((*inbox)["serverTotal"], 250);
  EXPECT_EQ((*inbox)["historyComplete"], false);
  child.finish();

  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  // The newest 200 (numbers 50 to 249); the 50 older ones wait below oldest_uid.
  auto bounds = store::query_one<std::string>(
      *conn,
      "SELECT f.oldest_uid || ' ' || f.last_uid || ' ' || min(CAST(substr(m.subject, 15) AS INTEGER)) || ' ' || "
      "max(CAST(substr(m.subject, 15) AS INTEGER)) FROM folders f JOIN messages m ON m.folder_id = f.id "
      "WHERE f.path = 'INBOX'");
  ASSERT_TRUE(bounds.ok());
  EXPECT_EQ(*bounds, "51 250 50 249");
}

}  // namespace
}  // namespace torvelle::api
