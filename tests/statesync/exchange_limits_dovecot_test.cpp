// The sync folder's limits on a real Dovecot: a snapshot too large for one entry goes up in parts
// that every reader accepts and replaces the old entries only once all of it is committed; an
// entry the server leaves out of a fetch is read at the next exchange; many large entries are
// merged in rounds, so memory does not grow with their number; an entry delivered as mail to the
// plus address of the sync folder is never merged.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "exchange_run.h"
#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "statesync/transport/folder.h"
#include "support/dovecot.h"
#include "support/imap_relay.h"

namespace torvelle::statesync {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;

class SyncFolderLimits : public test::SyncDb {
 protected:
  Result<imap::ImapSession> connect(std::uint16_t port, const std::string& user, const std::string& password) {
    return imap::imap_connect(imap::ImapSettings{"127.0.0.1", port, "none", user}, password, 1);
  }

  // An entry of another computer with one ticket record.
  static std::string ticket_entry(const std::string& key, std::int64_t seq) {
    SyncEntry e;
    e.type = "log";
    e.device = "dev-other";
    e.seq = seq;
    SyncRecord r;
    r.kind = "t";
    r.key = key;
    r.fields["status"] = WireField{"closed", kNowMs - 1000, "dev-other"};
    e.records.push_back(std::move(r));
    return write_sync_entry_at(e, "pc", kNowMs);
  }
};

TEST_F(SyncFolderLimits, ALargeSnapshotGoesUpInReadablePartsAndReplacesOldEntriesOnceCommitted) {
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
  sync_account(1, true);
  // Two earlier entries of this computer that the snapshot supersedes.
  ASSERT_TRUE(server.save_message("Torvelle", ticket_entry("old1@x", 1)).ok());
  ASSERT_TRUE(server.save_message("Torvelle", ticket_entry("old2@x", 2)).ok());
  // 60,000 tickets with a summary each that compresses poorly: a single entry would be some 21 MB,
  // past the 16 MiB that readers accept.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
       "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) "
       "SELECT 1, 't', 'k' || i || '@x', f.field, CASE f.field WHEN 'status' THEN '\"open\"' WHEN 'priority' THEN '3' "
       "ELSE '\"' || hex(randomblob(250)) || '\"' END, " + std::to_string(kNowMs) + " - i, 'dev-a', NULL "
       "FROM n, (SELECT 'status' AS field UNION ALL SELECT 'priority' UNION ALL SELECT 'summary') f;"
       "INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (1, 't', 'k1@x', 'status', 0)");
  release();

  torvelle::test::ImapRelay relay(server.imap_port());
  auto session = connect(relay.port(), server.user(), server.password());
  ASSERT_TRUE(session.ok()) << error_debug(session.error());
  auto caps = imap::imap_capabilities(*session);
  ASSERT_TRUE(caps.ok());
  auto selected = sync_select_folder(*session, "Torvelle");
  ASSERT_TRUE(selected.ok());
  auto sizes = sync_fetch_sizes(*session, selected->exists);
  ASSERT_TRUE(sizes.ok());
  ASSERT_EQ(sizes->size(), 2u);
  auto sstore = sync::SyncStore::begin(*store_);
  ASSERT_TRUE(sstore.ok());

  SyncFolderCounters counters;
  counters.entries = 2;
  counters.size = (*sizes)[0].second + (*sizes)[1].second;
  relay.hold({"UID STORE", "", torvelle::test::HoldPoint::Before});
  Status uploaded;
  std::thread upload([&] {
    uploaded = upload_sync_snapshot(*sstore, *session, "Torvelle", *sizes, 1, std::int64_t{1} << 30, {1, 2}, *caps,
                                    counters);
  });
  const bool held = relay.wait_held(240s);
  std::vector<std::uint32_t> while_held;
  std::string committed;
  if (held) {
    auto u = server.uids("Torvelle");
    if (u.ok()) while_held = *u;
    hold();
    committed = one<std::string>("SELECT seq || ' ' || initialized || ' ' || (SELECT count(*) FROM sync_outbox) FROM "
                                 "sync_accounts");
    release();
  }
  relay.release();
  upload.join();
  ASSERT_TRUE(held) << "the clean-up was never reached";
  ASSERT_TRUE(uploaded.ok()) << error_debug(uploaded.error());

  // Every part is in the folder and committed before the old entries are touched.
  ASSERT_GE(while_held.size(), 4u);
  const std::size_t parts = while_held.size() - 2;
  EXPECT_EQ(while_held[0], 1u);
  EXPECT_EQ(while_held[1], 2u);
  EXPECT_EQ(committed, std::to_string(parts) + " 1 0");
  auto after = server.uids("Torvelle");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, std::vector<std::uint32_t>(while_held.begin() + 2, while_held.end()));
  EXPECT_EQ(counters.entries, static_cast<std::int64_t>(parts));

  // Each part passes the reader on its own; together they hold every ticket once, numbered on.
  std::set<std::string> keys;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    auto raw = server.message("Torvelle", (*after)[i]);
    ASSERT_TRUE(raw.ok());
    total += static_cast<std::int64_t>(raw->size());
    EXPECT_LE(raw->size(), kSyncMaxMessage);
    auto read = read_sync_entry(*raw);
    ASSERT_TRUE(std::holds_alternative<SyncEntry>(read)) << "part " << i;
    const auto& e = std::get<SyncEntry>(read);
    EXPECT_EQ(e.type, "snapshot");
    EXPECT_EQ(e.seq, static_cast<std::int64_t>(i + 1));
    EXPECT_LE(sync_entry_json_size(e), kSyncMaxInflated);
    for (const auto& r : e.records) {
      EXPECT_EQ(r.fields.size(), 3u) << r.key;
      keys.insert(r.key);
    }
  }
  EXPECT_EQ(keys.size(), 60000u);
  EXPECT_EQ(counters.size, total);
  hold();
}

TEST_F(SyncFolderLimits, AnEntryTheServerLeavesOutIsReadAtTheNextExchange) {
  DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(server.save_message("Torvelle", ticket_entry("k" + std::to_string(i) + "@x", i)).ok());
  }
  sync_account(1, true);
  release();
  torvelle::test::ImapRelay relay(server.imap_port());
  // The server answers the body fetch of 1:3 as though it had been asked for 1 and 3.
  relay.rewrite_once("UID FETCH 1:3 (UID BODY.PEEK[])", "UID FETCH 1,3 (UID BODY.PEEK[])");
  auto first = test::exchange_account_1(*store_, relay.port(), server.user(), server.password());
  ASSERT_TRUE(first.ok()) << error_debug(first.error());
  hold();
  EXPECT_EQ(value_of(1, "t", "k1@x", "status"), "\"closed\"");
  EXPECT_EQ(value_of(1, "t", "k2@x", "status"), std::nullopt);
  EXPECT_EQ(value_of(1, "t", "k3@x", "status"), "\"closed\"");
  // The progress stops below the UID that did not come back.
  EXPECT_EQ(one<std::string>("SELECT last_uid || ' ' || bad_uids FROM sync_accounts"), "1 []");

  release();
  auto second = test::exchange_account_1(*store_, relay.port(), server.user(), server.password());
  ASSERT_TRUE(second.ok()) << error_debug(second.error());
  hold();
  EXPECT_EQ(value_of(1, "t", "k2@x", "status"), "\"closed\"");
  auto uids = server.uids("Torvelle");
  ASSERT_TRUE(uids.ok());
  EXPECT_EQ(one<std::int64_t>("SELECT last_uid FROM sync_accounts"), static_cast<std::int64_t>(uids->back()));
}

TEST_F(SyncFolderLimits, ManyLargeEntriesNeedNoMoreMemoryThanTwo) {
  torvelle::test::DovecotOptions options;
  options.extra_users = {{"other", "other-pass"}};
  DovecotServer server(options);
  {
    // An entry of notes that inflates to just under 64 MiB; notes are of the tickets category,
    // which this computer leaves alone, so the merge itself costs nothing.
    SyncEntry e;
    e.type = "log";
    e.device = "dev-other";
    e.seq = 1;
    const std::string text(20000, 'x');
    for (int i = 0; i < 3200; ++i) {
      SyncRecord r;
      r.kind = "n";
      r.key = "note-" + std::to_string(i);
      r.fields["text"] = WireField{text, kNowMs, "dev-other"};
      e.records.push_back(std::move(r));
    }
    ASSERT_LE(sync_entry_json_size(e), kSyncMaxInflated);
    ASSERT_GT(sync_entry_json_size(e), kSyncMaxInflated * 95 / 100);
    const std::string raw = write_sync_entry_at(e, "pc", kNowMs);
    ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
    ASSERT_TRUE(server.create_mailbox("Torvelle", "other").ok());
    ASSERT_TRUE(server.append_messages("Torvelle", std::vector<std::string>(2, raw)).ok());
    ASSERT_TRUE(server.append_messages("Torvelle", std::vector<std::string>(6, raw), {}, "other").ok());
  }
  sync_account(1, true, false, true);
  release();

  // Each exchange runs in a child of its own, whose peak resident size the kernel reports.
  auto peak_kib = [&](const std::string& user, const std::string& password) -> long {
    hold();
    exec("UPDATE sync_accounts SET folder_path = NULL, uidvalidity = NULL, last_uid = 0, bad_uids = '[]', "
         "uid_kinds = '{}', initialized = 0");
    release();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A connection of its own: the parent's stays untouched while the child runs.
      auto c = store::open_store(dir_ / "profile.db");
      if (!c.ok()) ::_exit(2);
      store::Store own;
      store::store_put(own, std::move(c).value());
      auto out = test::exchange_account_1(own, server.imap_port(), user, password);
      ::_exit(out.ok() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return -1;
    }
    return usage.ru_maxrss;
  };
  const long two = peak_kib(server.user(), server.password());
  const long six = peak_kib("other", "other-pass");
  ASSERT_GT(two, 0);
  ASSERT_GT(six, 0);
  hold();
  EXPECT_EQ(one<std::int64_t>("SELECT last_uid FROM sync_accounts"), 6);
  // Held all at once, six such entries would take some 250 MB more than two.
  EXPECT_LE(six, two + 96 * 1024) << "two: " << two << " KiB, six: " << six << " KiB";
  std::printf("peak resident size of an exchange: %ld KiB with two entries, %ld KiB with six\n", two, six);
}

TEST_F(SyncFolderLimits, AnEntryDeliveredAsMailIsNeverMerged) {
  torvelle::test::DovecotOptions options;
  options.lmtp = true;
  DovecotServer server(options);
  ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
  // The same good entry, once delivered to the sync folder's plus address and once appended.
  ASSERT_TRUE(server.lmtp_deliver(ticket_entry("sent@x", 1), "anyone@example.com",
                                  server.user() + "+Torvelle@example.com")
                  .ok());
  auto delivered = server.uids("Torvelle");
  ASSERT_TRUE(delivered.ok());
  ASSERT_EQ(delivered->size(), 1u) << "delivery filed the mail elsewhere";
  ASSERT_TRUE(server.save_message("Torvelle", ticket_entry("saved@x", 2)).ok());
  sync_account(1, true);
  release();
  auto out = test::exchange_account_1(*store_, server.imap_port(), server.user(), server.password());
  ASSERT_TRUE(out.ok()) << error_debug(out.error());
  hold();
  EXPECT_EQ(value_of(1, "t", "sent@x", "status"), std::nullopt);
  EXPECT_EQ(value_of(1, "t", "saved@x", "status"), "\"closed\"");
  EXPECT_EQ(one<std::string>("SELECT bad_uids FROM sync_accounts"), "[1]");
}

}  // namespace
}  // namespace torvelle::statesync
