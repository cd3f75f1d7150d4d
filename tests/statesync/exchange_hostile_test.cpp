// Messages in the sync folder that no honest writer made, met by the real account run on a
// Dovecot: unusable ones are set aside by UID (a damaged one with a logged line, one too large to
// fetch unread) and stay aside, bad records and fields are left out while the rest of their entry
// is merged, a refused mail rule shows in the diagnostics, and an entry of a newer format stops
// every exchange, with its text as the account's last error, until it leaves the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/base64.h"
#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "statesync/merge_fields.h"
#include "statesync/records.h"
#include "statesync/status.h"
#include "statesync/transport/entry.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace torvelle::statesync {
namespace {

using torvelle::test::DovecotServer;

constexpr std::int64_t kHostileTs = 1780000000000;

// A message shaped like an entry around any attachment bytes.
std::string hostile_message(std::string_view attachment) {
  const std::string b64 = base64_encode(attachment);
  std::string m =
      "From: Torvelle <x@sync.invalid>\r\nX-Torvelle-Sync: 1\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "notice\r\n--b\r\nContent-Type: application/gzip; name=\"torvelle-sync.json.gz\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  for (std::size_t at = 0; at < b64.size(); at += 76) m += b64.substr(at, 76) + "\r\n";
  return m + "--b--\r\n";
}

// The JSON of an entry of another computer whose record list is `records` (text).
std::string hostile_doc(std::string_view records) {
  return R"({"v":1,"type":"log","device":"dev-evil","seq":1,"created":1,"records":[)" + std::string(records) + "]}";
}

// A ticket record that merges when its entry is read.
std::string hostile_good_record(const std::string& key) {
  return R"({"kind":"t","key":")" + key + R"(","fields":{"status":{"v":"closed","ts":)" + std::to_string(kHostileTs) +
         R"(,"d":"dev-evil"}}})";
}

SyncRecord hostile_ticket(const std::string& key) {
  SyncRecord r;
  r.kind = "t";
  r.key = key;
  r.fields["status"] = WireField{"closed", kHostileTs, "dev-evil"};
  return r;
}

std::string hostile_entry(std::vector<SyncRecord> records) {
  SyncEntry e;
  e.type = "log";
  e.device = "dev-evil";
  e.seq = 1;
  e.records = std::move(records);
  return write_sync_entry_at(e, "pc", kHostileTs);
}

// `raw` with header lines in front that make it exactly `size` bytes long.
std::string hostile_padded(const std::string& raw, std::size_t size) {
  std::string pad;
  std::size_t left = size - raw.size();
  while (left > 0) {
    // A line is "X-Pad: " + filler + CRLF; the last one takes what is left (at least 10 bytes).
    std::size_t line = left >= 2000 ? 1000 : left;
    pad += "X-Pad: " + std::string(line - 9, 'p') + "\r\n";
    left -= line;
  }
  return pad + raw;
}

class HostileFolder : public ::testing::Test {
 protected:
  HostileFolder() {
    i18n::set_ui_language(i18n::kEnglish);
    auto conn = torvelle::test::open_new_store(dir_.path() / "profile.db");
    EXPECT_TRUE(conn.ok());
    store::store_put(store_, std::move(conn).value());
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    EXPECT_TRUE(imap::credential_entry("imap-1")->set_password(server_.password()).ok());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', '" + server_.user() + "', '127.0.0.1', " +
         std::to_string(server_.imap_port()) + ", 'none', '127.0.0.1', 25, 'none');"
         "INSERT INTO sync_accounts (account_id, enabled, sync_tickets, sync_rules) VALUES (1, 1, 1, 1)");
    EXPECT_TRUE(server_.create_mailbox("Torvelle").ok());
  }
  ~HostileFolder() override {
    platform::set_credential_store(std::move(previous_));
    i18n::set_ui_language(i18n::kPolish);
  }

  void exec(const std::string& sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    auto done = g->conn().exec(sql);
    ASSERT_TRUE(done.ok()) << error_debug(done.error()) << "\n" << sql;
  }
  std::string text(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto v = store::query_one<std::string>(g->conn(), "SELECT coalesce(CAST((" + sql + ") AS TEXT), '-')");
    return v.ok() ? *v : error_debug(v.error());
  }
  std::string status(const std::string& key) {
    return text("SELECT value FROM sync_fields WHERE kind = 't' AND key = '" + key + "' AND field = 'status'");
  }
  // One account run; what it wrote to standard error.
  std::string run() {
    ::testing::internal::CaptureStderr();
    sync_run::account_sync_run(store_, state_, shared_, 1, false, {});
    return ::testing::internal::GetCapturedStderr();
  }
  Json sync_status() {
    auto s = statesync_status(store_, 1);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : Json();
  }

  DovecotServer server_;
  torvelle::test::TempDir dir_{"torvelle-statesync-hostile"};
  store::Store store_;
  SyncState state_;
  sync::SchedulerShared shared_;
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(HostileFolder, UnusableEntriesAreSetAsideAndBadPartsLeftOutWhileTheRestMerges) {
  const std::string key601(601, 'k');
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  SyncRecord contact;
  contact.kind = "c";
  contact.key = "jan@klient.example";
  contact.fields["name"] = WireField{"Jan", -1, "dev-evil"};
  contact.fields["role"] = WireField{"Szef", kSyncMaxTs + 1, "dev-evil"};
  // The reader takes the format's last time stamp, but no computer merges a stamp that far ahead
  // of its clock: it would outrank every later edit for good.
  contact.fields["phone"] = WireField{"+48 600 000 000", kSyncMaxTs, "dev-evil"};
  contact.fields["notes"] = WireField{"Stały klient", kHostileTs, "dev-evil"};
  SyncRecord deleting = hostile_ticket("del@x");
  deleting.fields["del"] = WireField{true, kHostileTs, "dev-evil"};
  SyncRecord rule;
  rule.kind = "r";
  rule.key = "rule-evil";
  rule.fields["field"] = WireField{"from", kHostileTs, "dev-evil"};
  rule.fields["pattern"] = WireField{"a@b.example", kHostileTs, "dev-evil"};
  rule.fields["prio"] = WireField{7, kHostileTs, "dev-evil"};
  SyncRecord long_key = hostile_ticket(key601);
  SyncRecord control_key = hostile_ticket("ctl\x01@x");

  std::string unmarked = hostile_entry({hostile_ticket("g1@x")});
  unmarked.erase(unmarked.find("X-Torvelle-Sync: 1\r\n"), 20);
  std::string bomb = hostile_doc(hostile_good_record("g3@x"));
  bomb.append(kSyncMaxInflated + 1 - bomb.size(), ' ');
  std::string many = hostile_good_record("g4@x");
  for (std::size_t i = 1; i <= kSyncMaxRecords; ++i) many += ",0";

  struct Case {
    const char* what;
    std::string raw;
    bool set_aside;
    const char* logged;  // the reader's text in the logged line; empty: no line
    std::string good;    // a ticket whose status merges only when the entry is read
  };
  const std::vector<Case> cases = {
      {"no X-Torvelle-Sync", unmarked, true, "", "g1@x"},
      {"bad gzip", hostile_message("\x1f\x8b\x08\x00 not deflate at all"), true,
       "uszkodzony wpis synchronizacji: gzip: ", ""},
      {"inflating past 64 MiB", hostile_message(torvelle::test::gzip(bomb)), true, "wpis synchronizacji jest za duży", "g3@x"},
      {"500,001 records", hostile_message(torvelle::test::gzip(hostile_doc(many))), true, "wpis synchronizacji jest za duży",
       "g4@x"},
      {"over 16 MiB", hostile_padded(hostile_entry({hostile_ticket("g5@x")}), kSyncMaxMessage + 1), true, "", "g5@x"},
      {"nesting 10,000 deep",
       hostile_message(torvelle::test::gzip(hostile_doc(hostile_good_record("g6@x") +
                                                R"(,{"kind":"n","key":"n1","fields":{"text":{"v":)" + deep +
                                                R"(,"ts":1,"d":"dev-evil"}}})"))),
       true, "uszkodzony wpis synchronizacji: JSON: ", "g6@x"},
      {"exactly 16 MiB", hostile_padded(hostile_entry({hostile_ticket("g7@x")}), kSyncMaxMessage), false, "", "g7@x"},
      {"601-byte key", hostile_entry({long_key, hostile_ticket("g8@x")}), false, "", "g8@x"},
      {"control character in a key", hostile_entry({control_key, hostile_ticket("g9@x")}), false, "", "g9@x"},
      {"ts -1 and past the bound", hostile_entry({contact, hostile_ticket("g10@x")}), false, "", "g10@x"},
      {"del on a ticket", hostile_entry({deleting}), false, "", "del@x"},
      {"rule with prio 7", hostile_entry({rule, hostile_ticket("g12@x")}), false, "", "g12@x"},
  };
  for (const auto& c : cases) ASSERT_TRUE(server_.save_message("Torvelle", c.raw).ok()) << c.what;

  const std::string log = run();
  std::string bad;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string uid = std::to_string(i + 1);
    if (c.set_aside) bad += (bad.empty() ? "" : ",") + uid;
    if (!c.good.empty()) {
      EXPECT_EQ(status(c.good), c.set_aside ? "-" : "\"closed\"");
    }
    const std::string line = "synchronizacja stanu: wpis UID " + uid + ": ";
    if (*c.logged) {
      EXPECT_NE(log.find(line + c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find(line), std::string::npos) << log;
    }
  }
  EXPECT_EQ(text("SELECT bad_uids FROM sync_accounts"), "[" + bad + "]");
  EXPECT_EQ(text("SELECT last_error FROM sync_accounts"), "-");

  // Of the trimmed records only what passed was kept.
  EXPECT_EQ(text("SELECT count(*) FROM sync_fields WHERE length(key) > 600 OR key LIKE 'ctl%'"), "0");
  EXPECT_EQ(text("SELECT group_concat(field) FROM sync_fields WHERE kind = 'c' AND key = 'jan@klient.example' AND "
                 "dev = 'dev-evil'"),
            "notes");
  EXPECT_EQ(text("SELECT group_concat(field) FROM sync_fields WHERE kind = 't' AND key = 'del@x'"), "status");
  EXPECT_EQ(text("SELECT count(*) FROM sync_fields WHERE kind = 'r'"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM rules"), "0");
  const Json rejected = sync_status()["diagnostics"]["rulesRejected"];
  ASSERT_EQ(rejected.size(), 1u) << rejected.dump();
  EXPECT_EQ(rejected[0]["key"], "rule-evil");
  EXPECT_NE(rejected[0]["reason"].get<std::string>().find("prio"), std::string::npos) << rejected.dump();

  // What was set aside stays aside, unread, for as long as it is in the folder.
  const std::string again = run();
  EXPECT_EQ(again.find("synchronizacja stanu: wpis UID"), std::string::npos) << again;
  EXPECT_EQ(text("SELECT bad_uids FROM sync_accounts"), "[" + bad + "]");
}

// Text that no editor of its field lets in is refused field by field: the record's other fields
// merge, and so does the same text without the control character.
TEST_F(HostileFolder, ControlCharactersInSyncedTextRefuseTheirFieldOnly) {
  struct Case {
    const char* kind;
    const char* key;
    const char* field;
    std::string value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"t", "bel@x", "summary", "Awaria\x07 drukarki", false},
      {"t", "bel@x", "category", "Sprz\u0119t\r\nX-Evil: 1", false},
      {"t", "bel@x", "status", "open", true},
      {"t", "tab@x", "summary", "Awaria\tdrukarki", true},
      {"c", "ola@klient.example", "name", "Ola\rKowalska", false},
      {"c", "ola@klient.example", "phone", "600\n700", false},
      {"c", "ola@klient.example", "role", "Szefowa", true},
      {"c", "ola@klient.example", "notes", "Linia 1\nLinia 2", true},
      {"co", "firma-key", "name", "Firma\x1b[31m SA", false},
      {"co", "firma-key", "website", "firma.example\x7f", false},
      {"co", "firma-key", "phone", "123", true},
      {"co", "firma-key", "address", "ul. D\u0142uga 1\n00-001 Warszawa", true},
  };
  std::map<std::pair<std::string, std::string>, SyncRecord> records;
  for (const auto& c : cases) {
    SyncRecord& r = records[{c.kind, c.key}];
    r.kind = c.kind;
    r.key = c.key;
    r.fields[c.field] = WireField{Json(c.value), kHostileTs, "dev-evil"};
  }
  std::vector<SyncRecord> list;
  for (auto& [id, r] : records) list.push_back(std::move(r));
  ASSERT_TRUE(server_.save_message("Torvelle", hostile_entry(std::move(list))).ok());
  const std::string log = run();
  EXPECT_EQ(log.find("synchronizacja stanu: wpis UID"), std::string::npos) << log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.field);
    EXPECT_EQ(text("SELECT value FROM sync_fields WHERE kind = '" + std::string(c.kind) + "' AND key = '" + c.key +
                   "' AND field = '" + c.field + "' AND dev = 'dev-evil'"),
              c.kept ? sync_json_text(Json(c.value)) : "-");
  }
  // The contact made from the record shows none of the refused text: its name is its address.
  EXPECT_EQ(text("SELECT quote(name) || ' ' || quote(phone) || ' ' || quote(role) FROM clients WHERE email = "
                 "'ola@klient.example'"),
            "'ola@klient.example' '' 'Szefowa'");
}

// One entry of records for tickets that exist nowhere, a fifth more than the bound lets wait
// (the merge's work grows with every record, and 20,000 past the bound show the order as well as
// more would). Only the newest of them wait here for their mail, as many as the bound lets wait,
// and the rest go with a line in the diagnostics; once their stamps are older than the waiting
// bound nothing of them is left, and the snapshot this computer sends then holds none of them.
TEST_F(HostileFolder, RecordsForObjectsThatExistNowhereAreBoundedAndNotPassedOn) {
  using std::chrono::milliseconds;
  runtime::FakeClock clock(runtime::Clock::WallTime(milliseconds(kHostileTs + 3'600'000)));
  runtime::ScopedClock scoped(clock);
  constexpr int kGhosts = static_cast<int>(kWaitingPerKind) + 20'000;
  std::string records;
  records.reserve(static_cast<std::size_t>(kGhosts) * 110);
  for (int i = 0; i < kGhosts; ++i) {
    if (i) records += ',';
    records += R"({"kind":"t","key":"ghost-)" + std::to_string(i) + R"(@nowhere.example","fields":{"status":{"v":)"
               R"("closed","ts":)" + std::to_string(kHostileTs + i) + R"(,"d":"dev-evil"}}})";
  }
  ASSERT_TRUE(server_.save_message("Torvelle", hostile_message(torvelle::test::gzip(hostile_doc(records)))).ok());
  records.clear();
  records.shrink_to_fit();

  auto ghosts = [&] {
    return text("SELECT (SELECT count(*) FROM sync_entities WHERE key LIKE 'ghost-%') || ' ' || (SELECT count(*) "
                "FROM sync_fields WHERE key LIKE 'ghost-%') || ' ' || (SELECT count(*) FROM sync_refs WHERE key LIKE "
                "'ghost-%') || ' ' || (SELECT count(*) FROM sync_outbox WHERE key LIKE 'ghost-%')");
  };
  // The ghost records in the folder's entries, read as another computer reads them.
  auto published = [&] {
    std::int64_t n = 0;
    auto uids = server_.uids("Torvelle");
    EXPECT_TRUE(uids.ok());
    for (std::uint32_t uid : uids.ok() ? *uids : std::vector<std::uint32_t>{}) {
      auto raw = server_.message("Torvelle", uid);
      if (!raw.ok()) continue;
      auto read = read_sync_entry(*raw);
      if (const auto* e = std::get_if<SyncEntry>(&read)) {
        for (const auto& r : e->records) n += r.key.starts_with("ghost-");
      }
    }
    return n;
  };
  auto dropped_line = [&](std::int64_t n) {
    const Json diagnostics = sync_status()["diagnostics"];
    for (const Json& f : diagnostics["failures"]) {
      if (f.value("key", "") == "t" && f.value("reason", "").find(": " + std::to_string(n) + " (") != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  ASSERT_EQ(run().find("synchronizacja stanu: wpis UID"), std::string::npos);
  const std::string kept = std::to_string(kWaitingPerKind);
  EXPECT_EQ(ghosts(), kept + " " + kept + " " + kept + " 0");
  // The oldest went first.
  EXPECT_EQ(text("SELECT min(ts) FROM sync_fields WHERE key LIKE 'ghost-%'"),
            std::to_string(kHostileTs + kGhosts - kWaitingPerKind));
  EXPECT_TRUE(dropped_line(kGhosts - kWaitingPerKind)) << sync_status()["diagnostics"].dump();
  EXPECT_EQ(sync_status()["diagnostics"]["waiting"], kWaitingPerKind);
  // The first snapshot went up with what may still wait, and replaced the entry.
  EXPECT_EQ(published(), kWaitingPerKind);

  // Past the waiting bound the rest goes too, and the next snapshot passes on none of it.
  clock.set_wall(runtime::Clock::WallTime(milliseconds(kHostileTs + kGhosts + kWaitingMaxMs + 3'600'000)));
  exec("UPDATE sync_accounts SET initialized = 0");
  ASSERT_EQ(run().find("synchronizacja stanu: wpis UID"), std::string::npos);
  EXPECT_EQ(ghosts(), "0 0 0 0");
  EXPECT_TRUE(dropped_line(kWaitingPerKind)) << sync_status()["diagnostics"].dump();
  EXPECT_EQ(sync_status()["diagnostics"]["waiting"], 0);
  EXPECT_EQ(published(), 0);
  EXPECT_EQ(text("SELECT initialized FROM sync_accounts"), "1");

  // Records that arrive now with stamps older than that bound wait here, but no snapshot passes
  // them on: passing them on would renew their arrival on every computer after this one.
  std::vector<SyncRecord> late;
  for (int i = 0; i < 10; ++i) late.push_back(hostile_ticket("ghost-late-" + std::to_string(i) + "@nowhere.example"));
  ASSERT_TRUE(server_.save_message("Torvelle", hostile_entry(std::move(late))).ok());
  exec("UPDATE sync_accounts SET initialized = 0");
  ASSERT_EQ(run().find("synchronizacja stanu: wpis UID"), std::string::npos);
  EXPECT_EQ(ghosts(), "10 10 10 0");
  EXPECT_EQ(published(), 0);
}

TEST_F(HostileFolder, ANewerFormatStopsEveryExchangeUntilItLeavesTheFolder) {
  ASSERT_TRUE(server_.save_message("Torvelle", hostile_entry({hostile_ticket("before@x")})).ok());
  ASSERT_EQ(run().find("synchronizacja stanu"), std::string::npos);
  EXPECT_EQ(status("before@x"), "\"closed\"");
  const std::string progress = text("SELECT last_uid || ' ' || uid_kinds FROM sync_accounts");

  std::string newer = hostile_entry({hostile_ticket("newer@x")});
  newer.replace(newer.find("X-Torvelle-Sync: 1"), 18, "X-Torvelle-Sync: 2");
  ASSERT_TRUE(server_.save_message("Torvelle", newer).ok());
  ASSERT_TRUE(server_.save_message("Torvelle", hostile_entry({hostile_ticket("after@x")})).ok());
  const std::string text_en =
      "the sync data was written by a newer version of Torvelle (format 2, this version knows 1); update the app on "
      "this computer";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string log = run();
    EXPECT_NE(log.find(text_en), std::string::npos) << log;
    EXPECT_EQ(sync_status()["lastError"], text_en);
    // Neither the progress nor the entry behind the newer one was stored.
    EXPECT_EQ(text("SELECT last_uid || ' ' || uid_kinds FROM sync_accounts"), progress);
    EXPECT_EQ(status("after@x"), "-");
    EXPECT_EQ(status("newer@x"), "-");
  }

  auto uids = server_.uids("Torvelle");
  ASSERT_TRUE(uids.ok());
  // The newer entry is the one after the two that this computer's first exchange left.
  std::uint32_t newer_uid = 0;
  for (std::uint32_t uid : *uids) {
    auto raw = server_.message("Torvelle", uid);
    if (raw.ok() && raw->find("X-Torvelle-Sync: 2") != std::string::npos) newer_uid = uid;
  }
  ASSERT_NE(newer_uid, 0u);
  ASSERT_TRUE(server_.expunge("Torvelle", newer_uid).ok());
  EXPECT_EQ(run().find("synchronizacja stanu"), std::string::npos);
  EXPECT_TRUE(sync_status()["lastError"].is_null());
  EXPECT_EQ(status("after@x"), "\"closed\"");
}

}  // namespace
}  // namespace torvelle::statesync
