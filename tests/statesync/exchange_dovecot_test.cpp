// Exchanges of two profiles with one account's sync folder on a real Dovecot: a ticket change
// made on one computer reaches the other, first through a snapshot, then through a log entry,
// and the folder's bookkeeping (progress, seq, counters, superseded entries) stays right.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "exchange_run.h"
#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/ticket_capture.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "support/dovecot.h"

namespace torvelle::statesync {
namespace {

class ExchangeTest : public test::SyncDb {
 protected:
  torvelle::test::DovecotServer server;
  test::SyncPeer b;

  ExchangeTest() {
    // The same thread on both computers, each with its own ticket for it; B binds its ticket to the
    // record when it first meets it.
    ta_ = add_ticket();
    add_message(ta_, "m1@x", 10);
    entity(1, "t", "m1@x", ta_);
    sync_account(1, true);
    tb_ = b.add_ticket();
    b.add_message(tb_, "m1@x", 10);
    b.sync_account(1, true);
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.clock_.wall().time_since_epoch()).count();
  }

  // One exchange of account 1 of a profile, as the account run makes it.
  Result<ExchangeOutcome> try_exchange(std::shared_ptr<store::Store>& store, const std::function<void()>& release,
                                       const std::function<void()>& hold) {
    release();
    auto out = test::exchange_account_1(*store, server.imap_port(), server.user(), server.password());
    hold();
    return out;
  }
  ExchangeOutcome exchange(std::shared_ptr<store::Store>& store, const std::function<void()>& release,
                           const std::function<void()>& hold) {
    auto out = try_exchange(store, release, hold);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : error_debug(out.error()));
    return out.ok() ? *out : ExchangeOutcome{};
  }
  ExchangeOutcome exchange_a() {
    return exchange(store_, [this] { release(); }, [this] { hold(); });
  }
  ExchangeOutcome exchange_b() {
    return exchange(b.store_, [this] { b.release(); }, [this] { b.hold(); });
  }

  std::int64_t ta_ = 0, tb_ = 0;
};

TEST_F(ExchangeTest, ATicketChangeTravelsBothWaysThroughOneFolder) {
  b.clock_.advance(std::chrono::seconds(1));
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(ta_));
  ASSERT_TRUE(capture_ticket_changes(conn(), 1, ta_, now_ms()).ok());
  ASSERT_GT(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), 0);

  // First exchange of A: nothing to read, a snapshot goes up and commits what was queued.
  ExchangeOutcome a1 = exchange_a();
  EXPECT_EQ(a1.entries, 1);
  EXPECT_GT(a1.size, 0);
  EXPECT_EQ(a1.warning, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), 0);
  EXPECT_EQ(one<std::string>("SELECT seq || ' ' || initialized || ' ' || folder_path FROM sync_accounts"),
            "1 1 Torvelle");

  // B reads A's snapshot and takes the status; its own snapshot, holding all of it, replaces A's.
  b.clock_.advance(std::chrono::seconds(5));
  ExchangeOutcome b1 = exchange_b();
  EXPECT_EQ(b.one<std::string>("SELECT status FROM tickets WHERE id = " + std::to_string(tb_)), "closed");
  EXPECT_TRUE(b1.changed.contains(tb_));
  EXPECT_EQ(b1.entries, 1);
  EXPECT_EQ(b.one<std::string>("SELECT last_uid || ' ' || uid_kinds || ' ' || initialized FROM sync_accounts"),
            "1 {\"1\":1} 1");

  // A later edit on B goes up as a log entry and reaches A.
  b.clock_.advance(std::chrono::seconds(5));
  b.exec("UPDATE tickets SET priority = 4 WHERE id = " + std::to_string(tb_));
  ASSERT_TRUE(capture_ticket_changes(b.conn(), 1, tb_, now_ms()).ok());
  ExchangeOutcome b2 = exchange_b();
  EXPECT_EQ(b2.entries, 2);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_outbox"), 0);
  EXPECT_EQ(b.one<std::int64_t>("SELECT seq FROM sync_accounts"), 2);

  b.clock_.advance(std::chrono::seconds(5));
  ExchangeOutcome a2 = exchange_a();
  EXPECT_EQ(one<std::int64_t>("SELECT priority FROM tickets WHERE id = " + std::to_string(ta_)), 4);
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets WHERE id = " + std::to_string(ta_)), "closed");
  EXPECT_EQ(one<std::int64_t>("SELECT last_uid FROM sync_accounts"), 3);
  EXPECT_EQ(a2.entries, 2);

  // Nothing queued anywhere: a further exchange sends nothing and reads nothing new.
  ExchangeOutcome b3 = exchange_b();
  EXPECT_EQ(b3.entries, 2);
  EXPECT_EQ(b.one<std::int64_t>("SELECT seq FROM sync_accounts"), 2);
}

TEST_F(ExchangeTest, SnapshotOverTheLimitWarnsAndKeepsTheQueue) {
  exec("UPDATE sync_accounts SET limit_bytes = 100");
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(ta_));
  ASSERT_TRUE(capture_ticket_changes(conn(), 1, ta_, now_ms()).ok());
  ExchangeOutcome a1 = exchange_a();
  EXPECT_EQ(a1.entries, 0);
  ASSERT_TRUE(a1.warning.has_value());
  EXPECT_NE(a1.warning->find("0.0 MB"), std::string::npos) << *a1.warning;
  EXPECT_GT(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), 0);
  EXPECT_EQ(one<std::string>("SELECT seq || ' ' || initialized FROM sync_accounts"), "0 0");
}

TEST_F(ExchangeTest, MailThatIsNoEntryIsSetAsideAndANewerFormatStopsTheExchange) {
  SyncEntry e;
  e.type = "log";
  e.device = "dev-other";
  e.seq = 1;
  const std::string good = write_sync_entry_at(e, "pc", kNowMs);
  ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
  ASSERT_TRUE(server.save_message("Torvelle", "From: x@example.com\r\nSubject: plain\r\n\r\nhello\r\n").ok());
  // Delivered mail carries a trace; our entries never do, so this one is nobody's entry.
  ASSERT_TRUE(server.save_message("Torvelle", "Received: from mx\r\n" + good).ok());
  ASSERT_TRUE(server.save_message("Torvelle", good).ok());
  ExchangeOutcome first = exchange_a();
  EXPECT_EQ(first.entries, 3);  // the snapshot replaced the one readable entry; the others stay
  EXPECT_EQ(one<std::string>("SELECT last_uid || ' ' || bad_uids || ' ' || uid_kinds FROM sync_accounts"),
            "3 [1,2] {\"3\":0}");

  std::string newer = good;
  newer.replace(newer.find("X-Torvelle-Sync: 1"), 18, "X-Torvelle-Sync: 2");
  ASSERT_TRUE(server.save_message("Torvelle", newer).ok());
  for (int round = 0; round < 2; ++round) {
    auto stopped = try_exchange(store_, [this] { release(); }, [this] { hold(); });
    ASSERT_FALSE(stopped.ok());
    // Nothing of the reading is stored: our own snapshot (UID 4) and the newer entry are met again.
    EXPECT_EQ(one<std::int64_t>("SELECT last_uid FROM sync_accounts"), 3);
  }
}

// A snapshot whose commit was cut between its steps (the program ended while the sent fields
// left the queue): the entry is in the folder and its running number stored, part of its fields
// still queued. The next exchange sends those again with the stamps and values the snapshot
// carried, and the other computer ends as it would have without the cut.
TEST_F(ExchangeTest, ASnapshotCutWhileItsFieldsLeaveTheQueueIsCompletedByTheNextExchange) {
  for (int i = 2; i <= 5; ++i) {
    const std::int64_t t = add_ticket();
    add_message(t, "m" + std::to_string(i) + "@x", 10 + i);
    exec("UPDATE tickets SET priority = " + std::to_string(i) + " WHERE id = " + std::to_string(t));
  }
  ExchangeOutcome a1 = exchange_a();
  ASSERT_EQ(a1.entries, 1);
  ASSERT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
  const std::string kOnlyHere = "account_id = 1 AND kind = 't' AND key IN ('m2@x', 'm3@x', 'm4@x', 'm5@x')";
  exec("INSERT INTO sync_outbox (account_id, kind, key, field, ts) SELECT 1, kind, key, field, ts FROM sync_fields "
       "WHERE account_id = 1 AND kind = 't' AND key IN ('m2@x', 'm3@x')");
  const std::string fields_sql =
      "SELECT group_concat(key || '/' || field || '=' || value || '@' || ts || '/' || dev, ' ') FROM (SELECT * FROM "
      "sync_fields WHERE " + kOnlyHere + " ORDER BY key, field)";
  const std::string a_fields = one<std::string>(fields_sql);
  ASSERT_FALSE(a_fields.empty());

  b.clock_.advance(std::chrono::seconds(5));
  ExchangeOutcome a2 = exchange_a();
  EXPECT_EQ(a2.entries, 2);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT seq FROM sync_accounts"), 2);
  // Reading its own entries back changed nothing here.
  EXPECT_EQ(one<std::string>(fields_sql), a_fields);

  b.clock_.advance(std::chrono::seconds(5));
  exchange_b();
  EXPECT_EQ(b.one<std::string>(fields_sql), a_fields);
}

TEST(SyncReplaceable, OnlyReadMergedReadableEntriesOfSyncedCategories) {
  const SyncSizes sizes{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}};
  const std::map<std::uint32_t, std::uint8_t> kinds{{1, 1}, {2, 1 | 4}, {3, 1}, {4, 0}, {6, 1}};
  // 2 carries rules this computer does not sync, 3 is set aside, 5 was never read, 6 lies past
  // the progress.
  EXPECT_EQ(sync_replaceable_uids(sizes, 5, {3}, kinds, 1 | 2), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(sync_replaceable_uids(sizes, 6, {}, kinds, 1 | 2 | 4), (std::vector<std::uint32_t>{1, 2, 3, 4, 6}));
}

TEST(SyncLimitText, OneDecimalInMebibytes) {
  for (auto [limit, text] : std::initializer_list<std::pair<std::int64_t, const char*>>{
           {52428800, "50.0 MB"}, {104857600, "100.0 MB"}, {524288000, "500.0 MB"}, {1073741824, "1024.0 MB"}}) {
    EXPECT_EQ(sync_limit_text(limit), text);
  }
}

}  // namespace
}  // namespace torvelle::statesync
