/*
 * Checks how roles and settings are worked out for the folders of one account, on a new SQLite
 * database and without a server. A test writes folder rows with their detected roles, and where
 * needed a user's choices or explicit settings, then runs folder_roles_apply or
 * folder_settings_inherit and compares the columns they leave behind. The role tests go through
 * roles(), which applies before it reads. The settings tests run folder_roles_apply first, because
 * a folder without a suitable ancestor gets defaults that depend on its role.
 */
#include "folder_roles/folder_roles.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::folder_roles {
namespace {

// The tests fill this by position, so the order of the fields matters: {"Sent Items", "sent",
// "name", true, 0, 3} is selectable, at depth 0 and holds 3 messages.
struct Folder {
  std::string path;
  std::optional<std::string> detected_role;
  std::string detected_by = "";
  bool selectable = true;
  int depth = 0;
  int messages = 0;
  std::string delimiter = "/";
};

class FolderRolesTest : public ::testing::Test {
 protected:
  FolderRolesTest() : dir_("torvelle-roles") {
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    conn_ = std::move(c).value();
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'a', 'a@x', 'a', 'h', 143, 'none', 'h', 25, 'none')");
  }

  void exec(std::string_view sql) { ASSERT_TRUE(conn_.exec(sql).ok()) << sql; }
  // SQLite's running total of rows changed on this connection. An UPDATE counts even if it writes
  // the value that was there, so an unchanged total means no row was written.
  std::int64_t sqlite_total_changes() { return *store::query_one<std::int64_t>(conn_, "SELECT total_changes()"); }

  // Stores the row as given: depth is not worked out from the path, and parent_path is not set.
  std::int64_t add(const Folder& f) {
    auto r = store::execute(conn_,
                            "INSERT INTO folders (account_id, path, name, delimiter, detected_role, detected_by, "
                            "selectable, depth) VALUES (1, ?1, ?1, ?2, ?3, ?4, ?5, ?6)",
                            f.path, f.delimiter, f.detected_role, f.detected_by, f.selectable, f.depth);
    EXPECT_TRUE(r.ok());
    // Taken before the messages are inserted, as each of those inserts changes last_insert_rowid.
    std::int64_t id = conn_.last_insert_rowid();
    for (int i = 0; i < f.messages; ++i) {
      EXPECT_TRUE(store::execute(conn_,
                                 "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                                 "preview, body_text, body_html) VALUES (?1, ?2, '', '', '', '', 0, '', '', '')",
                                 id, i + 1)
                      .ok());
    }
    return id;
  }
  // Writes the choice straight into the table without checking the path, so a test can choose a
  // folder that is missing or not allowed.
  void choose(std::string_view role, std::string_view path) {
    ASSERT_TRUE(store::execute(conn_, "INSERT OR REPLACE INTO folder_roles (account_id, role, path) VALUES (1, ?1, ?2)",
                               role, path)
                    .ok());
  }
  // path -> (role, primary)
  std::map<std::string, std::pair<std::optional<std::string>, bool>> roles() {
    // Every call works the roles out again, so the map reflects whatever the test has added so
    // far.
    EXPECT_TRUE(folder_roles_apply(conn_, 1).ok());
    std::map<std::string, std::pair<std::optional<std::string>, bool>> out;
    auto rows = store::query_all<std::tuple<std::string, std::optional<std::string>, bool>>(
        conn_, "SELECT path, role, role_primary FROM folders");
    EXPECT_TRUE(rows.ok());
    for (auto& [p, r, prim] : *rows) out[p] = {r, prim};
    return out;
  }
  using RoleOf = std::pair<std::optional<std::string>, bool>;
  static RoleOf primary(std::string r) { return {std::move(r), true}; }
  static RoleOf other(std::string r) { return {std::move(r), false}; }
  static RoleOf none() { return {std::nullopt, false}; }

  // Declared before conn_, so the connection is closed before its directory is removed.
  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

// "Sent Items" has 3 messages and "Sent" none, yet "Sent" wins: how a role was detected counts
// before the number of messages.
TEST_F(FolderRolesTest, ServerDetectionBeatsANameMatchAndTheOtherKeepsItsRole) {
  add({"Sent", "sent", "server"});
  add({"Sent Items", "sent", "name", true, 0, 3});
  add({"INBOX", "inbox", "server"});
  auto r = roles();
  EXPECT_EQ(r["Sent"], primary("sent"));
  EXPECT_EQ(r["Sent Items"], other("sent"));
  EXPECT_EQ(r["INBOX"], primary("inbox"));
}

// All three trash folders hold one message. "A/Kosz" is the oldest but loses by its depth of 1,
// and "Kosz" beats "Bin" because it was added first. For junk, 2 messages against 0 outweigh the
// older row.
TEST_F(FolderRolesTest, AmongEqualCandidatesMoreMessagesThenShallowerThenOlderWins) {
  add({"A/Kosz", "trash", "name", true, 1, 1});
  add({"Kosz", "trash", "name", true, 0, 1});
  add({"Bin", "trash", "name", true, 0, 1});
  add({"Junk1", "junk", "name", true, 0, 0});
  add({"Junk2", "junk", "name", true, 0, 2});
  auto r = roles();
  EXPECT_EQ(r["Kosz"], primary("trash"));
  EXPECT_EQ(r["Bin"], other("trash"));
  EXPECT_EQ(r["A/Kosz"], other("trash"));
  EXPECT_EQ(r["Junk2"], primary("junk"));
}

// "Old" would be the primary archive, but the choice moves it to sent. "Archive2", matched only by
// name, then moves up, and "Sent" keeps its role without being primary.
TEST_F(FolderRolesTest, AUserChoiceWinsAndTheRoleItTookFromGetsAnotherPrimary) {
  add({"Sent", "sent", "server"});
  add({"Old", "archive", "server"});
  add({"Archive2", "archive", "name"});
  choose("sent", "Old");
  auto r = roles();
  EXPECT_EQ(r["Old"], primary("sent"));
  EXPECT_EQ(r["Sent"], other("sent"));
  EXPECT_EQ(r["Archive2"], primary("archive"));
}

// Three choices that can't be used: the inbox, a path without a row and an unselectable folder.
// Detection decides as if they weren't there, but the count of 3 shows that their rows stay.
TEST_F(FolderRolesTest, ChoicesOfTheInboxOrOfMissingOrUnselectableFoldersAreSkippedButKept) {
  add({"inbox", "inbox", "server"});
  add({"Trash", "trash", "server"});
  add({"NoSel", std::nullopt, "", false});
  choose("trash", "inbox");
  choose("sent", "Gone");
  choose("archive", "NoSel");
  auto r = roles();
  EXPECT_EQ(r["inbox"], primary("inbox"));
  EXPECT_EQ(r["Trash"], primary("trash"));
  EXPECT_EQ(r["NoSel"], none());
  EXPECT_EQ(*store::query_one<std::int64_t>(conn_, "SELECT count(*) FROM folder_roles"), 3);
}

TEST_F(FolderRolesTest, ARoleHeldOnlyByUnselectableFoldersHasNoPrimary) {
  add({"Drafts", "drafts", "server", false});
  auto r = roles();
  EXPECT_EQ(r["Drafts"], other("drafts"));
  auto found = folder_by_role_get(conn_, 1, "drafts");
  ASSERT_TRUE(found.ok());
  // The lookup succeeds with an empty result: an unselectable folder isn't offered even when no
  // other one has the role.
  EXPECT_FALSE(*found);
}

// S2 was detected by the server and is primary despite its higher id. Once the primary flags are
// cleared, the lowest id decides and S1 is found.
TEST_F(FolderRolesTest, FolderByRoleGetPrefersThePrimaryThenTheLowestId) {
  auto a = add({"S1", "sent", "name"});
  auto b = add({"S2", "sent", "server"});
  // Called only to set the role columns; the returned map isn't needed.
  roles();
  auto found = folder_by_role_get(conn_, 1, "sent");
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_EQ((*found)->id, b);
  EXPECT_EQ((*found)->path, "S2");
  exec("UPDATE folders SET role_primary = 0");
  found = folder_by_role_get(conn_, 1, "sent");
  EXPECT_EQ((*found)->id, a);
}

class InheritTest : public FolderRolesTest {
 protected:
  // Sets the settings of one stored folder directly. watch is derived from the mode: 0 for 'off'
  // and 1 for anything else. With inherit false the folder keeps its settings to itself.
  void set(std::string_view path, bool explicit_, bool inherit, std::string_view mode, bool analyze,
           std::string_view policy) {
    ASSERT_TRUE(store::execute(conn_,
                               "UPDATE folders SET explicit = ?2, inherit = ?3, mode = ?4, analyze = ?5, "
                               "ticket_policy = ?6, watch = ?4 != 'off' WHERE path = ?1",
                               path, explicit_, inherit, mode, analyze, policy)
                    .ok());
  }
  // path -> "mode analyze watch policy"
  std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> out;
    auto rows = store::query_all<std::tuple<std::string, std::string, int, int, std::string>>(
        conn_, "SELECT path, mode, analyze, watch, ticket_policy FROM folders");
    EXPECT_TRUE(rows.ok());
    for (auto& [p, m, a, w, t] : *rows) out[p] = m + " " + std::to_string(a) + " " + std::to_string(w) + " " + t;
    return out;
  }
};

// A/B is nearer to A/B/C but doesn't pass its settings on, so the search goes on to A. A/X/Y finds
// A although A/X has no row, so ancestors are found from the path and not from row to row. The
// explicit folders A and A/B keep their own values.
TEST_F(InheritTest, NearestExplicitAncestorThatPassesItsSettingsOnWins) {
  add({"A", std::nullopt});
  add({"A/B", std::nullopt});
  add({"A/B/C", std::nullopt});
  add({"A/X/Y", std::nullopt});  // A/X is not a stored folder
  set("A", true, true, "full", true, "all");
  set("A/B", true, false, "off", false, "manual");
  ASSERT_TRUE(folder_roles_apply(conn_, 1).ok());
  ASSERT_TRUE(folder_settings_inherit(conn_, 1).ok());
  auto s = settings();
  EXPECT_EQ(s["A/B/C"], "full 1 1 all");
  EXPECT_EQ(s["A/X/Y"], "full 1 1 all");
  EXPECT_EQ(s["A/B"], "off 0 0 manual");
  EXPECT_EQ(s["A"], "full 1 1 all");
}

// The inbox is watched and analyzed, sent and drafts are watched only, and trash and folders
// without a role are off. "Klienci/Ząbek" has a parent in its path but none stored, so it gets the
// defaults too. The empty and the "." delimiter must not upset the search for ancestors.
TEST_F(InheritTest, WithoutAnAncestorTheRoleDefaultsApply) {
  add({"INBOX", "inbox", "server", true, 0, 0, ""});
  add({"Sent", "sent", "server"});
  add({"Drafts", "drafts", "server"});
  add({"Trash", "trash", "server"});
  add({"Klienci/Ząbek", std::nullopt, ""});
  add({"Other", std::nullopt, "", true, 0, 0, "."});
  ASSERT_TRUE(folder_roles_apply(conn_, 1).ok());
  ASSERT_TRUE(folder_settings_inherit(conn_, 1).ok());
  auto s = settings();
  EXPECT_EQ(s["INBOX"], "full 1 1 selected");
  EXPECT_EQ(s["Sent"], "full 0 1 selected");
  EXPECT_EQ(s["Drafts"], "full 0 1 selected");
  EXPECT_EQ(s["Trash"], "off 0 0 selected");
  EXPECT_EQ(s["Klienci/Ząbek"], "off 0 0 selected");
  EXPECT_EQ(s["Other"], "off 0 0 selected");
}

TEST_F(InheritTest, ASecondRunWritesNothing) {
  add({"INBOX", "inbox", "server"});
  add({"A", std::nullopt});
  add({"A/B", std::nullopt});
  set("A", true, true, "headers", false, "all");
  ASSERT_TRUE(folder_roles_apply(conn_, 1).ok());
  ASSERT_TRUE(folder_settings_inherit(conn_, 1).ok());
  // Taken after the first run, which does have to write the settings of A/B and INBOX.
  const auto before = sqlite_total_changes();
  ASSERT_TRUE(folder_settings_inherit(conn_, 1).ok());
  EXPECT_EQ(sqlite_total_changes(), before);
  // A/B still has what it took from A; its watch is 1 because the mode "headers" isn't 'off'.
  EXPECT_EQ(settings()["A/B"], "headers 0 1 all");
}

}  // namespace
}  // namespace torvelle::folder_roles
