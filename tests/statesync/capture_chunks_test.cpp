// The first capture of a profile in chunks: companies, contacts, tickets and notes that have no
// key yet are keyed many at once, and a chunk still ends when its time is spent, inside such a
// set; what the capture records is what one transaction records, whatever the window writes
// between two chunks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/fake_clock.h"
#include "statesync/merge.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {
namespace {

constexpr std::int64_t kCaptureNow = 1780000000;
constexpr std::int64_t kCaptureNowMs = kCaptureNow * 1000;
const FolderSyncState kCaptureFolder{1, "Torvelle", 1, 1, "[]", "{}"};

// Of each kind: more than one set of those keyed at once.
constexpr int kCaptureObjects = 160;
// The kinds in the order the capture goes through them.
const std::vector<std::string> kCaptureKinds = {"co", "c", "t", "n"};

class CaptureChunks : public ::testing::Test {
 protected:
  CaptureChunks() {
    clock_.set_unix_seconds(kCaptureNow);
    base_ = dir_.path() / "base.db";
    auto c = std::move(store::open_store(base_)).value();
    const std::string n = std::to_string(kCaptureObjects);
    auto st = c.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, "
        "'Archiwum', 'Archiwum', 'archive');"
        "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
        "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") "
        "INSERT INTO companies (id, name, domains, created_at, updated_at) SELECT i, 'Firma ' || i, '[\"c' || i || "
        "'.pl\"]', 0, 100 + i FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") "
        "INSERT INTO clients (id, email, name, domain, company_id) SELECT i, 'p' || i || '@c' || i || '.pl', 'Osoba ' "
        "|| i, 'c' || i || '.pl', i FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") "
        "INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, priority, status, category, "
        "created_at, updated_at, last_message_at) SELECT i, 1, i, 'Temat ' || i, 'temat ' || i, 3, 'open', 'A', "
        "100 + i, 100 + i, 100 + i FROM s;"
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, date, preview, body_text, body_html) SELECT 1, id, id, 1, 'm' || id || '@x', subject, '', 'a@b', "
        "'', 100 + id, '', '', '' FROM tickets;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") "
        "INSERT INTO notes (id, ticket_id, at, author, text, sync_key) SELECT i, i, 100 + i, 'user', 'Notatka ' || i, "
        "'n' || i FROM s");
    EXPECT_TRUE(st.ok()) << error_debug(st.error());
  }

  std::filesystem::path copy(const std::string& name) {
    const auto to = dir_.path() / name;
    std::filesystem::copy_file(base_, to);
    return to;
  }

  // The clock moves one millisecond with every key row written: each object the capture keys
  // costs that much of the chunk's time.
  void tick_per_key(store::Connection& c) {
    ASSERT_EQ(sqlite3_create_function(
                  c.raw(), "test_tick", 0, SQLITE_UTF8, &clock_,
                  [](sqlite3_context* ctx, int, sqlite3_value**) {
                    static_cast<runtime::FakeClock*>(sqlite3_user_data(ctx))->advance(std::chrono::milliseconds(1));
                    sqlite3_result_null(ctx);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    auto st =
        c.exec("CREATE TEMP TRIGGER tick_per_key AFTER INSERT ON main.sync_entities BEGIN SELECT test_tick(); END");
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
  }

  static std::map<std::string, std::int64_t> keyed(store::Connection& c) {
    std::map<std::string, std::int64_t> out;
    for (const auto& kind : kCaptureKinds) {
      out[kind] = store::query_one<std::int64_t>(
                      c, "SELECT count(*) FROM sync_entities WHERE kind = ?1 AND local_id IS NOT NULL", kind)
                      .value();
    }
    return out;
  }

  // As the window writes at the `n`-th break: to the next object of the kind the capture is at
  // (the first kind not keyed in full) that it has not keyed yet. The statement written, or none.
  static std::string write_ahead(store::Connection& c, int n) {
    const auto now = keyed(c);
    const auto at = std::find_if(kCaptureKinds.begin(), kCaptureKinds.end(),
                                 [&](const std::string& k) { return now.at(k) < kCaptureObjects; });
    if (at == kCaptureKinds.end()) return {};
    const std::map<std::string, std::string> table = {
        {"co", "companies"}, {"c", "clients"}, {"t", "tickets"}, {"n", "notes"}};
    const auto next = store::query_optional<std::int64_t>(
        c,
        "SELECT min(id) FROM " + table.at(*at) +
            " o WHERE NOT EXISTS (SELECT 1 FROM sync_entities e WHERE e.kind = ?1 AND e.local_id = o.id)",
        *at);
    if (!next.ok() || !*next) return {};
    const std::string id = std::to_string(**next);
    std::string sql;
    if (*at == "co") sql = "UPDATE companies SET name = 'Zmieniona' WHERE id = " + id;
    if (*at == "c") sql = "UPDATE clients SET name = 'Zmieniony' WHERE id = " + id;
    if (*at == "t") {
      sql = n % 3 != 0 ? "UPDATE tickets SET status = 'closed' WHERE id = " + id
                       : "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, "
                         "from_addr, to_addrs, date, preview, body_text, body_html) VALUES (2, " +
                             id + ", " + id + ", 1, 'w" + id + "@x', 'Temat', '', 'a@b', '', 50, '', '', '')";
    }
    if (*at == "n") {
      sql = n % 4 == 0 ? "DELETE FROM notes WHERE id = " + id : "UPDATE notes SET text = 'Zmieniona' WHERE id = " + id;
    }
    auto done = c.exec(sql);
    EXPECT_TRUE(done.ok()) << error_debug(done.error()) << sql;
    return sql;
  }

  // Everything the capture leaves behind, one line per row.
  static std::string recorded(store::Connection& c) {
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(line, char(10)) FROM (SELECT account_id || ' ' || kind || ' ' || key || ' ' || field || "
          "' ' || value || ' ' || ts || ' ' || dev || ' ' || coalesce(last, '-') AS line FROM sync_fields ORDER BY 1)",
          "SELECT group_concat(line, char(10)) FROM (SELECT account_id || ' ' || kind || ' ' || key || ' ' || "
          "coalesce(local_id, '-') || ' ' || coalesce(alias_of, '-') || ' ' || coalesce(refs, '-') AS line FROM "
          "sync_entities ORDER BY 1)",
          "SELECT group_concat(line, char(10)) FROM (SELECT account_id || ' ' || kind || ' ' || key || ' ' || field || "
          "' ' || ts AS line FROM sync_outbox ORDER BY 1)",
          "SELECT group_concat(line, char(10)) FROM (SELECT account_id || ' ' || ref || ' ' || key AS line FROM "
          "sync_refs ORDER BY 1)",
          "SELECT group_concat(id || ' ' || coalesce(sync_key, '-'), char(10)) FROM (SELECT * FROM companies ORDER BY "
          "id)",
          "SELECT group_concat(id || ' ' || coalesce(sync_key, '-'), char(10)) FROM (SELECT * FROM notes ORDER BY id)",
          "SELECT value FROM settings WHERE key = 'statesync.hlc'"}) {
      out += store::query_one<std::optional<std::string>>(c, sql).value().value_or("") + "\n--\n";
    }
    return out;
  }

  torvelle::test::TempDir dir_{"torvelle-statesync-capture-chunks"};
  std::filesystem::path base_;
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
};

TEST_F(CaptureChunks, AChunkEndsInsideASetKeyedAtOnceWhenItsTimeIsSpent) {
  store::Store st;
  {
    auto c = std::move(store::open_store(copy("timed.db"))).value();
    tick_per_key(c);
    store::store_put(st, std::move(c));
  }
  auto sstore = std::move(sync::SyncStore::begin(st)).value();
  std::vector<std::map<std::string, std::int64_t>> at_breaks;
  merge_chunk_test_set(MergeChunkTest{0, 0, [&] {
                                        auto g = std::move(store::store_lock(st)).value();
                                        at_breaks.push_back(keyed(g.conn()));
                                      }});
  auto merged = merge_sync_records_chunked(sstore, 1, {}, kCaptureNowMs, kCaptureFolder);
  merge_chunk_test_set({});
  ASSERT_TRUE(merged.ok()) << error_debug(merged.error());
  auto g = std::move(store::store_lock(st)).value();
  at_breaks.push_back(keyed(g.conn()));
  for (const auto& kind : kCaptureKinds) EXPECT_EQ(at_breaks.back()[kind], kCaptureObjects) << kind;
  // A chunk's time is spent with its 15th key; it ends there, not at the end of its set.
  const auto limit = kMergeChunkTime / std::chrono::milliseconds(1);
  std::map<std::string, std::int64_t> before;
  for (std::size_t i = 0; i < at_breaks.size(); ++i) {
    std::int64_t in_chunk = 0;
    for (const auto& kind : kCaptureKinds) in_chunk += at_breaks[i][kind] - before[kind];
    EXPECT_LE(in_chunk, limit) << "chunk " << i + 1;
    before = at_breaks[i];
  }
  EXPECT_GT(at_breaks.size(), static_cast<std::size_t>(4 * kCaptureObjects / limit));
}

// The window writes between two chunks, each time to the next object the capture has not come to
// yet: a new name, a ticket closed, a ticket's older message from another folder (which gives it
// another key, references and folders), a note's new text or the note deleted. Then the same
// writes made first, and one capture in one transaction.
TEST_F(CaptureChunks, CutIntoSmallChunksWithWritesBetweenItEndsAsOneTransaction) {
  struct Cut {
    const char* name;
    std::size_t steps;  // chunks of that many objects, or 0: ended by time
  };
  for (const Cut cut : {Cut{"every object", 1}, Cut{"three objects", 3}, Cut{"by time", 0}}) {
    SCOPED_TRACE(cut.name);
    store::Store st;
    {
      auto c = std::move(store::open_store(copy(std::string("chunks-") + cut.name + ".db"))).value();
      if (cut.steps == 0) tick_per_key(c);
      store::store_put(st, std::move(c));
    }
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    std::vector<std::string> writes;
    int breaks = 0;
    merge_chunk_test_set(MergeChunkTest{cut.steps, 0, [&] {
                                          auto g = std::move(store::store_lock(st)).value();
                                          if (auto w = write_ahead(g.conn(), ++breaks); !w.empty()) writes.push_back(w);
                                        }});
    auto merged = merge_sync_records_chunked(sstore, 1, {}, kCaptureNowMs, kCaptureFolder);
    merge_chunk_test_set({});
    ASSERT_TRUE(merged.ok()) << error_debug(merged.error());
    // Writes to every kind, inside the sets the capture keys at once.
    for (const char* kind : {"companies", "clients", "tickets", "messages", "DELETE FROM notes", "UPDATE notes"}) {
      EXPECT_TRUE(std::any_of(writes.begin(), writes.end(),
                              [&](const std::string& w) { return w.find(kind) != std::string::npos; }))
          << kind;
    }
    std::string chunked;
    {
      auto g = std::move(store::store_lock(st)).value();
      chunked = recorded(g.conn());
    }

    auto c = std::move(store::open_store(copy(std::string("whole-") + cut.name + ".db"))).value();
    for (const auto& w : writes) ASSERT_TRUE(c.exec(w).ok()) << w;
    auto whole = merge_sync_records(c, 1, {}, kCaptureNowMs, kCaptureFolder);
    ASSERT_TRUE(whole.ok()) << error_debug(whole.error());
    EXPECT_EQ(chunked, recorded(c));
    // A ticket that was given an older message is known by it.
    EXPECT_NE(chunked.find(" t w"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvelle::statesync
