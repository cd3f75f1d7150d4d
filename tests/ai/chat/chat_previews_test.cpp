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

namespace torvelle::chat {
namespace {

using Lines = std::vector<std::string>;

class ChatPreviews : public ai::test::AssessDb {
 protected:
  ChatPreviews() {
    i18n::set_ui_language(i18n::kEnglish);
    exec("INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra'), (3, 'rest', 'Rest');"
         "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, created_at, updated_at, "
         "last_message_at) VALUES (40, 1, 'Drukarka nie działa', 'drukarka', 2, 'open', 0, 0, 0), "
         "(41, 1, 'Zamknięte', 'zamkniete', 5, 'closed', 0, 0, 0);"
         "INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES "
         "(40, 1, 'Z-7', 'Wprowadzone', 0), (40, 3, 'R-2', 'open', 0)");
    specs_ = assistant_tool_specs();
  }
  ~ChatPreviews() override { i18n::set_ui_language(i18n::kPolish); }

  ActionPreview preview(std::string name, Json args) {
    const Screened s = screen_tool_call(conn_, ToolCall{"c1", std::move(name), std::move(args)}, specs_, std::nullopt);
    const auto* p = std::get_if<OutcomeProposal>(&s.outcome);
    if (p == nullptr) {
      ADD_FAILURE() << "not a proposal";
      return {};
    }
    return p->preview;
  }

  std::vector<ToolSpec> specs_;
};

TEST_F(ChatPreviews, UpdateTicketShowsEachChangeInOrder) {
  // Times show on the computer's clock: 01:30 UTC on the night summer time ends is 02:30 in Warsaw.
  const char* tz = std::getenv("TZ");
  const std::string saved_tz = tz ? tz : "";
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
  EXPECT_EQ(p.details, (Lines{"Priority: 2 (high) → 1 (critical)", "Status: waiting on customer", "Category: „Awaria”",
                              "Due: calculated from the account's response times",
                              "Snoozed until: 2025-10-26 02:30", "Summary: „Krótko”", "Reason: „Bo”",
                              "Next step: „Zadzwonić”"}));

  struct Case {
    Json args;
    Lines details;
    std::string title;
  };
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
    const auto got = preview("update_ticket", c.args);
    EXPECT_EQ(got.details, c.details) << c.args.dump();
    EXPECT_EQ(got.title, c.title) << c.args.dump();
  }
  EXPECT_EQ(date_value_text("2025-10-26T00:30:00Z", ""), "2025-10-26 02:30");  // still summer time
  EXPECT_EQ(date_value_text(" 2025-10-26T03:00:00+02:00\n", ""), "2025-10-26 02:00");
  if (tz) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");
}

TEST_F(ChatPreviews, TheCloseLineSaysWhatHappensToTheMail) {
  const std::string stays = "The ticket's mail stays on the server unchanged";
  struct Case {
    std::int64_t ticket;
    const char* on_close;
    std::string line;
  };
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
  exec("UPDATE accounts SET on_close = 'move' WHERE id = 1");
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 41}, {"status", "closed"}}).details,
            (Lines{"Status: closed", stays}));
  EXPECT_EQ(preview("update_ticket", {{"ticket_id", 40}, {"status", "closed"}}).details[1],
            "The ticket's mail will be moved to the folder chosen in the account settings");
}

TEST_F(ChatPreviews, NotesMessagesConnectorsAndProposalDecisions) {
  const auto message = add_message(40, kNow);
  struct Case {
    const char* name;
    Json args;
    std::string title;
    Lines details;
  };
  Json many = Json::array();
  for (int i = 0; i < 12; ++i) many.push_back(i == 0 ? 40 : 1000 + i);
  many.push_back("x");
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

  const auto all = preview("accept_ai_proposals", {{"ticket_ids", many}, {"accept_stale", true}});
  EXPECT_EQ(all.title, "Accept AI assessment proposals for 12 tickets");
  ASSERT_EQ(all.details.size(), 12u);
  EXPECT_EQ(all.details[0], "#40 „Drukarka nie działa”");
  EXPECT_EQ(all.details[9], "#1009 (no such ticket)");
  EXPECT_EQ(all.details[10], "…and 2 more");
  EXPECT_EQ(all.details[11], "Including outdated proposals");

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
  auto link = preview("link_external_task", {{"ticket_id", 41}, {"connector_id", 1}, {"task", "  Z-99  "}});
  EXPECT_EQ(link.title, "Link the ticket to the existing task Z-99 in “Zeltra”");
  EXPECT_EQ(link.details, (Lines{"Ticket: #41 „Zamknięte”",
                                 "Nothing changes in the external system; the ticket will show the state of this task"}));

  auto start = preview("start_external_task", {{"ticket_id", 40}, {"connector_id", 1}});
  EXPECT_EQ(start.title, "Start task Z-7 in “Zeltra”");
  EXPECT_EQ(start.details, (Lines{ticket, "Status in Zeltra: Wprowadzone → W toku", "Zeltra sets the start time (now)"}));

  auto finish = preview("complete_external_task", {{"ticket_id", 40},
                                                   {"connector_id", 1},
                                                   {"started", " 2025-06-02 08:00 "},
                                                   {"work_time", "1:30"},
                                                   {"comment", "\u00a0 "}});
  EXPECT_EQ(finish.title, "Finish task Z-7 in “Zeltra”");
  EXPECT_EQ(finish.details, (Lines{ticket, "Started: 2025-06-02 08:00", "Finished: ", "Work time: 1:30", "Comment: none",
                                   "The task hasn't been started: Zeltra starts it first",
                                   "The ticket in Torvelle stays open"}));
  exec("UPDATE ticket_links SET status = 'W toku' WHERE external_id = 'Z-7'");
  finish = preview("complete_external_task", {{"ticket_id", 40}, {"connector_id", 1}, {"comment", " Gotowe "}});
  EXPECT_EQ(finish.details[4], "Comment: „ Gotowe ”");
  EXPECT_EQ(finish.details.size(), 6u);

  auto done = preview("complete_external_task", {{"ticket_id", 40}, {"connector_id", 3}});
  EXPECT_EQ(done.title, "Mark task R-2 in “Rest” as done");
  EXPECT_EQ(done.details, (Lines{ticket, "The task will be marked as done in the external system",
                                 "The ticket in Torvelle stays open"}));

  i18n::set_ui_language(i18n::kPolish);
  link = preview("link_external_task", {{"ticket_id", 41}, {"connector_id", 1}, {"task", "Z-99"}});
  EXPECT_EQ(link.title, "Połączyć zgłoszenie z istniejącym zadaniem Z-99 w „Zeltra”");
}

TEST(ChatPreviewLabels, TrimmedArgumentsDropUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", "  a b\n"}}, "k"), "a b");
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", "\u3000\u00a0ż\u2003"}}, "k"), "ż");
  EXPECT_EQ(tool_arg_trimmed(Json{{"k", 5}}, "k"), "");
  EXPECT_EQ(tool_arg_trimmed(Json::array(), "k"), "");
}

}  // namespace
}  // namespace torvelle::chat
