// The recount's statements: the unread badge, which starts from the folder counters, equals the
// count over the messages themselves through reads, outgoing mail, snoozes of every kind, moves,
// deletes and folder changes; and no statement of the recount walks the messages or the whole
// ticket table, with or without the planner's statistics.
#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/desktop_app.h"
#include "mail/snooze.h"
#include "desktop/tray/tray.h"

namespace torvelle::tray {
namespace {

class TrayRecount : public test::DesktopApp {
 protected:
  TrayRecount() {
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (2, 'Druga', 'druga@firma.example', 'druga', '127.0.0.1', 1, 'tls', "
        "'127.0.0.1', 1, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role, selectable) VALUES "
        "(4, 1, 'Trash', 'Trash', 'trash', 1), (5, 1, 'Lists', 'Lists', NULL, 1), "
        "(6, 1, 'Parent', 'Parent', NULL, 0), (7, 2, 'INBOX', 'INBOX', 'inbox', 1), "
        "(8, 1, 'Junk', 'Junk', 'junk', 1), (9, 1, 'Drafts', 'Drafts', 'drafts', 1);"
        "UPDATE folders SET watch = 1");
    for (std::int64_t folder = 1; folder <= 9; ++folder) {
      for (int i = 0; i < 6; ++i) add_message(folder);
    }
    exec("UPDATE messages SET message_id = 'm' || id || '@x.example'");
  }
  std::int64_t now() { return clock_.unix_seconds(); }
  std::string at(std::int64_t offset) { return std::to_string(now() + offset); }

  // The badge's meaning, counted row by row over the messages.
  std::int64_t reference() {
    auto g = store::store_lock(*app_.store);
    EXPECT_TRUE(g.ok());
    const std::string filter = mail::mail_snooze_filter_sql(g->conn()).value();
    return store::query_one<std::int64_t>(
               g->conn(), "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + filter +
                              " AND m.outgoing = 0 AND f.watch = 1 AND f.selectable = 1 AND coalesce(f.role, '') "
                              "NOT IN ('sent', 'drafts', 'trash', 'junk')")
        .value();
  }

  std::string plan(std::string_view sql) {
    auto g = store::store_lock(*app_.store);
    EXPECT_TRUE(g.ok());
    std::string out;
    auto st = g->conn().prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(st.ok()) << sql;
    while (st.ok() && st->step().value_or(false)) out += std::string(st->column_text(3)) + "\n";
    return out;
  }
};

TEST_F(TrayRecount, UnreadBadgeEqualsTheCountOverTheMessages) {
  const char* first_inbox = "(SELECT min(id) FROM messages WHERE folder_id = 1)";
  const std::string steps[] = {
      "",
      "UPDATE messages SET seen = 1 WHERE id % 4 = 0",
      // Outgoing mail in counted folders, read and unread.
      "UPDATE messages SET outgoing = 1 WHERE id % 5 = 0",
      "UPDATE messages SET outgoing = 2 WHERE id % 7 = 0 AND outgoing = 0",
      // A snooze running, one ended, one without an end.
      "INSERT INTO mail_snoozes (account_id, msgid, until) SELECT 1, message_id, " + at(3600) +
          " FROM messages WHERE id = " + first_inbox,
      "INSERT INTO mail_snoozes (account_id, msgid, until) SELECT 1, message_id, " + at(-10) +
          " FROM messages WHERE id = " + first_inbox + " + 1",
      "INSERT INTO mail_snoozes (account_id, msgid, until) SELECT 1, message_id, NULL FROM messages WHERE id = " +
          std::string(first_inbox) + " + 2",
      // The same Message-ID in two folders of one account and in the other account's inbox.
      "UPDATE messages SET message_id = 'dup@x.example' WHERE id IN (" + std::string(first_inbox) +
          " + 3, (SELECT min(id) FROM messages WHERE folder_id = 2), (SELECT min(id) FROM messages WHERE "
          "folder_id = 7))",
      "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, 'dup@x.example', " + at(600) + ")",
      "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (2, 'dup@x.example', " + at(600) + ")",
      // A snooze of the other account over a Message-ID only this account has.
      "INSERT INTO mail_snoozes (account_id, msgid, until) SELECT 2, message_id, " + at(600) +
          " FROM messages WHERE id = (SELECT max(id) FROM messages WHERE folder_id = 5)",
      // Snoozed mail read, then unread again; moved; the running snooze ends.
      "UPDATE messages SET seen = 1 WHERE message_id = 'dup@x.example'",
      "UPDATE messages SET seen = 0 WHERE message_id = 'dup@x.example'",
      "UPDATE messages SET folder_id = 4 WHERE id = " + std::string(first_inbox),
      "UPDATE messages SET folder_id = 1 WHERE folder_id = 4",
      "UPDATE mail_snoozes SET until = " + at(-1) + " WHERE until = " + at(3600),
      "DELETE FROM messages WHERE id % 3 = 0",
      "UPDATE folders SET watch = 0 WHERE id = 2",
      "UPDATE folders SET role = 'junk' WHERE id = 5",
      "UPDATE folders SET selectable = 0 WHERE id = 7",
      "DELETE FROM mail_snoozes",
      "DELETE FROM folders WHERE id = 1",
  };
  bool some_dropped = false;
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    if (!step.empty()) exec(step);
    const std::int64_t want = reference();
    some_dropped = some_dropped || want < count("SELECT count(*) FROM messages m JOIN folders f ON f.id = "
                                                "m.folder_id WHERE m.seen = 0 AND m.outgoing = 0 AND f.watch = 1 "
                                                "AND f.selectable = 1 AND coalesce(f.role, '') NOT IN ('sent', "
                                                "'drafts', 'trash', 'junk')");
    const TrayCounts counts = tray_counts_load(*app_.store, now());
    EXPECT_EQ(counts.mode, TrayBadge::Unread);
    EXPECT_EQ(counts.badge, want);
  }
  EXPECT_TRUE(some_dropped);  // the snoozes took rows off on the way
}

TEST_F(TrayRecount, NoStatementWalksTheMessagesOrEveryTicket) {
  add_ticket("open", 1);
  add_ticket("closed", 2);
  const std::string snoozed = "(m.seen = 0 AND NOT EXISTS (SELECT 1 FROM mail_snoozes s WHERE s.msgid = m.message_id "
                              "AND s.until > 5 AND s.account_id = 1))";
  const std::pair<const char*, std::string> statements[] = {
      {"urgent", std::string(kTrayUrgentSql)},
      {"new tickets", std::string(kTrayNewTicketsSql)},
      {"top priority", std::string(kTrayTopPrioritySql)},
      {"unread", tray_unread_badge_sql("m.seen = 0")},
      {"unread with snoozes", tray_unread_badge_sql(snoozed)},
  };
  // Once as a fresh profile has it, once with the planner's statistics.
  for (const char* stats : {"", "ANALYZE"}) {
    if (*stats) exec(stats);
    for (const auto& [name, sql] : statements) {
      SCOPED_TRACE(std::string(name) + (*stats ? " after ANALYZE" : ""));
      const std::string p = plan(sql);
      std::size_t from = 0;
      while (from < p.size()) {
        const std::size_t end = p.find('\n', from);
        const std::string line = p.substr(from, end - from);
        from = end + 1;
        if (line.rfind("SCAN ", 0) != 0) continue;
        const bool allowed = line == "SCAN f" || line == "SCAN CONSTANT ROW" ||
                             line == "SCAN tickets USING COVERING INDEX tickets_tray_open";
        EXPECT_TRUE(allowed) << line << "\n" << p;
      }
      EXPECT_EQ(p.find("SEARCH tickets USING INDEX tickets_open"), std::string::npos) << p;
    }
  }
  EXPECT_NE(plan(tray_unread_badge_sql(snoozed)).find("COVERING INDEX messages_unread_msgid (message_id=?"),
            std::string::npos)
      << plan(tray_unread_badge_sql(snoozed));
  EXPECT_NE(plan(kTrayNewTicketsSql).find("COVERING INDEX tickets_tray_new"), std::string::npos);
  EXPECT_NE(plan(kTrayTopPrioritySql).find("COVERING INDEX tickets_tray_open (priority>?)"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::tray
