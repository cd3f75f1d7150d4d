// The scope conditions per scope, sidebar_counts on a small profile (open tickets per account
// and folder, VIP box and senders sorted by their lowered names, snoozes counted once per
// running snooze) and the sidebar preferences at their limits.
#include "search/sidebar/sidebar_counts.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "search/sidebar/ui_prefs.h"
#include "store/settings.h"
#include "support/search_profile.h"
#include "support/statement_trace.h"

namespace torvelle::sidebar {
namespace {

// Runs scope conditions against real messages and reads the counts through the store, so that a
// box's list and its number can be compared.
class Sidebar : public test::SearchDb {
 protected:
  // The condition names the messages table by the alias m, so the query has to use it. Sorting by
  // id makes the result comparable with a fixed list.
  std::vector<std::int64_t> ids(const search::MailScope& scope) {
    auto r = store::query_all<std::int64_t>(conn(), "SELECT m.id FROM messages m WHERE " + mail_scope_sql(scope) + " ORDER BY m.id");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error())) << mail_scope_sql(scope);
    return r.ok() ? *r : std::vector<std::int64_t>{};
  }
  // Unlocks first, because the tests write with direct SQL before they read the counts through
  // store_.
  Json counts() {
    unlock();
    auto r = sidebar_counts(store_);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_display(r.error()));
    return r.ok() ? *r : Json();
  }
  // Adds a ticket to account 1; without a snooze time the column stays NULL.
  std::int64_t ticket(std::string_view status, std::optional<std::int64_t> snoozed = std::nullopt) {
    auto r = store::execute(conn(),
                            "INSERT INTO tickets (account_id, subject, norm_subject, status, created_at, updated_at, "
                            "last_message_at, snoozed_until) VALUES (1, 't', 't', ?1, 0, 0, 0, ?2)",
                            std::string(status), snoozed);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return conn().last_insert_rowid();
  }
};

TEST_F(Sidebar, ScopeConditions) {
  test::TestMessage m;
  m.message_id = "<s1@x>";
  m.folder = kSent;
  const auto sent1 = add(m);
  add(m);  // the same Message-ID again in Sent: listed once
  m.folder = kInbox;
  m.message_id = "";
  // The flag, sender and empty Message-ID carry over to the Trash copy below. It would fit the
  // Flagged, VIP and category scopes as well, so their lists show that Trash is left out.
  m.flagged = true;
  m.from_addr = "vip@klient.example";
  const auto inbox = add(m);
  m.folder = kTrash;
  const auto trash = add(m);
  // The client's address differs from the sender's in case only and must still match. Group 8
  // holds Sent and Trash, and folder 3 is then unwatched.
  exec("INSERT INTO clients (id, name, email, domain, vip) VALUES (3, 'V', 'VIP@klient.example', 'klient.example', 1);"
       "INSERT INTO favorite_groups (id, name) VALUES (8, 'g');"
       "INSERT INTO favorite_folders (group_id, folder_id) VALUES (8, 2), (8, 3);"
       "UPDATE folders SET watch = 0 WHERE id = 3;"
       "INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (4, 'c', 'c', 'c');");
  exec("INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(inbox) + ", 4), (" +
       std::to_string(trash) + ", 4)");
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Inbox}), V{inbox});
  // Of two copies with one Message-ID the Sent box lists the first. The group scope below lists
  // both.
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Sent}), V{sent1});
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Flagged}), V{inbox});
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Vip}), V{inbox});
  EXPECT_EQ(ids(search::MailScope{search::ScopePerson{3}}), V{inbox});
  EXPECT_EQ(ids(search::MailScope{search::ScopeGroup{8}}), (V{sent1, sent1 + 1}));  // the unwatched Trash adds nothing
  EXPECT_EQ(ids(search::MailScope{search::ScopeCategory{4}}), V{inbox});
  // A folder opened directly shows its messages even though it is Trash and unwatched.
  EXPECT_EQ(ids(search::MailScope{search::ScopeFolder{kTrash}}), V{trash});
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Snoozed}), V{});
  // The text is built from the scope alone, without a connection, so the criteria of a saved
  // search can't be read here.
  EXPECT_EQ(mail_scope_sql(search::MailScope{search::ScopeSaved{1}}), "0");
  EXPECT_EQ(mail_scope_sql(search::MailScope{search::ScopeGroup{8}}),
            "m.folder_id IN (SELECT ff.folder_id FROM favorite_folders ff JOIN folders f ON f.id = ff.folder_id WHERE "
            "ff.group_id = 8 AND f.watch = 1 AND f.selectable = 1)");
}

TEST_F(Sidebar, Counts) {
  // An empty profile still returns each key, with empty objects, an empty list or zeros.
  Json c = counts();
  EXPECT_EQ(c, (Json{{"accounts", Json::object()}, {"folders", Json::object()}, {"vip", Json{{"total", 0}, {"unread", 0}}},
                     {"vipPeople", Json::array()}, {"snoozed", 0}}));

  const std::int64_t now = clock_.unix_seconds();
  const auto open = ticket("open");
  ticket("waiting", now - 10);  // snoozed until the past: open
  ticket("new", now + 3600);    // still snoozed
  ticket("closed");
  test::TestMessage m;
  m.folder = kInbox;
  m.from_addr = "ewa@b.example";
  m.message_id = "<z@x>";
  const auto first = add(m);
  // Ties two messages in different folders to one ticket. It then counts once in each folder, but
  // only once for the account.
  exec("UPDATE messages SET ticket_id = " + std::to_string(open) + " WHERE id = " + std::to_string(first));
  m.folder = kArchive;
  const auto second = add(m);
  exec("UPDATE messages SET ticket_id = " + std::to_string(open) + " WHERE id = " + std::to_string(second));
  m.folder = kSent;
  m.from_addr = "zenon@b.example";
  add(m);  // a VIP's mail in Sent is not counted
  m.folder = kInbox;
  m.from_addr = "lukasz@b.example";
  m.seen = true;
  add(m);
  // The third client has a blank name and the second has mail in Sent alone, for the naming and
  // the filtering checked below.
  exec("INSERT INTO clients (id, name, email, domain, vip) VALUES (1, 'Łukasz', 'lukasz@b.example', 'b.example', 1), "
       "(2, 'Zenon', 'zenon@b.example', 'b.example', 1), (3, '  ', 'ewa@b.example', 'b.example', 1);"
       // Far ahead of both clocks: the snooze list reads SQLite's own.
       "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<z@x>', 4102444800)");
  c = counts();
  // Two of the four tickets: the open one and the one whose snooze has run out.
  EXPECT_EQ(c["accounts"], (Json{{"1", 2}}));
  EXPECT_EQ(c["folders"], (Json{{std::to_string(kInbox), 1}, {std::to_string(kArchive), 1}}));
  // Ewa's two messages and one from Łukasz. His is read and hers are snoozed, which leaves no
  // unread one.
  EXPECT_EQ(c["vip"], (Json{{"total", 3}, {"unread", 0}}));  // both of ewa's are snoozed
  // Zenon has nothing but outgoing mail, so he is not listed.
  ASSERT_EQ(c["vipPeople"].size(), 2u);
  // A blank name is replaced by the address, which also decides the place in the order.
  EXPECT_EQ(c["vipPeople"][0]["name"], "ewa@b.example");
  EXPECT_EQ(c["vipPeople"][0]["total"], 2);
  EXPECT_EQ(c["vipPeople"][1]["name"], "Łukasz");
  EXPECT_EQ(c["snoozed"], 1);  // one snooze over two messages
  // Her two messages leave the box, and the one from Łukasz remains.
  exec("UPDATE clients SET vip = 0 WHERE id = 3");
  c = counts();
  EXPECT_EQ(c["vip"], (Json{{"total", 1}, {"unread", 0}}));
}

// The counts run whenever the sidebar is shown: every statement reads the messages through an
// index that holds what it needs, never a message row, with and without a running snooze.
TEST_F(Sidebar, CountsReadNoMessageRow) {
  const auto open = ticket("open");
  test::TestMessage m;
  m.message_id = "<a@x>";
  m.from_addr = "ewa@b.example";
  const auto id = add(m);
  exec("UPDATE messages SET ticket_id = " + std::to_string(open) + " WHERE id = " + std::to_string(id));
  exec("INSERT INTO clients (id, name, email, domain, vip) VALUES (1, 'Ewa', 'ewa@b.example', 'b.example', 1)");
  // The first pass runs without a snooze. The second adds one over the only message, so the order
  // of the two can't be swapped.
  for (const char* snoozes : {"", "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<a@x>', 4102444800)"}) {
    if (*snoozes) exec(snoozes);
    test::StatementTrace trace(conn());
    auto r = sidebar_counts_read(conn(), clock_.unix_seconds());
    // Stopped before the plans are read, so that the EXPLAIN statements don't get into the trace.
    trace.stop();
    const std::vector<std::string>& statements = trace.statements();
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
    EXPECT_EQ((*r)["vip"]["total"], 1) << snoozes;
    EXPECT_EQ((*r)["folders"], (Json{{std::to_string(kInbox), 1}})) << snoozes;
    std::size_t reading = 0;
    for (const auto& sql : statements) {
      // SQLite puts the description of a plan step in column 3. It writes COVERING INDEX there
      // when the index alone holds what the query needs.
      auto plan = conn().prepare("EXPLAIN QUERY PLAN " + sql);
      ASSERT_TRUE(plan.ok()) << sql;
      while (plan->step().value_or(false)) {
        const std::string step(plan->column_text(3));
        // Keeps the steps on the table aliased m. The space after the name matters: without it a
        // step on mc would pass as well.
        if (step.rfind("SCAN m ", 0) != 0 && step.rfind("SEARCH m ", 0) != 0 && step != "SCAN m") continue;
        ++reading;
        EXPECT_NE(step.find("COVERING INDEX"), std::string::npos) << step << "\n" << sql;
      }
    }
    // Without a minimum the test would pass with nothing checked, for instance after the alias was
    // renamed.
    EXPECT_GE(reading, 2u) << snoozes;  // the folders of the tickets, the VIP senders (and so the VIP box)
  }
}

// The VIP box is what its list shows: two VIP clients whose addresses differ in case only are
// two senders with the same counts, and their messages count once in the box; mail of a VIP in
// an unwatched or outgoing folder counts nowhere.
TEST_F(Sidebar, VipBoxCountsEachMessageOnce) {
  // One struct is reused, so the read state carries over: the messages in Sent and Trash are read,
  // as is the second one in the archive, and the rest are unread.
  test::TestMessage m;
  m.from_addr = "ewa@b.example";
  m.folder = kInbox;
  add(m);
  m.folder = kArchive;
  add(m);
  m.seen = true;
  add(m);
  m.folder = kSent;
  add(m);
  m.folder = kTrash;
  add(m);
  m.folder = kJunk;
  m.seen = false;
  add(m);
  m.folder = kInbox;
  m.from_addr = "jan@b.example";
  add(m);
  exec("UPDATE folders SET watch = 0 WHERE id = " + std::to_string(kArchive));
  exec("INSERT INTO clients (id, name, email, domain, vip) VALUES (1, 'Ewa', 'ewa@b.example', 'b.example', 1), "
       "(2, 'Ewa B.', 'Ewa@B.example', 'b.example', 1), (3, 'Jan', 'jan@b.example', 'b.example', 1), "
       "(4, 'Nikt', 'nikt@b.example', 'b.example', 1)");
  Json c = counts();
  // With the archive unwatched, one message from Ewa and one from Jan are left in the inbox.
  // Adding up the senders would give 3, as Ewa is there twice.
  EXPECT_EQ(c["vip"], (Json{{"total", 2}, {"unread", 2}}));
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Vip}).size(), 2u);
  // The fourth client has no mail and gets no entry.
  ASSERT_EQ(c["vipPeople"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c["vipPeople"][i]["total"], 1) << i;
    EXPECT_EQ(c["vipPeople"][i]["unread"], 1) << i;
  }
  // By lowered name "ewa" comes before "ewa b.", and "jan" is last.
  EXPECT_EQ(c["vipPeople"][0]["name"], "Ewa");
  EXPECT_EQ(c["vipPeople"][1]["name"], "Ewa B.");

  exec("UPDATE folders SET watch = 1 WHERE id = " + std::to_string(kArchive));
  c = counts();
  // Watching the archive again adds two messages, one of them read: 2 + 2 in total and 2 + 1
  // unread.
  EXPECT_EQ(c["vip"], (Json{{"total", 4}, {"unread", 3}}));
  EXPECT_EQ(ids(search::MailScope{search::MailBox::Vip}).size(), 4u);
  EXPECT_EQ(c["vipPeople"][1]["total"], 3);
}

// Tests both sides of each limit, and which error wins when several apply.
TEST_F(Sidebar, PreferencesAtTheirLimits) {
  unlock();
  auto set = [&](std::string key, std::string value) {
    Status s = ui_pref_set(store_, std::move(key), std::move(value));
    return s.ok() ? std::string("(ok)") : error_display(s.error());
  };
  // The prefix with its dot is enough for a key, with nothing after it. Without the dot, or in
  // capitals, it is refused.
  EXPECT_EQ(set("ui.sidebar.", "1"), "(ok)");
  EXPECT_EQ(set("ui.sidebar", "1"), "setting key not allowed");
  EXPECT_EQ(set("UI.sidebar.width", "1"), "setting key not allowed");
  // The prefix has 11 characters, so 109 more reach 120, the longest key allowed. At 121 the key
  // error is returned, although the value is both too long and not JSON: the key is checked first.
  EXPECT_EQ(set("ui.sidebar." + std::string(109, 'k'), "1"), "(ok)");
  EXPECT_EQ(set("ui.sidebar." + std::string(110, 'k'), std::string(70000, ' ')), "setting key not allowed");
  // With its two quotes this is exactly 65536 bytes. One more space keeps it valid JSON but makes
  // it too large.
  const std::string big = "\"" + std::string(65534, 'x') + "\"";
  EXPECT_EQ(set("ui.sidebar.big", big), "(ok)");
  EXPECT_EQ(set("ui.sidebar.big", big + " "), "the setting is too large");
  for (const char* bad : {"", "{} x", "[1, 2"}) EXPECT_EQ(set("ui.sidebar.w", bad), "the setting value must be valid JSON") << bad;
  // Nesting may go 128 levels deep; one more is reported as invalid JSON.
  EXPECT_EQ(set("ui.sidebar.deep", std::string(128, '[') + std::string(128, ']')), "(ok)");
  EXPECT_EQ(set("ui.sidebar.deep", std::string(129, '[') + std::string(129, ']')), "the setting value must be valid JSON");
  EXPECT_EQ(set("ui.sidebar.w", " [1, 2] "), "(ok)");
  EXPECT_EQ(set("ui.sidebar.n", "null"), "(ok)");

  auto get = [&](std::string key) {
    auto r = ui_pref_get(store_, std::move(key));
    return r.ok() ? *r : Json("error: " + error_display(r.error()));
  };
  // The value comes back as the text that was stored, outer spaces included.
  EXPECT_EQ(get("ui.sidebar.w"), " [1, 2] ");
  // A stored null is the text "null", while a key that was not set gives a JSON null, so a caller
  // can tell them apart.
  EXPECT_EQ(get("ui.sidebar.n"), "null");
  EXPECT_EQ(get("ui.sidebar.never"), nullptr);
  // The setting exists, written past the check, and reading it is refused all the same.
  ASSERT_TRUE(store::settings_set(conn(), "ai.mode", "own").ok());
  unlock();
  EXPECT_EQ(get("ai.mode"), "error: setting key not allowed");
}

}  // namespace
}  // namespace torvelle::sidebar
