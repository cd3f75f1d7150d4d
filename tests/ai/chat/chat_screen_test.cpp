// The screening of the model's tool calls on a small profile: which calls run, wait, become a
// draft or are refused (and with which texts), the outside-task gate's refusals, and the account
// note of a preview built while another account is open in the window.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ai/assess_fixture.h"
#include "ai/chat/external/gate.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"

namespace torvelle::chat {
namespace {

// Account 2, with its own ticket and rule, is there for the cases where the account decides the
// outcome. The three connectors are of different kinds because the gate's answers depend on the
// kind.
class ChatScreen : public ai::test::AssessDb {
 protected:
  ChatScreen() {
    i18n::set_ui_language(i18n::kEnglish);
    // Account 2 deletes mail permanently and does so on closing a ticket. Both settings matter to
    // the refusal of update_ticket on ticket 50.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security, delete_mode, on_close) VALUES (2, 'B', 'b@firma.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls', "
         "'permanent', 'delete');"
         "INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra'), (2, 'jira', 'Jira'), (3, 'rest', 'Rest');"
         "INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (5, 2, 'from', 'x', 0)");
    ticket_ = add_ticket();
    exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
         "VALUES (50, 2, 'B', 'b', 'open', 0, 0, 0)");
    // Screening looks names up in this list, so it is built once per test and passed to each call.
    offered_ = assistant_tools_offered();
  }
  ~ChatScreen() override { i18n::set_ui_language(i18n::kPolish); }

  // Without a window argument no account counts as open, and the preview then has nothing to
  // compare its account with.
  Screened screen(std::string name, Json args, std::optional<std::int64_t> window = std::nullopt) {
    return screen_tool_call(conn_, ToolCall{"id1", std::move(name), std::move(args)}, offered_, window);
  }
  // Returns a marker instead of failing on another outcome, so a comparison shows "<not refused>"
  // in the test output rather than throwing.
  static std::string refusal(const Screened& s) {
    const auto* r = std::get_if<OutcomeRefused>(&s.outcome);
    return r ? r->message : std::string("<not refused>");
  }

  std::int64_t ticket_ = 0;
  std::vector<OfferedTool> offered_;
};

TEST_F(ChatScreen, ReadsRunWritesWaitAndImpossibleCallsAreRefused) {
  // Screening doesn't check that a read has its arguments: get_ticket without a ticket_id still
  // runs. Refreshing an external task counts as a read too.
  EXPECT_TRUE(std::holds_alternative<OutcomeRunNow>(screen("get_ticket", Json::object()).outcome));
  EXPECT_TRUE(std::holds_alternative<OutcomeRunNow>(screen("refresh_external_task", Json::object()).outcome));
  // The argument shape is checked even for a read, and the next line shows that tool names are
  // matched with their case.
  EXPECT_EQ(refusal(screen("get_ticket", Json::array())), "The tool arguments must be a JSON object.");
  EXPECT_EQ(refusal(screen("Get_ticket", Json::object())), "Unknown tool: Get_ticket");

  // Account 2 deletes for good: closing its ticket from the chat is refused unless the call
  // chooses another action; account 1 keeps a trash folder only when it has one.
  const std::string permanent = refusal(screen("update_ticket", {{"ticket_id", 50}, {"status", "closed"}}));
  // Only the beginning is compared, so the advice that follows in the message can change freely.
  EXPECT_TRUE(permanent.starts_with("Refused by Torvelle: closing this ticket would permanently delete")) << permanent;
  // The on_close given in the call overrides the account's setting, so nothing is deleted for good
  // and the closing becomes a proposal.
  EXPECT_TRUE(std::holds_alternative<OutcomeProposal>(
      screen("update_ticket", {{"ticket_id", 50}, {"status", "closed"}, {"on_close", "move"}}).outcome));
  // A status other than closed never starts the closing action, so the same ticket passes without
  // on_close.
  EXPECT_TRUE(std::holds_alternative<OutcomeProposal>(
      screen("update_ticket", {{"ticket_id", 50}, {"status", "waiting"}}).outcome));

  // An empty recipient list makes the draft incomplete. It is refused here with its own title,
  // before any draft is shown.
  const Screened incomplete = screen("create_draft", {{"account_id", 1}, {"to", Json::array()}, {"body_markdown", "x"}});
  EXPECT_EQ(std::get<OutcomeRefused>(incomplete.outcome).title, "Incomplete draft");

  const Screened note = screen("add_note", {{"ticket_id", ticket_}, {"text", "x"}});
  // This reference points into note, so the screened result has to be a named variable that
  // outlives the checks below.
  const auto& preview = std::get<OutcomeProposal>(note.outcome).preview;
  EXPECT_EQ(preview.title, "Add a note to ticket #" + std::to_string(ticket_) + " „Temat”");
  EXPECT_EQ(preview.details, (std::vector<std::string>{"Text: „x”"}));
  EXPECT_FALSE(preview.destructive);
  // The destructive mark doesn't need valid arguments: a call without any ticket ids already has
  // it.
  EXPECT_TRUE(std::get<OutcomeProposal>(screen("dismiss_tickets", Json::object()).outcome).preview.destructive);
}

TEST_F(ChatScreen, APreviewForAnotherAccountThanTheWindowsSaysSo) {
  // The call names no account. It is found through rule 5, which belongs to account 2, and then
  // compared with window 1.
  const Screened s = screen("remove_rule", {{"rule_id", 5}}, 1);
  EXPECT_EQ(s.account, 2);
  const auto& p = std::get<OutcomeProposal>(s.outcome).preview;
  EXPECT_TRUE(p.warning);
  // The note has to be the first line, so that the user reads it before the details of the change.
  EXPECT_EQ(p.details.front(),
            "Note: this is a different account (b@firma.example) than the one open in the window (pomoc@firma.example)");
  // No warning when the window shows the rule's own account, nor, on the next line, when no window
  // account is known.
  EXPECT_FALSE(std::get<OutcomeProposal>(screen("remove_rule", {{"rule_id", 5}}, 2).outcome).preview.warning);
  EXPECT_FALSE(std::get<OutcomeProposal>(screen("remove_rule", {{"rule_id", 5}}).outcome).preview.warning);
}

TEST_F(ChatScreen, TheOutsideTaskGateRefusesWhatCannotSucceed) {
  // One ticket with three links: an open task in connector 1, a finished one in connector 2 and an
  // open one in connector 3. The cases below differ only in which link or connector they meet.
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, done) VALUES (" + std::to_string(ticket_) +
       ", 1, 'Z-7', 0), (" + std::to_string(ticket_) + ", 2, 'J-1', 1), (" + std::to_string(ticket_) + ", 3, 'R-2', 0)");
  // Held as Json so that it can be placed in the brace lists below as a number.
  const Json t = ticket_;
  struct Case {
    const char* name;
    Json args;
    const char* refusal;  // empty: no objection
  };
  // A missing ticket_id reads as 0 and is reported as a ticket that doesn't exist. For connector
  // 2, linking is refused by its kind and completing by the done flag. For connector 3, a comment
  // key is enough for a refusal even when its value is null, and the same call without the key
  // passes. Starting a task in connector 1 passes although linking there is refused. The last case
  // shows that the gate has no objection to send_ticket_to_connector, even for ticket 999.
  const std::vector<Case> cases{
      {"start_external_task", Json{{"connector_id", 1}}, "There's no ticket #0."},
      {"start_external_task", Json{{"ticket_id", t}, {"connector_id", 9}}, "There's no such connector (check list_connectors)."},
      {"link_external_task", Json{{"ticket_id", t}, {"connector_id", 2}},
       "The connector “Jira” (type jira) doesn't support this operation: linking to an existing task. Only Zeltra supports it."},
      {"link_external_task", Json{{"ticket_id", t}, {"connector_id", 1}}, "This ticket already has task Z-7 in “Zeltra”."},
      {"start_external_task", Json{{"ticket_id", t}, {"connector_id", 3}},
       "The connector “Rest” (type rest) doesn't support this operation: starting a task. Only Zeltra supports it."},
      {"complete_external_task", Json{{"ticket_id", t}, {"connector_id", 2}}, "Task J-1 in “Jira” is already done: nothing to change."},
      {"complete_external_task", Json{{"ticket_id", t}, {"connector_id", 3}, {"comment", nullptr}},
       "The connector “Rest” (type rest) doesn't take dates, work time or a comment when completing: call it without them."},
      {"complete_external_task", Json{{"ticket_id", t}, {"connector_id", 3}}, ""},
      {"start_external_task", Json{{"ticket_id", t}, {"connector_id", 1}}, ""},
      {"send_ticket_to_connector", Json{{"ticket_id", 999}}, ""},
  };
  for (const auto& c : cases) {
    const auto got = outside_task_gate(conn_, c.name, c.args);
    // No objection comes back as an empty optional, which value_or turns into the empty string of
    // the table.
    EXPECT_EQ(got.value_or(""), c.refusal) << c.name << " " << c.args.dump();
  }
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(outside_task_gate(conn_, "link_external_task", Json{{"ticket_id", t}, {"connector_id", 1}}),
            "To zgłoszenie ma już zadanie Z-7 w „Zeltra”.");
  EXPECT_EQ(outside_task_gate(conn_, "complete_external_task", Json{{"ticket_id", t}, {"connector_id", 2}}),
            "Zadanie J-1 w „Jira” jest już zakończone: nie ma nic do zmiany.");
}

}  // namespace
}  // namespace torvelle::chat
