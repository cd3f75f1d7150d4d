// The previews of ticket and outside-task proposals, built through the screening on a small
// profile: the lines each argument adds, the names looked up for ids and their fallbacks, and
// what the close line promises for the ticket's mail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assess_fixture.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"
#include "mail/mail_categories.h"

namespace torvelle::chat {
namespace {

using Lines = std::vector<std::string>;

// Sends single tool calls through screen_tool_call and compares the title and detail lines of the
// resulting proposal with literal texts. preview() is the path nearly all cases take; a few checks
// call the label helpers or action_preview_build directly, where the screening would refuse the
// call or is not needed. The tests add their own rows to the small base set, and the later steps
// of a test may depend on rows changed earlier in it. Checks in Polish or German come after the
// English ones because the language stays switched until it is set again.
class ChatPreviews : public ai::test::AssessDb {
 protected:
  ChatPreviews() {
    i18n::set_ui_language(i18n::kEnglish);
    // Ticket 40 is open and linked to both connectors, so the outside-task previews can find a
    // task id for each. Ticket 41 is closed and has no link. No ticket 99 exists, which the
    // fallback cases rely on.
    exec("INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra'), (3, 'rest', 'Rest');"
         "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, created_at, updated_at, "
         "last_message_at) VALUES (40, 1, 'Drukarka nie działa', 'drukarka', 2, 'open', 0, 0, 0), "
         "(41, 1, 'Zamknięte', 'zamkniete', 5, 'closed', 0, 0, 0);"
         "INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES "
         "(40, 1, 'Z-7', 'Wprowadzone', 0), (40, 3, 'R-2', 'open', 0)");
    // Fetched once per fixture object and passed to the screening with every call.
    offered_ = assistant_tools_offered();
  }
  // Several tests end in Polish or German, so the language is put back here whatever state they
  // leave.
  ~ChatPreviews() override { i18n::set_ui_language(i18n::kPolish); }

  // The nullopt stands where an open account could be given. With none there is nothing to differ
  // from, which is why the add_rule case for account 7 expects no note about a different account.
  ActionPreview preview(std::string name, Json args) {
    const Screened s = screen_tool_call(conn_, ToolCall{"c1", std::move(name), std::move(args)}, offered_, std::nullopt);
    // p points into the local s, so the preview is returned by value.
    const auto* p = std::get_if<OutcomeProposal>(&s.outcome);
    // ADD_FAILURE does not end the test. The caller receives an empty preview, and its own
    // comparisons then fail as well, showing which call it was.
    if (p == nullptr) {
      ADD_FAILURE() << "not a proposal";
      return {};
    }
    return p->preview;
  }

  std::vector<OfferedTool> offered_;
};

TEST_F(ChatPreviews, UpdateTicketShowsEachChangeInOrder) {
  // Times show on the computer's clock: 01:30 UTC on the night summer time ends is 02:30 in Warsaw.
  const char* tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards tz only
  // tells whether the variable was set at all.
  const std::string saved_tz = tz ? tz : "";
  // The checks up to the restoring line at the end are all non-fatal. An ASSERT in between could
  // return early and leave Warsaw time set for the tests that follow.
  setenv("TZ", "Europe/Warsaw", 1);
  const auto p = preview("update_ticket", {{"ticket_id", 40},
                                           {"priority", 1},
                                           {"status", "waiting"},
                                           {"category", "Awaria"},
                                           {"due", nullptr},
                                           {"snoozed_until", "2025-10-26T01:30:00Z"},
                                           {"summary", "Krótko"},
                                           {"why", "Bo"},
                                           {"next_step", "Zadzwonić"}});
  EXPECT_EQ(p.title, "Change ticket #40 „Drukarka nie działa”");
  // The old priority comes from the stored row, the new one from the argument. A null due date
  // does not mean "none" but hands the date back to the account's response times.
  EXPECT_EQ(p.details, (Lines{"Priority: 2 (high) → 1 (critical)", "Status: waiting on customer", "Category: „Awaria”",
                              "Due: calculated from the account's response times",
                              "Snoozed until: 2025-10-26 02:30", "Summary: „Krótko”", "Reason: „Bo”",
                              "Next step: „Zadzwonić”"}));

  struct Case {
    Json args;
    Lines details;
    std::string title;
  };
  // Ticket 41 stores 5, so 5 → 9 keeps its arrow although both numbers carry the same name. Ticket
  // 99 has no stored value, which leaves -1 alone. A due value that is no date is shown as given,
  // including the trailing space of "jutro ", and an unknown status is repeated as it is.
  const std::vector<Case> cases{
      // The same priority or a missing ticket: only the new value. Names clamp, numbers do not.
      {{{"ticket_id", 40}, {"priority", 2}}, {"Priority: 2 (high)"}, "Change ticket #40 „Drukarka nie działa”"},
      {{{"ticket_id", 41}, {"priority", 9}}, {"Priority: 5 (unimportant) → 9 (unimportant)"},
       "Change ticket #41 „Zamknięte”"},
      {{{"ticket_id", 99}, {"priority", -1}}, {"Priority: -1 (to assess)"}, "Change ticket #99 (no such ticket)"},
      // Not integers: counted as absent.
      {{{"ticket_id", "40"}, {"priority", 2.5}}, {}, "Change ticket (no number)"},
      {{{"ticket_id", 40}, {"due", "jutro "}, {"snoozed_until", nullptr}, {"status", "odd"}},
       {"Status: odd", "Due: jutro ", "Snoozed until: unsnooze now"}, "Change ticket #40 „Drukarka nie działa”"},
      {{{"ticket_id", 40}, {"due", 5}}, {"Due: 5"}, "Change ticket #40 „Drukarka nie działa”"},
  };
  for (const auto& c : cases) {
    // Every row uses the same tool, so the dumped arguments are what identifies a failing one.
    const auto got = preview("update_ticket", c.args);
    EXPECT_EQ(got.details, c.details) << c.args.dump();
    EXPECT_EQ(got.title, c.title) << c.args.dump();
  }
  // At 00:30 UTC the offset is still +02:00, at 01:30 UTC it is +01:00. Both moments therefore
  // read 02:30, and the text does not tell them apart.
  EXPECT_EQ(date_value_text("2025-10-26T00:30:00Z", ""), "2025-10-26 02:30");  // still summer time
  // Surrounding white space is dropped and the offset applied: 03:00+02:00 is 01:00 UTC, the very
  // moment the clocks go back, hence 02:00 at +01:00.
  EXPECT_EQ(date_value_text(" 2025-10-26T03:00:00+02:00\n", ""), "2025-10-26 02:00");
  // In UTC this is 00:59:59 on the first day of year 10000, outside four-digit years, so the input
  // comes back unchanged. The next line does the same at the lower end, where one minute before
  // year 0 begins is out of range.
  EXPECT_EQ(date_value_text("9999-12-31T23:59:59-01:00", ""), "9999-12-31T23:59:59-01:00");
  EXPECT_EQ(date_value_text("0000-01-01T00:00:00+00:01", ""), "0000-01-01T00:00:00+00:01");
  // A variable that was not set before is removed again rather than left as an empty string, which
  // would not be the same state.
  if (tz) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
}

TEST_F(ChatPreviews, TheCloseLineSaysWhatHappensToTheMail) {
  const std::string stays = "The ticket's mail stays on the server unchanged";
  struct Case {
    std::int64_t ticket;
    const char* on_close;
    std::string line;
  };
  // The on_close argument counts only for a ticket that exists and is not closed yet; otherwise
  // the line promises that the mail stays where it is.
  const std::vector<Case> cases{
      {40, "move", "The ticket's mail will be moved to the folder chosen in the account settings"},
      {40, "nothing", stays},
      // Closing a closed ticket changes nothing, whatever the close action would be.
      {41, "move", stays},
      // A missing ticket: the close action cannot be read.
      {99, "move", stays},
  };
  for (const auto& c : cases) {
    const auto p = preview("update_ticket", {{"ticket_id", c.ticket}, {"status", "closed"}, {"on_close", c.on_close}});
    EXPECT_EQ(p.details, (Lines{"Status: closed", c.line})) << c.ticket << " " << c.on_close;
  }
  // From here the calls carry no on_close, so the account's own setting decides. Ticket 41 is
  // still closed and keeps the unchanged line, while ticket 40 now gets the move.
  exec("UPDATE accounts SET on_close = 'move' WHERE id = 1");
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 41}, {"status", "closed"}}).details,
            (Lines{"Status: closed", stays}));
  // Index 1 is the close line; index 0 is the status.
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 40}, {"status", "closed"}}).details[1],
            "The ticket's mail will be moved to the folder chosen in the account settings");
}

TEST_F(ChatPreviews, NotesMessagesConnectorsAndProposalDecisions) {
  // Stored on ticket 40 with the subject and sender the base fixture supplies, which the expected
  // title quotes.
  const auto message = add_message(40, kNow);
  struct Case {
    const char* name;
    Json args;
    std::string title;
    Lines details;
  };
  // Builds 40, 1001 to 1011 and then "x": thirteen elements, twelve of them integers.
  Json many = Json::array();
  for (int i = 0; i < 12; ++i) many.push_back(i == 0 ? 40 : 1000 + i);
  many.push_back("x");
  // A text of 601 characters is cut to 600 plus an ellipsis. A missing id reads as #0, whereas an
  // id without a row keeps its number. In a ticket list -3 counts as an entry because it is an
  // integer, but the string "40" is no list and gives 0 tickets. accept_stale as the string "true"
  // is not a boolean and adds no line.
  const std::vector<Case> cases{
      {"add_note", {{"ticket_id", 40}, {"text", std::string(601, 'a')}}, "Add a note to ticket #40 „Drukarka nie działa”",
       {"Text: „" + std::string(600, 'a') + "…”"}},
      {"add_note", {{"ticket_id", 40}}, "Add a note to ticket #40 „Drukarka nie działa”", {}},
      {"create_ticket_from_message", {{"message_id", message}},
       "Create a ticket from the message “Temat” from klient@klient.example", {}},
      {"create_ticket_from_message", {{"message_id", 777}}, "Create a ticket from message #777", {}},
      {"create_ticket_from_message", Json::object(), "Create a ticket from message #0", {}},
      {"send_ticket_to_connector", {{"ticket_id", 40}, {"connector_id", 3}}, "Send ticket #40 „Drukarka nie działa” to “Rest”",
       {}},
      {"send_ticket_to_connector", {{"ticket_id", 40}}, "Send ticket #40 „Drukarka nie działa” to “#0”", {}},
      {"reject_ai_proposals", {{"ticket_ids", {40, -3}}}, "Reject AI assessment proposals for 2 tickets",
       {"#40 „Drukarka nie działa”", "#-3 (no such ticket)"}},
      {"accept_ai_proposals", {{"ticket_ids", "40"}, {"accept_stale", "true"}}, "Accept AI assessment proposals for 0 tickets",
       {}},
  };
  for (const auto& c : cases) {
    const auto p = preview(c.name, c.args);
    EXPECT_EQ(p.title, c.title) << c.name << " " << c.args.dump();
    EXPECT_EQ(p.details, c.details) << c.name << " " << c.args.dump();
  }

  // The "x" is not counted, so the title says 12. Ten tickets are listed, then one line for the
  // remaining 12 - 10 = 2, then the line for accept_stale: 12 lines again, by coincidence.
  const auto all = preview("accept_ai_proposals", {{"ticket_ids", many}, {"accept_stale", true}});
  EXPECT_EQ(all.title, "Accept AI assessment proposals for 12 tickets");
  // Fatal, because the checks below index up to 11.
  ASSERT_EQ(all.details.size(), 12u);
  EXPECT_EQ(all.details[0], "#40 „Drukarka nie działa”");
  // Entry 9 was built as 1000 + 9 and is the last ticket named before the list is cut.
  EXPECT_EQ(all.details[9], "#1009 (no such ticket)");
  EXPECT_EQ(all.details[10], "…and 2 more");
  EXPECT_EQ(all.details[11], "Including outdated proposals");

  // The same arguments in another language: texts are chosen when the preview is built, not when
  // the fixture is set up.
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(preview("accept_ai_proposals", {{"ticket_ids", many}}).title,
            "Zatwierdzić propozycje oceny AI dla 12 zgłoszeń");
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 40}, {"priority", 3}}).details,
            (Lines{"Priorytet: 2 (wysoki) → 3 (normalny)"}));
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 40}, {"priority", 3}}).details,
            (Lines{"Priorität: 2 (hoch) → 3 (normal)"}));
}

TEST_F(ChatPreviews, OutsideTasksNameTheTaskAndWhatStaysOpen) {
  const std::string ticket = "Ticket: #40 „Drukarka nie działa”";
  // The task number is shown without the spaces around it. Ticket 41 has no link yet, so the
  // number can only come from the argument.
  auto link = preview("link_external_task", {{"ticket_id", 41}, {"connector_id", 1}, {"task", "  Z-99  "}});
  EXPECT_EQ(link.title, "Link the ticket to the existing task Z-99 in “Zeltra”");
  EXPECT_EQ(link.details, (Lines{"Ticket: #41 „Zamknięte”",
                                 "Nothing changes in the external system; the ticket will show the state of this task"}));

  // No task is passed here. Z-7 is found through the ticket_links row for ticket 40 and connector
  // 1, and so is the status before the arrow.
  auto start = preview("start_external_task", {{"ticket_id", 40}, {"connector_id", 1}});
  EXPECT_EQ(start.title, "Start task Z-7 in “Zeltra”");
  EXPECT_EQ(start.details, (Lines{ticket, "Status in Zeltra: Wprowadzone → W toku", "Zeltra sets the start time (now)"}));

  // The start time is trimmed, and a missing finish time leaves its line empty. A comment made
  // only of a no-break space and a space counts as none. The stored status is still "Wprowadzone",
  // which brings the line about starting the task first.
  auto finish = preview("complete_external_task", {{"ticket_id", 40},
                                                   {"connector_id", 1},
                                                   {"started", " 2025-06-02 08:00 "},
                                                   {"work_time", "1:30"},
                                                   {"comment", "\u00a0 "}});
  EXPECT_EQ(finish.title, "Finish task Z-7 in “Zeltra”");
  EXPECT_EQ(finish.details, (Lines{ticket, "Started: 2025-06-02 08:00", "Finished: ", "Work time: 1:30", "Comment: none",
                                   "The task hasn't been started: Zeltra starts it first",
                                   "The ticket in Torvelle stays open"}));
  // Once the stored status says the task is running, the line about starting it first is gone: six
  // details instead of seven.
  exec("UPDATE ticket_links SET status = 'W toku' WHERE external_id = 'Z-7'");
  finish = preview("complete_external_task", {{"ticket_id", 40}, {"connector_id", 1}, {"comment", " Gotowe "}});
  // Only a blank comment is replaced; one with text keeps its outer spaces. Index 4 follows the
  // ticket, start, finish and work time lines.
  EXPECT_EQ(finish.details[4], "Comment: „ Gotowe ”");
  EXPECT_EQ(finish.details.size(), 6u);

  // Connector 3 is of kind rest, whose tasks are simply marked as done, so no times, work time or
  // comment are listed.
  auto done = preview("complete_external_task", {{"ticket_id", 40}, {"connector_id", 3}});
  EXPECT_EQ(done.title, "Mark task R-2 in “Rest” as done");
  EXPECT_EQ(done.details, (Lines{ticket, "The task will be marked as done in the external system",
                                 "The ticket in Torvelle stays open"}));

  i18n::set_ui_language(i18n::kPolish);
  link = preview("link_external_task", {{"ticket_id", 41}, {"connector_id", 1}, {"task", "Z-99"}});
  EXPECT_EQ(link.title, "Połączyć zgłoszenie z istniejącym zadaniem Z-99 w „Zeltra”");
}

TEST_F(ChatPreviews, RulesSettingsFoldersAndMailCategories) {
  // The id is needed for the two link tables below, so the insert must succeed before it is
  // dereferenced.
  auto faktury = mail_categories::mail_category_insert(conn_, "Faktury");
  ASSERT_TRUE(faktury.ok());
  const auto message = add_message(40, kNow);
  // One row in each link table produces the "1 message" and the rule count of 1 expected further
  // down. Rule 6 has no priority, so its title ends after the condition, while rule 5 shows an
  // arrow and its priority.
  exec("INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (5, 1, 'subject', 'faktura', 9), "
       "(6, 1, 'list', 'x', NULL);"
       "INSERT INTO rule_categories (rule_id, category_id) VALUES (5, " + std::to_string(*faktury) + ");"
       "INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(message) + ", " +
       std::to_string(*faktury) + ")");
  struct Case {
    const char* name;
    Json args;
    std::string title;
    Lines details;
  };
  // In lists, elements of the wrong type are skipped: {1, "x", 4.5, 3} leaves folders 1 and 3, and
  // the 3 among the categories disappears. "faktury" matches the stored "Faktury" despite the
  // case, so no new category is announced. Response times are listed by priority, 1 before 2, and
  // the string "60" keeps its JSON quotes. Without account_id the title says there is no account.
  const std::vector<Case> cases{
      {"add_rule", {{"account_id", 1}}, "Create a rule on account pomoc@firma.example", {"Condition: ? = "}},
      {"add_rule",
       {{"account_id", 7},
        {"field", "domain"},
        {"pattern", "klient.example"},
        {"priority", 2},
        {"move_to_folder_id", 99},
        {"source_folder_ids", {1, "x", 4.5, 3}},
        {"create_ticket", "true"},
        {"set_categories", {"Faktury", 3, "Nowa", "Inna"}}},
       "Create a rule on account #7",
       {"Condition: sender domain = klient.example", "Sets priority: 2 (high)", "Moves new mail to folder #99",
        "Watches folders: „INBOX”, „Archiwum”", "Assigns mail categories: „Faktury”, „Nowa”, „Inna”",
        "New mail categories will be created: „Nowa”, „Inna”"}},
      {"add_rule", {{"set_categories", {"faktury"}}, {"create_ticket", true}}, "Create a rule on account (no account)",
       {"Condition: ? = ", "Matching mail always becomes a ticket", "Assigns mail categories: „faktury”"}},
      {"apply_rule", {{"rule_id", 5}},
       "Apply rule #5 (pomoc@firma.example): subject contains “faktura” → priority 9 (unimportant) now",
       {"Works on mail already in the mailbox; a moving rule moves messages on the server."}},
      {"remove_rule", {{"rule_id", 6}}, "Delete rule #6 (pomoc@firma.example): mailing list messages", {}},
      {"remove_rule", {{"rule_id", 66}}, "Delete rule #66 (no such rule)", {}},
      {"set_account_rules",
       {{"account_id", 1}, {"categories", Json::array()}, {"sla", {{"2", 240}, {"1", "60"}}}, {"instructions", "Krótko"}},
       "Change assessment settings of account pomoc@firma.example",
       {"Assessment instructions (replace the current ones): „Krótko”", "Categories (replace the current ones): ",
        "Response times (replace the current ones): priority 1: \"60\" min, priority 2: 240 min"}},
      {"create_folder", {{"account_id", 1}}, "Create the folder “?” on the server of account pomoc@firma.example", {}},
      {"sync_now", Json::object(), "Sync all accounts now", {}},
      {"create_mail_category", {{"name", "Pilne"}, {"color", "Red"}}, "Create the mail category “Pilne”",
       {"Color: Red"}},
      {"update_mail_category", {{"name", "Faktury"}, {"new_name", "Rachunki"}, {"color", "teal"}},
       "Change the mail category “Faktury”",
       {"New name: “Rachunki”", "It will change on 1 message (on the mail server too) and in the rules that assign it",
        "Color: teal"}},
      {"update_mail_category", {{"name", "Faktury"}, {"color", nullptr}}, "Change the mail category “Faktury”",
       {"Color: default"}},
      {"delete_mail_category", {{"name", "Faktury"}}, "Delete the mail category “Faktury”",
       {"It will be removed from 1 message (on the mail server too)", "Rules that assign it will stop doing so: 1",
        "This can't be undone"}},
  };
  for (const auto& c : cases) {
    const auto p = preview(c.name, c.args);
    EXPECT_EQ(p.title, c.title) << c.name << " " << c.args.dump();
    EXPECT_EQ(p.details, c.details) << c.name << " " << c.args.dump();
  }
  // A category that is not there is refused by the screening; its preview alone still answers.
  const auto missing =
      action_preview_build(conn_, ToolCall{"c", "delete_mail_category", {{"name", "Brak"}}}, std::nullopt);
  // With no such category there is nothing to count, so the lines about messages and rules are
  // left out and only the warning remains.
  EXPECT_EQ(missing.details, (Lines{"This can't be undone"}));
  EXPECT_TRUE(missing.destructive);

  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(preview("apply_rule", {{"rule_id", 5}}).title,
            "Zastosować teraz regułę #5 (pomoc@firma.example): temat zawiera „faktura” → priorytet 9 (bez znaczenia)");
  // One new category gets a sentence in the singular, unlike the list of two in the English case
  // above.
  EXPECT_EQ(preview("add_rule", {{"account_id", 1}, {"set_categories", {"Nowa"}}}).details.back(),
            "Zostanie założona nowa kategoria poczty „Nowa”");
}

TEST_F(ChatPreviews, ContactAndCompanyChangesNameTheRecord) {
  // Contact 3 and company 4 are the only records here; the ids 30 and 0 used below have no row.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (3, 'jan@klient.example', 'Jan Nowak', 'klient.example');"
       "INSERT INTO companies (id, name, created_at, updated_at) VALUES (4, 'Klient sp. z o.o.', 0, 0)");
  // The title shows the stored name and address, the detail line the new value, so both can be
  // read before anything is changed.
  auto p = preview("update_contact", {{"contact_id", 3}, {"name", "Jan"}});
  EXPECT_EQ(p.title, "Change the details of contact Jan Nowak <jan@klient.example>");
  EXPECT_EQ(p.details, (Lines{"name: „Jan”"}));
  EXPECT_EQ(preview("update_contact", {{"contact_id", 30}}).title, "Change the details of contact #30");
  // A null value means the field will be emptied and is shown as "none", not left out.
  p = preview("update_company", {{"company_id", 4}, {"phone", nullptr}});
  EXPECT_EQ(p.title, "Change the details of company „Klient sp. z o.o.”");
  EXPECT_EQ(p.details, (Lines{"phone: none"}));
  // Without company_id the number falls back to 0. The unknown contact 30 above keeps the number
  // it was given.
  EXPECT_EQ(preview("update_company", {{"notes", "x"}}).title, "Change the details of company #0");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(preview("update_contact", {{"contact_id", 3}}).title, "Zmienić dane osoby Jan Nowak <jan@klient.example>");
}

TEST_F(ChatPreviews, CountsAndColoursInWords) {
  struct Case {
    std::int64_t n;
    const char* pl;
    const char* en;
  };
  // Only 1 takes the singular. 12 and 22 are there because Polish plural rules look at the last
  // digits, and 22 must not be treated like 2 by accident in a way that changes the word.
  const std::vector<Case> counts{{0, "0 wiadomości", "0 messages"}, {1, "1 wiadomość", "1 message"},
                                 {2, "2 wiadomości", "2 messages"}, {5, "5 wiadomości", "5 messages"},
                                 {12, "12 wiadomości", "12 messages"}, {22, "22 wiadomości", "22 messages"}};
  for (const auto& c : counts) {
    // Set in every round, as the second half of the previous round left English on.
    i18n::set_ui_language(i18n::kPolish);
    EXPECT_EQ(message_count_text(c.n), c.pl);
    i18n::set_ui_language(i18n::kEnglish);
    EXPECT_EQ(message_count_text(c.n), c.en);
  }
  // Colour keys are case-sensitive: "Red" is not recognised and comes back as typed, while "red"
  // at the end of this test is translated.
  EXPECT_EQ(color_label("Red"), "Red");
  // An unknown colour name is cut too: 30 characters become 20 and an ellipsis.
  EXPECT_EQ(color_label(std::string(30, 'c')), std::string(20, 'c') + "…");
  // A field without wording of its own falls back to the plain form "field = pattern".
  EXPECT_EQ(rule_condition_text("cc", "x@y"), "cc = x@y");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(color_label("red"), "czerwony");
}

// Needs no database, hence no fixture. Only the ends are trimmed, so the space in "a b" stays.
TEST(ChatPreviewLabels, TrimmedArgumentsDropUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", "  a b\n"}}, "k"), "a b");
  // The three spaces are multi-byte in UTF-8, and so is the letter between them, which must come
  // through whole.
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", "\u3000\u00a0ż\u2003"}}, "k"), "ż");
  // A value that is not a string gives an empty text, and so does an argument value that is not an
  // object, as the next line shows; neither is an error.
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", 5}}, "k"), "");
  EXPECT_EQ(tool_arg_trimmed(Json::array(), "k"), "");
}

}  // namespace
}  // namespace torvelle::chat
