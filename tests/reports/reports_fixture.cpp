/*
 * Builds the seeded profile database behind the report tests and the helpers that fill it. The
 * constructor pins language, zone and clock before it opens the database, because the clock is set
 * from a local time that needs the zone. Rows go in through conn_, while a second connection to
 * the same file is handed to store_. The add helpers return the id of the new row, which later
 * calls take as their ticket, company or client.
 */
#include "reports_fixture.h"

#include "i18n/i18n.h"
#include "runtime/local_time.h"
#include "support/new_store.h"

namespace torvelle::reports::test {

// Counts years from March, so the leap day falls last in its year and does not shift the months
// before it. An era is 400 years, or 146097 days, and the -399 makes the division round down for
// negative years. For 2025-06-04 that gives era 5, yoe 25, doy 95 and doe 9226, so 730485 + 9226 -
// 719468 = 20243.
std::int64_t civil_day(int y, int mo, int d) {
  const int yy = mo <= 2 ? y - 1 : y;
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(yy - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t civil_seconds(int y, int mo, int d, int h, int mi, int s) {
  return civil_day(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::int64_t local(int y, int mo, int d, int h, int mi, int s) {
  return runtime::local_info(civil_seconds(y, mo, d, h, mi, s)).first;
}

ReportsDb::ReportsDb() {
  i18n::set_ui_language(i18n::kPolish);
  runtime::local_zone_override("Europe/Warsaw");
  set_now(local(2025, 6, 4, 12));  // a Wednesday
  auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
  if (!c.ok()) {
    // A constructor can't use the ASSERT_ macros, so a failure is recorded by hand and the rest of
    // the setup is skipped.
    ADD_FAILURE() << error_debug(c.error());
    return;
  }
  conn_ = std::move(c).value();
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security, sla_work) VALUES "
      "(1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls', 0),"
      "(2, '', 'sprzedaz@firma.example', 'sprzedaz', 'h', 993, 'tls', 'h', 465, 'tls', 1);"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
      "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Drafts', 'Drafts', 'drafts'), (4, 1, 'Trash', 'Trash', 'trash'), "
      "(5, 1, 'Junk', 'Junk', 'junk'), (6, 1, 'Klienci', 'Klienci', NULL), (7, 2, 'INBOX', 'INBOX', 'inbox');");
  auto second = store::open_store(dir_ / "quillmar.db");
  if (!second.ok()) {
    ADD_FAILURE() << error_debug(second.error());
    return;
  }
  store::store_put(*store_, std::move(second).value());
}

ReportsDb::~ReportsDb() {
  // Zone and language outlive the fixture object, so they are put back for the next test in the
  // process.
  runtime::local_zone_override("");
  i18n::set_ui_language(i18n::kPolish);
}

void ReportsDb::exec(std::string_view sql) {
  auto st = conn_.exec(sql);
  // A failed assertion leaves only this helper; the calling test runs on with the failure
  // recorded.
  ASSERT_TRUE(st.ok()) << error_debug(st.error()) << "\n" << sql;
}

std::int64_t ReportsDb::add_ticket(const TicketSeed& s) {
  // ?5 fills created_at, updated_at and last_message_at alike, so last_message_at in the seed also
  // decides when the ticket counts as created.
  auto r = store::execute(
      conn_,
      "INSERT INTO tickets (account_id, subject, norm_subject, priority, status, created_at, updated_at, "
      "last_message_at, category, company_id, client_id, closed_at, reply_due, due, snoozed_until, mood, "
      "mood_reason, last_incoming_at) VALUES (?1, ?2, lower(?2), ?3, ?4, ?5, ?5, ?5, coalesce(?6, ''), ?7, ?8, ?9, "
      "?10, ?11, ?12, coalesce(?13, ''), coalesce(?14, ''), ?15)",
      s.account, s.subject, s.priority, s.status, s.last_message_at, s.category, s.company, s.client, s.closed_at,
      s.reply_due, s.due, s.snoozed_until, s.mood, s.mood_reason, s.last_incoming_at);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn_.last_insert_rowid();
}

std::int64_t ReportsDb::add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                                    bool outgoing) {
  // The uid comes from one counter shared by all folders, so it doesn't repeat within a test.
  auto r = store::execute(conn_,
                          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, "
                          "to_addrs, date, outgoing, preview, body_text, body_html) "
                          "VALUES (?1, ?2, ?3, 1, 'Temat', '', 'klient@klient.example', '', ?4, ?5, '', '', '')",
                          folder, next_uid_++, ticket, date, outgoing ? 1 : 0);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn_.last_insert_rowid();
}

std::int64_t ReportsDb::add_thread(std::int64_t first_in, std::optional<std::int64_t> reply, TicketSeed seed) {
  // The ticket is never older than the messages added here: a seed left at 0 takes the time of the
  // reply or, without one, first_in, while a later seeded time stays.
  seed.last_message_at = std::max(seed.last_message_at, reply.value_or(first_in));
  const std::int64_t id = add_ticket(seed);
  add_message(id, seed.account == 2 ? kSalesInbox : kInbox, first_in);
  if (reply) add_message(id, kSent, *reply, true);
  return id;
}

std::int64_t ReportsDb::add_company(std::string_view name) {
  auto r = store::execute(conn_, "INSERT INTO companies (name, created_at, updated_at) VALUES (?1, 0, 0)", name);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn_.last_insert_rowid();
}

std::int64_t ReportsDb::add_client(std::string_view email, std::string_view name, std::optional<std::int64_t> company) {
  auto r = store::execute(conn_, "INSERT INTO clients (email, name, domain, company_id) VALUES (?1, ?2, '', ?3)",
                          email, name, company);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn_.last_insert_rowid();
}

}  // namespace torvelle::reports::test
