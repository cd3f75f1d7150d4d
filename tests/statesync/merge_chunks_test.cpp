// A merge in chunks while the window edits: whichever break between two chunks the edit falls
// into, once the next exchange has run the edit outranks the older incoming value of its field on
// this computer and waits to go out to the others, as when it comes before or after a merge in
// one transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fake_clock.h"
#include "statesync/merge.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/sync_store.h"
#include "tickets/sla/sla_settings.h"
#include "tickets/working_time.h"

namespace torvelle::statesync {
namespace {

constexpr std::int64_t kChunksNow = 1780000000;
constexpr std::int64_t kChunksNowMs = kChunksNow * 1000;

const FolderSyncState kChunksFolder{1, "Torvelle", 1, 1, "[]", "{}"};

// One object a merge makes or binds for an incoming record: the window's edit of it (one row or
// none), its local value, the record's field that edit changes (kind|key|field, also of its
// queue row), and the local value as the other computer set it, as edited, and before the merge
// ("-" for no object).
struct Made {
  const char* what;
  const char* edit;
  const char* read;
  const char* field;
  const char* incoming;
  const char* edited;
  const char* before;
};

const Made kMade[] = {
    {"ticket", "UPDATE tickets SET priority = 5 WHERE id = (SELECT ticket_id FROM messages WHERE message_id = 'm9@x')",
     "SELECT priority FROM tickets WHERE id = (SELECT ticket_id FROM messages WHERE message_id = 'm9@x')",
     "t|m9@x|priority", "3", "5", "-"},
    {"note", "UPDATE notes SET text = 'Poprawione tutaj.' WHERE sync_key = 'nk1'",
     "SELECT text FROM notes WHERE sync_key = 'nk1'", "n|nk1|text", "Z innego komputera.", "Poprawione tutaj.", "-"},
    {"company", "UPDATE companies SET phone = '999' WHERE sync_key = 'd:nowa.example'",
     "SELECT phone FROM companies WHERE sync_key = 'd:nowa.example'", "co|d:nowa.example|phone", "111", "999", "-"},
    {"contact", "UPDATE clients SET role = 'Księgowa' WHERE email = 'ola@inna.example'",
     "SELECT role FROM clients WHERE email = 'ola@inna.example'", "c|ola@inna.example|role", "Szefowa", "Księgowa",
     "-"},
    {"mail snooze", "UPDATE mail_snoozes SET until = 1780007200, updated_at = 1780000010 WHERE msgid = 'm1@x'",
     "SELECT until FROM mail_snoozes WHERE msgid = 'm1@x'", "ms|m1@x|until", "1780003600", "1780007200", "-"},
    {"mail rule", "UPDATE rules SET priority = 4 WHERE sync_key = 'rk1'", "SELECT priority FROM rules WHERE sync_key = "
     "'rk1'", "r|rk1|prio", "2", "4", "-"},
    {"ticket rule", "UPDATE ticket_rules SET name = 'Bardzo pilne', name_key = 'bardzo pilne' WHERE sync_key = 'trk1'",
     "SELECT name FROM ticket_rules WHERE sync_key = 'trk1'", "tr|trk1|name", "Pilne", "Bardzo pilne", "-"},
    {"knowledge entry of the profile", "UPDATE knowledge SET body = 'Zwroty w 30 dni.' WHERE sync_key = 'kpk1'",
     "SELECT body FROM knowledge WHERE sync_key = 'kpk1'", "kp|kpk1|body", "Zwroty w 14 dni.", "Zwroty w 30 dni.", "-"},
    {"knowledge entry of the account", "UPDATE knowledge SET body = 'Dostawa w 3 dni.' WHERE sync_key = 'kak1'",
     "SELECT body FROM knowledge WHERE sync_key = 'kak1'", "ka|kak1|body", "Dostawa w 2 dni.", "Dostawa w 3 dni.", "-"},
    {"reply template of the profile", "UPDATE reply_templates SET body = 'Dziękujemy bardzo.' WHERE sync_key = 'rpk1'",
     "SELECT body FROM reply_templates WHERE sync_key = 'rpk1'", "rp|rpk1|body", "Dziękujemy.", "Dziękujemy bardzo.",
     "-"},
    {"reply template of the account",
     "UPDATE reply_templates SET body = 'Bardzo przepraszamy.' WHERE sync_key = 'rak1'",
     "SELECT body FROM reply_templates WHERE sync_key = 'rak1'", "ra|rak1|body", "Przepraszamy.",
     "Bardzo przepraszamy.", "-"},
    // Changed here at a time after the incoming value's stamp, as the user's change comes after
    // what the other computer sent.
    {"reply-time settings", "UPDATE accounts SET sla_on = 1, sla_work = 0, sla_at = 1780000010 WHERE id = 1",
     "SELECT sla_on || sla_work FROM accounts WHERE id = 1", "sa|sla|cfg", "01", "10", "11"},
    {"folder instructions",
     "UPDATE folders SET ai_instructions = 'Po polsku.', ai_instructions_at = 1780000010 WHERE id = 1 AND EXISTS "
     "(SELECT 1 FROM sync_fields WHERE kind = 'fa' AND key = 'INBOX')",
     "SELECT ai_instructions FROM folders WHERE id = 1", "fa|INBOX|text", "Odpowiadaj krótko.", "Po polsku.", ""},
};

// Every object's edit; which of them changed a row.
std::vector<bool> made_edit(store::Connection& conn) {
  std::vector<bool> hit;
  for (const Made& m : kMade) {
    EXPECT_TRUE(conn.exec(m.edit).ok()) << m.what;
    hit.push_back(conn.changes() == 1);
  }
  return hit;
}
std::string made_value(store::Connection& conn, const Made& m) {
  auto v = store::query_one<std::optional<std::string>>(conn, std::string("SELECT CAST((") + m.read + ") AS TEXT)");
  EXPECT_TRUE(v.ok()) << m.what;
  return v.ok() ? v->value_or("-") : "?";
}
std::int64_t made_queued(store::Connection& conn, const Made& m) {
  auto n = store::query_one<std::int64_t>(
      conn, "SELECT count(*) FROM sync_outbox WHERE kind || '|' || key || '|' || field = ?1", std::string(m.field));
  return n.ok() ? *n : -1;
}
bool made_stored(store::Connection& conn, const Made& m) {
  auto n = store::query_one<std::int64_t>(
      conn, "SELECT count(*) FROM sync_fields WHERE kind || '|' || key || '|' || field = ?1", std::string(m.field));
  return n.ok() && *n == 1;
}

struct ChunkRun {
  int breaks = 0;
  std::string tickets;   // id|status|priority
  std::string fields;    // key|status value|device, of every ticket
  std::string queued;    // key|field of the queue
  bool edited = false;
};

class MergeChunks : public ::testing::Test {
 protected:
  MergeChunks() { clock_.set_unix_seconds(kChunksNow); }

  // Three keyed tickets; the other computer then sets every status (the third back to the value
  // it has here) and priority at a newer stamp, merged with a break after every object. At break
  // `edit_at` the window closes the second and third tickets.
  ChunkRun run(int n, int edit_at) {
    const auto path = dir_.path() / ("p" + std::to_string(n) + ".db");
    {
      auto c = std::move(store::open_store(path)).value();
      auto st = c.exec(
          "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
          "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
          "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
          "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
          "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
          "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, category, created_at, "
          "updated_at, last_message_at) VALUES (1, 1, 'T1', 't1', 2, 'open', 'A', 1, 1, 1), (2, 1, 'T2', 't2', 2, "
          "'open', 'A', 1, 1, 1), (3, 1, 'T3', 't3', 2, 'open', 'A', 1, 1, 1);"
          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
          "to_addrs, date, preview, body_text, body_html) VALUES (1, 1, 1, 1, 'm1@x', 'T1', '', 'a@b', '', 1, '', '', "
          "''), (1, 2, 2, 1, 'm2@x', 'T2', '', 'a@b', '', 1, '', '', ''), (1, 3, 3, 1, 'm3@x', 'T3', '', 'a@b', '', 1, "
          "'', '', '')");
      EXPECT_TRUE(st.ok()) << error_debug(st.error());
      // Keyed and in step: nothing of the tickets waits to be sent.
      EXPECT_TRUE(merge_sync_records(c, 1, {}, kChunksNowMs, kChunksFolder).ok());
      EXPECT_TRUE(c.exec("DELETE FROM sync_outbox").ok());
    }
    SyncEntry e;
    e.type = "log";
    e.device = "dO";
    for (const char* key : {"m1@x", "m2@x", "m3@x"}) {
      SyncRecord r{"t", key, {}, {}};
      r.fields["status"] = WireField{std::string(key) == "m3@x" ? "open" : "waiting", kChunksNowMs + 1000, "dO"};
      r.fields["priority"] = WireField{4, kChunksNowMs + 1000, "dO"};
      e.records.push_back(std::move(r));
    }

    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    ChunkRun out;
    merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                          if (++out.breaks != edit_at) return;
                                          // As a window command does: its own hold and transaction.
                                          auto g = std::move(store::store_lock(st)).value();
                                          EXPECT_TRUE(
                                              g.conn().exec("UPDATE tickets SET status = 'closed' WHERE id IN (2, 3)").ok());
                                          out.edited = true;
                                        }});
    auto merged = merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder);
    merge_chunk_test_set({});
    EXPECT_TRUE(merged.ok()) << error_debug(merged.error());
    auto g = std::move(store::store_lock(st)).value();
    // The next exchange, with nothing new: an edit made after its field was applied is taken up
    // here, as after a merge in one transaction.
    auto next = merge_sync_records(g.conn(), 1, {}, kChunksNowMs, kChunksFolder);
    EXPECT_TRUE(next.ok()) << error_debug(next.error());
    auto text = [&](const std::string& sql) {
      auto v = store::query_one<std::string>(g.conn(), sql);
      EXPECT_TRUE(v.ok()) << sql;
      return v.ok() ? *v : std::string();
    };
    out.tickets = text("SELECT group_concat(id || '|' || status || '|' || priority, ' ') FROM (SELECT * FROM tickets "
                       "ORDER BY id)");
    out.fields = text(
        "SELECT group_concat(key || '|' || value || '|' || dev, ' ') FROM (SELECT * FROM sync_fields WHERE kind = 't' "
        "AND field = 'status' ORDER BY key)");
    out.queued = text(
        "SELECT coalesce(group_concat(key || '|' || field, ' '), '') FROM (SELECT * FROM sync_outbox ORDER BY key, "
        "field)");
    return out;
  }

  // A copy of one profile in step with the other computer: an account syncing every category,
  // a ticket with its message, and the mail of a thread that is no ticket here.
  std::filesystem::path made_profile(const std::string& name) {
    const auto base = dir_.path() / "made-base.db";
    if (!std::filesystem::exists(base)) {
      auto c = std::move(store::open_store(base)).value();
      auto st = c.exec(
          "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
          "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
          "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
          "INSERT INTO sync_accounts (account_id, enabled, sync_tickets, sync_rules, sync_knowledge) VALUES (1, 1, 1, "
          "1, 1);"
          "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
          "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, category, created_at, "
          "updated_at, last_message_at) VALUES (1, 1, 'T1', 't1', 2, 'open', 'A', 1, 1, 1);"
          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
          "to_addrs, date, preview, body_text, body_html) VALUES (1, 1, 1, 1, 'm1@x', 'T1', '', 'a@b', '', 1, '', '', "
          "''), (1, 9, NULL, 0, 'm9@x', 'T9', '', 'c@d', '', 2, '', '', '')");
      EXPECT_TRUE(st.ok()) << error_debug(st.error());
      EXPECT_TRUE(merge_sync_records(c, 1, {}, kChunksNowMs, kChunksFolder).ok());
      EXPECT_TRUE(c.exec("DELETE FROM sync_outbox").ok());
      auto settings = tickets::sla_settings_load(c, 1);
      EXPECT_TRUE(settings.ok());
      if (settings.ok()) sla_cfg_ = sla::sla_settings_to_json(*settings);
    }
    const auto path = dir_.path() / (name + ".db");
    std::filesystem::copy_file(base, path);
    return path;
  }

  // The other computer's records of every object of kMade, at one newer stamp.
  SyncEntry made_entry() {
    (void)made_profile("entry");
    SyncEntry e;
    e.type = "log";
    e.device = "dO";
    const std::int64_t ts = kChunksNowMs + 1000;
    auto record = [&](const char* kind, const char* key, std::initializer_list<std::pair<const char*, Json>> fields) {
      SyncRecord r{kind, key, {}, {}};
      for (const auto& [name, v] : fields) r.fields[name] = WireField{v, ts, "dO"};
      e.records.push_back(std::move(r));
    };
    record("t", "m9@x", {{"priority", 3}, {"status", "open"}});
    record("n", "nk1", {{"ticket", "m1@x"}, {"text", "Z innego komputera."}, {"at", 5}});
    record("co", "d:nowa.example", {{"name", "Nowa Firma"}, {"phone", "111"}});
    record("c", "ola@inna.example", {{"name", "Ola"}, {"role", "Szefowa"}});
    record("ms", "m1@x", {{"until", 1780003600}});
    record("r", "rk1", {{"field", "from"}, {"pattern", "zwroty@klient.example"}, {"prio", 2}});
    record("tr", "trk1",
           {{"name", "Pilne"},
            {"conds", Json::parse(R"([{"kind":"subject","value":"pilne"}])")},
            {"acts", Json::parse(R"({"priority":1,"category":null,"status":null,"template":null,"snooze":null,)"
                                 R"("stop":false})")}});
    record("kp", "kpk1", {{"title", "Zwroty"}, {"body", "Zwroty w 14 dni."}});
    record("ka", "kak1", {{"title", "Dostawa"}, {"body", "Dostawa w 2 dni."}});
    record("rp", "rpk1", {{"name", "Podziękowanie"}, {"body", "Dziękujemy."}});
    record("ra", "rak1", {{"name", "Przeprosiny"}, {"body", "Przepraszamy."}});
    Json cfg = sla_cfg_;
    cfg["on"] = false;
    record("sa", "sla", {{"cfg", cfg}});
    record("fa", "INBOX", {{"text", "Odpowiadaj krótko."}});
    return e;
  }

  torvelle::test::TempDir dir_{"torvelle-statesync-chunks"};
  Json sla_cfg_;
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
};

TEST_F(MergeChunks, AnEditBetweenTwoChunksOutranksTheOlderIncomingValue) {
  const ChunkRun undisturbed = run(0, 0);
  EXPECT_EQ(undisturbed.tickets, "1|waiting|4 2|waiting|4 3|open|4");
  EXPECT_EQ(undisturbed.queued, "");
  ASSERT_GT(undisturbed.breaks, 6) << "the merge should break after every object";
  for (int at = 1; at <= undisturbed.breaks; ++at) {
    const ChunkRun r = run(at, at);
    ASSERT_TRUE(r.edited) << "break " << at;
    EXPECT_EQ(r.tickets, "1|waiting|4 2|closed|4 3|closed|4") << "break " << at;
    EXPECT_EQ(r.fields, "m1@x|\"waiting\"|dO m2@x|\"closed\"|dL m3@x|\"closed\"|dL") << "break " << at;
    EXPECT_EQ(r.queued, "m2@x|status m3@x|status") << "break " << at;
  }
}

// What the merge makes for records this computer has no object of (a ticket from a thread whose
// mail is here, a note, a company, a contact, a snooze, a mail rule, a ticket rule, knowledge
// entries and reply templates of the profile and of the account) shows what it was made with
// until the apply; so do the reply-time settings never changed here, bound once their record is
// stored, and a folder's instructions, bound before. At break `edit_at` the window edits each of
// them that exists by then (the folder once its record is stored): that edit wins over the
// incoming value and waits to go out, whichever break it falls into.
TEST_F(MergeChunks, AnEditOfWhatTheMergeMadeOutranksTheValueItWasMadeFor) {
  const SyncEntry e = made_entry();
  // Returns the breaks the merge made.
  auto run = [&](int edit_at) {
    const auto path = made_profile("made" + std::to_string(edit_at));
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    int breaks = 0;
    std::vector<bool> hit(std::size(kMade), false);
    merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                          if (++breaks != edit_at) return;
                                          auto g = std::move(store::store_lock(st)).value();
                                          hit = made_edit(g.conn());
                                        }});
    auto merged = merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder);
    merge_chunk_test_set({});
    EXPECT_TRUE(merged.ok()) << error_debug(merged.error());
    auto g = std::move(store::store_lock(st)).value();
    EXPECT_TRUE(merge_sync_records(g.conn(), 1, {}, kChunksNowMs, kChunksFolder).ok());
    for (std::size_t i = 0; i < std::size(kMade); ++i) {
      const Made& m = kMade[i];
      EXPECT_EQ(made_value(g.conn(), m), hit[i] ? m.edited : m.incoming) << m.what << ", break " << edit_at;
      EXPECT_EQ(made_queued(g.conn(), m), hit[i] ? 1 : 0) << m.what << ", break " << edit_at;
    }
    return breaks;
  };
  const int breaks = run(0);
  ASSERT_GT(breaks, 6) << "the merge should break after every object";
  for (int at = 1; at <= breaks; ++at) run(at);
}

// The same merge cut at one of its breaks (the profile locked, its connection closed as a kill
// closes it), then the profile opened again and the window's edits of what is there, before
// anything else runs: finishing the cut merge, with no exchange and no server, shows on every
// object what the cut merge had stored for it, except where the window edited it. The next
// exchange reads the same entry again and ends as an uncut merge ends, every edit on its way out.
TEST_F(MergeChunks, AMergeCutAtAnyBreakIsFinishedWhenTheProfileOpensAgain) {
  const SyncEntry e = made_entry();
  auto run = [&](int cut_at) {
    const auto path = made_profile("cut" + std::to_string(cut_at));
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    int breaks = 0;
    std::vector<bool> stored(std::size(kMade), false);
    {
      auto sstore = std::move(sync::SyncStore::begin(st)).value();
      merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                            if (++breaks != cut_at) return;
                                            {
                                              auto g = std::move(store::store_lock(st)).value();
                                              for (std::size_t i = 0; i < std::size(kMade); ++i) {
                                                stored[i] = made_stored(g.conn(), kMade[i]);
                                              }
                                            }
                                            (void)store::store_take(st);
                                          }});
      auto merged = merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder);
      merge_chunk_test_set({});
      EXPECT_EQ(merged.ok(), cut_at == 0) << "break " << cut_at;
    }
    if (cut_at == 0) return breaks;
    store::store_put(st, std::move(store::open_store(path)).value());
    std::vector<bool> hit;
    {
      auto g = std::move(store::store_lock(st)).value();
      hit = made_edit(g.conn());
    }
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    auto finished = merge_finish_cut(sstore);
    EXPECT_TRUE(finished.ok()) << error_debug(finished.error());
    auto again = merge_finish_cut(sstore);
    EXPECT_TRUE(again.ok() && !*again) << "a merge is still to be finished, break " << cut_at;
    auto g = std::move(store::store_lock(st)).value();
    for (std::size_t i = 0; i < std::size(kMade); ++i) {
      const Made& m = kMade[i];
      EXPECT_EQ(made_value(g.conn(), m), hit[i] ? m.edited : stored[i] ? m.incoming : m.before)
          << m.what << ", finished after a cut at break " << cut_at;
    }
    EXPECT_TRUE(merge_sync_records(g.conn(), 1, {e}, kChunksNowMs, kChunksFolder).ok());
    for (std::size_t i = 0; i < std::size(kMade); ++i) {
      const Made& m = kMade[i];
      EXPECT_EQ(made_value(g.conn(), m), hit[i] ? m.edited : m.incoming) << m.what << ", break " << cut_at;
      EXPECT_EQ(made_queued(g.conn(), m), hit[i] ? 1 : 0) << m.what << ", break " << cut_at;
    }
    return breaks;
  };
  const int breaks = run(0);
  ASSERT_GT(breaks, 6) << "the merge should break after every object";
  for (int at = 1; at <= breaks; ++at) run(at);
}

// Past the pages a merge in chunks reads in (the keys of vanished objects, the groups to apply):
// 2,100 keyed tickets, five of them deleted here at the pages' edges, and a status for each from
// the other computer. In chunks of 50 objects the merge ends where one transaction ends.
TEST_F(MergeChunks, PagedReadsEndWhereOneReadEnds) {
  const auto base = dir_.path() / "paged.db";
  {
    auto c = std::move(store::open_store(base)).value();
    auto st = c.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
        "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2100) INSERT INTO tickets (id, "
        "account_id, subject, norm_subject, priority, status, category, created_at, updated_at, last_message_at) "
        "SELECT i, 1, 'T', 't', 2, 'open', 'A', 1, 1, 1 FROM s;"
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, date, preview, body_text, body_html) SELECT 1, id, id, 1, 'm' || id || '@x', 'T', '', 'a@b', '', 1, "
        "'', '', '' FROM tickets");
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
    ASSERT_TRUE(merge_sync_records(c, 1, {}, kChunksNowMs, kChunksFolder).ok());
    ASSERT_TRUE(c.exec("DELETE FROM sync_outbox; DELETE FROM tickets WHERE id IN (1, 1000, 2000, 2001, 2100)").ok());
  }
  SyncEntry e;
  e.type = "log";
  e.device = "dO";
  for (int i = 1; i <= 2100; ++i) {
    SyncRecord r{"t", "m" + std::to_string(i) + "@x", {}, {}};
    r.fields["status"] = WireField{i % 2 ? "waiting" : "closed", kChunksNowMs + 1000, "dO"};
    r.fields["priority"] = WireField{i % 5, kChunksNowMs + 1000, "dO"};
    e.records.push_back(std::move(r));
  }
  auto state = [&](std::size_t steps) {
    const auto path = dir_.path() / ("paged" + std::to_string(steps) + ".db");
    std::filesystem::copy_file(base, path);
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    if (steps == 0) {
      auto g = std::move(store::store_lock(st)).value();
      EXPECT_TRUE(merge_sync_records(g.conn(), 1, {e}, kChunksNowMs, kChunksFolder).ok());
    } else {
      auto sstore = std::move(sync::SyncStore::begin(st)).value();
      merge_chunk_test_set(MergeChunkTest{steps, 0, {}});
      EXPECT_TRUE(merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder).ok());
      merge_chunk_test_set({});
    }
    auto g = std::move(store::store_lock(st)).value();
    auto text = [&](const std::string& sql) {
      auto v = store::query_one<std::string>(g.conn(), sql);
      EXPECT_TRUE(v.ok()) << sql;
      return v.ok() ? *v : std::string();
    };
    return text("SELECT group_concat(line, char(10)) FROM (SELECT kind || ' ' || key || ' ' || field || ' ' || value || "
                "' ' || ts || ' ' || dev || ' ' || coalesce(last, '-') AS line FROM sync_fields ORDER BY 1)") +
           text("SELECT group_concat(line, char(10)) FROM (SELECT kind || ' ' || key || ' ' || coalesce(local_id, '-') "
                "AS line FROM sync_entities ORDER BY 1)") +
           text("SELECT coalesce(group_concat(line, char(10)), '') FROM (SELECT kind || ' ' || key || ' ' || field || "
                "' ' || ts AS line FROM sync_outbox ORDER BY 1)") +
           text("SELECT group_concat(id || status || priority, ' ') FROM tickets");
  };
  const std::string whole = state(0);
  // The deleted tickets' keys went to the tickets made again from their threads; the others took
  // the incoming values.
  EXPECT_NE(whole.find("t m2000@x 2102\n"), std::string::npos);
  EXPECT_NE(whole.find("t m1999@x status \"waiting\" 1780000001000 dO \"waiting\""), std::string::npos);
  EXPECT_EQ(state(50), whole);
}

// Another writer that moves a ticket's unapplied fields to new rows between two chunks (nothing
// the change counter sees) leaves the apply with rows it read that no longer hold them: the marks
// still land on the fields, as in one transaction.
TEST_F(MergeChunks, FieldsMovedToOtherRowsBetweenChunksStillTakeTheirMarks) {
  const auto base = dir_.path() / "moved.db";
  {
    auto c = std::move(store::open_store(base)).value();
    auto st = c.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
        "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200) INSERT INTO tickets (id, "
        "account_id, subject, norm_subject, priority, status, category, created_at, updated_at, last_message_at) "
        "SELECT i, 1, 'T', 't', 2, 'open', 'A', 1, 1, 1 FROM s;"
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, date, preview, body_text, body_html) SELECT 1, id, id, 1, 'm' || id || '@x', 'T', '', 'a@b', '', 1, "
        "'', '', '' FROM tickets");
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
    ASSERT_TRUE(merge_sync_records(c, 1, {}, kChunksNowMs, kChunksFolder).ok());
    ASSERT_TRUE(c.exec("DELETE FROM sync_outbox").ok());
  }
  SyncEntry e;
  e.type = "log";
  e.device = "dO";
  for (int i = 1; i <= 200; ++i) {
    SyncRecord r{"t", "m" + std::to_string(i) + "@x", {}, {}};
    r.fields["status"] = WireField{"waiting", kChunksNowMs + 1000, "dO"};
    r.fields["priority"] = WireField{i % 5, kChunksNowMs + 1000, "dO"};
    e.records.push_back(std::move(r));
  }
  auto state = [&](bool chunks) {
    const auto path = dir_.path() / (chunks ? "moved-chunks.db" : "moved-one.db");
    std::filesystem::copy_file(base, path);
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    int moves = 0;
    if (!chunks) {
      auto g = std::move(store::store_lock(st)).value();
      EXPECT_TRUE(merge_sync_records(g.conn(), 1, {e}, kChunksNowMs, kChunksFolder).ok());
    } else {
      auto sstore = std::move(sync::SyncStore::begin(st)).value();
      merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                            auto g = std::move(store::store_lock(st)).value();
                                            auto moved = g.conn().exec(
                                                "CREATE TEMP TABLE IF NOT EXISTS moved AS SELECT * FROM sync_fields "
                                                "WHERE 0; DELETE FROM moved; INSERT INTO moved SELECT * FROM "
                                                "sync_fields WHERE kind = 't' AND key IN ('m150@x', 'm200@x') AND "
                                                "(last IS NULL OR last != value); DELETE FROM sync_fields WHERE "
                                                "rowid IN (SELECT f.rowid FROM sync_fields f JOIN moved m ON "
                                                "m.account_id = f.account_id AND m.kind = f.kind AND m.key = "
                                                "f.key AND m.field = f.field); INSERT INTO sync_fields SELECT * "
                                                "FROM moved");
                                            EXPECT_TRUE(moved.ok()) << error_debug(moved.error());
                                            moves += g.conn().changes() > 0;
                                          }});
      EXPECT_TRUE(merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder).ok());
      merge_chunk_test_set({});
      EXPECT_GT(moves, 0);
    }
    auto g = std::move(store::store_lock(st)).value();
    auto v = store::query_one<std::string>(
        g.conn(),
        "SELECT group_concat(line, char(10)) FROM (SELECT key || ' ' || field || ' ' || value || ' ' || coalesce(last, "
        "'-') AS line FROM sync_fields WHERE kind = 't' ORDER BY 1)");
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::string();
  };
  const std::string whole = state(false);
  EXPECT_NE(whole.find("m200@x status \"waiting\" \"waiting\""), std::string::npos);
  EXPECT_EQ(state(true), whole);
}

// The contacts a merge in chunks finds by address for the tickets' incoming "client" values,
// while the window, at one break, deletes the newest contact and adds one of an address a ticket
// names, which takes the deleted contact's id. Whichever break that falls into, every ticket ends
// with a contact of its address and no address has two contacts.
TEST_F(MergeChunks, ContactsFoundByAddressWhileTheWindowReplacesOne) {
  auto run = [&](int edit_at) {
    const auto path = dir_.path() / ("contacts" + std::to_string(edit_at) + ".db");
    {
      auto c = std::move(store::open_store(path)).value();
      auto st = c.exec(
          "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
          "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
          "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
          "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
          "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
          "INSERT INTO clients (id, email, name, domain) VALUES (1, 'anna@x.example', 'Anna', 'x.example'), (2, "
          "'Bob@X.example', 'Bob', 'x.example'), (3, 'dawid@x.example', 'Dawid', 'x.example');"
          "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 4) INSERT INTO tickets (id, "
          "account_id, subject, norm_subject, priority, status, category, created_at, updated_at, last_message_at) "
          "SELECT i, 1, 'T', 't', 2, 'open', 'A', 1, 1, 1 FROM s;"
          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
          "to_addrs, date, preview, body_text, body_html) SELECT 1, id, id, 1, 'm' || id || '@x', 'T', '', 'a@b', '', "
          "1, '', '', '' FROM tickets");
      EXPECT_TRUE(st.ok()) << error_debug(st.error());
      EXPECT_TRUE(merge_sync_records(c, 1, {}, kChunksNowMs, kChunksFolder).ok());
      EXPECT_TRUE(c.exec("DELETE FROM sync_outbox").ok());
    }
    SyncEntry e;
    e.type = "log";
    e.device = "dO";
    const char* clients[] = {"bob@x.example", "anna@x.example", "cezary@x.example", "bob@x.example"};
    for (int i = 1; i <= 4; ++i) {
      SyncRecord r{"t", "m" + std::to_string(i) + "@x", {}, {}};
      r.fields["client"] = WireField{clients[i - 1], kChunksNowMs + 1000, "dO"};
      e.records.push_back(std::move(r));
    }
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    int breaks = 0;
    merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                          if (++breaks != edit_at) return;
                                          auto g = std::move(store::store_lock(st)).value();
                                          EXPECT_TRUE(g.conn()
                                                          .exec("DELETE FROM clients WHERE id = 3; INSERT INTO clients "
                                                                "(email, name, domain) SELECT 'Cezary@X.example', "
                                                                "'Cezary', 'x.example' WHERE NOT EXISTS (SELECT 1 FROM "
                                                                "clients WHERE lower(email) = 'cezary@x.example')")
                                                          .ok());
                                        }});
    auto merged = merge_sync_records_chunked(sstore, 1, {e}, kChunksNowMs, kChunksFolder);
    merge_chunk_test_set({});
    EXPECT_TRUE(merged.ok()) << error_debug(merged.error());
    auto g = std::move(store::store_lock(st)).value();
    auto text = [&](const std::string& sql) {
      auto v = store::query_one<std::string>(g.conn(), sql);
      EXPECT_TRUE(v.ok()) << sql;
      return v.ok() ? *v : std::string();
    };
    EXPECT_EQ(text("SELECT group_concat(t.id || ' ' || lower(c.email), ', ') FROM (SELECT * FROM tickets ORDER BY id) "
                   "t LEFT JOIN clients c ON c.id = t.client_id"),
              "1 bob@x.example, 2 anna@x.example, 3 cezary@x.example, 4 bob@x.example")
        << "break " << edit_at;
    EXPECT_EQ(text("SELECT coalesce(group_concat(k), '') FROM (SELECT lower(email) AS k FROM clients GROUP BY k HAVING "
                   "count(*) > 1)"),
              "")
        << "break " << edit_at;
    EXPECT_EQ(text("SELECT group_concat(client_id) FROM tickets WHERE id IN (1, 4)"), "2,2") << "break " << edit_at;
    return breaks;
  };
  const int breaks = run(0);
  ASSERT_GT(breaks, 8) << "the merge should break after every object";
  for (int at = 1; at <= breaks; ++at) run(at);
}

}  // namespace
}  // namespace torvelle::statesync
