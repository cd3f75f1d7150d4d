// The folder commands over a real profile database: role choices, looks, AI instructions with
// their inheritance, and pending sent copies appended to a real Dovecot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "folder_roles/folder_ai.h"
#include "app/wiring.h"
#include "folder_roles/folder_look.h"
#include "folder_roles/folder_roles.h"
#include "api/pending_sent.h"
#include "folder_roles/role_commands.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::folder_roles {
namespace {

// Keeps only the names passed to emit, in order of arrival, so a test can check both which events
// a command raised and how many. Payloads and emit_to calls are dropped.
struct Events final : EventSink {
  void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::vector<std::string> names;
};

// Every test starts from its own new database with two accounts: the commands work on account 1,
// and account 2 supplies the rows that must be refused or left alone.
class FolderCommands : public ::testing::Test {
 protected:
  // The connection is moved into store_, so from then on the tests and helpers reach the database
  // through store_lock. Account 1's IMAP host has outer spaces and mixed case, and RoleChoices
  // still expects the view to report gmail as true for it.
  FolderCommands() : dir_("torvelle-folder-commands") {
    app::app_wire(app_);
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'a', 'a@example.com', 'a', ' IMAP.Gmail.com ', 143, 'none', 'h', 25, "
        "'none'), (2, 'b', 'b@example.com', 'b', 'h', 143, 'none', 'h', 25, 'none')");
  }
  // The tests compare error texts word for word, so the interface language must be English. The
  // earlier language is kept in saved_ for TearDown, because the setting outlives this fixture.
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    set_event_sink(&events_);
  }
  // The sink points at a member of this fixture, so it has to be unset here, before events_ is
  // destroyed and the pointer dangles.
  void TearDown() override {
    set_event_sink(nullptr);
    i18n::set_ui_language(saved_);
    store::store_take(store_);
  }
  // Holds the store lock for the length of the call. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  void exec(const std::string& sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g->conn().exec(sql).ok()) << sql;
  }
  // Adds a folder row whose path also serves as its name. A given role is stored as detected by
  // the server; without one detected_role is NULL and detected_by is empty. The parent is just a
  // path and need not exist, which the tests of orphans and loops rely on.
  std::int64_t folder(std::int64_t account, const std::string& path, std::optional<std::string> role = std::nullopt,
                      std::optional<std::string> parent = std::nullopt, bool selectable = true) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO folders (account_id, path, name, delimiter, parent_path, detected_role, "
                               "detected_by, selectable) VALUES (?1, ?2, ?2, '/', ?3, ?4, ?5, ?6)",
                               account, path, parent, role, role ? "server" : "", selectable)
                    .ok());
    // Read before folder_roles_apply runs: any insert on the same connection would change
    // last_insert_rowid.
    std::int64_t id = g->conn().last_insert_rowid();
    // Run after each insert, so the stored roles already fit the new set of folders when a command
    // reads them.
    EXPECT_TRUE(folder_roles_apply(g->conn(), account).ok());
    return id;
  }
  // Gives the first column of the first row as text, so counts are compared with strings such as
  // "0". A query that fails, finds no row or finds NULL gives nullopt in each case.
  std::optional<std::string> text(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto st = g->conn().prepare(sql);
    if (!st.ok() || !st->step().value_or(false) || st->column_is_null(0)) return std::nullopt;
    return std::string(st->column_text(0));
  }
  // A role that is absent from the view gives a null Json. Indexing that null gives null again, so
  // the test fails on the comparison and doesn't crash.
  Json role_of(const Json& view, std::string_view role) {
    for (const Json& r : view["roles"])
      if (r["role"] == role) return r;
    return Json();
  }

  // Declared first and so destroyed last: the directory must outlive store_, whose database file
  // lies in it.
  test::TempDir dir_;
  store::Store store_;
  App app_;
  Events events_;
  std::uint8_t saved_ = 0;
};

// The steps build on each other: the refusals run while no choice is stored, then "Wyslane" is
// chosen for sent, released by noCopy, chosen for archive and finally deleted.
TEST_F(FolderCommands, RoleChoices) {
  const std::int64_t inbox = folder(1, "INBOX", "inbox");
  const std::int64_t sent = folder(1, "Sent", "sent");
  const std::int64_t other = folder(1, "Wyslane");
  const std::int64_t noselect = folder(1, "Group", std::nullopt, std::nullopt, false);
  const std::int64_t foreign = folder(2, "Elsewhere");

  // Role names are matched with their case, and the inbox can't be reassigned. The inbox folder
  // and an unselectable folder exist but are refused, while a folder of account 2 is reported to
  // account 1 as not existing at all.
  struct Refusal {
    std::string role;
    Json choice;
    std::string error;
  } refusals[] = {
      {"inbox", {{"folderId", other}}, "unknown folder role: inbox"},
      {"Sent", {{"folderId", other}}, "unknown folder role: Sent"},
      {"drafts", {{"folderId", other}, {"noCopy", true}}, "“Don't save a copy” applies only to the Sent folder"},
      {"archive", {{"folderId", inbox}}, "this folder can't be chosen"},
      {"archive", {{"folderId", noselect}}, "this folder can't be chosen"},
      {"archive", {{"folderId", foreign}}, "no such folder"},
  };
  for (const Refusal& r : refusals) {
    auto v = folder_roles_set(app_, store_, 1, r.role, r.choice);
    ASSERT_FALSE(v.ok()) << r.role;
    EXPECT_EQ(error_display(v.error()), r.error);
  }
  // A refused choice must raise no event, since nothing has changed.
  EXPECT_TRUE(events_.names.empty());

  auto v = folder_roles_set(app_, store_, 1, "sent", {{"folderId", other}});
  ASSERT_TRUE(v.ok()) << error_display(v.error());
  // The choice decides which folder is used, but the detected one is still reported beside it:
  // "Wyslane" is used, "Sent" stays as detected and is listed under others.
  Json s = role_of(*v, "sent");
  EXPECT_EQ(s["choice"], "folder");
  EXPECT_EQ(s["used"]["id"], other);
  EXPECT_EQ(s["detected"]["id"], sent);
  EXPECT_EQ(s["detectedBy"], "server");
  EXPECT_EQ(s["others"], Json::array({"Sent"}));
  EXPECT_EQ((*v)["gmail"], true);
  // One event in all: the six refusals before raised none, and the accepted choice raised exactly
  // one.
  EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"});

  // A folder can serve one role by choice at a time, and the error names the role that holds it.
  auto taken = folder_roles_set(app_, store_, 1, "trash", {{"folderId", other}});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(error_display(taken.error()), "this folder is already chosen for another role (sent)");

  // No copy without a folder: the choice goes, copies stop, detection still serves the role.
  v = folder_roles_set(app_, store_, 1, "sent", {{"noCopy", true}});
  ASSERT_TRUE(v.ok());
  s = role_of(*v, "sent");
  EXPECT_EQ(s["choice"], "none");
  EXPECT_TRUE(s["manualPath"].is_null());
  EXPECT_EQ(s["used"]["id"], sent);
  // The stop is kept in the account row, apart from the role's folder choice.
  EXPECT_EQ(text("SELECT save_sent FROM accounts WHERE id = 1"), "0");

  // A chosen folder that vanished shows as missing.
  ASSERT_TRUE(folder_roles_set(app_, store_, 1, "archive", {{"folderId", other}}).ok());
  // "Wyslane" could be chosen for archive only because noCopy had released it from sent. The row
  // is deleted directly, without folder_roles_apply, so folder_roles_get has to notice the loss
  // when it reads.
  exec("DELETE FROM folders WHERE path = 'Wyslane'");
  v = folder_roles_get(store_, 1);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(role_of(*v, "archive")["manualMissing"], true);
  EXPECT_EQ(role_of(*v, "archive")["choice"], "folder");

  // The view counts the waiting copies of its account; the two one-byte rows give 2.
  exec("INSERT INTO pending_sent (account_id, raw, created_at) VALUES (1, x'41', 0), (1, x'42', 0)");
  EXPECT_EQ((*folder_roles_get(store_, 1))["pendingSent"], 2);
  EXPECT_EQ(error_display(folder_roles_get(store_, 9).error()), "no such account");
}

// Follows one look from being set, through replacement and refusals, to its removal, and counts
// the events at the end.
TEST_F(FolderCommands, Looks) {
  const std::int64_t f = folder(1, "Work");
  ASSERT_TRUE(folder_look_set(app_, store_, f, "  star ", "").ok());
  // The icon is trimmed before it is stored. In SQLite || gives NULL if either side is NULL, so
  // "star|" also shows that a missing color is stored as an empty string.
  EXPECT_EQ(text("SELECT icon || '|' || color FROM folder_looks"), "star|");
  ASSERT_TRUE(folder_look_set(app_, store_, f, "flag", "teal").ok());
  // The leading 1 is the row count: the second look replaced the first one and did not add a row.
  EXPECT_EQ(text("SELECT count(*) || icon || color FROM folder_looks"), "1flagteal");

  // The third row has both a bad icon and an unknown folder and expects the icon error, so the
  // names are checked before the folder is looked up. "Star" shows that case counts.
  struct Refusal {
    std::int64_t id;
    std::string icon, color, error;
  } refusals[] = {
      {f, "Star", "", "Unknown folder icon."},
      {f, "star", "pink", "Unknown folder color."},
      {999, "bogus", "red", "Unknown folder icon."},
      {999, "star", "red", "No such folder."},
  };
  for (const Refusal& r : refusals) {
    Status st = folder_look_set(app_, store_, r.id, r.icon, r.color);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(error_display(st.error()), r.error);
  }
  EXPECT_EQ(text("SELECT icon FROM folder_looks"), "flag");
  // An icon and a color that are both blank remove the look. Doing it again with no row left is
  // accepted too.
  ASSERT_TRUE(folder_look_set(app_, store_, f, "", " ").ok());
  ASSERT_TRUE(folder_look_set(app_, store_, f, "", "").ok());
  EXPECT_EQ(text("SELECT count(*) FROM folder_looks"), "0");
  // Four accepted calls, four events: the second removal counts although it had nothing to delete,
  // and the refusals add none.
  EXPECT_EQ(events_.names.size(), 4u);
}

// The tree is A with the children A/B and A/D, and A/B/C below A/B. Beside it stand X/Y, whose
// parent has no row, and L1 and L2, which name each other as parent.
TEST_F(FolderCommands, AiInstructionsInheritFromTheNearestAncestor) {
  const std::int64_t a = folder(1, "A");
  const std::int64_t b = folder(1, "A/B", std::nullopt, "A");
  const std::int64_t c = folder(1, "A/B/C", std::nullopt, "A/B");
  const std::int64_t d = folder(1, "A/D", std::nullopt, "A");
  const std::int64_t orphan = folder(1, "X/Y", std::nullopt, "X");
  const std::int64_t loop1 = folder(1, "L1", std::nullopt, "L2");
  folder(1, "L2", std::nullopt, "L1");

  auto set = [&](std::int64_t id, std::string text) { return folder_ai_set(app_, store_, id, text); };
  // Both \r\n and a lone \r become \n, and white space at either end of the whole text is cut.
  auto r = set(a, "\r\n  Answer politely.\r\nSecond line\rthird  \n\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["own"], "Answer politely.\nSecond line\nthird");
  EXPECT_EQ((*r)["inheriting"], 3);  // B, C and D walk up to A
  ASSERT_TRUE(set(b, "B's own").ok());
  EXPECT_EQ((*folder_ai_get(store_, a))["inheriting"], 1);  // C now stops at B

  // An empty source means that no instructions are found. The walk from X/Y ends at the parent
  // that isn't stored, and the one from L1 has to end although L1 and L2 lead to each other for
  // ever.
  struct Case {
    std::int64_t id;
    std::optional<std::int64_t> source;
    bool inherited;
  } cases[] = {{a, a, false}, {b, b, false}, {c, b, true}, {d, a, true}, {orphan, {}, false}, {loop1, {}, false}};
  for (const Case& k : cases) {
    // The lock is taken anew in each round and freed at its end, because set and exec are used
    // again after the loop.
    auto g = store::store_lock(store_);
    auto ai = folder_ai_instructions_get(g->conn(), k.id);
    ASSERT_TRUE(ai.ok());
    ASSERT_EQ(ai->has_value(), k.source.has_value()) << k.id;
    if (k.source) {
      EXPECT_EQ((*ai)->source_id, *k.source);
      EXPECT_EQ((*ai)->inherited, k.inherited);
    }
  }
  // Removing B's text makes C inherit from A again.
  ASSERT_TRUE(set(b, "  \n ").ok());
  // The first row of the empty messages table gets id 1, the id asked for below. The message lies
  // in A/B/C, two levels under the text it should get.
  exec(
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html) VALUES (" +
      std::to_string(c) + ", 1, '', '', '', '', 0, '', '', '')");
  auto for_message = folder_ai_for_message(store_, 1);
  ASSERT_TRUE(for_message.ok());
  EXPECT_EQ((*for_message)["sourceId"], a);
  // An unknown message is answered with null, not with an error.
  EXPECT_TRUE(folder_ai_for_message(store_, 99)->is_null());
}

// The limit counts characters, not bytes: 7999 x and one "ż" are 8000 characters but 8001 bytes in
// UTF-8, and pass. Tab and newline are allowed, other control characters are not. U+0085 takes two
// bytes in UTF-8, so it can only be recognised after decoding.
TEST_F(FolderCommands, AiInstructionsCheck) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::string(8000, 'x'), ""},
      {std::string(7999, 'x') + "ż", ""},
      {std::string(8001, 'x'), "The instructions are too long: 8001 characters (8000 at most)."},
      {"tab\tand\nline", ""},
      {"del\x7f", "The instructions can't contain control characters."},
      {"next line \u0085 here", "The instructions can't contain control characters."},
      {"bell\x07", "The instructions can't contain control characters."},
  };
  for (const Case& c : cases) {
    auto r = folder_ai_instructions_check(c.text);
    EXPECT_EQ(r.ok(), c.error.empty()) << c.text.size();
    if (!r.ok()) {
      EXPECT_EQ(error_display(r.error()), c.error);
    }
  }
}

// ai_instructions_at tells when the text last changed, not when it was last saved.
TEST_F(FolderCommands, AiInstructionsKeepTheirDateWhenUnchanged) {
  runtime::FakeClock clock;
  // Declared after the clock it refers to, so it is destroyed before it.
  runtime::ScopedClock scoped(clock);
  const std::int64_t f = folder(1, "F");
  ASSERT_TRUE(folder_ai_set(app_, store_, f, "same").ok());
  clock.advance(std::chrono::seconds(100));
  ASSERT_TRUE(folder_ai_set(app_, store_, f, "same").ok());
  // Saving the same text 100 seconds later must leave the first date in place; only the different
  // text below moves it, to the start time plus 100.
  EXPECT_EQ(text("SELECT ai_instructions_at FROM folders WHERE path = 'F'"),
            std::to_string(runtime::FakeClock::kDefaultUnixSeconds));
  ASSERT_TRUE(folder_ai_set(app_, store_, f, "other").ok());
  EXPECT_EQ(text("SELECT ai_instructions_at FROM folders WHERE path = 'F'"),
            std::to_string(runtime::FakeClock::kDefaultUnixSeconds + 100));
  EXPECT_EQ(error_display(folder_ai_set(app_, store_, 999, "x").error()), "No such folder.");
}

// Covers the arguments as a tool call supplies them: each one missing, of the wrong type, or
// asking for a change that would have no effect.
TEST_F(FolderCommands, AiToolPreparation) {
  const std::int64_t parent = folder(1, "P");
  const std::int64_t child = folder(1, "P/C", std::nullopt, "P");
  ASSERT_TRUE(folder_ai_set(app_, store_, parent, "parent text").ok());
  // Held to the end of the test, so everything below works on g->conn() and avoids the fixture's
  // helpers, which take the lock themselves.
  auto g = store::store_lock(store_);
  // A missing instructions argument is an error, while an empty string is a request to remove
  // them. The last row shows that the text is trimmed before it is compared with the stored one.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"instructions", "x"}}, "folder_id is required"},
      {{{"folder_id", "7"}, {"instructions", "x"}}, "folder_id must be an integer"},
      {{{"folder_id", child}}, "instructions is required (empty string removes them)"},
      {{{"folder_id", child}, {"instructions", 3}}, "instructions must be a string (empty string removes them)"},
      {{{"folder_id", 999}, {"instructions", "x"}}, "no folder with id 999; see list_folders"},
      {{{"folder_id", child}, {"instructions", ""}}, "the folder has no instructions of its own; nothing to remove"},
      {{{"folder_id", parent}, {"instructions", " parent text "}}, "the folder already has exactly these instructions"},
  };
  for (const Case& c : cases) {
    auto r = folder_ai_instructions_update(g->conn(), c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error().text(), c.error);
  }
  ASSERT_TRUE(folder_ai_instructions_set(g->conn(), child, "own").ok());
  // With its own text removed the child would fall back to its parent, and after_removal reports
  // that in advance of any further lookup.
  auto removal = folder_ai_instructions_update(g->conn(), {{"folder_id", child}, {"instructions", ""}});
  ASSERT_TRUE(removal.ok());
  ASSERT_TRUE(removal.value().after_removal.has_value());
  EXPECT_EQ(removal.value().after_removal->source_id, parent);
}

TEST_F(FolderCommands, PendingSentCopiesGoToTheSentFolderInOrder) {
  test::DovecotServer server;
  // Turns account 1 from the made-up host to the running test server; its security setting stays
  // 'none'.
  exec("UPDATE accounts SET imap_host = '127.0.0.1', imap_port = " + std::to_string(server.imap_port()) +
       ", username = '" + server.user() + "' WHERE id = 1");
  auto passwords = [&](std::int64_t) -> Result<std::string> { return server.password(); };

  // Both copies have the same created_at, so the time can't decide which goes first. The C++
  // escapes put real line ends into the SQL text, and the cast stores the message as bytes.
  exec(
      "INSERT INTO pending_sent (account_id, subject, raw, created_at) VALUES "
      "(1, 'one', CAST('Subject: one\r\n\r\nfirst\r\n' AS BLOB), 0), "
      "(1, 'two', CAST('Subject: two\r\n\r\nsecond\r\n' AS BLOB), 0)");
  // Without a Sent folder the call is refused and both rows must stay, as the count of 2 after the
  // next call confirms.
  auto none = api::pending_sent_save_with(store_, 1, passwords);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(error_display(none.error()), "choose the Sent folder first");

  folder(1, "Sent", "sent");
  auto saved = api::pending_sent_save_with(store_, 1, passwords);
  ASSERT_TRUE(saved.ok()) << error_display(saved.error());
  EXPECT_EQ(*saved, 2);
  EXPECT_EQ(text("SELECT count(*) FROM pending_sent"), "0");
  // IMAP gives a later message a higher UID, so the first UID has to belong to the copy that was
  // queued first.
  auto uids = server.uids("Sent");
  ASSERT_TRUE(uids.ok());
  ASSERT_EQ(uids->size(), 2u);
  EXPECT_NE(server.message("Sent", (*uids)[0])->find("first"), std::string::npos);
  EXPECT_NE(server.message("Sent", (*uids)[1])->find("second"), std::string::npos);
  // A sent copy must not show up as unread mail.
  auto flags = server.flags("Sent", (*uids)[0]);
  ASSERT_TRUE(flags.ok());
  EXPECT_NE(std::find(flags->begin(), flags->end(), "\\Seen"), flags->end());

  // With nothing waiting the call succeeds and reports 0.
  EXPECT_EQ(*api::pending_sent_save_with(store_, 1, passwords), 0);
  // One row for each account: discarding for account 1 must leave the row of account 2.
  exec("INSERT INTO pending_sent (account_id, raw, created_at) VALUES (1, x'41', 0), (2, x'42', 0)");
  ASSERT_TRUE(api::pending_sent_discard(store_, 1).ok());
  EXPECT_EQ(text("SELECT group_concat(account_id) FROM pending_sent"), "2");
}

}  // namespace
}  // namespace torvelle::folder_roles
