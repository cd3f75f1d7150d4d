// One state-sync exchange with nothing incoming and nothing changed, the case of nearly every
// account run: a profile of 10,000 or 50,000 tickets (one message each), 20,000 contacts and 5,000
// notes whose records are all in step, and a sync folder on a throwaway Dovecot holding 200 entries
// that were all read before. Reported: the Store hold of the exchange (the sum of its lock holds,
// seen by a probe thread that takes the lock whenever it is free, and the longest of them) and the
// exchange's wall time on a logged-in session, and the number of statements one such exchange
// runs.
//
// Anchors in the same run:
// - shell_ms: Debian's sqlite3 shell on a copy of the profile reading what any comparison of
//   local objects with their records must read: each kind's rows with their sync_entities and
//   sync_fields rows, written to /dev/null;
// - imaplib_ms: python3's imaplib on a logged-in connection to the same Dovecot sending the
//   commands this exchange sends (SELECT of the folder, then the UID and size of every entry).
// Goal: hold within 2x shell_ms, wall within hold + 1.5x imaplib_ms. BM_SecondComputerJoins below
// measures a second computer's first merge of such a profile.
//
// The settling that precedes the measurement also reports the first snapshot of the profile:
// its size in bytes and the number of parts it went up in (snapshot_mb, snapshot_parts).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_settings.h"
#include "statesync/merge.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/statement_trace.h"
#include "sync/sync_store.h"

namespace {

using namespace torvelle;
using namespace torvelle::statesync;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 20000, kNotes = 5000, kFolderEntries = 200, kRounds = 7;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
std::filesystem::path dir() { return std::filesystem::path(TORVELLE_BINARY_DIR); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

torvelle::test::DovecotServer& server() {
  static torvelle::test::DovecotServer s([] {
    torvelle::test::DovecotOptions o;
    o.extra_users = {{"t10k", "bench-pass"}, {"t50k", "bench-pass"}, {"j50k", "bench-pass"}, {"k50k", "bench-pass"},
                     {"s50k", "bench-pass"}, {"b50k", "bench-pass"}};
    return o;
  }());
  return s;
}

// `device` fixes the profile's state-sync device id: two profiles that stamp a field at the same
// time settle the tie by it, so a random one would make the winner (and the work) vary by run.
Status generate(const std::filesystem::path& path, int tickets, const std::string& user,
                const std::string& device = "dev-bench") {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto conn = TV_TRY(store::open_store(path));
  const auto n = [](int v) { return std::to_string(v); };
  TV_TRY(conn.exec(
      "BEGIN;"
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', '" + user + "', '127.0.0.1', " +
      n(server().imap_port()) + ", 'none', '127.0.0.1', 25, 'none');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
      "INSERT INTO settings (key, value) VALUES ('statesync.device', '" + device + "');"
      "INSERT INTO sync_accounts (account_id, enabled, sync_tickets, sync_vip) VALUES (1, 1, 1, 1);"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(kContacts) + ") "
      "INSERT INTO clients (id, email, name, domain, vip) SELECT i, 'p' || i || '@c' || (i % 3000) || '.pl', "
      "'Osoba ' || i, 'c' || (i % 3000) || '.pl', i % 10 = 0 FROM s;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(tickets) + ") "
      "INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, priority, status, category, summary, "
      "created_at, updated_at, last_message_at) SELECT i, 1, i % " + n(kContacts) + " + 1, 'Temat ' || i, "
      "'temat ' || i, i % 5, CASE WHEN i % 3 = 0 THEN 'closed' ELSE 'open' END, 'Awarie', 'Klient zgłasza ' || i, "
      "100, 100, 100 FROM s;"
      "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
      "date, preview, body_text, body_html) SELECT 1, id, id, 1, 'm' || id || '@x', subject, '', 'a@b', '', 100, '', '', "
      "'' FROM tickets;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(kNotes) + ") "
      "INSERT INTO notes (id, ticket_id, at, author, text) SELECT i, i * 7 % " + n(tickets) + " + 1, 100, 'user', "
      "'Notatka ' || i FROM s;"
      "COMMIT;"));
  return {};
}

// A probe that takes the Store lock whenever it can: the time it waits is time somebody else
// held the lock.
class HoldProbe {
 public:
  explicit HoldProbe(store::Store& st) : st_(st) {
    thread_ = std::thread([this] {
      while (!done_) {
        const auto t = Clock::now();
        if (auto g = store::store_lock(st_); g.ok()) g->unlock();
        const double w = ms_since(t);
        // Below this the wait is the probe's own lock and unlock.
        if (w > 0.02) {
          total_ += w;
          longest_ = std::max(longest_, w);
        }
        std::this_thread::yield();
      }
    });
  }
  ~HoldProbe() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double total() const { return total_; }
  double longest() const { return longest_; }

 private:
  store::Store& st_;
  std::atomic<bool> done_{false};
  double total_ = 0, longest_ = 0;
  std::thread thread_;
};

struct Session {
  imap::ImapSession session;
  imap::ImapCapabilities caps;
};

Result<Session> connect(const std::string& user) {
  auto s = TV_TRY(imap::imap_connect(imap::ImapSettings{"127.0.0.1", server().imap_port(), "none", user}, "bench-pass", 1));
  auto caps = TV_TRY(imap::imap_capabilities(s));
  return Session{std::move(s), std::move(caps)};
}

Result<ExchangeOutcome> exchange(store::Store& st, Session& s) {
  auto sstore = TV_TRY(sync::SyncStore::begin(st));
  std::optional<SyncAccountState> state;
  {
    auto g = TV_TRY(sstore.lock());
    state = TV_TRY(sync_account_load(g.conn(), 1));
  }
  if (!state) return AppError::msg("no sync_accounts row");
  return exchange_sync_folder(sstore, s.session, 1, *state, s.caps);
}

// An entry of another computer that holds nothing: it fills the folder and is read once.
std::string filler_entry(int seq) {
  SyncEntry e;
  e.type = "log";
  e.device = "dev-other";
  e.seq = seq;
  return write_sync_entry_at(e, "biuro", 1767225600000 + seq);
}

std::string shell_script() {
  // Each kind's local rows beside their keys and stored fields, as a comparison reads them.
  return ".output /dev/null\n"
         "SELECT t.*, m.message_id, e.key, e.refs, f.field, f.value, f.ts, f.dev FROM tickets t "
         "JOIN messages m ON m.ticket_id = t.id "
         "JOIN sync_entities e ON e.account_id = 1 AND e.kind = 't' AND e.local_id = t.id "
         "JOIN sync_fields f ON f.account_id = 1 AND f.kind = 't' AND f.key = e.key;\n"
         "SELECT n.*, e.key, f.field, f.value, f.ts, f.dev FROM notes n "
         "JOIN sync_entities e ON e.account_id = 1 AND e.kind = 'n' AND e.local_id = n.id "
         "JOIN sync_fields f ON f.account_id = 1 AND f.kind = 'n' AND f.key = e.key;\n"
         "SELECT c.*, e.key, f.field, f.value, f.ts, f.dev FROM clients c "
         "JOIN sync_entities e ON e.account_id = 0 AND e.kind = 'c' AND e.local_id = c.id "
         "JOIN sync_fields f ON f.account_id = 0 AND f.kind = 'c' AND f.key = e.key;\n"
         "SELECT co.*, e.key, f.field, f.value, f.ts, f.dev FROM companies co "
         "JOIN sync_entities e ON e.account_id = 0 AND e.kind = 'co' AND e.local_id = co.id "
         "JOIN sync_fields f ON f.account_id = 0 AND f.kind = 'co' AND f.key = e.key;\n";
}

const char* kImaplib = R"(
import imaplib, sys, time
host, port, user, password, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
m = imaplib.IMAP4(host, port)
m.login(user, password)
times = []
for _ in range(rounds):
    t = time.perf_counter()
    typ, _ = m.select('Torvelle')
    typ, data = m.uid('FETCH', '1:*', '(UID RFC822.SIZE)')
    times.append((time.perf_counter() - t) * 1000)
    assert typ == 'OK' and len(data) >= 1
m.logout()
times.sort()
print(times[len(times) // 2])
)";

double run_imaplib(const std::string& user) {
  const auto script = dir() / "bench-statesync-exchange.py";
  std::ofstream(script) << kImaplib;
  const std::string command = "python3 '" + script.string() + "' 127.0.0.1 " + std::to_string(server().imap_port()) +
                              " " + user + " bench-pass " + std::to_string(kRounds);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  const int rc = ::pclose(p);
  return got && rc == 0 ? std::atof(buf) : -1;
}

double run_shell(const std::filesystem::path& db) {
  const auto copy = dir() / "bench-statesync-exchange-shell.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
  {
    // A consistent copy with the write-ahead log folded in.
    auto conn = store::open_store(db);
    if (!conn.ok() || !conn->exec("VACUUM INTO '" + copy.string() + "'").ok()) return -1;
  }
  const auto script = dir() / "bench-statesync-exchange.sql";
  std::ofstream(script) << shell_script();
  const std::string command = "sqlite3 -batch '" + copy.string() + "' < '" + script.string() + "'";
  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    ms.push_back(ms_since(t0));
  }
  return median(ms);
}

void BM_ExchangeNothingNew(benchmark::State& state) {
  const int tickets = static_cast<int>(state.range(0));
  const std::string user = tickets >= 50000 ? "t50k" : "t10k";
  const auto path = dir() / ("bench-statesync-exchange-" + user + ".db");
  if (auto st = generate(path, tickets, user); !st.ok()) return state.SkipWithError(error_debug(st.error()).c_str());
  store::Store st;
  store::store_put(st, std::move(store::open_store(path)).value());
  auto session = connect(user);
  if (!session.ok()) return state.SkipWithError(error_debug(session.error()).c_str());

  // Settling: the first exchange keys every object and sends the snapshot, the second reads it
  // back; then the folder is filled to 200 entries of which a third exchange reads the rest.
  auto first = exchange(st, *session);
  if (!first.ok()) return state.SkipWithError(error_debug(first.error()).c_str());
  state.counters["snapshot_mb"] = static_cast<double>(first->size) / (1024.0 * 1024.0);
  state.counters["snapshot_parts"] = static_cast<double>(first->entries);
  std::vector<std::string> fillers;
  for (int i = 1; i + first->entries <= kFolderEntries; ++i) fillers.push_back(filler_entry(i));
  if (!server().append_messages("Torvelle", fillers, "(\\Seen)", user).ok()) return state.SkipWithError("append");
  for (int i = 0; i < 2; ++i) {
    auto settle = exchange(st, *session);
    if (!settle.ok()) return state.SkipWithError(error_debug(settle.error()).c_str());
    if (settle->entries != kFolderEntries) return state.SkipWithError("the folder does not hold 200 entries");
  }
  {
    auto g = std::move(store::store_lock(st)).value();
    auto queued = store::query_one<std::int64_t>(g.conn(), "SELECT count(*) FROM sync_outbox");
    if (!queued.ok() || *queued != 0) return state.SkipWithError("changes are still queued");
    // The running program copies its write-ahead log into the database in the background; the
    // settling wrote a long one, which would make every page look-up of the runs below slower.
    if (!g.conn().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()) return state.SkipWithError("checkpoint");
  }

  std::vector<double> wall, hold, longest;
  for (auto _ : state) {
    HoldProbe probe(st);
    const auto t0 = Clock::now();
    auto out = exchange(st, *session);
    wall.push_back(ms_since(t0));
    probe.stop();
    hold.push_back(probe.total());
    longest.push_back(probe.longest());
    if (!out.ok()) return state.SkipWithError(error_debug(out.error()).c_str());
    if (out->entries != kFolderEntries) return state.SkipWithError("the exchange changed the folder");
  }
  {
    // One more exchange, untimed, counting the statements it runs: what its hold is made of.
    std::optional<torvelle::test::StatementTrace> trace;
    {
      auto g = std::move(store::store_lock(st)).value();
      trace.emplace(g.conn());
    }
    (void)exchange(st, *session);
    trace->stop();
    state.counters["statements"] = static_cast<double>(trace->statements().size());
  }
  state.counters["wall_ms"] = median(wall);
  state.counters["hold_ms"] = median(hold);
  state.counters["longest_hold_ms"] = median(longest);
  state.counters["shell_ms"] = run_shell(path);
  state.counters["imaplib_ms"] = run_imaplib(user);
}

BENCHMARK(BM_ExchangeNothingNew)->Arg(10000)->Arg(50000)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

// The work of a second computer's first merge, in SQL, on a copy of its profile with the first
// computer's profile attached; the merge's rows end up in the same tables in the same numbers:
// - its objects bound to keys (tickets by Message-ID, contacts by address, notes by a new random
//   key), the tickets' references, and their fields recorded as the capture records them (those
//   at their default left out, the tickets' folders stamped now) and queued for sending;
// - the first computer's keys, references and fields merged in, a field won by the later stamp,
//   then the higher device id, then the greater value;
// - the notes only the first computer has made here and bound;
// - the winners applied to the tickets' columns (with a history line and a new updated_at) and to
//   the contacts', and every field marked applied; the clock and the run's report stored.
// What it leaves out is C++-side: the checks of each value, the due date's recomputation and the
// reply-time bookkeeping of a changed ticket.
std::string join_script(const std::filesystem::path& first, const std::string& device, std::int64_t now_ms) {
  const std::string now = std::to_string(now_ms), now_s = std::to_string(now_ms / 1000);
  const std::string ticket_keys = "FROM tickets t JOIN messages m ON m.ticket_id = t.id";
  // The unapplied winners of one kind, a row per local object and a column per field.
  const auto winners = [](const std::string& table, int account, const std::string& kind,
                          std::initializer_list<const char*> fields) {
    std::string sql = "CREATE TEMP TABLE " + table + " AS SELECT e.local_id AS id";
    for (const char* f : fields) {
      sql += std::string(", max(CASE WHEN f.field = '") + f + "' THEN json_extract(f.value, '$') END) AS " + f;
    }
    return sql + " FROM sync_entities e JOIN sync_fields f ON f.account_id = e.account_id AND f.kind = e.kind AND " +
           "f.key = e.key WHERE e.account_id = " + std::to_string(account) + " AND e.kind = '" + kind +
           "' AND e.local_id IS NOT NULL AND f.last IS NULL AND f.field != 'folders' GROUP BY e.local_id;\n";
  };
  const auto note_field = [](const char* f) {
    return std::string("(SELECT json_extract(value, '$') FROM sync_fields WHERE account_id = 1 AND kind = 'n' AND "
                       "key = e.key AND field = '") + f + "')";
  };
  return ".bail on\n"
         ".output /dev/null\n"
         "ATTACH '" + first.string() + "' AS a;\n"
         "BEGIN;\n"
         "INSERT INTO sync_entities (account_id, kind, key, local_id) SELECT 1, 't', m.message_id, t.id " +
         ticket_keys + ";\n"
         "INSERT INTO sync_refs (account_id, ref, key) SELECT 1, m.message_id, m.message_id " + ticket_keys + ";\n"
         "INSERT INTO sync_entities (account_id, kind, key, local_id) SELECT 0, 'c', lower(trim(email)), id FROM "
         "clients;\n"
         "UPDATE notes SET sync_key = lower(hex(randomblob(16)));\n"
         "INSERT INTO sync_entities (account_id, kind, key, local_id) SELECT 1, 'n', sync_key, id FROM notes;\n"
         "CREATE TEMP TABLE local AS\n"
         "  SELECT 't' AS kind, m.message_id AS key, 'status' AS field, json_quote(t.status) AS value, t.updated_at * "
         "1000 AS ts " + ticket_keys + "\n"
         "  UNION ALL SELECT 't', m.message_id, 'priority', json_quote(t.priority), t.updated_at * 1000 " +
         ticket_keys + " WHERE t.priority != 0\n"
         "  UNION ALL SELECT 't', m.message_id, 'category', json_quote(t.category), t.updated_at * 1000 " +
         ticket_keys + "\n"
         "  UNION ALL SELECT 't', m.message_id, 'summary', json_quote(t.summary), t.updated_at * 1000 " +
         ticket_keys + "\n"
         "  UNION ALL SELECT 't', m.message_id, 'client', json_quote(c.email), t.updated_at * 1000 " + ticket_keys +
         " JOIN clients c ON c.id = t.client_id\n"
         "  UNION ALL SELECT 't', m.message_id, 'folders', (SELECT json_group_array(DISTINCT f.path) FROM messages mm "
         "JOIN folders f ON f.id = mm.folder_id WHERE mm.ticket_id = t.id), " + now + " " + ticket_keys + "\n"
         "  UNION ALL SELECT 'c', lower(trim(email)), 'name', json_quote(name), 1 FROM clients\n"
         "  UNION ALL SELECT 'c', lower(trim(email)), 'vip', 'true', 1 FROM clients WHERE vip\n"
         "  UNION ALL SELECT 'n', n.sync_key, 'at', json_quote(n.at), 100000 FROM notes n\n"
         "  UNION ALL SELECT 'n', n.sync_key, 'author', json_quote(n.author), 100000 FROM notes n\n"
         "  UNION ALL SELECT 'n', n.sync_key, 'text', json_quote(n.text), 100000 FROM notes n\n"
         "  UNION ALL SELECT 'n', n.sync_key, 'ticket', json_quote(m.message_id), 100000 FROM notes n JOIN messages m "
         "ON m.ticket_id = n.ticket_id;\n"
         "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) SELECT iif(kind = 'c', 0, 1), "
         "kind, key, field, value, ts, '" + device + "', value FROM temp.local;\n"
         "INSERT INTO sync_outbox (account_id, kind, key, field, ts) SELECT 1, kind, key, field, ts FROM temp.local;\n"
         "INSERT INTO sync_entities (account_id, kind, key, waiting_since) SELECT account_id, kind, key, " + now +
         " FROM a.sync_entities WHERE true ON CONFLICT DO NOTHING;\n"
         "INSERT OR IGNORE INTO sync_refs (account_id, ref, key) SELECT account_id, ref, key FROM a.sync_refs;\n"
         "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) SELECT account_id, kind, key, "
         "field, value, ts, dev, NULL FROM a.sync_fields WHERE true ON CONFLICT (account_id, kind, key, field) DO "
         "UPDATE SET value = excluded.value, ts = excluded.ts, dev = excluded.dev, last = NULL WHERE excluded.ts > "
         "sync_fields.ts OR (excluded.ts = sync_fields.ts AND (excluded.dev > sync_fields.dev OR (excluded.dev = "
         "sync_fields.dev AND excluded.value > sync_fields.value)));\n"
         "INSERT INTO notes (ticket_id, at, author, text, sync_key) SELECT t.local_id, " + note_field("at") + ", " +
         note_field("author") + ", " + note_field("text") + ", e.key FROM sync_entities e JOIN sync_entities t ON "
         "t.account_id = 1 AND t.kind = 't' AND t.key = " + note_field("ticket") +
         " WHERE e.account_id = 1 AND e.kind = 'n' AND e.local_id IS NULL;\n"
         "UPDATE sync_entities SET local_id = n.id, waiting_since = NULL FROM notes n WHERE sync_entities.account_id = "
         "1 AND sync_entities.kind = 'n' AND sync_entities.local_id IS NULL AND n.sync_key = sync_entities.key;\n" +
         winners("tw", 1, "t", {"status", "priority", "category", "summary", "client"}) +
         "INSERT INTO ticket_events (ticket_id, at, actor, what) SELECT t.id, " + now_s + ", 'sync', 'Zmiana z innego "
         "komputera: ' || substr(iif(w.category IS NOT NULL, ', kategoria', '') || iif(w.client IS NOT NULL, ', "
         "osoba', '') || iif(w.priority != t.priority, ', priorytet', '') || iif(w.status != t.status, ', status', "
         "'') || iif(w.summary IS NOT NULL, ', streszczenie', ''), 3) FROM tickets t JOIN temp.tw w ON w.id = t.id "
         "WHERE w.category IS NOT NULL OR w.client IS NOT NULL OR w.priority != t.priority OR w.status != t.status OR "
         "w.summary IS NOT NULL;\n"
         "UPDATE tickets SET status = coalesce(w.status, tickets.status), priority = coalesce(w.priority, "
         "tickets.priority), category = coalesce(w.category, tickets.category), summary = coalesce(w.summary, "
         "tickets.summary), client_id = coalesce((SELECT local_id FROM sync_entities WHERE account_id = 0 AND kind = "
         "'c' AND key = lower(trim(w.client))), tickets.client_id), updated_at = " + now_s + " FROM temp.tw w WHERE w.id = tickets.id;\n" +
         winners("cw", 0, "c", {"name", "vip"}) +
         "UPDATE clients SET name = coalesce(w.name, clients.name), vip = coalesce(w.vip, clients.vip) FROM temp.cw w "
         "WHERE w.id = clients.id;\n"
         "UPDATE sync_fields SET last = value WHERE last IS NULL;\n"
         "INSERT OR REPLACE INTO settings (key, value) VALUES ('statesync.hlc', '" + now + "'), ('statesync.diag.1', "
         "'{\"at\":" + now_s + ",\"waiting\":0,\"dismissed\":0}');\n"
         "UPDATE sync_accounts SET folder_path = 'Torvelle', uidvalidity = 1, last_uid = 1, uid_kinds = '{\"1\":3}' "
         "WHERE account_id = 1;\n"
         "COMMIT;\n";
}

// A second computer joins: a profile of the same mail and tickets, never synced, reads the
// first computer's snapshot of 50,000 tickets and merges it in its first exchange. Each round
// starts from a new second profile and a folder holding the first computer's snapshot alone.
// Reported: the longest single Store hold of that exchange (join_longest_hold_ms), the sum of its
// holds (join_hold_ms), its wall and CPU time, the time of its merge alone (join_merge_ms: the
// exchange less the reading of the entries and the upload of the snapshot after it), beside the
// equal-work script in the sqlite3 shell (join_shell_ms). Goals: no hold over 50 ms, the merge
// within 2x of the script.
void BM_SecondComputerJoins(benchmark::State& state) {
  const int tickets = static_cast<int>(state.range(0));
  const bool incoming_wins = state.range(1) != 0;
  const std::string user = incoming_wins ? "j50k" : "k50k";
  const auto first = dir() / "bench-statesync-join-first.db";
  const auto second = dir() / "bench-statesync-join-second.db";
  // Both profiles stamp every field at the same time; the device ids decide the ties.
  const std::string first_device = incoming_wins ? "dev-z" : "dev-a", second_device = "dev-m";
  if (auto st = generate(first, tickets, user, first_device); !st.ok())
    return state.SkipWithError(error_debug(st.error()).c_str());
  {
    store::Store st;
    store::store_put(st, std::move(store::open_store(first)).value());
    auto session = connect(user);
    if (!session.ok()) return state.SkipWithError(error_debug(session.error()).c_str());
    auto sent = exchange(st, *session);
    if (!sent.ok()) return state.SkipWithError(error_debug(sent.error()).c_str());
    auto g = std::move(store::store_lock(st)).value();
    if (!g.conn().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()) return state.SkipWithError("checkpoint");
  }
  // The first computer's snapshot as it stands in the folder: each round starts from it alone, as
  // the joining computer's own snapshot replaces it and would be what the next round reads.
  std::vector<std::string> snapshot;
  {
    auto uids = server().uids("Torvelle", user);
    if (!uids.ok()) return state.SkipWithError(error_debug(uids.error()).c_str());
    for (std::uint32_t uid : *uids) {
      auto raw = server().message("Torvelle", uid, user);
      if (!raw.ok()) return state.SkipWithError(error_debug(raw.error()).c_str());
      snapshot.push_back(std::move(*raw));
    }
  }
  std::vector<double> wall, hold, longest, shell, cpu, merge;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto st = generate(second, tickets, user, second_device); !st.ok())
      return state.SkipWithError(error_debug(st.error()).c_str());
    const auto copy = dir() / "bench-statesync-join-shell.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
    {
      auto conn = store::open_store(second);
      if (!conn.ok() || !conn->exec("VACUUM INTO '" + copy.string() + "'").ok()) return state.SkipWithError("copy");
    }
    if (!server().recreate_mailbox("Torvelle", user).ok() || !server().append_messages("Torvelle", snapshot, "", user).ok())
      return state.SkipWithError("the first computer's snapshot");
    store::Store st;
    store::store_put(st, std::move(store::open_store(second)).value());
    auto session = connect(user);
    if (!session.ok()) return state.SkipWithError(error_debug(session.error()).c_str());
    state.ResumeTiming();
    double merged_ms = 0;
    merge_took_set([&](std::chrono::steady_clock::duration d) {
      merged_ms += std::chrono::duration<double, std::milli>(d).count();
    });
    HoldProbe probe(st);
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_ms();
    auto out = exchange(st, *session);
    cpu.push_back(thread_cpu_ms() - cpu0);
    wall.push_back(ms_since(t0));
    probe.stop();
    merge_took_set({});
    merge.push_back(merged_ms);
    hold.push_back(probe.total());
    longest.push_back(probe.longest());
    if (!out.ok()) return state.SkipWithError(error_debug(out.error()).c_str());
    state.PauseTiming();
    // The script beside it, on the profile as it was before the exchange.
    const auto script = dir() / "bench-statesync-join.sql";
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream(script) << join_script(first, second_device, now_ms);
    const std::string command = "sqlite3 -batch '" + copy.string() + "' < '" + script.string() + "'";
    const auto s0 = Clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sqlite3");
    shell.push_back(ms_since(s0));
    state.ResumeTiming();
  }
  state.counters["join_wall_ms"] = median(wall);
  state.counters["join_hold_ms"] = median(hold);
  state.counters["join_longest_hold_ms"] = median(longest);
  state.counters["join_shell_ms"] = median(shell);
  // The exchange's own thread: the merge and the upload, without the probe's.
  state.counters["join_cpu_ms"] = median(cpu);
  // The merges of the exchange alone, from their first request of the Store to their last commit:
  // what the script stands beside.
  state.counters["join_merge_ms"] = median(merge);
}

// The second argument: 1 when the first computer's device id is the higher, so that its values
// win every tie and are applied to all tickets; 0 when the joining computer's values win.
BENCHMARK(BM_SecondComputerJoins)
    ->ArgsProduct({{50000}, {1, 0}})
    ->ArgNames({"tickets", "incoming_wins"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Every Store hold a waiting thread sees, with when it ended, and the statements that ran inside
// it: what a long hold is made of.
class HoldLog {
 public:
  struct Hold {
    double end_ms;
    double ms;
  };
  struct Statement {
    double end_ms;
    double ms;
    std::string sql;
  };

  HoldLog(store::Store& st, store::Connection& conn) : st_(st), db_(conn.raw()), t0_(Clock::now()) {
    // SQLite's own statement times come in whole milliseconds here: each statement is timed
    // from its first step to its end instead.
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE,
        [](unsigned type, void* ctx, void* p, void* x) {
          auto* self = static_cast<HoldLog*>(ctx);
          auto* stmt = static_cast<sqlite3_stmt*>(p);
          if (type == SQLITE_TRACE_STMT) {
            const char* text = static_cast<const char*>(x);
            if (text == nullptr || std::string_view(text).substr(0, 2) != "--") self->started_[stmt] = Clock::now();
            return 0;
          }
          auto it = self->started_.find(stmt);
          if (it == self->started_.end()) return 0;
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
          self->started_.erase(it);
          const char* sql = sqlite3_sql(stmt);
          self->statements_.push_back(Statement{ms_since(self->t0_), ms, sql ? sql : "?"});
          return 0;
        },
        this);
    thread_ = std::thread([this] {
      while (!done_) {
        const auto t = Clock::now();
        if (auto g = store::store_lock(st_); g.ok()) g->unlock();
        const double w = ms_since(t);
        if (w > 0.02) holds_.push_back(Hold{ms_since(t0_), w});
        std::this_thread::yield();
      }
    });
  }
  ~HoldLog() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (db_ != nullptr) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    db_ = nullptr;
  }
  double total() const {
    double t = 0;
    for (const auto& h : holds_) t += h.ms;
    return t;
  }
  double longest() const {
    double t = 0;
    for (const auto& h : holds_) t = std::max(t, h.ms);
    return t;
  }
  // The holds over `over_ms` (the twelve longest at most), longest first, each with its
  // statements grouped by text.
  void print(const char* title, double over_ms) const {
    std::vector<Hold> sorted(holds_.begin(), holds_.end());
    std::sort(sorted.begin(), sorted.end(), [](const Hold& a, const Hold& b) { return a.ms > b.ms; });
    std::fprintf(stderr, "== %s: %zu holds, total %.1f ms, longest %.1f ms\n", title, holds_.size(), total(),
                 longest());
    int shown = 0;
    for (const auto& h : sorted) {
      if (h.ms < over_ms || ++shown > 12) break;
      std::fprintf(stderr, "  hold %.1f ms (ended at %.0f ms)\n", h.ms, h.end_ms);
      std::map<std::string, std::pair<int, double>> by_sql;
      for (const auto& s : statements_) {
        if (s.end_ms > h.end_ms + 0.2 || s.end_ms < h.end_ms - h.ms) continue;
        auto& [n, ms] = by_sql[s.sql.substr(0, 150)];
        ++n;
        ms += s.ms;
      }
      std::vector<std::pair<double, std::string>> lines;
      for (const auto& [sql, v] : by_sql) {
        lines.emplace_back(v.second, std::to_string(v.first) + "x " + sql);
      }
      std::sort(lines.rbegin(), lines.rend());
      for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
        std::fprintf(stderr, "    %8.1f ms  %s\n", lines[i].first, lines[i].second.c_str());
      }
    }
  }

 private:
  store::Store& st_;
  sqlite3* db_;
  Clock::time_point t0_;
  std::atomic<bool> done_{false};
  // Deques: a vector's growth copies every statement logged so far, inside the hold it logs.
  std::deque<Hold> holds_;
  std::deque<Statement> statements_;
  std::map<sqlite3_stmt*, Clock::time_point> started_;
  std::thread thread_;
};

// A full snapshot of a profile of 50,000 tickets whose records are all in step: what a rebuild
// of the sync folder, a compaction or a snapshot after a new folder sends. The first exchange of
// the settling (the first upload, which keys every object) is logged as well. Reported: every
// Store hold of the exchange over 5 ms, longest first, with the statements inside it (on
// standard error); the longest hold, the sum of the holds, wall time and the exchange's CPU time.
// Goal: no hold over 50 ms.
void BM_SnapshotOfProfile(benchmark::State& state) {
  const int tickets = static_cast<int>(state.range(0));
  const std::string user = "s50k";
  const auto path = dir() / "bench-statesync-snapshot.db";
  if (auto st = generate(path, tickets, user); !st.ok()) return state.SkipWithError(error_debug(st.error()).c_str());
  store::Store st;
  store::store_put(st, std::move(store::open_store(path)).value());
  auto session = connect(user);
  if (!session.ok()) return state.SkipWithError(error_debug(session.error()).c_str());
  auto conn_of = [&]() -> store::Connection& {
    auto g = std::move(store::store_lock(st)).value();
    return g.conn();
  };
  {
    HoldLog log(st, conn_of());
    auto first = exchange(st, *session);
    log.stop();
    if (!first.ok()) return state.SkipWithError(error_debug(first.error()).c_str());
    log.print("first upload (keys every object, then the snapshot)", 5);
    state.counters["first_longest_hold_ms"] = log.longest();
    state.counters["first_hold_ms"] = log.total();
  }
  // The snapshot is read back, and the capture after reading marks the profile in step.
  auto settle = [&]() -> bool {
    for (int i = 0; i < 2; ++i) {
      if (!exchange(st, *session).ok()) return false;
    }
    auto g = std::move(store::store_lock(st)).value();
    return g.conn().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok();
  };
  if (!settle()) return state.SkipWithError("settle");
  std::vector<double> wall, hold, longest, cpu;
  bool printed = false;
  for (auto _ : state) {
    {
      auto g = std::move(store::store_lock(st)).value();
      if (!g.conn().exec("UPDATE sync_accounts SET initialized = 0 WHERE account_id = 1").ok())
        return state.SkipWithError("reset");
    }
    HoldLog log(st, conn_of());
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto out = exchange(st, *session);
    cpu.push_back(thread_cpu_ms() - c0);
    wall.push_back(ms_since(t0));
    log.stop();
    hold.push_back(log.total());
    longest.push_back(log.longest());
    if (!out.ok()) return state.SkipWithError(error_debug(out.error()).c_str());
    if (!printed) log.print("snapshot of a profile in step", 5);
    printed = true;
    state.PauseTiming();
    if (!settle()) return state.SkipWithError("settle");
    state.ResumeTiming();
  }
  state.counters["wall_ms"] = median(wall);
  state.counters["hold_ms"] = median(hold);
  state.counters["longest_hold_ms"] = median(longest);
  state.counters["cpu_ms"] = median(cpu);
}

BENCHMARK(BM_SnapshotOfProfile)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A bulk change, then an exchange: `changed` of a profile's 50,000 tickets (all in step) given a
// new priority at once, as a rule or a bulk command does, and the exchange that follows, which
// records the changes, sends them as one entry and takes them off the queue. Reported as in
// BM_SnapshotOfProfile: every hold over 5 ms with its statements (on standard error), the longest
// hold, the sum of the holds, wall and CPU time, and the entry's size. Goal: no hold over 50 ms.
void BM_ExchangeAfterBulkChange(benchmark::State& state) {
  constexpr int kTickets = 50000;
  const int changed = static_cast<int>(state.range(0));
  const std::string user = "b50k";
  const auto path = dir() / "bench-statesync-bulk.db";
  if (auto st = generate(path, kTickets, user); !st.ok()) return state.SkipWithError(error_debug(st.error()).c_str());
  store::Store st;
  store::store_put(st, std::move(store::open_store(path)).value());
  auto session = connect(user);
  if (!session.ok()) return state.SkipWithError(error_debug(session.error()).c_str());
  auto conn_of = [&]() -> store::Connection& {
    auto g = std::move(store::store_lock(st)).value();
    return g.conn();
  };
  // The first snapshot, read back, and the capture after reading marks the profile in step.
  for (int i = 0; i < 3; ++i) {
    if (auto out = exchange(st, *session); !out.ok()) return state.SkipWithError(error_debug(out.error()).c_str());
  }
  std::vector<double> wall, hold, longest, cpu, mb;
  int round = 0;
  bool printed = false;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = std::move(store::store_lock(st)).value();
      if (!g.conn().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()) return state.SkipWithError("checkpoint");
      // Each round a priority no ticket had in the round before, so every changed ticket differs.
      ++round;
      if (!g.conn()
               .exec("UPDATE tickets SET priority = (id + " + std::to_string(round) + ") % 5, updated_at = " +
                     std::to_string(1000 + round) + " WHERE id <= " + std::to_string(changed))
               .ok())
        return state.SkipWithError("bulk change");
    }
    state.ResumeTiming();
    HoldLog log(st, conn_of());
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto out = exchange(st, *session);
    cpu.push_back(thread_cpu_ms() - c0);
    wall.push_back(ms_since(t0));
    log.stop();
    hold.push_back(log.total());
    longest.push_back(log.longest());
    if (!out.ok()) return state.SkipWithError(error_debug(out.error()).c_str());
    if (!printed) log.print("exchange after a bulk change", 5);
    printed = true;
    {
      auto g = std::move(store::store_lock(st)).value();
      auto queued = store::query_one<std::int64_t>(g.conn(), "SELECT count(*) FROM sync_outbox");
      if (!queued.ok() || *queued != 0) return state.SkipWithError("changes are still queued");
    }
    mb.push_back(static_cast<double>(out->size) / (1024.0 * 1024.0));
  }
  state.counters["wall_ms"] = median(wall);
  state.counters["hold_ms"] = median(hold);
  state.counters["longest_hold_ms"] = median(longest);
  state.counters["cpu_ms"] = median(cpu);
  state.counters["folder_mb"] = median(mb);
}

BENCHMARK(BM_ExchangeAfterBulkChange)->Arg(5000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
