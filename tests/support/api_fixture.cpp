/*
 * Builds the state a database test starts from: English texts, the Warsaw zone, a fake clock and a
 * new store with one account and four folders; the destructor takes it down again. The helpers
 * reach the database through conn(), which keeps the store lock in guard_ from first use until
 * unlock() or destruction. SQL errors are reported as test failures inside the helpers, so tests
 * need not check for them.
 */
#include "support/api_fixture.h"

#include "i18n/i18n.h"
#include "runtime/local_time.h"
#include "support/new_store.h"

namespace torvelle::test {

std::int64_t warsaw(int y, int mo, int d, int h, int mi, int s) {
  // Days from civil, then the zone's offset.
  const int yy = mo <= 2 ? y - 1 : y;
  // Years are counted from March, so the leap day comes last. The adjustment by 399 makes the
  // division round down for negative years too.
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(yy - era * 400);
  const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin to 1970-01-01. For 2 June
  // 2025: era 5, yoe 25, doy 93, doe 9224, which gives day 20241.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return runtime::local_info(days * 86400 + h * 3600 + mi * 60 + s).first;
}

ApiDb::ApiDb() {
  i18n::set_ui_language(i18n::kEnglish);
  // Set before the warsaw() call below, which depends on the local zone.
  runtime::local_zone_override("Europe/Warsaw");
  clock_.set_unix_seconds(warsaw(2025, 6, 2, 10));  // a Monday
  auto c = torvelle::test::open_new_store(dir_ / "profile.db");
  if (!c.ok()) {
    // An ASSERT macro cannot be used in a constructor, so the failure is added by hand and the
    // setup stops.
    ADD_FAILURE() << error_debug(c.error());
    return;
  }
  store::store_put(store_, std::move(c).value());
  // The folder ids match kInbox to kTrash. This call goes through conn(), so a test body begins
  // with the store lock held.
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
      "'tls');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
      "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Drafts', 'Drafts', 'drafts'), (4, 1, 'Trash', 'Trash', 'trash');");
}

ApiDb::~ApiDb() {
  // The guard goes first, so the lock is given up before the connection is taken out of the store.
  guard_.reset();
  store::store_take(store_);
  runtime::local_zone_override("");
  i18n::set_ui_language(i18n::kPolish);
}

store::Connection& ApiDb::conn() {
  if (!guard_) guard_.emplace(std::move(store::store_lock(store_)).value());
  return guard_->conn();
}

void ApiDb::exec(std::string_view sql) {
  Status st = conn().exec(sql);
  // The assertion returns from exec() only; the calling test carries on.
  ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
}

std::int64_t ApiDb::count(std::string_view sql) {
  auto v = store::query_one<std::int64_t>(conn(), sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
  // After a failed query -1 also fails a comparison with any real count.
  return v.ok() ? *v : -1;
}

std::string ApiDb::text(std::string_view sql) {
  auto v = store::query_one<std::string>(conn(), sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
  return v.ok() ? *v : std::string();
}

void ApiDb::add_account(std::int64_t id) {
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
       "smtp_port, smtp_security) VALUES (" +
       std::to_string(id) + ", 'A', 'a" + std::to_string(id) +
       "@example.com', 'a', 'imap.example.com', 993, 'tls', 'smtp.example.com', 465, 'tls')");
}

std::int64_t ApiDb::add_ticket(std::string_view status, int priority, std::int64_t account, std::string_view subject) {
  const std::int64_t now = clock_.unix_seconds();
  // ?4 fills all three timestamps with the fake clock's current time.
  auto r = store::execute(conn(),
                          "INSERT INTO tickets (account_id, subject, norm_subject, priority, status, created_at, "
                          "updated_at, last_message_at) VALUES (?1, ?5, lower(?5), ?2, ?3, ?4, ?4, ?4)",
                          account, priority, status, now, subject);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn().last_insert_rowid();
}

std::int64_t ApiDb::add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                                bool outgoing, std::string_view from, std::string_view subject,
                                std::string_view body) {
  // One uid counter serves every folder, so messages added here never share a uid.
  auto r = store::execute(conn(),
                          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, "
                          "to_addrs, date, outgoing, preview, body_text, body_html) "
                          "VALUES (?1, ?2, ?3, 1, ?4, '', ?5, '', ?6, ?7, '', ?8, '')",
                          folder, next_uid_++, ticket, subject, from, date, outgoing ? 1 : 0, body);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return conn().last_insert_rowid();
}

}  // namespace torvelle::test
