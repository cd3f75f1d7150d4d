// When the token counts of an answer cannot be written, the AI text features drop the answer:
// the translations and the summary fail and store nothing, the status hint gives no suggestion,
// the follow-up falls back to its template with the warning. The request itself stays counted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/review_fixture.h"
#include "platform/credential_store.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

class UsageWriteFails : public test::ReviewDb {
 protected:
  UsageWriteFails() {
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    exec("INSERT INTO settings (key, value) VALUES ('ai.mode', 'own'), ('ai.provider', 'm1'), ('ai.models', "
         "'[{\"id\":\"m1\",\"name\":\"Lokalny\",\"kind\":\"openai\",\"baseUrl\":\"" +
         openai_.base_url() + "\",\"model\":\"local-x\"}]')");
    // The budget's write counts a request; the token write after an answer changes only the
    // counts of tokens, and that is the one refused.
    exec("CREATE TRIGGER usage_refused BEFORE UPDATE ON settings WHEN NEW.key LIKE 'ai.usage.%' AND "
         "json_extract(NEW.value, '$.requests') = json_extract(OLD.value, '$.requests') "
         "BEGIN SELECT RAISE(ABORT, 'usage refused'); END");
  }
  ~UsageWriteFails() override { platform::set_credential_store(std::move(previous_)); }

  std::int64_t requests_counted() {
    return count("SELECT json_extract(value, '$.requests') FROM settings WHERE key LIKE 'ai.usage.%'");
  }

  AiStandIn openai_{AiStandInKind::OpenAi};
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(UsageWriteFails, EveryFeatureDropsTheAnswer) {
  const auto ticket = add_ticket();
  const auto customer = add_message(ticket, kNow - 5 * 86400, "Nie działa logowanie.");
  add_message(ticket, kNow - 3 * 86400, "Proszę o zrzut ekranu.", std::nullopt, kSent, true, "pomoc@firma.example");

  openai_.script_answer_text(R"({"source_lang":"pl","text":"The login does not work."})");
  EXPECT_EQ(fails("ai_translate_message", Json{{"messageId", customer}, {"lang", "en"}}.dump()),
            "AI provider error: database: usage refused");
  EXPECT_EQ(count("SELECT count(*) FROM message_translations"), 0);

  openai_.script_answer_text(R"({"html":"<p>Hello</p>"})");
  EXPECT_EQ(fails("ai_translate_reply", R"({"html":"<p>Dzień dobry</p>","lang":"en"})"),
            "AI provider error: database: usage refused");

  openai_.script_answer_text(R"({"reported":"a","answered":"b","open":"c"})");
  EXPECT_EQ(fails("ai_thread_summary_make", Json{{"ticketId", ticket}}.dump()),
            "AI provider error: database: usage refused");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_summaries"), 0);

  openai_.script_answer_text(R"({"status":"closed","reason":"Gotowe."})");
  EXPECT_TRUE(ok("ticket_status_hint",
                 Json{{"ticketId", ticket}, {"html", "<p>Dziękujemy za zgłoszenie, wczoraj wdrożyliśmy zmianę.</p>"}}
                     .dump())
                  .is_null());

  openai_.script_answer_text(R"({"html":"<p>Przypominam o zrzucie.</p>"})");
  const Json draft = ok("ticket_followup_draft", Json{{"id", ticket}}.dump());
  EXPECT_EQ(draft["source"], "template");
  EXPECT_TRUE(draft["warning"].is_string()) << draft.dump();
  EXPECT_EQ(draft["html"].get<std::string>().find("Przypominam"), std::string::npos);

  EXPECT_EQ(openai_.request_count(), 5u);
  EXPECT_EQ(requests_counted(), 5) << "each request stays counted";
}

}  // namespace
}  // namespace torvelle::ai
