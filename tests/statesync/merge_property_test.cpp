// Random entry sets merged in random orders, random batches and with repeats into copies of one
// profile end in the same record store and the same synced local columns: keys from small pools
// so that they collide, ties of time stamp and device, a company keyed by its folder here and by
// its domain there, deletions and merges. The seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "runtime/fake_clock.h"
#include "statesync/device.h"
#include "statesync/merge.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {
namespace {

constexpr std::int64_t kPropertyNow = 1780000000;
constexpr std::int64_t kNowMs = kPropertyNow * 1000;

std::string dump(store::Connection& conn, const std::string& sql) {
  auto rows = store::query_all<std::string>(conn, sql);
  EXPECT_TRUE(rows.ok()) << sql;
  std::string out;
  if (rows.ok()) {
    for (auto& r : *rows) out += r + "\n";
  }
  return out;
}

std::string state_of(store::Connection& conn) {
  return dump(conn,
              "SELECT account_id || '|' || kind || '|' || key || '|' || field || '|' || value || '|' || ts || '|' || dev "
              "FROM sync_fields ORDER BY 1") +
         dump(conn,
              "SELECT account_id || '|' || kind || '|' || key || '|' || coalesce(alias_of, '-') || '|' || (local_id IS "
              "NULL) || '|' || refs FROM sync_entities ORDER BY 1") +
         dump(conn, "SELECT coalesce(sync_key, '-') || '|' || name || '|' || phone FROM companies ORDER BY 1") +
         dump(conn, "SELECT email || '|' || name || '|' || phone || '|' || vip FROM clients ORDER BY 1") +
         dump(conn, "SELECT id || '|' || status || '|' || priority || '|' || category FROM tickets ORDER BY id");
}

class MergeProperty : public ::testing::Test {
 protected:
  MergeProperty() {
    clock_.set_unix_seconds(kPropertyNow);
    auto c = store::open_store(base());
    EXPECT_TRUE(c.ok());
    auto st = c->exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
        "(2, 1, 'Klienci/A', 'A', NULL);"
        "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
        "INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
        "INSERT INTO companies (id, name, domains, folder_id, created_at, updated_at) VALUES "
        "(1, 'A', '[\"a.pl\"]', 2, 0, 1), (2, 'B', '[\"b.pl\"]', NULL, 0, 1);"
        "INSERT INTO clients (id, email, name, domain, company_id) VALUES (1, 'p1@a.pl', 'P1', 'a.pl', 1), "
        "(2, 'p2@b.pl', 'P2', 'b.pl', 2);"
        "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, status, category, created_at, "
        "updated_at, last_message_at) VALUES (1, 1, 1, 1, 'T1', 't1', 'open', 'A', 1, 1, 1), (2, 1, 1, 1, 'T2', 't2', "
        "'open', 'A', 1, 1, 1);"
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
        "date, preview, body_text, body_html) VALUES (1, 1, 1, 1, 'm1@x', 'T1', '', 'p1@a.pl', '', 1, '', '', ''), "
        "(1, 2, 2, 1, 'm2@x', 'T2', '', 'p1@a.pl', '', 2, '', '', '')");
    EXPECT_TRUE(st.ok()) << error_debug(st.error());
  }

  std::filesystem::path base() { return dir_ / "base.db"; }

  // A copy of the base profile with the entries merged batch by batch.
  std::string merged(const std::vector<SyncEntry>& entries, const std::vector<std::size_t>& cuts, int n) {
    const auto path = dir_ / ("copy" + std::to_string(n) + ".db");
    std::filesystem::remove(path);
    std::filesystem::copy_file(base(), path);
    auto conn = std::move(store::open_store(path)).value();
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      std::vector<SyncEntry> batch(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                   entries.begin() + static_cast<std::ptrdiff_t>(cut));
      auto outcome = merge_sync_records(conn, 1, batch, kNowMs, FolderSyncState{1, "Torvelle", 1, 1, "[]", "{}"});
      EXPECT_TRUE(outcome.ok()) << error_debug(outcome.error());
      from = cut;
    }
    return state_of(conn);
  }

  // The same, each batch merged in chunks of `steps` objects through the Store, and the state with
  // what the capture and the apply keep per field (last) and what waits to be sent.
  std::string merged_in_chunks(const std::vector<SyncEntry>& entries, const std::vector<std::size_t>& cuts, int n,
                               std::size_t steps) {
    const auto path = dir_ / ("chunks" + std::to_string(n) + ".db");
    std::filesystem::remove(path);
    std::filesystem::copy_file(base(), path);
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    merge_chunk_test_set(MergeChunkTest{steps, 0, {}});
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      std::vector<SyncEntry> batch(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                   entries.begin() + static_cast<std::ptrdiff_t>(cut));
      auto outcome = steps == 0
                         ? [&] {
                             auto g = std::move(store::store_lock(st)).value();
                             return merge_sync_records(g.conn(), 1, batch, kNowMs,
                                                       FolderSyncState{1, "Torvelle", 1, 1, "[]", "{}"});
                           }()
                         : merge_sync_records_chunked(sstore, 1, batch, kNowMs,
                                                      FolderSyncState{1, "Torvelle", 1, 1, "[]", "{}"});
      EXPECT_TRUE(outcome.ok()) << error_debug(outcome.error());
      from = cut;
    }
    merge_chunk_test_set({});
    auto g = std::move(store::store_lock(st)).value();
    return state_of(g.conn()) +
           dump(g.conn(),
                "SELECT account_id || '|' || kind || '|' || key || '|' || field || '|' || coalesce(last, '-') FROM "
                "sync_fields ORDER BY 1") +
           dump(g.conn(), "SELECT account_id || '|' || kind || '|' || key || '|' || field || '|' || ts FROM sync_outbox "
                          "ORDER BY 1") +
           dump(g.conn(), "SELECT value FROM settings WHERE key = 'statesync.hlc'");
  }

  torvelle::test::TempDir dir_{"torvelle-statesync-property"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
};

SyncEntry random_entry(std::mt19937& rng) {
  auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
  static const std::pair<const char*, const char*> kKeys[] = {
      {"co", "f:Klienci/A"}, {"co", "d:a.pl"}, {"co", "d:b.pl"}, {"co", "u:1"}, {"c", "p1@a.pl"},
      {"c", "p2@b.pl"},      {"c", "x@z.pl"},  {"t", "m1@x"},   {"t", "m2@x"}};
  static const char* kDevices[] = {"dA", "dB"};
  SyncEntry e;
  e.type = "log";
  e.device = pick(kDevices);
  const int records = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < records; ++i) {
    const auto [kind, key] = pick(kKeys);
    SyncRecord r{kind, key, {}, {}};
    const int fields = 1 + static_cast<int>(rng() % 2);
    for (int f = 0; f < fields; ++f) {
      const std::int64_t ts = kNowMs + 1000 * static_cast<std::int64_t>(1 + rng() % 3);
      const std::string dev = pick(kDevices);
      const std::string k(kind);
      if (k == "t") {
        static const char* kNames[] = {"status", "priority", "category"};
        const std::string name = pick(kNames);
        Json v = name == "status" ? Json(pick(std::array{"open", "closed", "waiting"}))
                 : name == "priority" ? Json(static_cast<int>(rng() % 4))
                                      : Json(pick(std::array{"A", "B", "C"}));
        r.fields[name] = WireField{v, ts, dev};
      } else {
        static const char* kNames[] = {"name", "phone", "name", "phone", "del", "merged"};
        const std::string name = pick(kNames);
        // Only an object nothing here refers to may go: deleting a contact's company or a
        // ticket's contact changes the contact or ticket here, which this computer stamps as its
        // own change at a time that depends on when the deletion is read.
        const bool deletable = std::string(key) == "u:1";
        if (name == "del" && !deletable) continue;
        Json v = name == "name"    ? Json(pick(std::array{"Alfa", "Beta", "Gamma"}))
                 : name == "phone" ? Json(pick(std::array{"1", "2", ""}))
                 : name == "del"   ? Json(static_cast<bool>(rng() % 2))
                                   : Json(pick(std::array{"d:a.pl", "u:1"}));
        if (name == "merged" && !deletable) continue;
        r.fields[name] = WireField{v, ts, dev};
      }
    }
    e.records.push_back(std::move(r));
  }
  return e;
}

TEST_F(MergeProperty, OrderAndBatchesDoNotChangeTheResult) {
  // Fixed seeds, so that the suite gives the same answer every run; TORVELLE_STATESYNC_SEED picks
  // another range to explore.
  const char* env = std::getenv("TORVELLE_STATESYNC_SEED");
  const unsigned first = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 1;
  for (unsigned round = 0; round < 12; ++round) {
    const unsigned seed = first + round;
    std::mt19937 rng(seed);
    std::vector<SyncEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(random_entry(rng));
    std::string reference;
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<SyncEntry> order = entries;
      std::shuffle(order.begin(), order.end(), rng);
      // Some entries read twice, as after a folder's position was lost.
      for (int r = 0; r < 2; ++r) order.push_back(order[rng() % order.size()]);
      std::vector<std::size_t> cuts;
      for (std::size_t i = 1; i < order.size(); ++i) {
        if (rng() % 3 == 0) cuts.push_back(i);
      }
      cuts.push_back(order.size());
      // One more merge with nothing new, so that every run ends with the same capture pass.
      order.push_back(SyncEntry{});
      cuts.push_back(order.size());
      const std::string state = merged(order, cuts, trial);
      if (trial == 0) {
        reference = state;
      } else {
        ASSERT_EQ(state, reference) << "seed " << seed << ", trial " << trial;
      }
    }
  }
}

// A merge in chunks, with a break after every object, ends where one transaction ends: the
// record store with what it keeps per field, the queue, the clock and the local columns.
TEST_F(MergeProperty, ChunksDoNotChangeTheResult) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    std::vector<SyncEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(random_entry(rng));
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (rng() % 3 == 0) cuts.push_back(i);
    }
    cuts.push_back(entries.size());
    entries.push_back(SyncEntry{});
    cuts.push_back(entries.size());
    const std::string whole = merged_in_chunks(entries, cuts, 0, 0);
    ASSERT_EQ(merged_in_chunks(entries, cuts, 1, 1), whole) << "seed " << seed;
    ASSERT_EQ(merged_in_chunks(entries, cuts, 2, 3), whole) << "seed " << seed;
  }
}

}  // namespace
}  // namespace torvelle::statesync
