// What happens to the sync folder between exchanges on a real Dovecot: where it is made on a server
// that keeps every folder under the inbox, a folder deleted behind our back or made again under a
// new UIDVALIDITY (read from the start, a snapshot sent), a log that would pass the folder's limit
// sent as a snapshot instead, compaction once 201 entries are superseded, and the warning of a
// full folder.
#include <gtest/gtest.h>

#include <functional>

#include "exchange_run.h"
#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/ticket_capture.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "statesync/transport/folder.h"
#include "statesync/transport/remote.h"
#include "support/dovecot.h"

namespace torvelle::statesync {
namespace {

using torvelle::test::DovecotOptions;
using torvelle::test::DovecotServer;

// A message that no reader fetches (over 16 MiB) of exactly `size` bytes, taking up room.
std::string folder_life_filler(std::size_t size) {
  std::string m = "From: x@example.com\r\nSubject: big\r\n\r\n";
  while (m.size() < size) {
    const std::size_t line = std::min<std::size_t>(1000, size - m.size());
    if (line < 2) {
      m.back() = 'x';
      m += 'x';
      break;
    }
    m += std::string(line - 2, 'x') + "\r\n";
  }
  m.resize(size);
  return m;
}

class FolderLife : public test::SyncDb {
 protected:
  explicit FolderLife(DovecotOptions options = {}) : server_(std::move(options)) {}

  Result<ExchangeOutcome> try_exchange() {
    release();
    auto out = test::exchange_account_1(*store_, server_.imap_port(), server_.user(), server_.password());
    hold();
    return out;
  }
  ExchangeOutcome exchange() {
    auto out = try_exchange();
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : error_debug(out.error()));
    return out.ok() ? *out : ExchangeOutcome{};
  }

  // A local edit of the ticket, stamped as the editor stamps it.
  void edit(int priority) {
    clock_.advance(std::chrono::seconds(1));
    exec("UPDATE tickets SET priority = " + std::to_string(priority) + " WHERE id = " + std::to_string(ticket_));
    ASSERT_TRUE(capture_ticket_changes(conn(), 1, ticket_, clock_.unix_seconds() * 1000).ok());
  }
  void with_ticket() {
    ticket_ = add_ticket();
    add_message(ticket_, "m1@x", 10);
    entity(1, "t", "m1@x", ticket_);
  }

  // The entry types in the folder, in UID order ("-" for a message that is none).
  std::string folder_types(const std::string& folder = "Torvelle") {
    std::string out;
    auto uids = server_.uids(folder);
    EXPECT_TRUE(uids.ok());
    for (std::uint32_t uid : uids.ok() ? *uids : std::vector<std::uint32_t>{}) {
      auto raw = server_.message(folder, uid);
      EXPECT_TRUE(raw.ok());
      out += (out.empty() ? "" : " ") + sync_header_value(raw.ok() ? *raw : "", "X-Torvelle-Type").value_or("-");
    }
    return out;
  }
  std::string row(const std::string& columns) {
    return one<std::string>("SELECT CAST((" + columns + ") AS TEXT) FROM sync_accounts");
  }

  static std::string other_entry(const std::string& key, std::int64_t seq) {
    SyncEntry e;
    e.type = "log";
    e.device = "dev-other";
    e.seq = seq;
    SyncRecord r;
    r.kind = "t";
    r.key = key;
    // An hour ahead of this computer's own edits, so that it wins.
    r.fields["status"] = WireField{"closed", kNowMs + 3600000, "dev-other"};
    e.records.push_back(std::move(r));
    return write_sync_entry_at(e, "pc", kNowMs);
  }

  DovecotServer server_;
  std::int64_t ticket_ = 0;
};

TEST(FolderPlace, MadeUnderTheInboxWhereEveryFolderIs) {
  struct Case {
    char sep;
    std::vector<std::string> folders;  // made before; special-use folders off
    std::string want;
  };
  const std::vector<Case> cases = {
      {'.', {"INBOX.Sent", "INBOX.Trash"}, "INBOX.Torvelle"},
      {'/', {"INBOX/Sent", "INBOX/Archiwum/2026"}, "INBOX/Torvelle"},
      // One folder beside the inbox, or none at all: the top level.
      {'.', {"INBOX.Sent", "Projekty"}, "Torvelle"},
      {'.', {}, "Torvelle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.sep) + " " + c.want);
    DovecotOptions options;
    options.separator = c.sep;
    options.special_use_folders = false;
    DovecotServer server(options);
    for (const auto& f : c.folders) ASSERT_TRUE(server.create_mailbox(f).ok()) << f;
    auto session =
        imap::imap_connect(imap::ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 1);
    ASSERT_TRUE(session.ok());
    auto made = sync_ensure_folder(*session);
    ASSERT_TRUE(made.ok()) << error_debug(made.error());
    EXPECT_EQ(*made, c.want);
    auto boxes = server.mailboxes();
    ASSERT_TRUE(boxes.ok());
    EXPECT_EQ(std::count(boxes->begin(), boxes->end(), c.want), 1);
    // Found where it was made, not made a second time.
    EXPECT_EQ(sync_find_folder(*session).value(), std::optional<std::string>(c.want));
    EXPECT_EQ(sync_ensure_folder(*session).value(), c.want);
  }
}

TEST_F(FolderLife, AFolderDeletedOrMadeAgainIsReadFromTheStartAndGetsASnapshot) {
  with_ticket();
  sync_account(1, true);
  edit(4);
  exchange();
  EXPECT_EQ(row("folder_path || ' ' || seq || ' ' || initialized"), "Torvelle 1 1");
  const std::string first_validity = row("uidvalidity");

  // Deleted behind our back: made again, its path stored afresh, and this computer's state sent
  // whole though nothing is queued.
  ASSERT_TRUE(server_.delete_mailbox("Torvelle").ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
  ExchangeOutcome remade = exchange();
  EXPECT_EQ(remade.entries, 1);
  EXPECT_EQ(folder_types(), "snapshot");
  EXPECT_EQ(row("folder_path || ' ' || seq || ' ' || initialized || ' ' || last_uid"), "Torvelle 2 1 0");
  EXPECT_NE(row("uidvalidity"), first_validity);

  // Made again by someone else, under the same name, with another computer's entry at UID 1,
  // which lies below our progress: the new UIDVALIDITY restarts the reading.
  exchange();  // reads our own snapshot back: the progress now stands at its UID
  ASSERT_EQ(row("last_uid"), "1");
  const std::string second_validity = row("uidvalidity");
  auto validity = server_.recreate_mailbox("Torvelle");
  ASSERT_TRUE(validity.ok());
  ASSERT_TRUE(server_.save_message("Torvelle", other_entry("m1@x", 1)).ok());
  ExchangeOutcome restarted = exchange();
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets WHERE id = " + std::to_string(ticket_)), "closed");
  EXPECT_EQ(row("uidvalidity"), std::to_string(*validity));
  EXPECT_NE(row("uidvalidity"), second_validity);
  EXPECT_EQ(row("seq || ' ' || initialized || ' ' || last_uid"), "3 1 1");
  // The other computer's entry was merged and the snapshot holds it, so it went.
  EXPECT_EQ(folder_types(), "snapshot");
  EXPECT_EQ(restarted.entries, 1);
}

TEST_F(FolderLife, ALogThatWouldPassTheLimitGoesUpAsASnapshot) {
  with_ticket();
  sync_account(1, true);
  exec("UPDATE sync_accounts SET limit_bytes = 52428800");
  edit(4);
  exchange();
  edit(3);
  ExchangeOutcome logged = exchange();
  ASSERT_EQ(folder_types(), "snapshot log");
  // Room for a few bytes more: the next log does not fit, a snapshot replacing both does.
  ASSERT_TRUE(server_.append_messages("Torvelle", {folder_life_filler(52428800 - logged.size - 8)}).ok());
  edit(1);
  ExchangeOutcome full = exchange();
  EXPECT_EQ(full.warning, std::nullopt);
  EXPECT_EQ(folder_types(), "- snapshot");
  EXPECT_EQ(full.entries, 2);
  EXPECT_LE(full.size, 52428800);
  EXPECT_EQ(row("seq || ' ' || bad_uids"), "3 [3]");
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
  // The snapshot carries the last edit.
  auto uids = server_.uids("Torvelle");
  ASSERT_TRUE(uids.ok());
  auto raw = server_.message("Torvelle", uids->back());
  ASSERT_TRUE(raw.ok());
  auto read = read_sync_entry(*raw);
  ASSERT_TRUE(std::holds_alternative<SyncEntry>(read));
  const auto& records = std::get<SyncEntry>(read).records;
  auto ticket = std::find_if(records.begin(), records.end(), [](const SyncRecord& r) { return r.kind == "t"; });
  ASSERT_NE(ticket, records.end());
  EXPECT_EQ(ticket->fields.at("priority").v, Json(1));
}

TEST_F(FolderLife, TwoHundredAndOneSupersededEntriesAreCompacted) {
  sync_account(1, true);
  exchange();
  ASSERT_EQ(folder_types(), "snapshot");
  std::vector<std::string> others;
  for (int i = 1; i <= 199; ++i) others.push_back(other_entry("k" + std::to_string(i) + "@x", i));
  ASSERT_TRUE(server_.append_messages("Torvelle", others).ok());
  // Our snapshot and 199 read entries: 200, in a folder far below half its limit.
  ExchangeOutcome kept = exchange();
  EXPECT_EQ(kept.entries, 200);
  EXPECT_EQ(row("seq"), "1");
  ASSERT_TRUE(server_.save_message("Torvelle", other_entry("k200@x", 200)).ok());
  ExchangeOutcome compacted = exchange();
  EXPECT_EQ(compacted.entries, 1);
  EXPECT_EQ(folder_types(), "snapshot");
  EXPECT_EQ(row("seq"), "2");
  auto uids = server_.uids("Torvelle");
  ASSERT_TRUE(uids.ok());
  auto raw = server_.message("Torvelle", uids->back());
  ASSERT_TRUE(raw.ok());
  auto read = read_sync_entry(*raw);
  ASSERT_TRUE(std::holds_alternative<SyncEntry>(read));
  const auto& records = std::get<SyncEntry>(read).records;
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const SyncRecord& r) { return r.kind == "t"; }), 200);
}

TEST_F(FolderLife, AFullFolderWarnsWithItsLimitAndKeepsTheChanges) {
  with_ticket();
  sync_account(1, true);
  exec("UPDATE sync_accounts SET limit_bytes = 104857600");
  ASSERT_TRUE(server_.create_mailbox("Torvelle").ok());
  ASSERT_TRUE(server_.append_messages("Torvelle", {folder_life_filler(104857600 - 200)}).ok());
  edit(4);
  for (const auto& [lang, text] : {std::pair{i18n::kPolish,
                                             "Folder synchronizacji osiągnął limit 100.0 MB mimo porządków. Zmiany z "
                                             "tego komputera czekają; zwiększ limit w ustawieniach konta. Poczta nie "
                                             "jest usuwana."},
                                   std::pair{i18n::kEnglish,
                                             "The sync folder reached its 100.0 MB limit despite cleanup. Changes from "
                                             "this computer are waiting; raise the limit in the account settings. No "
                                             "mail is deleted."}}) {
    i18n::set_ui_language(lang);
    ExchangeOutcome full = exchange();
    EXPECT_EQ(full.warning, std::optional<std::string>(text));
    EXPECT_EQ(full.entries, 1);
    // Nothing went up: the filler is still all there is (fetching it to look costs seconds).
    EXPECT_EQ(server_.uids("Torvelle").value(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(row("seq || ' ' || initialized"), "0 0");
    EXPECT_GT(count("SELECT count(*) FROM sync_outbox"), 0);
  }
}

}  // namespace
}  // namespace torvelle::statesync
