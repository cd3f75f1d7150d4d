// The read aids made at open: the folder counters equal the aggregate over the messages through
// inserts, flag changes, moves, deletes and a folder's removal; a database that already holds
// mail gets them filled at its first open; the indexes serve the window's lists.
#include "store/derived_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "store/migrations.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

using Counts = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                      std::int64_t, std::int64_t>>;

// Folders with messages, from the counters and from the messages themselves.
Counts counted(Connection& c) {
  return query_all<Counts::value_type>(c,
                                       "SELECT folder_id, total, unread, flagged, flagged_unread, size, known FROM "
                                       "folder_counts WHERE total != 0 ORDER BY folder_id")
      .value();
}
Counts aggregated(Connection& c) {
  return query_all<Counts::value_type>(
             c,
             "SELECT folder_id, count(*), sum(seen = 0), sum(flagged = 1), sum(flagged = 1 AND seen = 0), "
             "sum(CASE WHEN uid > 0 THEN size ELSE 0 END), sum(uid > 0) FROM messages GROUP BY folder_id "
             "ORDER BY folder_id")
      .value();
}

void seed(Connection& c) {
  ASSERT_TRUE(c.exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                     "smtp_host, smtp_port, smtp_security) VALUES (1, 'a', 'a@x', 'a', 'h', 143, 'none', 'h', 25, "
                     "'none');"
                     "INSERT INTO folders (id, account_id, path, name, delimiter, mode) VALUES "
                     "(1, 1, 'INBOX', 'INBOX', '/', 'full'), (2, 1, 'Archive', 'Archive', '/', 'full'), "
                     "(3, 1, 'Old', 'Old', '/', 'full');"
                     "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 60) "
                     "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, seen, "
                     "flagged, size, preview, body_text, body_html) SELECT 1 + i % 3, CASE WHEN i % 11 = 0 THEN -i "
                     "ELSE i END, 's', '', 'a@x', '', i, i % 2, i % 5 = 0, 100 * i, '', '', '' FROM k;")
                  .ok());
}

TEST(DerivedSchema, FolderCountersFollowEveryChangeOfTheMessages) {
  torvelle::test::TempDir dir("torvelle-derived");
  auto conn = open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  Connection& c = *conn;
  seed(c);
  EXPECT_EQ(counted(c), aggregated(c));
  const char* steps[] = {
      "UPDATE messages SET seen = 1 WHERE id % 4 = 0",
      "UPDATE messages SET flagged = 1 - flagged WHERE id % 3 = 0",
      "UPDATE messages SET folder_id = 2 WHERE folder_id = 1 AND id % 2 = 0",
      "UPDATE messages SET uid = 1000 + id WHERE uid < 0",
      "UPDATE messages SET size = size + 7 WHERE id % 5 = 1",
      "UPDATE messages SET subject = 'other'",
      "DELETE FROM messages WHERE id % 7 = 0",
      "DELETE FROM folders WHERE id = 3",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(c.exec(step).ok());
    EXPECT_EQ(counted(c), aggregated(c));
  }
  // A folder made again under the removed folder's id starts from nothing.
  ASSERT_TRUE(c.exec("INSERT INTO folders (id, account_id, path, name, delimiter, mode) VALUES "
                     "(3, 1, 'New', 'New', '/', 'full')")
                  .ok());
  EXPECT_EQ(query_one<std::int64_t>(c, "SELECT count(*) FROM folder_counts WHERE folder_id = 3").value(), 0);
}

TEST(DerivedSchema, AnExistingDatabaseIsCountedAtItsFirstOpenAndOnlyThen) {
  torvelle::test::TempDir dir("torvelle-derived");
  {
    auto old = open_store_with_scripts(dir / "p.db", migration_scripts());
    ASSERT_TRUE(old.ok());
    seed(*old);
    EXPECT_EQ(query_one<std::int64_t>(*old, "SELECT count(*) FROM sqlite_schema WHERE name = 'folder_counts'").value(),
              0);
  }
  for (int open = 0; open < 2; ++open) {
    auto conn = open_store(dir / "p.db");
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(counted(*conn), aggregated(*conn));
    EXPECT_EQ(schema_version(*conn).value(), kSchemaVersion);
    EXPECT_EQ(query_one<std::int64_t>(*conn,
                                      "SELECT count(*) FROM sqlite_schema WHERE name IN ('messages_ticket_items', "
                                      "'messages_unthreaded', 'folder_counts_insert', 'folder_counts_delete', "
                                      "'folder_counts_update', 'folder_counts_folder_gone')")
                  .value(),
              6);
    ASSERT_TRUE(execute(*conn,
                        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                        "preview, body_text, body_html) VALUES (1, ?1, 's', '', 'a@x', '', 1, '', '', '')",
                        5000 + open)
                    .ok());
    EXPECT_EQ(counted(*conn), aggregated(*conn));
  }
}

// A database made by a version that had some of the read aids but not a later one (here: the
// later one dropped) gets the missing one at its next open.
TEST(DerivedSchema, AReadAidTheDatabaseLacksIsMadeAtTheNextOpen) {
  for (const char* name : {"tickets_client_subject", "messages_folder_bodies", "messages_rules_pending",
                           "sync_fields_unapplied", "sync_refs_key", "sync_entities_unbound"}) {
    SCOPED_TRACE(name);
    torvelle::test::TempDir dir("torvelle-derived");
    auto present = [&](Connection& c) {
      return query_one<std::int64_t>(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1", name)
          .value();
    };
    {
      auto conn = open_store(dir / "p.db");
      ASSERT_TRUE(conn.ok());
      ASSERT_EQ(present(*conn), 1);
      ASSERT_TRUE(conn->exec(std::string("DROP INDEX ") + name).ok());
    }
    auto conn = open_store(dir / "p.db");
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(present(*conn), 1);
  }
}

TEST(DerivedSchema, TheWindowListsReadThroughTheirIndexes) {
  torvelle::test::TempDir dir("torvelle-derived");
  auto conn = open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  auto plan = [&](std::string_view sql) {
    std::string out;
    auto st = conn->prepare(std::string("EXPLAIN QUERY PLAN ") + std::string(sql));
    EXPECT_TRUE(st.ok());
    while (st.ok() && st->step().value_or(false)) out += std::string(st->column_text(3)) + "\n";
    return out;
  };
  EXPECT_NE(plan("SELECT max(m.date) FROM messages m WHERE m.ticket_id = 5 AND m.outgoing = 0")
                .find("COVERING INDEX messages_ticket_items"),
            std::string::npos);
  const std::string intake = plan("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
                                  "f.account_id = 1 AND m.threaded = 0 ORDER BY m.date, m.id");
  EXPECT_NE(intake.find("messages_unthreaded"), std::string::npos) << intake;
  // What the body loader reads before every batch, from narrow indexes instead of the wide rows;
  // its pick of the pending rows stays on their own index.
  const std::string usage = plan("SELECT coalesce(sum(body_size), 0), count(*) FROM messages WHERE has_body = 1");
  EXPECT_NE(usage.find("COVERING INDEX messages_body_usage"), std::string::npos) << usage;
  const std::string folder = plan(
      "SELECT coalesce(sum(has_body = 1), 0), coalesce(sum(body_pending = 1), 0) FROM messages "
      "WHERE folder_id = 1 AND uid > 0");
  EXPECT_NE(folder.find("COVERING INDEX messages_folder_bodies"), std::string::npos) << folder;
  const std::string pending = plan(
      "SELECT id, uid, size FROM messages WHERE folder_id = 1 AND body_pending = 1 AND +uid > 0 "
      "ORDER BY date DESC, id DESC LIMIT 200");
  EXPECT_NE(pending.find("messages_body_pending"), std::string::npos) << pending;
}

// A database made by the scripts alone (as an earlier version left it) gets the full-text insert
// triggers that fts_held can hold back at its first open. Its mail stays found, and a writer that
// leaves fts_held empty, as every writer but the sync's store step does, is still indexed by them;
// with a row in fts_held none of the three tables gets an entry.
TEST(DerivedSchema, FullTextInsertTriggersIndexEveryWriterUnlessHeld) {
  torvelle::test::TempDir dir("torvelle-derived");
  {
    auto old = open_store_with_scripts(dir / "p.db", migration_scripts());
    ASSERT_TRUE(old.ok());
    seed(*old);
    ASSERT_TRUE(old->exec("UPDATE messages SET subject = 'dawna', body_text = 'stara poczta' WHERE id = 1;"
                          "INSERT INTO attachment_texts (message_id, name, text) VALUES (1, 'a.txt', 'faktura');")
                    .ok());
  }
  auto conn = open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  Connection& c = *conn;
  auto hits = [&](std::string_view table, std::string_view query) {
    return query_one<std::int64_t>(c, "SELECT count(*) FROM " + std::string(table) + " WHERE " +
                                          std::string(table) + " MATCH '" + std::string(query) + "'")
        .value_or(-1);
  };
  EXPECT_EQ(hits("mail_index", "poczta"), 1);
  EXPECT_EQ(hits("attachment_index", "faktura"), 1);
  EXPECT_EQ(query_one<std::int64_t>(c, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN "
                                       "('mail_index_insert', 'attachment_index_insert', 'address_index_insert') "
                                       "AND instr(sql, 'fts_held') > 0")
                .value(),
            3);
  auto add = [&](std::int64_t uid, std::string_view word) {
    ASSERT_TRUE(execute(c,
                        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                        "preview, body_text, body_html) VALUES (1, ?1, 's', '', ?2 || '@przyklad.pl', '', 1, '', "
                        "?2, '')",
                        uid, word)
                    .ok());
    ASSERT_TRUE(execute(c, "INSERT INTO attachment_texts (message_id, name, text) VALUES (last_insert_rowid(), "
                           "'a.txt', ?1)", word)
                    .ok());
  };
  add(7001, "zwolniony");
  EXPECT_EQ(hits("mail_index", "zwolniony"), 1);
  EXPECT_EQ(hits("attachment_index", "zwolniony"), 1);
  EXPECT_EQ(hits("address_index", "\"olnion\""), 1);
  ASSERT_TRUE(c.exec("INSERT INTO fts_held (id) VALUES (1)").ok());
  add(7002, "wstrzymany");
  ASSERT_TRUE(c.exec("DELETE FROM fts_held").ok());
  EXPECT_EQ(hits("mail_index", "wstrzymany"), 0);
  EXPECT_EQ(hits("attachment_index", "wstrzymany"), 0);
  EXPECT_EQ(hits("address_index", "\"strzym\""), 0);
}

}  // namespace
}  // namespace torvelle::store
