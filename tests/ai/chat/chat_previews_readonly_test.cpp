// Every write tool's preview on a profile that holds a row for each id it may look up: on a
// connection that may not write, the file stays byte for byte what it was and the previews read
// the same as on the profile's own connection; on a profile whose tables are gone, every preview
// still answers with its fallback texts. The tools come from the tool table, so a family added
// later is covered without touching this file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assess_fixture.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mcp/tools/tool_table.h"

namespace torvelle::chat {
namespace {

// Pushes every tool not marked read_only through action_preview_build and judges the answers as a
// set. The rows seeded in the constructor and the ids in every_argument() belong together: change
// one without the other and a lookup silently turns into a fallback. all_previews() walks
// languages, tools and argument sets in a fixed order, so two runs can be compared index by index.
// One test compares the runs of two connections and the bytes of the database and its log; the
// other drops the tables and checks exact texts. The UI language is state outside the fixture, so
// it is set and put back here.
class ChatPreviewsReadOnly : public ai::test::AssessDb {
 protected:
  ChatPreviewsReadOnly() {
    i18n::set_ui_language(i18n::kEnglish);
    // Parents go in before the rows that point at them: companies, clients, tickets, then links.
    // Client 8 has neither name nor company and ticket 41 is closed, so the previews also meet the
    // less usual rows. The UPDATE relies on folder 3 coming from the base fixture; with no such
    // row it would change nothing and report nothing.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (2, 'Biuro', 'biuro@firma.example', 'biuro', 'h', 993, 'tls', 'h', 465, "
         "'tls');"
         "UPDATE folders SET ticket_policy = 'selected', mode = 'auto', ai_instructions = 'Krótko' WHERE id = 3;"
         "INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra'), (3, 'rest', 'Rest');"
         "INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES "
         "(4, 'Klient sp. z o.o.', '[\"klient.example\"]', 0, 0), (5, 'Inna', '[]', 0, 0);"
         "INSERT INTO clients (id, email, name, domain, company_id) VALUES "
         "(3, 'jan@klient.example', 'Jan Nowak', 'klient.example', 4), (8, 'ola@nowa.example', '', 'nowa.example', "
         "NULL);"
         "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, "
         "created_at, updated_at, last_message_at) VALUES (40, 1, 3, 4, 'Drukarka', 'drukarka', 2, 'open', 0, 0, 0), "
         "(41, 1, 8, NULL, 'Zamknięte', 'zamkniete', 5, 'closed', 0, 0, 0);"
         "INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES "
         "(40, 1, 'Z-7', 'Wprowadzone', 0);"
         "INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (5, 1, 'subject', 'faktura', 2);"
         "INSERT INTO mail_categories (id, name, name_key, keyword, color) VALUES (1, 'Faktury', 'faktury', 'faktury', 'red');"
         "INSERT INTO rule_categories (rule_id, category_id) VALUES (5, 1);"
         "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) VALUES "
         "(NULL, 'Zasady', 'zasady', 'Stare zasady', 0, 0);"
         "INSERT INTO reply_templates (account_id, name, name_key, body, created_at, updated_at) VALUES "
         "(NULL, 'Powitanie', 'powitanie', 'Dzień dobry', 0, 0)");
    // The id is handed out at run time, so it is kept for every_argument(). Ticket 40 has to exist
    // by now.
    message_ = add_message(40, kNow);
    add_message(std::nullopt, kNow);
  }
  ~ChatPreviewsReadOnly() override { i18n::set_ui_language(i18n::kPolish); }

  // One object with every key a preview may read, each naming a row that exists.
  Json every_argument() const {
    // The braces decide the JSON type. A list made only of pairs that start with a string becomes
    // an object, so {{"1", 60}} is {"1": 60}, while {40, 41} becomes an array.
    return {{"account_id", 2},
            {"ticket_id", 40},
            {"ticket_ids", {40, 41}},
            {"message_id", message_},
            {"message_ids", {message_}},
            {"connector_id", 1},
            {"task", "Z-7"},
            {"rule_id", 5},
            {"folder_id", 3},
            {"source_folder_ids", {1, 3}},
            {"move_to_folder_id", 3},
            {"field", "subject"},
            {"pattern", "faktura"},
            {"priority", 1},
            {"status", "closed"},
            {"category", "Awaria"},
            {"categories", {"Awaria"}},
            {"name", "Faktury"},
            {"new_name", "Rachunki"},
            {"color", "teal"},
            {"set_categories", {"Faktury", "Nowa"}},
            {"add_categories", {"Pilne"}},
            {"remove_categories", {"Faktury"}},
            {"filter", {{"folder_id", 1}}},
            {"read", true},
            {"flagged", true},
            {"email", "Nowy@Klient.example"},
            {"domains", {"nowa.example", "gmail.com"}},
            {"contact_id", 8},
            {"company_id", 4},
            {"keep_id", 3},
            {"merge_id", 8},
            {"scope", "account"},
            {"title", "Zasady"},
            {"new_title", "Reguły"},
            {"text", "Nowe zasady"},
            {"body", "Dzień dobry, ..."},
            {"shortcut", "/dd"},
            {"instructions", "Krótko"},
            {"sla", {{"1", 60}}},
            {"default_priority", 2},
            {"create_ticket", true}};
  }

  // Names come out in table order, which keeps the results of two all_previews() calls aligned.
  std::vector<std::string> write_tools() const {
    std::vector<std::string> out;
    for (const auto& row : mcp::tools::tool_table()) {
      if (!row.read_only) out.emplace_back(row.name);
    }
    return out;
  }

  // Each write tool with the full arguments and with none, in the three languages.
  std::vector<ActionPreview> all_previews(store::Connection& conn) {
    // Holds languages × tools × 2 entries: 30 tools would give 3 × 30 × 2 = 180.
    std::vector<ActionPreview> out;
    for (auto lang : {i18n::kPolish, i18n::kEnglish, i18n::kGerman}) {
      i18n::set_ui_language(lang);
      for (const auto& name : write_tools()) {
        for (const Json& args : {every_argument(), Json::object()}) {
          // Calls the builder directly, without the screening, so that even an empty argument
          // object reaches it. The last argument makes account 1 the open one, while the full
          // arguments name account 2.
          out.push_back(action_preview_build(conn, ToolCall{"c", name, args}, 1));
        }
      }
    }
    // The loop ends in German, and the texts compared afterwards are English.
    i18n::set_ui_language(i18n::kEnglish);
    return out;
  }

  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so a missing log and an empty one compare equal.
  static std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::int64_t message_ = 0;
};

// Compares field by field: a field added to ActionPreview goes unnoticed by the read-only test
// until it is listed here.
bool same_preview(const ActionPreview& a, const ActionPreview& b) {
  return a.id == b.id && a.name == b.name && a.label == b.label && a.title == b.title && a.details == b.details &&
         a.destructive == b.destructive && a.warning == b.warning;
}

TEST_F(ChatPreviewsReadOnly, NoPreviewWritesAndNoneNeedsToWrite) {
  // A floor on the count, because an empty tool list would let every loop below pass without
  // checking anything.
  ASSERT_GE(write_tools().size(), 30u);
  auto opened = store::Connection::open(dir_ / "p.db", false);
  ASSERT_TRUE(opened.ok());
  store::Connection reader = std::move(opened).value();
  // query_only holds for this connection alone: its reads work as before and its writes return an
  // error, while conn_ can still write.
  ASSERT_TRUE(reader.exec("PRAGMA query_only = 1").ok());
  // Moves the log's content into the database file and cuts the log to zero bytes. This must come
  // before the snapshots, or a later checkpoint could change the database file although no preview
  // wrote anything.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto db = dir_ / "p.db";
  const auto wal = dir_ / "p.db-wal";
  const std::string before = file_bytes(db), wal_before = file_bytes(wal);

  // On the profile's own connection a write would land in the log; on the reader it would fail.
  const auto own = all_previews(conn_);
  // Checked before the reader runs, so a grown log can only be blamed on the previews built on
  // conn_.
  EXPECT_EQ(file_bytes(wal), wal_before);
  const auto read_only = all_previews(reader);
  EXPECT_EQ(file_bytes(db), before);
  EXPECT_EQ(file_bytes(wal), wal_before);
  // Stops here on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(read_only.size(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    // A lookup that tried to write would fail on the reader and show its fallback instead.
    EXPECT_TRUE(same_preview(read_only[i], own[i])) << own[i].name << ": " << read_only[i].title << " / " << own[i].title;
  }
}

TEST_F(ChatPreviewsReadOnly, WithoutTablesEveryPreviewFallsBack) {
  exec("PRAGMA foreign_keys = OFF");
  // The limit on rounds turns a table that refuses to go into a failed assertion below instead of
  // an endless loop.
  for (int round = 0; round < 5; ++round) {
    // The names are read afresh each round. SQLite's internal tables are left out because they
    // cannot be dropped and would keep the list from ever becoming empty.
    auto tables = store::query_all<std::string>(
        conn_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    ASSERT_TRUE(tables.ok());
    if (tables->empty()) break;
    // Shadow tables of a full-text index go with their index: a failed drop is retried.
    for (const auto& name : *tables) (void)conn_.exec("DROP TABLE IF EXISTS \"" + name + "\"");
  }
  // Fatal on purpose: with a table left over, the texts below would no longer prove a fallback.
  ASSERT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 0);

  for (const auto& p : all_previews(conn_)) {
    EXPECT_FALSE(p.title.empty()) << p.name;
    EXPECT_EQ(p.id, "c");
    // The arguments contain multi-byte letters such as those in „Reguły”, so a text cut in the
    // middle of a character would show up here.
    EXPECT_TRUE(unicode::is_valid_utf8(p.title)) << p.name;
    for (const auto& line : p.details) EXPECT_TRUE(unicode::is_valid_utf8(line)) << p.name;
  }

  // first_details is only a prefix of the expected lines. A preview may have more, and an empty
  // list checks nothing beyond the title.
  struct Case {
    const char* name;
    Json args;
    std::string title;
    std::vector<std::string> first_details;
  };
  const std::string note = "Note: this is a different account (#2) than the one open in the window (#1)";
  // With the tables gone, names give way to numbers and counts to 0. The update_ticket row shows
  // only the new priority, as the stored 2 can no longer be read. In the merges the record that
  // disappears (merge_id) stands before the arrow and the one that stays (keep_id) after it.
  const std::vector<Case> cases{
      {"update_ticket", {{"ticket_id", 40}, {"priority", 1}}, "Change ticket #40 (no such ticket)",
       {"Priority: 1 (critical)"}},
      {"add_rule", {{"account_id", 2}, {"field", "subject"}, {"pattern", "x"}}, "Create a rule on account #2",
       {note, "Condition: subject contains “x”"}},
      {"remove_rule", {{"rule_id", 5}}, "Delete rule #5 (no such rule)", {}},
      {"merge_contacts", {{"keep_id", 3}, {"merge_id", 8}}, "Merge contacts: #8 (no such contact) → #3 (no such contact)",
       {"Irreversible: the contact card #8 (no such contact) will be deleted",
        "0 tickets will move; empty fields of contact #3 (no such contact) will be filled in"}},
      {"merge_companies", {{"keep_id", 4}, {"merge_id", 5}},
       "Merge companies: #5 (no such company) → #4 (no such company)",
       {"Irreversible: the company card #5 (no such company) will be deleted and its details (phone, address, tax "
        "ID, notes) will be lost",
        "Company #4 (no such company) will receive: 0 contacts and 0 tickets; domains will be combined"}},
      {"create_company", {{"name", "N"}, {"domains", {"nowa.example"}}}, "Założyć firmę „N”",
       {"Domeny: nowa.example",
        "There are no contacts from these domains without a company yet: no one will be added"}},
      {"create_contact", {{"email", "a@klient.example"}, {"company_id", 4}}, "Create a contact card for <a@klient.example>",
       {"Firma: #4 (no such company)"}},
      {"company_from_contact_domain", {{"contact_id", 8}}, "Create a company from the domain of contact #8 (no such contact)",
       {}},
      {"update_company", {{"company_id", 4}, {"notes", "x"}}, "Change the details of company #4", {"notes: „x”"}},
  };
  for (const auto& c : cases) {
    const auto p = action_preview_build(conn_, ToolCall{"c", c.name, c.args}, 1);
    EXPECT_EQ(p.title, c.title) << c.name;
    // The smaller of the two sizes keeps the range inside details. If one line comes back where
    // two are expected, head holds one and the comparison fails cleanly.
    const std::vector<std::string> head(p.details.begin(),
                                        p.details.begin() + std::min(p.details.size(), c.first_details.size()));
    EXPECT_EQ(head, c.first_details) << c.name;
  }
}

}  // namespace
}  // namespace torvelle::chat
