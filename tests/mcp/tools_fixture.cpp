/*
 * Prepares the global settings and the database a tool test runs on, then lets the test fill
 * tables, count rows and call tools by name. The constructor sets language, zone and clock before
 * it opens a new database and hands it to the Store. Each database helper holds the Store lock
 * only until it returns, so helpers and tool calls can follow one another. Both ok and failed go
 * through call, which finds the row in the tool table and dispatches it with the recording host.
 */
#include "mcp/tools_fixture.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "support/new_store.h"
#include "support/ticket_profile.h"
#include "runtime/local_time.h"

namespace torvelle::test {

ToolDb::ToolDb() {
  i18n::set_ui_language(i18n::kEnglish);
  runtime::local_zone_override("Europe/Warsaw");
  // In Warsaw this is 11:00, as summer time is two hours ahead of UTC.
  clock_.set_unix_seconds(1780390800);  // 2026-06-02T09:00:00Z, a Tuesday
  auto c = torvelle::test::open_new_store(dir_ / "profile.db");
  if (!c.ok()) {
    // ASSERT macros return from the function, which a constructor does not allow, so the failure
    // is recorded and the return written out.
    ADD_FAILURE() << error_debug(c.error());
    return;
  }
  store::store_put(store_, std::move(c).value());
}

ToolDb::~ToolDb() {
  // Runs while dir_ still exists: members are destroyed after this body, and dir_, declared first,
  // goes last.
  store::store_take(store_);
  runtime::local_zone_override("");
  i18n::set_ui_language(i18n::kPolish);
}

void ToolDb::generate(int tickets) {
  auto g = store::store_lock(store_);
  ASSERT_TRUE(g.ok());
  // The default 80 tickets give 480 messages and 40 contacts. The fixed seed is the same on each
  // call.
  const TicketProfileSize size{.messages = tickets * 6, .folders = 6, .tickets = tickets, .contacts = tickets / 2,
                               .companies = 6, .seed = 11};
  Status st = ticket_profile_generate(g->conn(), size, now());
  ASSERT_TRUE(st.ok()) << error_debug(st.error());
}

void ToolDb::exec(std::string_view sql) {
  auto g = store::store_lock(store_);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(g.ok());
  Status st = g->conn().exec(sql);
  ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
}

std::int64_t ToolDb::count(std::string_view sql) {
  auto g = store::store_lock(store_);
  EXPECT_TRUE(g.ok());
  auto v = store::query_one<std::int64_t>(g->conn(), sql);
  EXPECT_TRUE(v.ok()) << sql;
  // No count can be -1, so a failed query also fails the caller's comparison.
  return v.ok() ? *v : -1;
}

void ToolDb::basic_account() {
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
      "'tls');"
      "INSERT INTO folders (id, account_id, path, name, role, watch) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox', 1), "
      "(2, 1, 'Sent', 'Sent', 'sent', 1), (3, 1, 'Drafts', 'Drafts', 'drafts', 1), (4, 1, 'Trash', 'Trash', "
      "'trash', 1), (5, 1, 'Archive', 'Archive', 'archive', 0);");
}

std::int64_t ToolDb::add_ticket(std::string_view status, int priority, std::string_view subject) {
  auto g = store::store_lock(store_);
  EXPECT_TRUE(g.ok());
  auto r = store::execute(g->conn(),
                          "INSERT INTO tickets (account_id, subject, norm_subject, priority, status, created_at, "
                          "updated_at, last_message_at) VALUES (1, ?4, lower(?4), ?1, ?2, ?3, ?3, ?3)",
                          priority, status, now(), subject);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  // Read while the lock is still held, so no other insert through the Store can change the id
  // first.
  return g->conn().last_insert_rowid();
}

std::int64_t ToolDb::add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                                 std::string_view message_id, std::string_view subject) {
  auto g = store::store_lock(store_);
  EXPECT_TRUE(g.ok());
  std::optional<std::string> mid;
  // An empty message_id leaves mid without a value, so the column gets NULL instead of an empty
  // string.
  if (!message_id.empty()) mid = std::string(message_id);
  auto r = store::execute(g->conn(),
                          "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, "
                          "from_addr, to_addrs, date, outgoing, preview, body_text, body_html) "
                          "VALUES (?1, ?2, ?3, 1, ?4, ?5, 'Klient', 'klient@klient.example', '', ?6, 0, 'Podgląd', "
                          "'', '')",
                          folder, next_uid_++, ticket, mid, subject, date);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
  return g->conn().last_insert_rowid();
}

mcp::tools::ToolResult ToolDb::call(std::string_view name, const Json& args) {
  const auto* row = mcp::tools::tool_find(name);
  if (row == nullptr) {
    ADD_FAILURE() << "no tool " << name;
    // Refused fails both ok and failed, as the latter accepts only Kind::Failed, so a mistyped
    // name cannot pass for an expected failure.
    return mcp::tools::ToolError{mcp::tools::ToolError::Kind::Refused, "no row"};
  }
  return mcp::tools::tool_dispatch(host_, *row, args);
}

Json ToolDb::ok(std::string_view name, const Json& args) {
  auto r = call(name, args);
  EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Json(nullptr);
}

std::string ToolDb::failed(std::string_view name, const Json& args) {
  auto r = call(name, args);
  EXPECT_FALSE(r.ok()) << name << " " << args.dump();
  // A successful result has no error to read, so the caller gets an empty message.
  if (r.ok()) return {};
  EXPECT_EQ(r.error().kind, mcp::tools::ToolError::Kind::Failed) << name;
  return r.error().message;
}

}  // namespace torvelle::test
