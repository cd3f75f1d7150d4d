// Opening and migrating profile databases: file locations, upgrades from every earlier version to
// the same schema as a new database, the data steps of the scripts that change existing rows,
// failing scripts and databases from a newer program.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/migrations.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

using test::must_exec;
using test::open_at_version;
using test::schema_dump;

// Reads a single value as text in a form that can go straight into EXPECT_EQ. SQL NULL comes back
// as "<null>" and a failed query as "<error>", so neither can pass for an empty string. The
// failure is also recorded here with the SQL, and the test goes on.
std::string text_of(Connection& conn, std::string_view sql) {
  auto v = query_one<std::optional<std::string>>(conn, sql);
  EXPECT_TRUE(v.ok()) << sql << "\n" << (v.ok() ? "" : error_debug(v.error()));
  if (!v.ok()) return "<error>";
  return v->value_or("<null>");
}

// Only the exact id "default" maps to the data directory itself. The comparison is case-sensitive
// and covers the whole id, so "Default" and "default2" each get a directory of their own under
// profiles.
TEST(StorePath, DefaultProfileLivesInTheDataDirectoryOthersUnderProfiles) {
  const std::filesystem::path data = "/data/dir";
  struct Case {
    const char* id;
    std::filesystem::path expected;
  } cases[] = {
      {"default", data / "quillmar.db"},
      {"Default", data / "profiles" / "Default" / "quillmar.db"},
      {"xyz", data / "profiles" / "xyz" / "quillmar.db"},
      {"default2", data / "profiles" / "default2" / "quillmar.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_path(data, c.id), c.expected) << c.id;
}

TEST(OpenStore, CreatesTheProfileDirectoriesAndANewDatabaseAtTheCurrentVersion) {
  torvelle::test::TempDir dir;
  // The fresh temporary directory has no profiles/xyz yet, so opening succeeds only if open_store
  // makes both levels before SQLite creates the file.
  auto path = store_path(dir.path(), "xyz");
  auto conn = open_store(path);
  ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(schema_version(*conn).value(), kSchemaVersion);
  EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_one<std::int64_t>(*conn, "PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(query_one<std::int64_t>(*conn, "PRAGMA temp_store").value(), 2);  // memory

  // Foreign keys and temporary storage are properties of the connection: a reopened database has
  // them set again.
  conn->close();
  auto again = open_store(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_one<std::int64_t>(*again, "PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(query_one<std::int64_t>(*again, "PRAGMA temp_store").value(), 2);
  // Unlike the two settings above, WAL mode is recorded in the database file, so it would survive
  // the reopening even if it were not set again.
  EXPECT_EQ(text_of(*again, "PRAGMA journal_mode"), "wal");
}

TEST(OpenStore, ADirectoryThatCannotBeCreatedIsAnIoErrorAndAFileThatIsNoDatabaseADbError) {
  torvelle::test::TempDir dir;
  // A regular file stands where a directory is needed, so "sub" cannot be created beneath it. The
  // temporary stream closes at the end of the statement, which puts the content on disk before
  // open_store runs.
  std::ofstream(dir / "blocker") << "x";
  auto blocked = open_store(dir.path() / "blocker" / "sub" / "quillmar.db");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);

  // The file is long enough to hold a whole SQLite header but does not start with the header
  // string. SQLite looks at the header only when a statement first needs the file, so this error
  // can come later than the open call itself.
  std::ofstream(dir / "garbage.db") << std::string(4096, 'g');
  auto garbage = open_store(dir / "garbage.db");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind(), ErrorKind::Db);
  // The low byte of an SQLite result code is the primary code. Masking keeps the check valid when
  // extended codes add detail in the higher bits.
  EXPECT_EQ(garbage.error().db_code() & 0xff, SQLITE_NOTADB);
}

TEST(OpenStore, EarlierVersionsUpgradeToTheSchemaOfANewDatabase) {
  torvelle::test::TempDir dir;
  auto fresh = open_store(dir / "new.db");
  ASSERT_TRUE(fresh.ok());
  // The reference is the dump of a database that went through every script from nothing. Each
  // upgraded file is compared with it as text, so a table, index or trigger that differs in one
  // path shows up in the difference.
  const std::string expected = schema_dump(*fresh);
  // The versions around the scripts that rebuild, rename or drop tables, add triggers or change
  // rows, and the two ends.
  for (std::uint32_t v : {1u, 2u, 4u, 5u, 13u, 14u, 29u, 34u, 36u, 41u, 44u, 45u, 50u, 51u}) {
    SCOPED_TRACE("from version " + std::to_string(v));
    // One file per version, so no round opens a database that an earlier round already upgraded.
    auto path = dir / (std::string("v").append(std::to_string(v)).append(".db"));
    Connection old = open_at_version(path, v);
    ASSERT_EQ(schema_version(old).value(), v);
    // The old connection would otherwise stay open until the end of the round and be there beside
    // the one that upgrades the file.
    old.close();
    auto upgraded = open_store(path);
    ASSERT_TRUE(upgraded.ok()) << error_debug(upgraded.error());
    EXPECT_EQ(schema_version(*upgraded).value(), kSchemaVersion);
    EXPECT_EQ(schema_dump(*upgraded), expected);
  }
}

// Every statement that the connections opened meanwhile start, in order, as SQLite traces them
// (trigger bodies left out). Installed for all new connections, so the one open_store makes is
// traced from its first statement.
class StatementTrace {
 public:
  // The target is set before the hook is registered, so the first connection opened already finds
  // somewhere to put its statements. The hook is process-wide and there is a single target, so
  // only one trace may exist at a time.
  StatementTrace() {
    active_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  // New connections stop being hooked first, then the target is cleared. A connection opened
  // during the trace keeps its callback for as long as it lives, and on_statement ignores its
  // later statements because the target is null.
  ~StatementTrace() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    active_ = nullptr;
  }
  // active_ holds the address of one object. A copy would not receive any statements, and its
  // destructor would end the tracing for the original.
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }

 private:
  // SQLite calls this for each new connection while it is being opened. The signature is that of
  // an extension entry point, which is why the registration casts it to the plain function type
  // that sqlite3_auto_extension takes. A result other than SQLITE_OK would make the open fail.
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }
  // For SQLITE_TRACE_STMT the last argument is the SQL text with its parameters unexpanded, or a
  // comment starting with "--" when a trigger begins. Dropping those comments leaves the
  // statements that were run directly. The text is stored as a string of its own, so nothing
  // depends on SQLite's pointer after the call.
  static int on_statement(unsigned, void*, void*, void* text) {
    std::string sql = test::normalise_sql(static_cast<const char*>(text));
    if (active_ != nullptr && !sql.starts_with("--")) active_->statements_.push_back(std::move(sql));
    return 0;
  }

  // Static because the callbacks are registered with a null context and so have no other way to
  // reach the object.
  static inline StatementTrace* active_ = nullptr;
  std::vector<std::string> statements_;
};

TEST(OpenStore, EachMissingScriptRunsInItsOwnTransactionWithItsVersion) {
  // Starting from 0 means that no file is made beforehand, so every script runs. The other starts
  // build the file first and close it, so none of that work gets into the trace.
  for (std::uint32_t from : {0u, 29u, 52u}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    torvelle::test::TempDir dir;
    auto path = dir / "p.db";
    if (from > 0) open_at_version(path, from).close();

    std::vector<std::string> traced;
    {
      // The scripts alone; what open_store adds after them is pinned in derived_schema_test.cpp.
      StatementTrace trace;
      // Declared after the trace, so the connection closes before the trace is taken down. The
      // statements are copied out inside the block because the trace owns them.
      auto conn = open_store_with_scripts(path, migration_scripts());
      ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
      traced = trace.statements();
    }
    // The connection settings and the version query must come before any transaction: SQLite
    // ignores a change of foreign_keys inside one, and the version decides which scripts follow.
    std::vector<std::string> expected = {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON",
                                         "PRAGMA temp_store = MEMORY", "PRAGMA user_version"};
    if (from == kSchemaVersion) {
      // A current database: the connection's pragmas and the version query, nothing else.
      EXPECT_EQ(traced, expected);
      continue;
    }
    // The transaction frame of every script that runs: exactly the missing ones, in order.
    std::vector<std::string> frames;
    for (const std::string& sql : traced) {
      if (sql == "BEGIN" || sql == "COMMIT" || sql.starts_with("PRAGMA")) frames.push_back(sql);
    }
    for (std::size_t n = from + 1; n <= kSchemaVersion; ++n) {
      expected.insert(expected.end(), {"BEGIN", "PRAGMA user_version = " + std::to_string(n), "COMMIT"});
    }
    EXPECT_EQ(frames, expected);
  }
}

// A data step: rows seeded at `from`, the database upgraded to the current version, then each
// query must give its text (one value).
struct DataStepCase {
  const char* name;
  // The seed runs against the schema of this version, so it may name only columns that exist
  // there, such as watch and analyze of folders at version 4.
  std::uint32_t from;
  // Run in order, so rows that others refer to come first: the account, then folders, then
  // messages. An empty list tests the step on empty tables.
  std::vector<const char*> seed;
  // Each query folds its rows into one text, from a subquery sorted by id so that the order is
  // fixed. Sizes in the expected text are UTF-8 bytes: 'zażółć' takes 10 and '<p>x</p>' takes 8,
  // which gives the body_size of 18.
  std::vector<std::pair<const char*, const char*>> checks;
};

// The account with id 1 that the other seeded rows belong to. Columns not named here keep their
// defaults, and the reply-times case relies on that: this account counts as untouched and gets the
// new times, while account 2 with its own '{"1":30}' keeps them.
constexpr const char* kAccount =
    "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
    "smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'imap', 993, 'tls', 'smtp', 465, 'tls')";

// Several seeds put rows that a step must change beside rows it must leave. For folders,
// oldest_uid becomes the lowest stored uid, 12 out of 17 and 12, or last_uid + 1 where no message
// is stored, so 9 gives 10; without a uidvalidity it stays 0. For closing times, an updated_at
// equal to created_at is no change, so ticket 1 takes its last message's 90 and ticket 2 its 300.
// For primary folders, two messages let folder 4 win over folder 5 although it lies deeper.
const DataStepCase kDataSteps[] = {
    {"rules keep their ids and priorities and are ordered by id",
     4,
     {kAccount,
      "INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (7, 1, 'from', 'a@b.pl', 2), "
      "(3, 1, 'subject', 'Pilne', 1)"},
     {{"SELECT group_concat(id || ' ' || field || ' ' || pattern || ' ' || priority || ' ' || "
       "coalesce(move_to, 'null') || ' ' || sources || ' ' || create_ticket || ' ' || position || ' ' || "
       "set_flag || ' ' || coalesce(set_label, 'null'), '; ') FROM (SELECT * FROM rules ORDER BY id)",
       "3 subject Pilne 1 null [] 0 3 0 null; 7 from a@b.pl 2 null [] 0 7 0 null"}}},
    {"folder modes and explicit flags come from the old watch and analyse flags",
     4,
     {kAccount,
      "INSERT INTO folders (id, account_id, path, name, role, watch, analyze, uidvalidity, last_uid) VALUES "
      "(1, 1, 'INBOX', 'Inbox', 'inbox', 1, 1, 5, 40), (2, 1, 'Sent', 'Sent', 'sent', 1, 1, 5, 9), "
      "(3, 1, 'Misc', 'Misc', NULL, 0, 0, NULL, 0), (4, 1, 'Arch', 'Arch', NULL, 0, 1, 7, 12), "
      "(5, 1, 'Spam', 'Spam', 'junk', 1, 0, 3, 0)",
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html) VALUES (1, 17, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', 'ab', 'cd'), "
      "(1, 12, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', '', '')"},
     {{"SELECT group_concat(id || ' ' || mode || ' ' || explicit || ' ' || oldest_uid || ' ' || ticket_policy || ' ' "
       "|| watch, '; ') FROM (SELECT * FROM folders ORDER BY id)",
       "1 full 0 12 selected 1; 2 full 1 10 selected 1; 3 off 0 0 all 0; 4 off 1 13 selected 0; "
       "5 full 1 1 all 1"}}},
    {"stored messages get their body size, count as processed by rules and get their gallery rows",
     4,
     {kAccount, "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')",
      "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html, attachments) VALUES "
      "(1, 1, 1, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', 'zażółć', '<p>x</p>', '[]'), "
      "(2, 1, 2, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', '', '<img src=\"cid:a\">', "
      "'[{\"name\":\"a.pdf\",\"size\":10,\"mime\":\"Application/PDF\"},\"junk\",{\"size\":3}]'), "
      "(3, 1, 3, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', '', '', '{\"name\":\"x\"}'), "
      "(4, 1, 4, 's', 'n', 'f@x.pl', 't@x.pl', 1, '', '', '', 'not json')"},
     {{"SELECT group_concat(id || ' ' || body_size || ' ' || rules_done || ' ' || has_attachments || ' ' || has_body, "
       "'; ') FROM (SELECT * FROM messages ORDER BY id)",
       "1 18 1 0 1; 2 17 1 1 1; 3 0 1 1 1; 4 0 1 1 1"},
      {"SELECT group_concat(message_id || ' ' || idx || ' ' || name || ' ' || size || ' ' || mime || ' ' || cid_html, "
       "'; ') FROM (SELECT * FROM attachment_gallery ORDER BY message_id, idx)",
       "2 0 a.pdf 10 application/pdf 1; 2 2  3  1"},
      // Messages stored before the contentless index are left to the search backfill.
      {"SELECT CAST(count(*) AS TEXT) FROM mail_index WHERE mail_index MATCH 'zazolc'", "0"},
      {"SELECT value || ' ' || typeof(value) FROM settings WHERE key = 'search.backfill'", "4 text"}}},
    {"the backfill mark of an empty message table is the text 0",
     13,
     {},
     {{"SELECT value || ' ' || typeof(value) FROM settings WHERE key = 'search.backfill'", "0 text"}}},
    {"state sync reads its technical folder again from the start",
     15,
     {kAccount, "INSERT INTO sync_accounts (account_id, enabled, last_uid) VALUES (1, 1, 480)"},
     {{"SELECT last_uid || ' ' || sync_tickets || ' ' || sync_rules || ' ' || uid_kinds FROM sync_accounts",
       "0 1 0 {}"}}},
    {"untouched old reply times are replaced and keep working-hours counting",
     29,
     {kAccount,
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security, sla) VALUES (2, 'B', 'b@x.pl', 'b', 'i', 993, 'tls', 's', 465, 'tls', '{\"1\":30}')"},
     {{"SELECT group_concat(id || ' ' || sla || ' ' || sla_next || ' ' || sla_work, '; ') FROM "
       "(SELECT * FROM accounts ORDER BY id)",
       "1 {\"0\":960,\"1\":240,\"2\":480,\"3\":960} {\"0\":960,\"1\":240,\"2\":480,\"3\":960} 1; "
       "2 {\"1\":30} {\"1\":30} 0"}}},
    {"due times not set by the user become the AI's due time for new and open tickets with incoming mail",
     29,
     {kAccount,
      "INSERT INTO tickets (id, account_id, subject, norm_subject, status, due, due_manual, ai_due, created_at, "
      "updated_at, last_message_at, last_incoming_at) VALUES "
      "(1, 1, 's', 's', 'new', 100, 0, 500, 1, 1, 1, 1), (2, 1, 's', 's', 'open', 100, 0, NULL, 1, 1, 1, 1), "
      "(3, 1, 's', 's', 'waiting', 100, 0, 500, 1, 1, 1, 1), (4, 1, 's', 's', 'open', 100, 1, 500, 1, 1, 1, 1), "
      "(5, 1, 's', 's', 'open', 100, 0, 500, 1, 1, 1, NULL)"},
     {{"SELECT group_concat(id || ' ' || coalesce(due, 'null'), '; ') FROM (SELECT * FROM tickets ORDER BY id)",
       "1 500; 2 null; 3 null; 4 100; 5 null"}}},
    {"snoozes that already ended are cleared",
     35,
     {kAccount,
      "INSERT INTO tickets (id, account_id, subject, norm_subject, snoozed_until, created_at, updated_at, "
      "last_message_at) VALUES (1, 1, 's', 's', 1000, 1, 1, 1), (2, 1, 's', 's', 4000000000, 1, 1, 1), "
      "(3, 1, 's', 's', NULL, 1, 1, 1)"},
     {{"SELECT group_concat(id || ' ' || coalesce(snoozed_until, 'null'), '; ') FROM "
       "(SELECT * FROM tickets ORDER BY id)",
       "1 null; 2 4000000000; 3 null"}}},
    {"closed tickets get a closing time from their last change or their newest message",
     36,
     {kAccount,
      "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
      "VALUES (1, 1, 's', 's', 'closed', 100, 100, 90), (2, 1, 's', 's', 'closed', 100, 300, 90), "
      "(3, 1, 's', 's', 'open', 100, 300, 90)"},
     {{"SELECT group_concat(id || ' ' || coalesce(closed_at, 'null'), '; ') FROM (SELECT * FROM tickets ORDER BY id)",
       "1 90; 2 300; 3 null"}}},
    {"existing tickets count their newest incoming message as seen by the ticket rules",
     37,
     {kAccount, "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')",
      "INSERT INTO tickets (id, account_id, subject, norm_subject, created_at, updated_at, last_message_at) VALUES "
      "(1, 1, 's', 's', 1, 1, 1), (2, 1, 's', 's', 1, 1, 1), (3, 1, 's', 's', 1, 1, 1)",
      "INSERT INTO messages (id, folder_id, uid, ticket_id, message_id, outgoing, subject, from_name, from_addr, "
      "to_addrs, date, preview, body_text, body_html) VALUES "
      "(10, 1, 1, 1, ' <old@x> ', 0, 's', 'n', 'f', 't', 100, '', '', ''), "
      "(11, 1, 2, 1, ' <new@x> ', 0, 's', 'n', 'f', 't', 200, '', '', ''), "
      "(12, 1, 3, 1, '<out@x>', 1, 's', 'n', 'f', 't', 300, '', '', ''), "
      "(13, 1, 4, 2, '  ', 0, 's', 'n', 'f', 't', 100, '', '', '')"},
     {{"SELECT group_concat(id || ' ' || coalesce(rules_msg, 'null'), '; ') FROM (SELECT * FROM tickets ORDER BY id)",
       "1 <new@x>; 2 #13; 3 null"}}},
    {"each account's role gets one primary folder: most messages, then least depth, then lowest id",
     41,
     {kAccount,
      "INSERT INTO folders (id, account_id, path, name, role, selectable, depth) VALUES "
      "(1, 1, 'A', 'A', 'trash', 1, 1), (2, 1, 'B', 'B', 'trash', 1, 0), (3, 1, 'C', 'C', 'trash', 0, 0), "
      "(4, 1, 'D', 'D', 'sent', 1, 2), (5, 1, 'E', 'E', 'sent', 1, 0), (6, 1, 'F', 'F', NULL, 1, 0)",
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html) VALUES (4, 1, 's', 'n', 'f', 't', 1, '', '', ''), (4, 2, 's', 'n', 'f', 't', 1, '', '', '')"},
     {{"SELECT group_concat(id || ' ' || coalesce(detected_role, 'null') || ' ' || role_primary, '; ') FROM "
       "(SELECT * FROM folders ORDER BY id)",
       "1 trash 0; 2 trash 1; 3 trash 0; 4 sent 1; 5 sent 0; 6 null 0"}}},
};

TEST(OpenStore, DataStepsKeepAndMoveExistingRows) {
  for (const DataStepCase& c : kDataSteps) {
    SCOPED_TRACE(c.name);
    torvelle::test::TempDir dir;
    auto path = dir / "p.db";
    {
      // The block closes this connection before open_store upgrades the file.
      Connection old = open_at_version(path, c.from);
      for (const char* sql : c.seed) must_exec(old, sql);
    }
    // Every script after c.from runs, not just the one the case is about, so the expected texts
    // describe the rows after all later steps as well. A new script that touches these columns can
    // change them.
    auto conn = open_store(path);
    ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
    for (const auto& [query, expected] : c.checks) EXPECT_EQ(text_of(*conn, query), expected) << query;
  }
}

TEST(OpenStore, AFailingScriptRollsBackAloneAndTheNextOpenRetriesIt) {
  torvelle::test::TempDir dir;
  auto path = dir / "p.db";
  {
    // Version 41 makes script 42 the first one to run, so the failure comes from that script and
    // not from an earlier one.
    Connection old = open_at_version(path, 41);
    // Script 42 first adds columns to folders and creates pending_sent last: an existing
    // pending_sent makes it fail after its other statements ran.
    must_exec(old, "CREATE TABLE pending_sent (x)");
  }
  auto failed = open_store(path);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
  EXPECT_EQ(failed.error().db_code() & 0xff, SQLITE_ERROR);
  // The message names the version that was being reached, not the one the file still has.
  EXPECT_NE(failed.error().text().find("migration to schema version 42 failed"), std::string::npos)
      << failed.error().text();
  EXPECT_NE(failed.error().text().find("pending_sent"), std::string::npos) << failed.error().text();
  {
    // Opened without open_store, so no migration runs and the file is seen just as the failed
    // attempt left it.
    auto raw = Connection::open(path);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(schema_version(*raw).value(), 41u);
    // The script had already added this column when it failed. SQLite's schema changes are
    // transactional, so the rollback must have removed it again.
    EXPECT_EQ(query_one<std::int64_t>(
                  *raw, "SELECT count(*) FROM pragma_table_info('folders') WHERE name = 'detected_role'")
                  .value(),
              0);
    EXPECT_EQ(query_one<std::int64_t>(*raw, "SELECT count(*) FROM folder_looks").value(), 0);
    // Removes the obstacle while the plain connection is still open; the block then closes it
    // before the retry.
    must_exec(*raw, "DROP TABLE pending_sent");
  }
  // The retry runs script 42 from its first statement. That works only because nothing of the
  // first attempt remained: adding a column that already exists is an error in SQLite.
  auto retried = open_store(path);
  ASSERT_TRUE(retried.ok()) << error_debug(retried.error());
  EXPECT_EQ(schema_version(*retried).value(), kSchemaVersion);
}

TEST(OpenStore, AnInjectedFailingScriptKeepsTheScriptsBeforeIt) {
  torvelle::test::TempDir dir;
  auto path = dir / "p.db";
  // A script's place in the list gives its version, so the first leads to version 1. The third
  // creates a table and fills it before its last statement fails, which leaves work to undo.
  const std::vector<std::string_view> scripts = {
      "\n    CREATE TABLE one (a);\n  ",
      "\n    CREATE TABLE two (a);\n    INSERT INTO two VALUES (1);\n  ",
      "\n    CREATE TABLE three (a);\n    INSERT INTO three VALUES (1);\n    INSERT INTO nowhere VALUES (1);\n  ",
  };
  auto failed = open_store_with_scripts(path, scripts);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("migration to schema version 3 failed: no such table: nowhere"),
            std::string::npos)
      << failed.error().text();
  auto raw = Connection::open(path);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(schema_version(*raw).value(), 2u);
  // Exactly one row shows that the second script was committed, and that the failure of the third
  // neither undid nor repeated it.
  EXPECT_EQ(query_one<std::int64_t>(*raw, "SELECT count(*) FROM two").value(), 1);
  EXPECT_EQ(query_one<std::int64_t>(*raw, "SELECT count(*) FROM sqlite_schema WHERE name = 'three'").value(), 0);
}

TEST(OpenStore, ADatabaseFromANewerProgramOpensUnchanged) {
  // A version above the current one, the current one itself and a negative one. None of them may
  // be taken for an old database and set the scripts going.
  for (std::int64_t version : {std::int64_t{60}, std::int64_t{kSchemaVersion}, std::int64_t{-1}}) {
    SCOPED_TRACE(version);
    torvelle::test::TempDir dir;
    auto path = dir / "p.db";
    {
      auto conn = open_store(path);
      ASSERT_TRUE(conn.ok());
      // A newer program may have dropped or changed anything; nothing may be re-created here.
      must_exec(*conn, "DROP TABLE payments");
      must_exec(*conn, "PRAGMA user_version = " + std::to_string(version));
    }
    auto conn = open_store(path);
    ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
    // Read directly as a signed number, so -1 is compared just as it is stored in the file.
    EXPECT_EQ(query_one<std::int64_t>(*conn, "PRAGMA user_version").value(), version);
    EXPECT_EQ(query_one<std::int64_t>(*conn, "SELECT count(*) FROM sqlite_schema WHERE name = 'payments'").value(), 0);
    // The connection's own settings do not depend on the version, so they must be applied even
    // when no script runs.
    EXPECT_EQ(query_one<std::int64_t>(*conn, "PRAGMA foreign_keys").value(), 1);
  }
}

}  // namespace
}  // namespace torvelle::store
