/*
 * Checks how a folder listing from the server is merged into the folders table. Each test passes a
 * complete listing to folders_store_list and reads the rows back, usually after a second listing
 * that differs from the first. Folders are matched by path: a new path gets defaults from its
 * role, a known one keeps its settings and sync state, and a missing one is deleted unless it
 * holds messages that exist only locally. A listing is applied as a whole or not at all, and an
 * unchanged one writes nothing.
 */
#include "sync/folder_list.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

ListedFolder listed(std::string path, std::optional<std::string> role = {}, bool by_name = false,
                    std::optional<std::string> delimiter = "/", bool selectable = true) {
  ListedFolder f;
  // The name is copied here because path is moved from on the next line.
  f.name = path;
  f.path = std::move(path);
  f.role = std::move(role);
  f.role_by_name = by_name;
  f.delimiter = std::move(delimiter);
  f.selectable = selectable;
  return f;
}

class FolderListTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.add_account(1); }
  Status store(const std::vector<ListedFolder>& folders) {
    auto g = db_.lock();
    return folders_store_list(g.conn(), 1, folders);
  }
  // Packs the row into one string in the order mode, analyze, watch, detected role, how it was
  // detected, role, role_primary, parent path, depth, selectable. Nullable columns are turned into
  // "-", since joining a NULL with || would make the whole result NULL and an existing row would
  // read as "missing".
  std::string row(const std::string& path) {
    auto v = db_.text(
        "SELECT mode || ' ' || analyze || ' ' || watch || ' ' || coalesce(detected_role, '-') || ' ' || "
        "coalesce(nullif(detected_by, ''), '-') || ' ' || coalesce(role, '-') || ' ' || role_primary || ' ' || "
        "coalesce(parent_path, '-') || ' ' || depth || ' ' || selectable FROM folders WHERE path = '" +
        path + "'");
    return v.value_or("missing");
  }
  fixture::SyncDb db_;
};

// Of the listed folders only INBOX is also analyzed; trash and folders without a role start
// switched off.
TEST_F(FolderListTest, NewFoldersGetTheDefaultsOfTheirRole) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Sent", "sent"), listed("Drafts", "drafts"),
                     listed("Trash", "trash"), listed("Wysłane", "sent", true), listed("Projekty")})
                  .ok());
  EXPECT_EQ(row("INBOX"), "full 1 1 inbox server inbox 1 - 0 1");
  EXPECT_EQ(row("Sent"), "full 0 1 sent server sent 1 - 0 1");
  EXPECT_EQ(row("Drafts"), "full 0 1 drafts server drafts 1 - 0 1");
  EXPECT_EQ(row("Trash"), "off 0 0 trash server trash 1 - 0 1");
  // Sent already holds the role by the server's word, so this match by name gets the role too but
  // is not the primary one.
  EXPECT_EQ(row("Wysłane"), "full 0 1 sent name sent 0 - 0 1");
  EXPECT_EQ(row("Projekty"), "off 0 0 - - - 0 - 0 1");
  // Inserted in listing order.
  EXPECT_EQ(db_.text("SELECT group_concat(path, ',') FROM (SELECT path FROM folders ORDER BY id)"),
            "INBOX,Sent,Drafts,Trash,Wysłane,Projekty");
}

TEST_F(FolderListTest, ParentPathAndDepthFollowTheDelimiter) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Archive/2023/Q1"), listed("Plain.Name", {}, false, std::nullopt),
                     listed("A.B", {}, false, "."), listed("Nosel", {}, false, "/", false)})
                  .ok());
  EXPECT_EQ(row("Archive/2023/Q1"), "off 0 0 - - - 0 Archive/2023 2 1");
  EXPECT_EQ(row("Plain.Name"), "off 0 0 - - - 0 - 0 1");
  EXPECT_EQ(row("A.B"), "off 0 0 - - - 0 A 1 1");
  EXPECT_EQ(row("Nosel"), "off 0 0 - - - 0 - 0 0");
}

TEST_F(FolderListTest, AKnownFolderKeepsItsSettingsAndSyncStateAndGetsTheServersAttributes) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Projekty")}).ok());
  // explicit = 1 marks the settings as chosen, so the defaults of the archive role arriving below
  // must not replace them.
  db_.exec(
      "UPDATE folders SET explicit = 1, mode = 'headers', watch = 1, last_uid = 77, uidvalidity = 5 "
      "WHERE path = 'Projekty'");
  auto renamed = listed("Projekty", "archive");
  renamed.name = "Projekty (nowe)";
  ASSERT_TRUE(store({listed("INBOX", "inbox"), renamed}).ok());
  EXPECT_EQ(row("Projekty"), "headers 0 1 archive server archive 1 - 0 1");
  EXPECT_EQ(db_.text("SELECT name || ' ' || last_uid || ' ' || uidvalidity FROM folders WHERE path = 'Projekty'"),
            "Projekty (nowe) 77 5");
}

// Only the path identifies a folder, so a rename looks like one folder gone and another added. The
// old row takes its two messages with it, and the new one has to fetch them again.
TEST_F(FolderListTest, AFolderRenamedOnTheServerIsANewFolderAndTheOldOneGoesWithItsMessages) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Old")}).ok());
  auto old_id = *db_.integer("SELECT id FROM folders WHERE path = 'Old'");
  db_.add_message(old_id, 1);
  db_.add_message(old_id, 2);
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("New")}).ok());
  EXPECT_EQ(row("Old"), "missing");
  EXPECT_GT(*db_.integer("SELECT id FROM folders WHERE path = 'New'"), old_id);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 0);
}

// Message 3 can be fetched again and goes away, but the local-only copy exists nowhere else. The
// row stays to hold it, with mode off, no role and not selectable.
TEST_F(FolderListTest, AVanishedFolderWithLocalOnlyCopiesKeepsThemAndStopsSyncing) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Trash", "trash")}).ok());
  auto trash = *db_.integer("SELECT id FROM folders WHERE path = 'Trash'");
  db_.exec(
      "UPDATE folders SET uidvalidity = 9, last_uid = 40, oldest_uid = 3, status_messages = 2 WHERE path = 'Trash'");
  db_.add_message(trash, 3);
  auto kept = db_.add_message(trash, -5, "<kept@x>", true);
  ASSERT_TRUE(store({listed("INBOX", "inbox")}).ok());
  EXPECT_EQ(row("Trash"), "off 0 0 - - - 0 - 0 0");
  // UIDs known from before cannot be relied on if the folder comes back, so the bounds and the
  // stored STATUS values are cleared.
  EXPECT_EQ(db_.text("SELECT coalesce(uidvalidity, '-') || ' ' || last_uid || ' ' || oldest_uid || ' ' || "
                     "coalesce(status_messages, '-') FROM folders WHERE path = 'Trash'"),
            "- 0 0 -");
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(db_.integer("SELECT id FROM messages"), kept);
  // total_changes() is SQLite's running count of rows changed over the connection, so an equal
  // value before and after means that no row was written, not even with the same content.
  const auto changes = db_.integer("SELECT total_changes()");
  ASSERT_TRUE(store({listed("INBOX", "inbox")}).ok());
  EXPECT_EQ(db_.integer("SELECT total_changes()"), changes) << "a kept folder is not written again";

  // Back on the server: listed and selectable again, and synced from scratch.
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Trash", "trash")}).ok());
  EXPECT_EQ(row("Trash"), "off 0 0 trash server trash 1 - 0 1");
}

// The listing includes a second sent folder and a nested path, so the role_primary, parent and
// depth values worked out afresh must also match what is stored.
TEST_F(FolderListTest, StoringTheSameListingAgainWritesNothing) {
  const std::vector<ListedFolder> listing = {listed("INBOX", "inbox"), listed("Sent", "sent"),
                                             listed("Sent Items", "sent", true), listed("A/B")};
  ASSERT_TRUE(store(listing).ok());
  const auto before = db_.integer("SELECT total_changes()");
  ASSERT_TRUE(store(listing).ok());
  EXPECT_EQ(db_.integer("SELECT total_changes()"), before);
}

// Taken literally, an empty listing would mean that every folder had vanished and would delete
// them with their messages, so it is treated as an error.
TEST_F(FolderListTest, AnEmptyListingIsRefusedAndChangesNothing) {
  i18n::set_ui_language(i18n::kEnglish);
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Sent", "sent")}).ok());
  db_.add_message(*db_.integer("SELECT id FROM folders WHERE path = 'INBOX'"), 1);
  Status st = store({});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(error_display(st.error()), "the server listed no folders; the local folder list was kept");
  EXPECT_EQ(db_.count("SELECT count(*) FROM folders"), 2);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 1);
  i18n::set_ui_language(i18n::kPolish);
}

TEST_F(FolderListTest, AFailureAfterTheDeletionsLeavesTheTableAsItWas) {
  ASSERT_TRUE(store({listed("INBOX", "inbox"), listed("Old")}).ok());
  db_.add_message(*db_.integer("SELECT id FROM folders WHERE path = 'Old'"), 1);
  // The trigger lets the deletion of Old go through and fails at a later update of mode.
  // RAISE(ABORT) undoes only the failing statement, so Old and its message survive only if the
  // whole listing runs in one transaction.
  db_.exec(
      "CREATE TEMP TRIGGER inherit_fails BEFORE UPDATE OF mode ON folders BEGIN "
      "SELECT RAISE(ABORT, 'inherit failed'); END");
  EXPECT_FALSE(store({listed("INBOX", "inbox"), listed("New")}).ok());
  // Dropped before the checks, so that the table can be used normally again.
  db_.exec("DROP TRIGGER inherit_fails");
  EXPECT_EQ(db_.text("SELECT group_concat(path, ',') FROM (SELECT path FROM folders ORDER BY id)"), "INBOX,Old");
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 1);
}

}  // namespace
}  // namespace torvelle::sync
