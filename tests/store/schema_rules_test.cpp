// What the schema does by itself: the triggers that keep closing times, the attachment gallery,
// saved searches and state-sync records, and the references whose delete actions the rest of the
// program relies on. Each case runs in a transaction on one new database and is rolled back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/store.h"
#include "store_fixture.h"

namespace torvelle::store {
namespace {

// The fixed rows that a case starts from. Parents come before children, because a reference is
// checked as its INSERT ends: accounts, then folders and clients, then the ticket, then the
// message that points at folder 1 and ticket 1. Account 2 and its folder show that deleting
// account 1 leaves another account's rows alone. The cases rely on these values: ticket 1 belongs
// to client 1 and starts open, so its closed_at is NULL, and uid 1 of folder 1 is taken.
constexpr const char* kSeed = R"sql(
  INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
    smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls'),
    (2, 'B', 'b@x.pl', 'b', 'i', 993, 'tls', 's', 465, 'tls');
  INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox'), (2, 2, 'INBOX', 'Inbox');
  INSERT INTO clients (id, email, name, domain) VALUES (1, 'k@klient.pl', 'Klient', 'klient.pl');
  INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, status, created_at, updated_at,
    last_message_at) VALUES (1, 1, 1, 's', 's', 'open', 10, 10, 50);
  INSERT INTO messages (id, folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, preview,
    body_text, body_html) VALUES (1, 1, 1, 1, 's', 'n', 'k@klient.pl', 'a@x.pl', 50, '', '', '');
  INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Pilne', 'pilne', '$pilne');
)sql";

// The MIME type has capital letters so that lower() in the gallery trigger has something to
// change, and the HTML contains no 'cid:', so cid_html comes out as 0. Uid 2 is needed because
// folder_id and uid are unique together and the seed already uses uid 1 in folder 1.
constexpr const char* kInsertWithAttachments =
    "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
    "body_html, attachments) VALUES (2, 1, 2, 's', 'n', 'f', 't', 1, '', '', '<p>bez</p>', "
    "'[{\"name\":\"a.pdf\",\"size\":10,\"mime\":\"Application/PDF\"}]')";

// The loop in the test runs the seed, then setup, then action, then check. A failure is accepted
// from action alone. The check also runs after a failed action, where it shows that the rejected
// statement left the rows as they were.
struct Case {
  const char* name;
  const char* setup;   // a batch run first
  const char* action;  // one statement
  // Extended codes tell constraints apart: SQLITE_CONSTRAINT is 19, its foreign key form is 19 + 3
  // * 256 = 787 and its unique form is 19 + 8 * 256 = 2067. A case that expects one of them would
  // not accept the other, nor the plain 19.
  int error;           // expected extended result code of the action, 0 for success
  // Numbers are turned into text with || '' or group_concat. NULL || '' is still NULL, so a column
  // that may be NULL goes through coalesce(..., 'null') and can be compared as a word.
  const char* check;   // a query giving one text
  const char* expected;
};

// The long digit string of the account case is twelve counts in a row. The first and fifth are 1
// because account 2 keeps its sync_fields and sync_accounts rows, the last is 1 because clients
// belong to no account, and the rest are 0. In the template case NULL and 1 are different scopes,
// so two rows fit; the third has scope NULL and key 'offer' again and is refused, which leaves the
// count at 2.
const Case kCases[] = {
    {"a contact that still has tickets cannot be deleted", "", "DELETE FROM clients WHERE id = 1",
     SQLITE_CONSTRAINT_FOREIGNKEY, "SELECT count(*) || '' FROM clients", "1"},
    {"closing a ticket stamps SQLite's current time", "", "UPDATE tickets SET status = 'closed'", 0,
     "SELECT (abs(closed_at - CAST(strftime('%s', 'now') AS INTEGER)) <= 5) || '' FROM tickets", "1"},
    {"reopening a ticket clears its closing time", "UPDATE tickets SET status = 'closed'",
     "UPDATE tickets SET status = 'open'", 0, "SELECT coalesce(closed_at, 'null') FROM tickets", "null"},
    {"updates that keep the status keep the closing time",
     "UPDATE tickets SET status = 'closed'; UPDATE tickets SET closed_at = 123",
     "UPDATE tickets SET priority = 2, status = 'closed'", 0, "SELECT closed_at || '' FROM tickets", "123"},
    {"a ticket inserted closed takes its newest message time, unless it brings its own", "",
     "INSERT INTO tickets (id, account_id, subject, norm_subject, status, closed_at, created_at, updated_at, "
     "last_message_at) VALUES (2, 1, 's', 's', 'closed', NULL, 1, 1, 77), (3, 1, 's', 's', 'closed', 88, 1, 1, 77)",
     0, "SELECT group_concat(closed_at, ' ') FROM (SELECT closed_at FROM tickets WHERE id > 1 ORDER BY id)", "77 88"},
    {"an attachment list becomes gallery rows with the MIME type in lower case", "", kInsertWithAttachments, 0,
     "SELECT group_concat(idx || ' ' || name || ' ' || size || ' ' || mime || ' ' || cid_html) FROM attachment_gallery",
     "0 a.pdf 10 application/pdf 0"},
    {"empty lists, empty texts and objects give no gallery rows", "",
     "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
     "body_html, attachments) VALUES (1, 5, 's', 'n', 'f', 't', 1, '', '', '', '[]'), "
     "(1, 6, 's', 'n', 'f', 't', 1, '', '', '', ''), (1, 7, 's', 'n', 'f', 't', 1, '', '', '', '{\"name\":\"x\"}')",
     0, "SELECT count(*) || '' FROM attachment_gallery", "0"},
    {"a change of other columns leaves the gallery alone",
     "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
     "body_html, attachments) VALUES (2, 1, 2, 's', 'n', 'f', 't', 1, '', '', '', "
     "'[{\"name\":\"a.pdf\",\"size\":10,\"mime\":\"Application/PDF\"}]'); "
     "UPDATE attachment_gallery SET name = 'zmieniona'",
     "UPDATE messages SET seen = 1, subject = 'x' WHERE id = 2", 0, "SELECT name FROM attachment_gallery", "zmieniona"},
    {"new HTML rebuilds the gallery and notices cid references",
     "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
     "body_html, attachments) VALUES (2, 1, 2, 's', 'n', 'f', 't', 1, '', '', '', "
     "'[{\"name\":\"a.pdf\",\"size\":10,\"mime\":\"Application/PDF\"}]'); "
     "UPDATE attachment_gallery SET name = 'zmieniona'",
     "UPDATE messages SET body_html = '<img src=\"cid:x\">' WHERE id = 2", 0,
     "SELECT name || ' ' || cid_html FROM attachment_gallery", "a.pdf 1"},
    {"a saved search outlives its folder and category",
     "INSERT INTO saved_searches (id, name, folder_id) VALUES (1, 'f', 1); "
     "INSERT INTO saved_searches (id, name, category_id) VALUES (2, 'c', 1); DELETE FROM mail_categories",
     "DELETE FROM folders WHERE id = 1", 0,
     "SELECT group_concat(coalesce(folder_id, 'null') || ' ' || coalesce(category_id, 'null') || ' ' || gone, '; ') "
     "FROM (SELECT * FROM saved_searches ORDER BY id)",
     "null null folder; null null category"},
    {"deleting an account removes its state-sync records and everything that references it",
     "INSERT INTO sync_accounts (account_id) VALUES (1), (2); "
     "INSERT INTO sync_fields VALUES (1, 't', 'k', 'f', '1', 1, 'd', NULL), (2, 't', 'k', 'f', '1', 1, 'd', NULL); "
     "INSERT INTO sync_entities (account_id, kind, key) VALUES (1, 't', 'k'); "
     "INSERT INTO sync_refs VALUES (1, '<m@x>', 'k'); INSERT INTO sync_outbox VALUES (1, 't', 'k', 'f', 1); "
     "INSERT INTO vacation (account_id) VALUES (1); INSERT INTO vacation_queue VALUES (1, 1, 1); "
     "INSERT INTO vacation_replied VALUES (1, 's@x', 1); INSERT INTO invite_answers VALUES (1, 'u', 'ACCEPTED', 0, 1); "
     "INSERT INTO connectors (id, kind, name, account_id) VALUES (1, 'rest', 'r', 1)",
     "DELETE FROM accounts WHERE id = 1", 0,
     "SELECT (SELECT count(*) FROM sync_fields) || (SELECT count(*) FROM sync_entities) || "
     "(SELECT count(*) FROM sync_refs) || (SELECT count(*) FROM sync_outbox) || (SELECT count(*) FROM sync_accounts) "
     "|| (SELECT count(*) FROM vacation) || (SELECT count(*) FROM vacation_queue) || "
     "(SELECT count(*) FROM vacation_replied) || (SELECT count(*) FROM invite_answers) || "
     "(SELECT count(*) FROM connectors) || (SELECT count(*) FROM messages) || (SELECT count(*) FROM clients)",
     "100010000001"},
    {"deleting a ticket removes its history and work rows and unlinks its messages",
     "INSERT INTO ticket_events VALUES (1, 1, 1, 'user', 'x'); INSERT INTO notes (ticket_id, at, author, text) "
     "VALUES (1, 1, 'a', 't'); INSERT INTO ai_state (ticket_id) VALUES (1); INSERT INTO ai_queue (ticket_id, "
     "queued_at) VALUES (1, 1); INSERT INTO ticket_summaries VALUES (1, 'r', 'a', 'o', 'm', 1, 1, 1); "
     "INSERT INTO tickets (id, account_id, subject, norm_subject, created_at, updated_at, last_message_at) "
     "VALUES (2, 1, 's', 's', 1, 1, 1); INSERT INTO ticket_duplicates (lo, hi, found_at) VALUES (1, 2, 1); "
     "INSERT INTO ticket_dup_checks VALUES (1, 1, 1); INSERT INTO ticket_aliases (old_id, ticket_id, account_id, "
     "merged_at) VALUES (9, 1, 1, 1); INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, "
     "ended_at, met) VALUES (1, 1, 1, 1, 1, 1, 1); INSERT INTO close_jobs (ticket_id, action, queued_at) "
     "VALUES (1, 'move', 1); INSERT INTO trash_checks VALUES (1, 'k'); INSERT INTO connectors (id, kind, name) "
     "VALUES (1, 'rest', 'r'); INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (1, 1, 'e')",
     "DELETE FROM tickets WHERE id = 1", 0,
     "SELECT ((SELECT count(*) FROM ticket_events) + (SELECT count(*) FROM notes) + (SELECT count(*) FROM ai_state) + "
     "(SELECT count(*) FROM ai_queue) + (SELECT count(*) FROM ticket_summaries) + "
     "(SELECT count(*) FROM ticket_duplicates) + (SELECT count(*) FROM ticket_dup_checks) + "
     "(SELECT count(*) FROM ticket_aliases) + (SELECT count(*) FROM reply_log) + (SELECT count(*) FROM close_jobs) + "
     "(SELECT count(*) FROM trash_checks) + (SELECT count(*) FROM ticket_links)) || ' ' || "
     "(SELECT coalesce(ticket_id, 'null') FROM messages WHERE id = 1)",
     "0 null"},
    {"template names are unique per scope regardless of letter case",
     "INSERT INTO reply_templates (account_id, name, name_key, body, created_at, updated_at) VALUES "
     "(NULL, 'Offer', 'offer', 'b', 1, 1), (1, 'offer', 'offer', 'b', 1, 1)",
     "INSERT INTO reply_templates (account_id, name, name_key, body, created_at, updated_at) VALUES "
     "(NULL, 'OFFER', 'offer', 'b', 1, 1)",
     SQLITE_CONSTRAINT_UNIQUE, "SELECT count(*) || '' FROM reply_templates", "2"},
};

// The cases share one database, so a failed ASSERT ends the whole loop, while a failed EXPECT is
// reported under the case's name and lets the next case run.
TEST(SchemaRules, TriggersAndReferencesBehave) {
  // SQLite leaves foreign keys unenforced by default. The delete cases therefore also depend on
  // open_store switching enforcement on for this connection: without it the contact would be
  // deleted and the cascades would not happen.
  auto c = open_store(":memory:");
  ASSERT_TRUE(c.ok()) << error_debug(c.error());
  Connection& conn = *c;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // tx lives for one pass of the loop and nothing commits it, so its end undoes the seed and the
    // case's own rows. The next pass needs that, since it inserts the seed again with the same
    // ids. A constraint error undoes just the failing statement, so the transaction is still open
    // for the check.
    auto tx = begin_transaction(conn);
    ASSERT_TRUE(tx.ok());
    test::must_exec(conn, kSeed);
    if (*k.setup) test::must_exec(conn, k.setup);
    // The result is kept instead of being asserted here, because for two of the cases a failure is
    // the expected outcome.
    auto done = execute(conn, k.action);
    if (k.error == 0) {
      EXPECT_TRUE(done.ok()) << error_debug(done.error());
    } else {
      // This has to be an ASSERT, since the next line reads the error, which exists only when the
      // action failed.
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().db_code(), k.error) << done.error().text();
    }
    auto got = query_one<std::string>(conn, k.check);
    ASSERT_TRUE(got.ok()) << error_debug(got.error());
    EXPECT_EQ(*got, k.expected);
  }
}

}  // namespace
}  // namespace torvelle::store
