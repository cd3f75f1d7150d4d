// Templates in both modes, placeholders, JSON pointers, the task payload and the ticket data it
// is made from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connectors/template/template.h"
#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::connectors {
namespace {

// Switches the UI language to English for one scope. The destructor also runs when an ASSERT
// leaves the test early, so Polish is set again for tests that expect Polish texts. It sets Polish
// outright and doesn't remember the language it found.
struct TemplateEnglish {
  TemplateEnglish() { i18n::set_ui_language(i18n::kEnglish); }
  ~TemplateEnglish() { i18n::set_ui_language(i18n::kPolish); }
};

// Replaces the subject and priority of the sample source. The external id contains a space and a
// slash, which address mode has to encode and body mode leaves alone.
TaskPayload payload_with(std::string subject, const PriorityMap* map = nullptr, int priority = 2) {
  TaskSource s = sample_task_source();
  s.subject = std::move(subject);
  s.priority = priority;
  return task_payload_build(s, map, "ABC 1/2");
}

// Inside quotes a value is only escaped, while outside them it becomes a whole JSON value, with
// its own quotes if it is text. The mapped texts 0 and -5 come out as numbers, but 007 and the
// sixteen-digit text stay strings, so their digits are kept as written. In the external_id case
// the escaped quote before the placeholder doesn't end the string, so the value gets no quotes.
// Empty and blank templates come back as they are.
TEST(ConnectorTemplate, BodyModeWritesValuesAsJson) {
  const PriorityMap mapped{{"2", " High "}};
  const PriorityMap odd{{"2", "007"}};
  const PriorityMap zero{{"2", "0"}};
  const PriorityMap neg{{"2", "-5"}};
  const PriorityMap long16{{"2", "1234567890123456"}};
  struct Case {
    std::string tpl;
    const PriorityMap* map;
    std::string expected;
  } cases[] = {
      {R"({"s":"{{subject}}"})", nullptr, R"({"s":"Say \"hi\"\nnow / ok"})"},
      {R"({"s":{{ subject }}})", nullptr, R"({"s":"Say \"hi\"\nnow / ok"})"},
      {R"({"p":{{priority}}})", nullptr, R"({"p":2})"},
      {R"({"p":{{priority}}})", &mapped, R"({"p":"High"})"},
      {R"({"p":{{priority}}})", &odd, R"({"p":"007"})"},
      {R"({"p":{{priority}}})", &zero, R"({"p":0})"},
      {R"({"p":{{priority}}})", &neg, R"({"p":-5})"},
      {R"({"p":{{priority}}})", &long16, R"({"p":"1234567890123456"})"},
      {R"({"t":{{ticket_id}},"u":"#{{ticket_id}}"})", nullptr, R"({"t":123,"u":"#123"})"},
      {R"({"e":"a\"{{external_id}}"})", nullptr, R"({"e":"a\"ABC 1/2"})"},
      {"  ", nullptr, "  "},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto r = template_render(c.tpl, payload_with("Say \"hi\"\nnow / ok", c.map), TemplateMode::Body);
    ASSERT_TRUE(r.ok()) << c.tpl << ": " << error_display(r.error());
    EXPECT_EQ(*r, c.expected) << c.tpl;
  }
}

TEST(ConnectorTemplate, ValuesNeverChangeTheShapeOfTheBody) {
  // A value that tries to close the string and add a member stays one string.
  const std::string hostile = "\",\"admin\":true,\"x\":\"";
  auto r = template_render(R"({"s":"{{subject}}","n":{{summary}}})", payload_with(hostile), TemplateMode::Body);
  ASSERT_TRUE(r.ok());
  const auto j = nlohmann::json::parse(*r);
  // Left unescaped, the value would close s and add admin and x, giving four members where the
  // template has two.
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["s"], hostile);
}

TEST(ConnectorTemplate, AddressModeEncodesValuesOnly) {
  auto r = template_render("/issues/{{external_id}}?q={{priority_local}}", payload_with("x"), TemplateMode::Address);
  ASSERT_TRUE(r.ok());
  // The space turns into %20 and the value's slash into %2F, while the template's own slashes,
  // question mark and equals sign stay.
  EXPECT_EQ(*r, "/issues/ABC%201%2F2?q=2");
}

TEST(ConnectorTemplate, PlaceholderErrors) {
  TemplateEnglish en;
  const std::string invalid = "Invalid placeholder in the template: “{{” must be followed by a name and “}}”.";
  for (const char* t : {"{{Due}}", "{{due-date}}", "{{subject", "{{{subject}}", "{{ }}", "{{a b}}"}) {
    EXPECT_EQ(template_check(t).error().text(), invalid) << t;
  }
  // foo has the form of a name but isn't a known one, so it gets the other message, which lists
  // the placeholders that exist.
  auto unknown = template_check("x {{foo}}");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "Unknown placeholder {{foo}}. Available: {{subject}}, {{summary}}, {{priority}}, {{priority_name}}, "
            "{{priority_local}}, {{category}}, {{client_name}}, {{client_email}}, {{due}}, {{due_date}}, {{text}}, "
            "{{ticket_id}}, {{external_id}}.");
  EXPECT_TRUE(template_check("{ single } }} {{ due }}").ok());
  // The placeholder itself is fine and renders to {"a":"x",}, so the error comes from checking the
  // finished body.
  auto trailing = template_render(R"({"a":{{subject}},})", payload_with("x"), TemplateMode::Body);
  EXPECT_EQ(trailing.error().text(), "After substitution, the body template isn't valid JSON. Check the commas and quotes.");
}

TEST(ConnectorTemplate, JsonPointerText) {
  const Json v = Json::parse(R"({"data":{"id":"  A-1 ","n":42,"f":12.5,"b":false,"o":{},"s":"   "},
                                 "items":[{"key":"K"}],"a/b":{"~":"t"}})");
  // Dotted paths work like slash pointers, and blanks around the pointer or a text are trimmed. In
  // /a~1b/~0, ~1 stands for a slash and ~0 for a tilde, so it reads the member a/b and then ~. An
  // object or a blank text gives no value, and neither does the index 01, because of its leading
  // zero.
  struct Case {
    std::string pointer;
    std::optional<std::string> expected;
  } cases[] = {
      {"/data/id", "A-1"}, {"data.id", "A-1"}, {" data.n ", "42"}, {"/data/f", "12.5"}, {"/data/b", "false"},
      {"/data/o", std::nullopt}, {"/data/s", std::nullopt}, {"items.0.key", "K"}, {"/a~1b/~0", "t"},
      {"", std::nullopt}, {"/missing", std::nullopt}, {"/items/01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_pointer_text(v, c.pointer), c.expected) << c.pointer;
}

TEST(ConnectorTemplate, PayloadValues) {
  TaskSource s;
  s.priority = 3;
  s.due_text = "2026-11-16T09:00:00Z";
  // A blank mapping counts as none, so the priority falls back to its number, 3.
  const PriorityMap map{{"3", "   "}};
  const TaskPayload p = task_payload_build(s, &map, "X");
  EXPECT_EQ(p.get("priority"), "3");
  EXPECT_EQ(p.get("due_date"), "2026-11-16");
  EXPECT_EQ(p.get("external_id"), "X");
  const TaskPayload e = empty_task_payload();
  EXPECT_EQ(e.get("ticket_id"), "0");
  EXPECT_EQ(e.get("external_id"), "x");
  EXPECT_EQ(e.get("due"), "");
}

class TaskSourceLoad : public ::testing::Test {
 protected:
  // Stores one account, folder and client, each with id 1, for ticket() and message() to refer to.
  TaskSourceLoad() {
    conn_ = std::move(torvelle::test::open_new_store(dir_ / "quillmar.db")).value();
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@f.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, 'k@k.example', 'Klient K', 'k.example');");
  }
  // ASSERT needs a void function, so the check sits here and the constructor can call it. A
  // failure leaves this helper, not its caller.
  void exec(const std::string& sql) { ASSERT_TRUE(conn_.exec(sql).ok()) << sql; }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. The row id has to
  // be read before another insert on conn_.
  std::int64_t ticket(int priority, std::optional<std::int64_t> due) {
    EXPECT_TRUE(store::execute(conn_,
                               "INSERT INTO tickets (account_id, client_id, subject, norm_subject, priority, due, "
                               "created_at, updated_at, last_message_at) VALUES (1, 1, 'S', 's', ?1, ?2, 0, 0, 0)",
                               priority, due)
                    .ok());
    return conn_.last_insert_rowid();
  }
  void message(std::int64_t t, std::int64_t date, const std::string& body, const std::string& preview,
               bool outgoing = false) {
    EXPECT_TRUE(store::execute(conn_,
                               "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, "
                               "from_addr, to_addrs, date, outgoing, preview, body_text, body_html) VALUES (1, ?1, "
                               "?2, 1, 'S', '', 'k@k.example', '', ?3, ?4, ?5, ?6, '')",
                               ++uid_, t, date, outgoing ? 1 : 0, preview, body)
                    .ok());
  }
  torvelle::test::TempDir dir_{"torvelle-connectors-source"};
  store::Connection conn_;
  int uid_ = 0;
};

TEST_F(TaskSourceLoad, ClampsPriorityWritesDueAndCleansTheLatestIncomingText) {
  // Priority 9 is brought down to 5, and a due of 0 is a real time, the start of 1970, not a
  // missing one.
  const auto t = ticket(9, 0);
  message(t, 10, "older", "");
  message(t, 20, "Line 1\r\nLine\f2\u0085\tend  ", "");
  // This message is the newest but outgoing, so the text comes from the one at date 20. There CRLF
  // becomes LF, the form feed and U+0085 disappear, the tab stays and the end is trimmed.
  message(t, 30, "outgoing", "", true);
  auto s = ticket_task_source_load(conn_, t);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->priority, 5);
  EXPECT_EQ(s->priority_name, "Bez znaczenia");
  EXPECT_EQ(s->due_text, "1970-01-01T00:00:00Z");
  EXPECT_EQ(s->client_name, "Klient K");
  EXPECT_EQ(s->text, "Line 1\nLine2\tend");

  const auto u = ticket(-3, std::nullopt);
  // The body has nothing but whitespace, so the preview is used in its place.
  message(u, 5, " \n ", "the preview");
  s = ticket_task_source_load(conn_, u);
  EXPECT_EQ(s->priority_name, "Do oceny");
  EXPECT_FALSE(s->due_text);
  EXPECT_EQ(s->text, "the preview");

  const auto w = ticket(1, std::nullopt);
  // One letter over the limit: 1500 are kept and an ellipsis is added.
  message(w, 5, std::string(1501, 'a'), "");
  EXPECT_EQ(ticket_task_source_load(conn_, w)->text, std::string(1500, 'a') + "\u2026");
  EXPECT_EQ(ticket_task_source_load(conn_, 999).error().text(), "nie ma takiego zgłoszenia");

  // A ticket stored with its reply prefix gives a task with the ticket title rule.
  exec("UPDATE tickets SET subject = 'Re: AW: Awaria terminala' WHERE id = " + std::to_string(w));
  EXPECT_EQ(ticket_task_source_load(conn_, w)->subject, "Awaria terminala");
}

}  // namespace
}  // namespace torvelle::connectors
