// statesync_remove through torvelle-headless against a throwaway Dovecot: the entries of every
// computer leave the sync folder, ordinary mail stays, and the account's sync row is reset.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "statesync/transport/entry.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::statesync {
namespace {

// Drives the removal from outside, through commands to a child process, and checks both ends: the
// mailbox on the server and the database in the child's data directory. Messages are saved first,
// then the account is added and its sync row written by SQL, because the removal works on an
// account that already has one. The command then runs twice, the second time with nothing to take
// away.
std::string removal_entry_message(const std::string& device, std::int64_t seq) {
  SyncEntry e;
  e.type = "log";
  e.device = device;
  e.seq = seq;
  return write_sync_entry_at(e, "pc", 1700000000000 + seq);
}

TEST(StateSyncHeadless, RemoveTakesTheEntriesOffTheServerAndResetsTheAccount) {
  // Comes before the server is made, so a build without the binary skips without starting Dovecot.
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  const std::string plain = "From: x@example.com\r\nSubject: hello\r\n\r\nno entry\r\n";
  ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
  for (const auto& m : {removal_entry_message("dev-a", 1), plain, removal_entry_message("dev-b", 4)}) {
    ASSERT_TRUE(server.save_message("Torvelle", m).ok());
  }

  torvelle::test::TempDir data("torvelle-statesync-remove");
  sync::headless::Child child(data.path());
  int id = 0;
  // Numbers the commands from 1. When no answer comes, it returns an object with "err", so the
  // checks for "ok" fail with a readable text and no empty result is dereferenced.
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  // Set before the command whose mail changes are waited for, here and again before the removal.
  child.mark();
  Json input = torvelle::test::plain_account_input(server);
  input["name"] = "Pomoc";
  input["email"] = "pomoc@firma.example";
  ASSERT_TRUE(call("account_add", {{"input", input}}).contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(3));
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  // The cast lets numbers and strings be read through one type, so a count of zero comes back as
  // "0". A failed query returns its error text, which then shows up in the comparison.
  auto text = [&](const std::string& sql) {
    auto r = store::query_one<std::string>(*db, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? *r : error_display(r.error());
  };
  // The data directory is new and one account was added, so no WHERE is needed.
  const std::string account = text("SELECT id FROM accounts");
  // Works whether or not the account already has a sync row: both branches leave the same values.
  ASSERT_TRUE(db->exec("INSERT INTO sync_accounts (account_id, enabled, folder_path, uidvalidity, last_uid, "
                       "limit_bytes, seq) VALUES (" + account + ", 1, 'Torvelle', 5, 3, 52428800, 9) "
                       "ON CONFLICT (account_id) DO UPDATE SET enabled = 1, folder_path = 'Torvelle', "
                       "uidvalidity = 5, last_uid = 3, limit_bytes = 52428800, seq = 9;"
                       "INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (" + account +
                       ", 't', 'm@x', 'status', 1)")
                  .ok());

  child.mark();
  const Json removed = call("statesync_remove", {{"accountId", std::stoll(account)}});
  ASSERT_TRUE(removed.contains("ok")) << removed.dump();
  // The answer is the number of entries removed: two of the three messages, one from each device.
  EXPECT_EQ(removed["ok"], 2);
  EXPECT_TRUE(child.wait_mail_changed(1));
  // In SQLite, joining NULL with || makes the whole string NULL, hence the coalesce to "-". The
  // result reads: sync off, no folder, no uidvalidity, last_uid 0, limit and seq kept.
  EXPECT_EQ(text("SELECT enabled || '|' || coalesce(folder_path, '-') || '|' || coalesce(uidvalidity, '-') || '|' || "
                 "last_uid || '|' || limit_bytes || '|' || seq FROM sync_accounts"),
            "0|-|-|0|52428800|9");
  EXPECT_EQ(text("SELECT count(*) FROM sync_outbox"), "0");
  const auto left = server.uids("Torvelle").value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(server.message("Torvelle", left[0]).value(), plain);

  // Nothing left to remove: the folder keeps the ordinary message.
  EXPECT_EQ(call("statesync_remove", {{"accountId", std::stoll(account)}})["ok"], 0);
  // This second run starts from the reset row, whose folder_path is now NULL.
  EXPECT_EQ(server.uids("Torvelle").value().size(), 1u);

  auto [exit_status, usage] = child.finish();
  (void)usage;
  EXPECT_EQ(exit_status, 0);
}

}  // namespace
}  // namespace torvelle::statesync
