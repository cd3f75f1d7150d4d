// Favourite groups: names, colours and emoji checked, members replaced with repeats, an
// unwatched member listed but not counted, a snoozed unread message in the total only, reorder
// with repeats and unknown ids, the limits; and a saved search listed through messages_list with
// its words bound.
#include "search/favorites.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "search/message_list.h"
#include "support/search_profile.h"

namespace torvelle::favorites {
namespace {

// Helpers over the search database. create and list call unlock() themselves; a test that calls
// the favorite functions directly after exec or add has to call it first.
class Favorites : public test::SearchDb {
 protected:
  // Returns the new group's id, or -1 after recording a failure, so the test goes on.
  std::int64_t create(Json input) {
    unlock();
    auto r = favorite_create(store_, std::move(input));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_display(r.error()));
    return r.ok() ? *r : -1;
  }
  // Gives "(ok)" for a success, so an expected refusal that did not happen shows up as a readable
  // mismatch.
  template <class T>
  std::string fails(const Result<T>& r) {
    return r.ok() ? "(ok)" : error_display(r.error());
  }
  Json list() {
    unlock();
    auto r = favorites_list(store_);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_display(r.error()));
    return r.ok() ? *r : Json();
  }
};

TEST_F(Favorites, ChecksOfNamesColoursAndEmoji) {
  unlock();
  // The emoji literal is split because \x takes every hex digit after it and would swallow "cdef".
  // The control character is dropped and the rest cut to four, "abcdef" to "abcd"; the colour is
  // trimmed and put in lower case.
  const auto work = create(Json{{"name", "work"}, {"color", " #A1B2C3 "}, {"emoji", std::string("ab\x01") + "cdef"}});
  // Names are compared trimmed and without regard to case, while the message quotes the trimmed
  // name as it was typed.
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", "  Work  "}})), "The favorite folder “Work” already exists.");
  // Trimming comes before the control character check: this name counts as empty, while the tab
  // inside the next one is refused as a control character.
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", " \t "}})), "Enter a name for the favorite folder.");
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", "a\tb"}})), "The name can't contain control characters.");
  // Each ż is two bytes in UTF-8, so 60 of them are 120 bytes and still pass: the limit counts
  // characters.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ż";
  EXPECT_TRUE(favorite_create(store_, Json{{"name", sixty}}).ok());
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", sixty + "ż"}})), "The name is too long (60 characters at most).");
  // Too short, the # at the wrong end of a string of the right length, and a digit that is not
  // hexadecimal.
  for (const char* bad : {"#abc", "a1b2c3#", "#12345g"}) {
    EXPECT_EQ(fails(favorite_create(store_, Json{{"name", bad}, {"color", bad}})), "Invalid color (expected #rrggbb).");
  }
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", "x"}, {"folderIds", Json::array({999})}})),
            "No such folder (it may have disappeared from the server).");
  exec("INSERT INTO folders (id, account_id, path, name, watch, selectable) VALUES (7, 1, 'Branch', 'Branch', 1, 0)");
  unlock();
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", "x"}, {"folderIds", Json::array({7})}})),
            "The folder “Branch” can't hold messages (it's only a branch on the server).");

  Json l = list();
  ASSERT_EQ(l.size(), 2u);  // the failed creations left nothing
  EXPECT_EQ(l[0]["color"], "#a1b2c3");
  EXPECT_EQ(l[0]["emoji"], "abcd");
  // A missing emoji is stored as an empty string, a missing colour as null.
  EXPECT_EQ(l[1]["emoji"], "");
  EXPECT_EQ(l[1]["color"], nullptr);

  EXPECT_TRUE(favorite_update(store_, work, Json{{"name", "WORK"}}).ok());  // its own name in another case
  EXPECT_EQ(fails(favorite_update(store_, work, Json{{"name", "Renamed"}, {"color", "bad"}})),
            "Invalid color (expected #rrggbb).");
  l = list();
  EXPECT_EQ(l[0]["name"], "Renamed");  // stored before the failing field
  EXPECT_EQ(l[0]["color"], "#a1b2c3");
  // In an update a null colour means no change; an empty string clears it.
  EXPECT_TRUE(favorite_update(store_, work, Json{{"color", nullptr}}).ok());
  EXPECT_EQ(list()[0]["color"], "#a1b2c3");
  EXPECT_TRUE(favorite_update(store_, work, Json{{"color", ""}}).ok());
  EXPECT_EQ(list()[0]["color"], nullptr);
  EXPECT_EQ(fails(favorite_update(store_, 999, Json::object())), "No such favorite folder.");
  EXPECT_EQ(fails(favorite_delete(store_, 999)), "No such favorite folder.");
}

TEST_F(Favorites, MembersCountsAndOrder) {
  // One message object is reused, so fields keep their values from one add to the next unless they
  // are set again.
  test::TestMessage m;
  m.folder = kInbox;
  add(m);
  m.message_id = "<s@x>";
  add(m);  // unread but snoozed
  // Cleared so that the archived message does not fall under the snooze on <s@x>.
  m.message_id = "";
  m.folder = kArchive;
  m.seen = true;
  add(m);
  // The snooze ends an hour after the test clock's time, so it is still running when the counts
  // are read.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<s@x>', " +
       std::to_string(clock_.unix_seconds() + 3600) + ");"
       "UPDATE folders SET watch = 0 WHERE id = " + std::to_string(kArchive));
  unlock();

  // The repeated folder is kept once, at its first place: archive, inbox.
  const auto a = create(Json{{"name", "A"}, {"folderIds", Json::array({kArchive, kInbox, kArchive})}});
  const auto b = create(Json{{"name", "B"}});
  const auto c = create(Json{{"name", "C"}});
  Json l = list();
  ASSERT_EQ(l[0]["members"].size(), 2u);
  EXPECT_EQ(l[0]["members"][0]["folderId"], kArchive);
  EXPECT_EQ(l[0]["members"][0]["watched"], false);  // listed, not counted
  EXPECT_EQ(l[0]["members"][1]["folderId"], kInbox);
  // Both inbox messages count in the total, the snoozed one not as unread; the archive is
  // unwatched and adds nothing.
  EXPECT_EQ(l[0]["total"], 2);
  EXPECT_EQ(l[0]["unread"], 1);
  EXPECT_EQ(l[1]["members"], Json::array());
  EXPECT_EQ(l[1]["total"], 0);

  EXPECT_TRUE(favorite_add_folder(store_, b, kSent).ok());
  EXPECT_TRUE(favorite_add_folder(store_, b, kInbox).ok());
  EXPECT_TRUE(favorite_add_folder(store_, b, kSent).ok());  // already a member: stays first
  EXPECT_EQ(list()[1]["members"][0]["folderId"], kSent);
  // Removing a folder that is not a member succeeds and changes nothing.
  EXPECT_TRUE(favorite_remove_folder(store_, b, kTrash).ok());
  EXPECT_TRUE(favorite_set_folders(store_, b, {}).ok());
  EXPECT_EQ(list()[1]["members"], Json::array());

  // One id over the limit; the whole list is refused and the two old members stay.
  std::vector<std::int64_t> many;
  for (int i = 0; i < 201; ++i) many.push_back(100 + i);
  EXPECT_EQ(fails(favorite_set_folders(store_, a, many)), "At most 200 folders in one favorite folder.");
  EXPECT_EQ(list()[0]["members"].size(), 2u);

  // Unknown 42 is skipped, the second c ignored, and b, which is not named, goes to the end: c, a,
  // b at positions 0, 1, 2.
  ASSERT_TRUE(favorites_reorder(store_, {42, c, c, a}).ok());
  l = list();
  EXPECT_EQ(l[0]["id"], c);
  EXPECT_EQ(l[1]["id"], a);
  EXPECT_EQ(l[2]["id"], b);
  EXPECT_EQ(l[2]["position"], 2);
  // An empty list keeps the order as it was.
  ASSERT_TRUE(favorites_reorder(store_, {}).ok());
  EXPECT_EQ(list()[0]["id"], c);

  // A folder row deleted (gone from the server) leaves every group.
  exec("DELETE FROM folders WHERE id = " + std::to_string(kArchive));
  unlock();
  // The group at index 1 is A, which had archive and inbox and now has the inbox alone.
  EXPECT_EQ(list()[1]["members"].size(), 1u);
}

// With no snooze running the counts come from the folder counters: they follow messages stored,
// read, moved out of and into the group and deleted, and match a count over the messages.
TEST_F(Favorites, CountsWithoutSnoozesFollowTheMessages) {
  test::TestMessage m;
  m.folder = kInbox;
  const auto first = add(m);
  // The id of this message is not kept; the last step reaches it as first + 1, so it has to be
  // added right after first.
  add(m);
  m.folder = kArchive;
  m.seen = true;
  const auto archived = add(m);
  m.folder = kSent;
  const auto sent = add(m);
  // The inbox is given twice and must still be counted once.
  const auto g = create(Json{{"name", "G"}, {"folderIds", Json::array({kInbox, kArchive, kInbox})}});
  const auto empty = create(Json{{"name", "E"}, {"folderIds", Json::array({kJunk})}});
  // Counts the messages directly, total first and unread second. UNION ALL matters because a plain
  // UNION would merge the two rows when the numbers are equal.
  auto counted = [&] {
    auto r = store::query_all<std::int64_t>(
        conn(), "SELECT count(*) FROM messages WHERE folder_id IN (" + std::to_string(kInbox) + ", " +
                    std::to_string(kArchive) + ") UNION ALL SELECT count(*) FROM messages WHERE seen = 0 AND folder_id IN (" +
                    std::to_string(kInbox) + ", " + std::to_string(kArchive) + ")");
    EXPECT_TRUE(r.ok());
    return r.value_or(std::vector<std::int64_t>{0, 0});
  };
  // The steps build on each other. Reading first takes unread from 2 to 1; moving the read
  // archived message out takes the total from 3 to 2; moving the sent one in as unread gives 3 and
  // 2; deleting the other unread inbox message leaves 2 and 1.
  struct Step {
    std::string sql;
    std::int64_t total, unread;
  } steps[] = {
      {"", 3, 2},
      {"UPDATE messages SET seen = 1 WHERE id = " + std::to_string(first), 3, 1},
      {"UPDATE messages SET folder_id = " + std::to_string(kSent) + " WHERE id = " + std::to_string(archived), 2, 1},
      {"UPDATE messages SET folder_id = " + std::to_string(kArchive) + ", seen = 0 WHERE id = " + std::to_string(sent), 3, 2},
      {"DELETE FROM messages WHERE id = " + std::to_string(first + 1), 2, 1},
  };
  for (const auto& step : steps) {
    if (!step.sql.empty()) exec(step.sql);
    const std::vector<std::int64_t> want = counted();
    // Checks the table's own numbers against the messages first, so a later mismatch points at the
    // listed counts.
    ASSERT_EQ(want, (std::vector<std::int64_t>{step.total, step.unread})) << step.sql;
    const Json l = list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["id"], g);
    EXPECT_EQ(l[0]["total"], step.total) << step.sql;
    EXPECT_EQ(l[0]["unread"], step.unread) << step.sql;
    EXPECT_EQ(l[1]["id"], empty);
    EXPECT_EQ(l[1]["total"], 0);
    EXPECT_EQ(l[1]["unread"], 0);
  }
  // An unwatched member is listed and not counted.
  exec("UPDATE folders SET watch = 0 WHERE id = " + std::to_string(kArchive));
  const Json l = list();
  EXPECT_EQ(l[0]["members"].size(), 2u);
  // Without the archive only first is left, and it has been read.
  EXPECT_EQ(l[0]["total"], 1);
  EXPECT_EQ(l[0]["unread"], 0);
}

TEST_F(Favorites, AtMostAHundredGroups) {
  // Inserted directly, at positions 0 to 99, which fills the limit.
  for (int i = 0; i < 100; ++i) exec("INSERT INTO favorite_groups (name, position) VALUES ('g" + std::to_string(i) + "', " + std::to_string(i) + ")");
  unlock();
  EXPECT_EQ(fails(favorite_create(store_, Json{{"name", "x"}})), "At most 100 favorite folders.");
  exec("DELETE FROM favorite_groups WHERE name = 'g50'");
  unlock();
  create(Json{{"name", "x"}});
  // The new group goes after the highest position, 99 + 1 = 100; using the number of groups, 99
  // after the deletion, would collide with g99.
  EXPECT_EQ(list().back()["position"], 100);
}

TEST_F(Favorites, SavedSearchListedWithItsWordsBound) {
  test::TestMessage m;
  m.from_name = "Seán O'Brien";
  m.from_addr = "sean@firma.example";
  m.body_text = "umowa";
  const auto hit = add(m);
  m.from_name = "Inny";
  m.from_addr = "inny@firma.example";
  // Has the same body but another sender, so only the sender condition keeps it out.
  add(m);
  // The doubled quote is SQL escaping; the stored text is O'Brien, whose apostrophe would break a
  // statement it was pasted into.
  exec("INSERT INTO saved_searches (id, name, text, from_text) VALUES (5, 's', 'umowa', 'O''Brien')");
  unlock();
  auto rows = search::messages_list(store_, search::MailScope{search::ScopeSaved{5}}, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(rows.ok()) << error_debug(rows.error());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["id"], hit);
  auto cond = mail_scope_condition(conn(), search::MailScope{search::ScopeSaved{5}});
  ASSERT_TRUE(cond.ok());
  // The sender text must not appear in the SQL itself, since it is passed as a bound value.
  EXPECT_EQ(cond->sql.find("Brien"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::favorites
