// Folder deletion: the subtree and name rules as tables, and the check and the deletion against
// a real Dovecot under both hierarchy separators.
#include "api/folder_delete.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "imap/imap_session.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "sync/folder_list.h"

namespace torvelle::api {
namespace {

// Checks deletion at two levels. The first tests give the path functions handmade folders, with no
// server or database. The fixture then starts a server, creates a small tree on it and stores the
// folder rows from the server's own listing, so that ids, paths and mailboxes agree before a
// command runs. The deletion tests read back both sides, the mailboxes and the tables, because a
// deletion has to change both.
TEST(FolderSubtree, PrefixRuleAndLeafName) {
  struct Case {
    std::string path, parent;
    std::optional<std::string> delimiter;
    bool below;
  } cases[] = {
      {"Work/A", "Work", "/", true},           {"Work/A/B", "Work", "/", true}, {"Work2", "Work", "/", false},
      {"Work/", "Work", "/", false},           {"Work", "Work", "/", false},    {"Work.A", "Work", ".", true},
      {"Work/A", "Work", std::nullopt, false}, {"Work/A", "Work", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_is_below(c.path, c.parent, c.delimiter), c.below) << c.path << " under " << c.parent;

  // Without a delimiter the whole name is the leaf, dots included; a name that ends in the
  // delimiter has an empty leaf.
  struct Leaf {
    std::string name;
    std::optional<std::string> delimiter;
    std::string leaf;
  } leaves[] = {{"Projects/Alpha", "/", "Alpha"},
                {"Projects/", "/", ""},
                {"Plain", "/", "Plain"},
                {"A.B", std::nullopt, "A.B"},
                {"A.B", ".", "B"}};
  for (const Leaf& l : leaves) EXPECT_EQ(folder_leaf_name({1, 1, l.name, l.name, l.delimiter}), l.leaf) << l.name;
}

TEST(FolderSubtree, ServerSubtreeDeepestFirstAndSpecialInside) {
  // "AB" stands between the children of "A" to show that a shared prefix is not enough. "A/B" is
  // listed before "A/B/C", so the expected order, children before their parent, can't come from
  // keeping the listing's order.
  std::vector<imap::ImapFolder> listing = {{"A", "A", "/", std::nullopt, true, false},
                                           {"A/B", "A/B", "/", std::nullopt, true, false},
                                           {"AB", "AB", "/", std::nullopt, true, false},
                                           {"A/B/C", "A/B/C", "/", std::nullopt, true, false},
                                           {"A/D", "A/D", "/", std::nullopt, true, false}};
  auto tree = folder_subtree_server(listing, {1, 1, "A", "A", "/"});
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> paths;
  for (const auto& f : *tree) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"A/B/C", "A/B", "A/D", "A"}));

  // Marks only the deepest folder: one special folder at any depth of this tree refuses the
  // deletion of "A" as a whole.
  listing[3].role = "archive";
  i18n::set_ui_language(i18n::kEnglish);
  auto refused = folder_subtree_server(listing, {1, 1, "A", "A", "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_display(refused.error()), "It contains the special folder “A/B/C”, so this folder can't be deleted.");
  // Path "Z" is not in the listing. The message shows the folder's name, "Zed", and not its path.
  auto gone = folder_subtree_server(listing, {1, 1, "Z", "Zed", "/"});
  EXPECT_EQ(error_display(gone.error()), "The folder “Zed” is no longer on the server.");
}

// The parameter is the server's hierarchy separator. Paths in the tests have to go through p(), or
// they fit only one of the two runs.
class FolderDeleteDovecot : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    test::DovecotOptions options;
    options.separator = GetParam();
    server_ = std::make_unique<test::DovecotServer>(options);
    sep_ = std::string(1, GetParam());
    // "Keep" lies outside the tree of "A": it must survive the deletion and serves as the target
    // for moved mail.
    for (const std::string& m : {p("A"), p("A", "B"), p("A", "B", "C"), p("Keep")})
      ASSERT_TRUE(server_->create_mailbox(m).ok());
    // One message at the bottom of the tree and one at the top, so a count of 2 is reached only
    // when the subfolders are counted too.
    ASSERT_TRUE(server_->save_message(p("A", "B", "C"), "Subject: deep\r\n\r\nx\r\n").ok());
    ASSERT_TRUE(server_->save_message(p("A"), "Subject: top\r\n\r\ny\r\n").ok());

    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    ASSERT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'a', 'a@example.com', '" +
        server_->user() + "', '127.0.0.1', " + std::to_string(server_->imap_port()) + ", 'none', 'h', 25, 'none')");
    // The folder rows as the sync stores them.
    auto session =
        imap::imap_connect({"127.0.0.1", server_->imap_port(), "none", server_->user()}, server_->password(), 1);
    ASSERT_TRUE(session.ok());
    auto listing = imap::imap_list_folders(*session);
    ASSERT_TRUE(listing.ok());
    (void)imap::imap_logout(*session);
    // Delimiters and roles are taken over as the server reports them; the guards for special
    // folders depend on these stored roles.
    std::vector<sync::ListedFolder> folders;
    for (auto& f : *listing) folders.push_back({f.path, f.name, f.delimiter, f.role, f.selectable, f.role_by_name});
    auto g = store::store_lock(store_);
    ASSERT_TRUE(sync::folders_store_list(g->conn(), 1, folders).ok());
  }
  void TearDown() override {
    store::store_take(store_);
    i18n::set_ui_language(saved_);
  }
  // Joins the non-empty parts with the separator under test: p("A", "B") is "A/B" in one run and
  // "A.B" in the other.
  std::string p(std::string a, std::string b = "", std::string c = "") {
    std::string out = a;
    if (!b.empty()) out += sep_ + b;
    if (!c.empty()) out += sep_ + c;
    return out;
  }
  // A failed ASSERT leaves only this helper, so the test is marked as failed but runs on.
  void exec(const std::string& sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g->conn().exec(sql).ok()) << sql;
  }
  // Dereferences the query's result without a check, so the path must already have a row in
  // folders.
  std::int64_t id_of(const std::string& path) {
    auto g = store::store_lock(store_);
    return *store::query_one<std::int64_t>(g->conn(), "SELECT id FROM folders WHERE path = ?1", path);
  }
  // First column of the first row as text, so a count comes back as "0" and not as a number. A
  // statement that fails, an empty result and an SQL NULL all give nullopt.
  std::optional<std::string> text(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto st = g->conn().prepare(sql);
    if (!st.ok() || !st->step().value_or(false) || st->column_is_null(0)) return std::nullopt;
    return std::string(st->column_text(0));
  }
  // Answers with the server's password for any account id. The callable holds this fixture's
  // pointer and must not outlive it.
  sync::PasswordSource passwords() {
    return [this](std::int64_t) -> Result<std::string> { return server_->password(); };
  }

  // Declared first and so destroyed last, after the store whose database file lies in this
  // directory.
  test::TempDir dir_{"torvelle-folder-delete"};
  store::Store store_;
  std::unique_ptr<test::DovecotServer> server_;
  std::string sep_;
  std::uint8_t saved_ = 0;
};

TEST_P(FolderDeleteDovecot, CheckThenDeleteDeepestFirst) {
  const std::int64_t a = id_of(p("A")), b = id_of(p("A", "B")), inbox = id_of("INBOX");
  // Rule 1 moves mail into a folder of the tree, rule 2 has "A" and the inbox as sources, and rule
  // 3 knows only the inbox. Deleting "A" must therefore touch two rules and leave the third alone.
  exec("INSERT INTO rules (id, account_id, field, pattern, priority, move_to, sources) VALUES (1, 1, 'from', 'x', 0, " +
       std::to_string(b) + ", '[]'), (2, 1, 'from', 'y', 0, NULL, '[" + std::to_string(a) + "," +
       std::to_string(inbox) + "]'), (3, 1, 'from', 'z', 0, NULL, '[" + std::to_string(inbox) + "]')");
  // Looks are keyed by account and path, not by folder id, so deleting the folder row by its id
  // would not reach this one.
  exec("INSERT INTO folder_looks (account_id, path, icon) VALUES (1, '" + p("A", "B") + "', 'star')");

  auto check = folder_delete_check_with(store_, a, passwords());
  ASSERT_TRUE(check.ok()) << error_display(check.error());
  // No row has been put into messages, so both messages can be counted only on the server.
  EXPECT_EQ((*check)["messages"], 2);
  EXPECT_EQ((*check)["subfolders"], 2);
  EXPECT_EQ((*check)["needsName"], true);
  // The parts come deepest first, the order in which the deletion later reports its folders.
  EXPECT_EQ((*check)["parts"][0]["path"], p("A", "B", "C"));
  EXPECT_EQ((*check)["parts"][2]["path"], p("A"));
  ASSERT_EQ((*check)["rules"].size(), 2u);
  // "moves" tells a rule that files mail into the tree from one that only reads from it.
  EXPECT_EQ((*check)["rules"][0]["moves"], true);
  EXPECT_EQ((*check)["rules"][1]["moves"], false);

  // A missing name and one in the wrong case get the same answer. In the last row the name is
  // right, but the caller expected 1 message and there are 2, so mail the user has not been told
  // about is not deleted.
  struct Refusal {
    std::optional<std::string> name;
    std::uint32_t expected;
    std::string error;
  } refusals[] = {
      {std::nullopt, 2, "The folder “A” has messages or subfolders: type its name to delete it."},
      {"a", 2, "The folder “A” has messages or subfolders: type its name to delete it."},
      {"A", 1, "Meanwhile, more messages arrived in the folder “A” (2 instead of 1). Check again before deleting."},
  };
  const std::size_t before = server_->mailboxes()->size();
  for (const Refusal& r : refusals) {
    auto out = folder_delete_run(store_, {a, r.name, r.expected, std::nullopt}, passwords());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(error_display(out.error()), r.error);
  }
  ASSERT_EQ(server_->mailboxes()->size(), before) << "nothing deleted by a refusal";

  // Spaces around the typed name are ignored. The last field, the target for the mail, is empty,
  // so the messages go with their folders.
  auto out = folder_delete_run(store_, {a, "  A ", 2, std::nullopt}, passwords());
  ASSERT_TRUE(out.ok()) << error_display(out.error());
  EXPECT_EQ((*out)["deleted"], Json::array({p("A", "B", "C"), p("A", "B"), "A"}));
  EXPECT_EQ((*out)["rules"], 2);
  auto boxes = *server_->mailboxes();
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "A"), 0);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Keep"), 1);
  EXPECT_EQ(text("SELECT count(*) FROM folders WHERE path IN ('A', '" + p("A", "B") + "', '" + p("A", "B", "C") + "')"),
            "0");
  // The rule loses its target, but the path of the lost folder is kept here as JSON, while move_to
  // itself becomes NULL.
  EXPECT_EQ(text("SELECT sync_missing FROM rules WHERE id = 1"), "{\"move\":\"" + p("A", "B") + "\",\"sources\":[]}");
  EXPECT_EQ(text("SELECT move_to IS NULL FROM rules WHERE id = 1"), "1");
  // Only the deleted id leaves the list; the inbox stays as a source.
  EXPECT_EQ(text("SELECT sources FROM rules WHERE id = 2"), "[" + std::to_string(inbox) + "]");
  EXPECT_EQ(text("SELECT sync_missing IS NULL FROM rules WHERE id = 3"), "1");
  EXPECT_EQ(text("SELECT count(*) FROM folder_looks"), "0");
}

TEST_P(FolderDeleteDovecot, MoveToTargetTakesServerOnlyMail) {
  const std::int64_t a = id_of(p("A")), keep = id_of(p("Keep")), c = id_of(p("A", "B", "C"));
  // The target lies inside the tree to be deleted, so moved mail would go down with it.
  auto refused = folder_delete_run(store_, {a, "A", 2, c}, passwords());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(error_display(refused.error()).find("can't be moved to"), std::string::npos);

  // Stored mail moves through the message move, before the server-only mail follows.
  exec("INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
       "body_html) VALUES (" + std::to_string(a) + ", 1, 'stored', '', '', '', 0, '', '', '')");

  // A copy that exists only here moves with the folder's mail instead of being left behind.
  exec(
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html, local_only) VALUES (" +
      std::to_string(c) + ", -5, 'kept', '', '', '', 0, '', '', '', 1)");
  // The expected count of 2 still passes with the extra copy that exists only here.
  auto out = folder_delete_run(store_, {a, "A", 2, keep}, passwords());
  ASSERT_TRUE(out.ok()) << error_display(out.error());
  EXPECT_EQ((*out)["moved"], true);
  // The message from the top folder and the one from the deepest have both arrived on the server.
  EXPECT_EQ(server_->uids(p("Keep"))->size(), 2u);
  EXPECT_EQ(text("SELECT folder_id FROM messages WHERE subject = 'kept'"), std::to_string(keep));
  // Joins the folder id and the result of the comparison, 1 when the uid is negative. The moved
  // row is expected to carry a negative uid in its new folder.
  EXPECT_EQ(text("SELECT folder_id || ' ' || (uid < 0) FROM messages WHERE subject = 'stored'"),
            std::to_string(keep) + " 1");
  EXPECT_EQ(text("SELECT count(*) FROM folders WHERE path IN ('A', '" + p("A", "B") + "', '" + p("A", "B", "C") + "')"), "0");
}

TEST_P(FolderDeleteDovecot, GuardsRefuseInboxSpecialFoldersAndTheirParents) {
  // "Box" exists on the server, but its child "Old" only as a stored row, so this refusal has to
  // come from the roles in the database. The message names the leaf, not the path.
  ASSERT_TRUE(server_->create_mailbox(p("Box")).ok());
  exec("INSERT INTO folders (account_id, path, name, delimiter, role) VALUES (1, '" + p("Box") + "', 'Box', '" + sep_ +
       "', NULL), (1, '" + p("Box", "Old") + "', 'Old', '" + sep_ + "', 'archive')");
  struct Case {
    std::int64_t id;
    std::string error;
  } cases[] = {
      {id_of("INBOX"), "The inbox (INBOX) can't be deleted."},
      {id_of("Trash"), "“Trash” is a special folder, so it can't be deleted."},
      {id_of(p("Box")), "It contains the special folder “Old”, so this folder can't be deleted."},
      {9999, "No such folder."},
  };
  for (const Case& c : cases) {
    auto r = folder_delete_check_with(store_, c.id, passwords());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), c.error);
  }
}

// Runs each test of the fixture once per separator. Test names may hold only letters, digits and
// underscores, so the characters are spelled out.
INSTANTIATE_TEST_SUITE_P(Separators, FolderDeleteDovecot, ::testing::Values('/', '.'), [](const auto& info) {
  return info.param == '/' ? std::string("Slash") : std::string("Dot");
});

}  // namespace
}  // namespace torvelle::api
