// The AI queue commands and the draft reply through the command dispatcher: queueing (finished
// rows cleared, a running job left alone, unknown tickets ignored), assessing one ticket at once,
// a ticket's AI state, today's usage, and the draft's model, failures and usage, against the
// OpenAI-compatible stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credential_store.h"
#include "review_fixture.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

class QueueCommands : public test::ReviewDb {
 protected:
  QueueCommands() {
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    exec("INSERT INTO settings (key, value) VALUES ('ai.mode', 'own'), ('ai.provider', 'm1'), ('ai.models', "
         "'[{\"id\":\"m1\",\"name\":\"Lokalny\",\"kind\":\"openai\",\"baseUrl\":\"" +
         openai_.base_url() + "\",\"model\":\"local-x\"}]')");
  }
  ~QueueCommands() override { platform::set_credential_store(std::move(previous_)); }

  AiStandIn openai_{AiStandInKind::OpenAi};
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(QueueCommands, QueueingClearsFinishedRowsAndLeavesARunningJob) {
  const auto a = new_ticket();
  const auto b = new_ticket();
  const auto c = new_ticket();
  const auto d = new_ticket();
  exec("INSERT INTO ai_queue (ticket_id, queued_at, state, error, finished_at) VALUES (" + std::to_string(a) +
       ", 1, 'failed', 'boom', 2), (" + std::to_string(b) + ", 1, 'running', NULL, NULL), (" + std::to_string(d) +
       ", 1, 'done', NULL, 3)");
  const Json empty = ok("ai_analyze_tickets", R"({"ticketIds":[]})");
  EXPECT_EQ(empty.dump(),
            R"({"queued":0,"running":1,"done":0,"failed":0,"items":[{"ticketId":)" + std::to_string(b) +
                R"(,"state":"running","error":null}]})");
  exec("INSERT INTO ai_queue (ticket_id, queued_at, state, error, finished_at) VALUES (" + std::to_string(a) +
       ", 1, 'failed', 'boom', 2)");
  clock_.set_unix_seconds(kNow + 5);
  const Json status = ok("ai_analyze_tickets", "{\"ticketIds\":[" + std::to_string(c) + "," + std::to_string(a) +
                                                   "," + std::to_string(b) + ",999," + std::to_string(c) + "]}");
  EXPECT_EQ(status["queued"], 2);
  EXPECT_EQ(status["running"], 1);
  EXPECT_EQ(text("SELECT state || ':' || coalesce(error, '-') || ':' || coalesce(CAST(finished_at AS TEXT), '-') "
                 "FROM ai_queue WHERE ticket_id = " + std::to_string(a)),
            "queued:-:-");
  EXPECT_EQ(count("SELECT queued_at FROM ai_queue WHERE ticket_id = " + std::to_string(b)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ai_queue WHERE ticket_id = " + std::to_string(c)), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ai_queue WHERE ticket_id = 999"), 0);
  EXPECT_EQ(ok("ai_queue_status").dump(), status.dump());
  EXPECT_EQ(shell_.count("ai-queue"), 2u);
}

TEST_F(QueueCommands, TicketStateUsageAndOneAssessmentAtOnce) {
  const auto t = new_ticket();
  EXPECT_EQ(ok("ai_ticket_state", R"({"ticketId":)" + std::to_string(t) + "}").dump(),
            R"({"analyzedAt":null,"model":"","needsReply":null,"error":null,"errorAt":null})");
  EXPECT_EQ(ok("ai_usage").dump(),
            R"({"day":"2025-06-02","requests":0,"input":0,"cached":0,"output":0,"limit":200})");
  openai_.script_answer_text(answer(2));
  EXPECT_EQ(ok("ai_analyze_ticket", R"({"ticketId":)" + std::to_string(t) + "}"), nullptr);
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(t)), 2);
  const Json state = ok("ai_ticket_state", R"({"ticketId":)" + std::to_string(t) + "}");
  EXPECT_EQ(state["analyzedAt"], kNow);
  EXPECT_EQ(state["model"], "local-x");
  EXPECT_EQ(state["needsReply"], true);
  EXPECT_EQ(ok("ai_usage")["requests"], 1);
  EXPECT_GE(shell_.count("mail-changed"), 1u);
  EXPECT_EQ(shell_.count("ai-queue"), 0u);
  openai_.script_error(401, "bad key");
  const std::string e = fails("ai_analyze_ticket", R"({"ticketId":)" + std::to_string(t) + "}");
  EXPECT_FALSE(e.empty());
}

TEST_F(QueueCommands, DraftReplyUsesTheAccountsModelAndCountsItsUsage) {
  const auto t = new_ticket();
  exec("UPDATE accounts SET ai_model = 'own-model' WHERE id = 1");
  openai_.script_answer_text(R"({"html":"<p>Dzień dobry,</p><script>x()</script><p>wysyłamy.</p>"})");
  const Json html = ok("ai_draft_reply", R"({"ticketId":)" + std::to_string(t) + R"(,"hint":""})");
  EXPECT_EQ(html.get<std::string>().find("script"), std::string::npos) << html;
  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"model\":\"own-model\""), std::string::npos);
  EXPECT_NE(requests[0].body.find("brak, napisz rzeczową odpowiedź na podstawie wątku"), std::string::npos);

  EXPECT_EQ(fails("ai_draft_reply", R"({"ticketId":999,"hint":""})").rfind("database", 0), 0u);
  openai_.script_answer_text(R"({"text":"no html"})");
  const std::string invalid = fails("ai_draft_reply", R"({"ticketId":)" + std::to_string(t) + R"(,"hint":"x"})");
  EXPECT_NE(invalid.find("html"), std::string::npos) << invalid;
  EXPECT_EQ(ok("ai_usage")["requests"], 2);
  exec("INSERT INTO settings (key, value) VALUES ('ai.daily_limit', '2')");
  const std::string limited = fails("ai_draft_reply", R"({"ticketId":)" + std::to_string(t) + R"(,"hint":"x"})");
  EXPECT_FALSE(limited.empty());
  EXPECT_EQ(openai_.request_count(), 2u);
  exec("DELETE FROM messages WHERE ticket_id = " + std::to_string(t));
  EXPECT_EQ(fails("ai_draft_reply", R"({"ticketId":)" + std::to_string(t) + R"(,"hint":"x"})"),
            "AI provider error: the ticket has no messages");
}

}  // namespace
}  // namespace torvelle::ai
