// messages_list on a small profile: cursor walks with equal dates on page borders, the page-size
// bounds, snoozed mail hidden with reminder rows on the first page only, the scopes that select
// nothing, the row shape, and the plans of the hot statements.
#include "search/message_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "store/sqlite.h"
#include "support/api_fixture.h"

namespace torvelle::search {
namespace {

// Fixture for the listing tests. Cases insert rows with msg or raw SQL, then read them back
// through page, which runs the query and converts rows to JSON, or through plan, which asks SQLite
// how it would run a statement.
class MessageList : public test::ApiDb {
 protected:
  // Watching must be on for group scopes to return rows, as ScopesThatSelectNothing shows by
  // switching it off for one folder. Folder 5 gives the group tests a second source beside the
  // inbox.
  MessageList() {
    exec("UPDATE folders SET watch = 1, selectable = 1;"
         "INSERT INTO folders (id, account_id, path, name, watch, selectable) VALUES (5, 1, 'Archive', 'Archive', 1, 1)");
  }

  // Adds a message with no ticket. Pass msgid when a snooze must find the message, since
  // mail_snoozes refers to it by account and msgid rather than by row id. The text is pasted into
  // the SQL, so it must hold no single quote.
  std::int64_t msg(std::int64_t folder, std::int64_t date, std::string msgid = "") {
    const auto id = add_message(std::nullopt, folder, date);
    if (!msgid.empty()) exec("UPDATE messages SET message_id = '" + msgid + "' WHERE id = " + std::to_string(id));
    return id;
  }

  // A failed query is recorded as a test failure and still returns an empty array. A test that
  // expects no rows therefore cannot pass on an error.
  Json page(MessageListArgs args) {
    auto rows = message_list_query(conn(), args);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : error_debug(rows.error()));
    Json out = Json::array();
    if (rows.ok())
      for (const auto& r : *rows) out.push_back(to_json(r));
    return out;
  }

  static MessageListArgs folder(std::int64_t id, std::int64_t limit) {
    MessageListArgs a;
    a.folder_id = id;
    a.limit = limit;
    return a;
  }

  // Returns the plan as one line per step. Column 3 of EXPLAIN QUERY PLAN holds the readable
  // detail; the parameters can stay unbound because the statement itself is not run. A step error
  // ends the loop just as the last row does.
  std::string plan(const std::string& sql) {
    std::string out;
    auto st = conn().prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return out;
    while (st->step().value_or(false)) {
      out += std::string(st->column_text(3));
      out += "\n";
    }
    return out;
  }
};

TEST_F(MessageList, CursorWalkSeesEveryMessageOnceNewestFirst) {
  // Runs of equal dates longer than a page, so pages end inside a run.
  for (int i = 0; i < 250; ++i) msg(kInbox, 1000 + i / 120);
  msg(kSent, 5000);  // another folder
  // Pairs of date and id, the same order the cursor uses. The loop above gives 120 messages dated
  // 1000, 120 dated 1001 and 10 dated 1002. Page one thus takes the 10 newest and 90 of date 1001,
  // page two the other 30 and 70 of date 1000, page three the last 50.
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  MessageListArgs a = folder(kInbox, 100);
  // Three full or partial pages and an empty one end the walk. The cap of 10 stops a cursor that
  // fails to advance from looping forever.
  for (int pages = 0; pages < 10; ++pages) {
    const Json rows = page(a);
    if (rows.empty()) break;
    for (const auto& r : rows) seen.emplace_back(r["date"].get<std::int64_t>(), r["id"].get<std::int64_t>());
    // The id has to travel with the date. After page one the date alone is 1001, which cannot tell
    // the 90 rows already seen from the 30 still to come.
    a.before = ListCursor{rows.back()["date"].get<std::int64_t>(), rows.back()["id"].get<std::int64_t>()};
  }
  ASSERT_EQ(seen.size(), 250u);
  // Pairs compare by date, then id, so a strict drop at each step checks the order, the tie-break
  // on equal dates and the absence of repeats together.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i - 1], seen[i]) << i;
  EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 250u);
}

TEST_F(MessageList, PageSizeBounds) {
  // Five more than the largest page, so a missing upper bound would show as 1005 rows.
  for (int i = 0; i < 1005; ++i) msg(kInbox, 1000 + i);
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // Zero and negative limits are raised to 1, 5000 is cut to 1000, and no limit means the full
  // 1000.
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{7, 7}, Case{5000, 1000}, Case{std::nullopt, 1000}}) {
    MessageListArgs a;
    a.folder_id = kInbox;
    a.limit = c.limit;
    EXPECT_EQ(page(a).size(), c.rows) << (c.limit ? std::to_string(*c.limit) : "none");
  }
}

TEST_F(MessageList, NeitherScopeNorFolderFailsBeforeTheLock) {
  unlock();
  store::store_take(store_);  // a locked profile would answer differently
  // Both calls hit the same locked store and differ in the folder argument alone, so the two error
  // texts show that the scope check comes first.
  auto r = messages_list(store_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "no folder or mailbox");
  auto locked = messages_list(store_, std::nullopt, kInbox, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(error_display(locked.error()), "profile is locked");
}

TEST_F(MessageList, SnoozedHiddenRemindersFirstOnTheFirstPageOnly) {
  const std::int64_t now = clock_.unix_seconds();
  const auto plain = msg(kInbox, 100, "a@x");
  const auto snoozed = msg(kInbox, 200, "b@x");
  // The oldest date of the three inbox messages, so it can lead the list only by being placed
  // there as a reminder, not by date order.
  const auto due = msg(kInbox, 50, "c@x");
  const auto in_trash = msg(kTrash, 300, "d@x");
  // Two snoozes end an hour from now and one ended a minute ago. The past one makes its message
  // due.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, 'b@x', " + std::to_string(now + 3600) +
       "), (1, 'c@x', " + std::to_string(now - 60) + "), (1, 'd@x', " + std::to_string(now + 3600) + ")");

  MessageListArgs inbox;
  inbox.scope = MailScope{MailBox::Inbox};
  Json rows = page(inbox);
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], due);
  EXPECT_EQ(rows[0]["reminder"], true);
  EXPECT_EQ(rows[0]["snoozedUntil"], now - 60);
  EXPECT_EQ(rows[1]["id"], plain);
  EXPECT_EQ(rows[1]["reminder"], false);

  // This cursor is newer than all the messages, so it cuts off none by date. Its mere presence
  // makes this a later page, and the due message drops out entirely: its snooze row still keeps it
  // from the ordinary rows.
  inbox.before = ListCursor{1000, 1000};
  rows = page(inbox);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], plain);

  MessageListArgs trash = folder(kTrash, 10);
  ASSERT_EQ(page(trash).size(), 1u) << "a snoozed message in the trash is listed";
  EXPECT_EQ(page(trash)[0]["id"], in_trash);

  MessageListArgs box;
  // Just the inbox message with a running snooze appears. The due one has passed its time, and the
  // one in the trash is left out although its snooze is still running.
  box.scope = MailScope{MailBox::Snoozed};
  rows = page(box);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], snoozed);
  EXPECT_EQ(rows[0]["reminder"], false);
  EXPECT_EQ(rows[0]["snoozedUntil"], now + 3600);

  MessageListArgs search = folder(kInbox, 10);
  search.query = "Temat";
  EXPECT_EQ(page(search).size(), 3u) << "a search lists snoozed mail like any other";
  // Whitespace counts as no query, so hiding applies again and the count falls from 3 to 2.
  search.query = "  \t";
  EXPECT_EQ(page(search).size(), 2u) << "a blank search is no search";
}

TEST_F(MessageList, ScopesThatSelectNothing) {
  msg(kInbox, 100);
  exec("INSERT INTO favorite_groups (id, name) VALUES (1, 'G');"
       "INSERT INTO favorite_folders (group_id, folder_id) VALUES (1, 1);"
       "UPDATE folders SET watch = 0 WHERE id = 1");
  // Folder 1 is the group's sole member and has just lost its watch flag. Both scopes must give an
  // empty list and not an error, which page would report.
  MessageListArgs a;
  a.scope = MailScope{ScopeGroup{1}};
  EXPECT_EQ(page(a), Json::array()) << "a group without watched folders";
  a.scope = MailScope{ScopeSaved{42}};
  EXPECT_EQ(page(a), Json::array()) << "a saved search";
}

TEST_F(MessageList, GroupPagesMergeFoldersByDate) {
  exec("INSERT INTO favorite_groups (id, name) VALUES (1, 'G');"
       "INSERT INTO favorite_folders (group_id, folder_id, position) VALUES (1, 5, 0), (1, 1, 1)");
  // Even steps go to folder 5 and odd ones to the inbox, giving each folder one message at dates
  // 100, 101 and 102. Reading one folder after the other would show as 102, 101, 100 instead of
  // pairs.
  for (int i = 0; i < 6; ++i) msg(i % 2 ? kInbox : 5, 100 + i / 2);
  MessageListArgs a;
  a.scope = MailScope{ScopeGroup{1}};
  a.limit = 4;
  std::vector<std::int64_t> dates;
  Json rows = page(a);
  ASSERT_EQ(rows.size(), 4u);
  a.before = ListCursor{rows.back()["date"].get<std::int64_t>(), rows.back()["id"].get<std::int64_t>()};
  for (const auto& r : rows) dates.push_back(r["date"]);
  for (const auto& r : page(a)) dates.push_back(r["date"]);
  EXPECT_EQ(dates, (std::vector<std::int64_t>{102, 102, 101, 101, 100, 100}));
}

TEST_F(MessageList, RowShapeAndMarks) {
  const auto t = add_ticket();
  const auto with_ticket = add_message(t, kInbox, 200);
  const auto bare = msg(kInbox, 100);
  // Category 3 is stored with local 0 and category 7 with local 1, so categories lists both while
  // categoriesLocal holds 7 alone.
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (3, 'A', 'a', '$a'), (7, 'B', 'b', '$b');"
       "INSERT INTO message_categories (message_id, category_id, local) VALUES (" +
       std::to_string(bare) + ", 3, 0), (" + std::to_string(bare) + ", 7, 1);"
       "UPDATE messages SET no_ticket = 'policy', no_ticket_note = 'n', importance = -1, label = 2 WHERE id = " +
       std::to_string(bare) + ";UPDATE messages SET no_ticket = 'x' WHERE id = " + std::to_string(with_ticket));
  const Json rows = page(folder(kInbox, 10));
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
  // The comparison covers key order as well as names, so adding, removing or moving a field in
  // to_json means changing this list too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "subject", "fromName", "fromAddr", "date", "seen", "preview",
                                            "ticketId", "hasBody", "localOnly", "readElsewhere", "noTicketReason",
                                            "noTicketNote", "folderId", "accountId", "toAddrs", "vip", "flagged",
                                            "answered", "forwarded", "label", "labelLocal", "importance",
                                            "hasAttachments", "categories", "categoriesLocal", "snoozedUntil",
                                            "reminder"}));
  EXPECT_EQ(rows[1]["noTicketReason"], "policy");
  EXPECT_EQ(rows[1]["importance"], "low");
  EXPECT_EQ(rows[1]["categories"], Json::parse("[3, 7]"));
  EXPECT_EQ(rows[1]["categoriesLocal"], Json::parse("[7]"));
  EXPECT_EQ(rows[0]["ticketId"], t);
  // The stored no_ticket value 'x' does not reach the output for this row, which has a ticket.
  EXPECT_TRUE(rows[0]["noTicketReason"].is_null());
  EXPECT_EQ(rows[0]["categories"], Json::array());
}

TEST_F(MessageList, PlansSeekTheirIndexes) {
  MessageListArgs a = folder(kInbox, 100);
  // With a cursor set, the statement carries the date bound that the plan is expected to seek on.
  a.before = ListCursor{1000, 5};
  auto q = message_list_sql(conn(), a, false, 0);
  ASSERT_TRUE(q.ok());
  const std::string folder_plan = plan(q->sql);
  EXPECT_NE(folder_plan.find("messages_folder_date (folder_id=? AND date<?)"), std::string::npos) << folder_plan;
  // SQLite names a temporary B-tree when it must sort. Its absence means the index already yields
  // the rows in list order, so a page need not read and sort the whole folder.
  EXPECT_EQ(folder_plan.find("TEMP B-TREE"), std::string::npos) << folder_plan;

  MessageListArgs vip;
  vip.scope = MailScope{MailBox::Vip};
  q = message_list_sql(conn(), vip, false, 0);
  ASSERT_TRUE(q.ok());
  EXPECT_NE(plan(q->sql).find("messages_from"), std::string::npos) << plan(q->sql);
}

}  // namespace
}  // namespace torvelle::search

namespace torvelle::search {
namespace {

// Both indexes must appear: one finds snoozes by their time, the other finds the messages by
// msgid.
TEST_F(MessageList, ReminderRowsDriveFromTheSnoozeIndex) {
  MessageListArgs a;
  a.scope = MailScope{MailBox::Inbox};
  auto sql = message_reminder_sql(conn(), a, 1000);
  ASSERT_TRUE(sql.ok());
  const std::string p = plan(*sql);
  EXPECT_NE(p.find("mail_snoozes_until"), std::string::npos) << p;
  EXPECT_NE(p.find("messages_msgid"), std::string::npos) << p;
}

}  // namespace
}  // namespace torvelle::search

namespace torvelle::search {
namespace {

TEST_F(MessageList, VipSendersThroughTheSenderIndexInEveryScopeForm) {
  // The client address has capitals and the message sender does not, so the match must ignore
  // case.
  exec("INSERT INTO clients (id, email, name, domain, vip) VALUES (1, 'Vip@Klient.example', 'V', 'klient.example', 1), "
       "(2, 'zwykly@klient.example', 'Z', 'klient.example', 0)");
  const auto vip_mail = add_message(std::nullopt, kInbox, 100, false, "vip@klient.example");
  // Newer than the VIP message, so it would come first if a filter were ignored.
  add_message(std::nullopt, kInbox, 200, false, "zwykly@klient.example");
  add_message(std::nullopt, kSent, 300, true, "vip@klient.example");  // Sent is no VIP folder
  exec("INSERT INTO favorite_groups (id, name) VALUES (1, 'G');"
       "INSERT INTO favorite_folders (group_id, folder_id) VALUES (1, 1)");
  struct Case {
    const char* name;
    MessageListArgs args;
    std::size_t rows;
  };
  MessageListArgs folder_vip = folder(kInbox, 10);
  folder_vip.filter.vip = true;
  MessageListArgs box;
  box.scope = MailScope{MailBox::Vip};
  MessageListArgs person;
  person.scope = MailScope{ScopePerson{1}};
  MessageListArgs not_vip;
  // Client 2 has a message in the inbox but is not marked vip, so this scope must come back empty.
  not_vip.scope = MailScope{ScopePerson{2}};
  MessageListArgs group_vip;
  group_vip.scope = MailScope{ScopeGroup{1}};
  group_vip.filter.vip = true;
  for (const auto& c : {Case{"folder with the vip filter", folder_vip, 1}, Case{"vip box", box, 1},
                        Case{"one vip contact", person, 1}, Case{"a contact that is no vip", not_vip, 0},
                        Case{"group with the vip filter", group_vip, 1}}) {
    const Json rows = page(c.args);
    ASSERT_EQ(rows.size(), c.rows) << c.name << " " << rows.dump();
    // The empty case has no first row to look at.
    if (c.rows) {
      EXPECT_EQ(rows[0]["id"], vip_mail) << c.name;
      EXPECT_EQ(rows[0]["vip"], true) << c.name;
    }
  }
}

}  // namespace
}  // namespace torvelle::search
