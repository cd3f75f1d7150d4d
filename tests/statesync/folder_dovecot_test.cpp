// The sync folder on a real Dovecot: found, made once, selected, and its entries' sizes and
// headers read without marking them seen.
#include <gtest/gtest.h>

#include "imap/imap_folders.h"
#include "imap/imap_settings.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/folder.h"
#include "statesync/transport/remote.h"
#include "support/dovecot.h"

namespace torvelle::statesync {
namespace {

imap::ImapSession connect(const torvelle::test::DovecotServer& server) {
  imap::ImapSettings settings{"127.0.0.1", server.imap_port(), "none", server.user()};
  auto s = imap::imap_connect(settings, server.password(), 1);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : error_display(s.error()));
  return std::move(s).value();
}

std::string entry_message(const std::string& device, std::int64_t seq) {
  SyncEntry e;
  e.type = "log";
  e.device = device;
  e.seq = seq;
  return write_sync_entry_at(e, "pc", 1700000000000 + seq);
}

TEST(SyncFolder, FoundMadeSelectedAndRead) {
  for (char sep : {'/', '.'}) {
    SCOPED_TRACE(std::string("separator ") + sep);
    torvelle::test::DovecotOptions options;
    options.separator = sep;
    torvelle::test::DovecotServer server(options);
    auto session = connect(server);

    EXPECT_EQ(sync_find_folder(session).value(), std::nullopt);
    auto made = sync_ensure_folder(session);
    ASSERT_TRUE(made.ok()) << error_display(made.error());
    // The special-use folders sit beside INBOX here, so the folder goes to the top level.
    EXPECT_EQ(made.value(), "Torvelle");
    EXPECT_EQ(sync_ensure_folder(session).value(), "Torvelle");
    EXPECT_EQ(sync_find_folder(session).value(), std::optional<std::string>("Torvelle"));
    // The program's own folder list still leaves it out.
    const auto listed = imap::imap_list_folders(session).value();
    for (const auto& f : listed) EXPECT_NE(f.path, "Torvelle");

    auto empty = sync_select_folder(session, "Torvelle");
    ASSERT_TRUE(empty.ok());
    EXPECT_GT(empty->uidvalidity, 0u);
    EXPECT_EQ(empty->exists, 0u);
    EXPECT_TRUE(sync_fetch_sizes(session, 0).value().empty());

    const std::string a = entry_message("dev-a", 1);
    const std::string b = entry_message("dev-b", 2);
    const std::string plain = "From: x@example.com\r\nSubject: hello\r\n\r\nno entry\r\n";
    ASSERT_TRUE(server.save_message("Torvelle", a).ok());
    ASSERT_TRUE(server.save_message("Torvelle", plain).ok());
    ASSERT_TRUE(server.save_message("Torvelle", b).ok());

    auto sel = sync_select_folder(session, "Torvelle");
    ASSERT_TRUE(sel.ok());
    EXPECT_EQ(sel->uidvalidity, empty->uidvalidity);
    EXPECT_EQ(sel->exists, 3u);
    const auto sizes = sync_fetch_sizes(session, sel->exists).value();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_LT(sizes[0].first, sizes[1].first);
    EXPECT_LT(sizes[1].first, sizes[2].first);
    EXPECT_EQ(sizes[0].second, a.size());
    EXPECT_EQ(sizes[2].second, b.size());

    const auto headers = sync_fetch_headers(session, {sizes[2].first, sizes[1].first}).value();
    ASSERT_EQ(headers.size(), 2u);
    for (const auto& [uid, head] : headers) {
      if (uid == sizes[2].first) {
        EXPECT_EQ(sync_header_value(head, "X-Torvelle-Device"), std::optional<std::string>("dev-b"));
        EXPECT_EQ(sync_host_decode(sync_header_value(head, "X-Torvelle-Host").value_or("")),
                  std::optional<std::string>("pc"));
      } else {
        EXPECT_EQ(sync_header_value(head, "X-Torvelle-Sync"), std::nullopt);
      }
    }
    // Read back whole, the stored entry is ours byte for byte.
    auto stored = server.message("Torvelle", sizes[0].first);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), a);
    // Header reads leave the entries unread.
    const auto flags = server.flags("Torvelle", sizes[2].first).value();
    EXPECT_TRUE(flags.empty());

    // Deleted behind our back: not found, made again with a new UIDVALIDITY.
    ASSERT_TRUE(server.delete_mailbox("Torvelle").ok());
    auto again = connect(server);
    EXPECT_EQ(sync_find_folder(again).value(), std::nullopt);
    EXPECT_FALSE(sync_select_folder(again, "Torvelle").ok());
    EXPECT_EQ(sync_ensure_folder(again).value(), "Torvelle");
    EXPECT_EQ(sync_select_folder(again, "Torvelle").value().exists, 0u);
  }
}

}  // namespace
}  // namespace torvelle::statesync
