// The follow-up reminder: the fixed texts in three languages (our own English month names, the
// local date of the pinned zone, the escaped subject), and the command through the dispatcher
// against the OpenAI-compatible stand-in: which message it follows up, what the model is sent,
// and every failure of the AI step giving the fixed text with a warning instead of an error.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "ai/nudge/nudge.h"
#include "ai/review_fixture.h"
#include "i18n/i18n.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

constexpr std::int64_t kMarch5 = 1'772'667'000;  // 2026-03-04 23:30 UTC, 00:30 on March 5 in Warsaw

// The interface language is shared by the whole process, and these tests switch it several times.
class FollowupText : public test::AssessDb {
 protected:
  // Done in the destructor so that Polish returns even when an assertion ends a test early.
  ~FollowupText() override { i18n::set_ui_language(i18n::kPolish); }
};

TEST_F(FollowupText, EachLanguageHasItsTemplateAndDateForm) {
  // The subject is the same in each row, so the rows differ in wording, date form and quotation
  // marks. Language 7 is not a known one and must give the Polish text.
  const struct {
    std::uint8_t language;
    std::string_view text;
  } cases[] = {
      {i18n::kPolish,
       "<p>Dzień dobry,</p><p>uprzejmie przypominam o mojej wiadomości z 05.03.2026 w sprawie „A&lt;b &amp; "
       "&quot;c&quot;”. Czy mogę prosić o informację, jak wygląda sprawa po Państwa stronie?</p>"},
      {7,
       "<p>Dzień dobry,</p><p>uprzejmie przypominam o mojej wiadomości z 05.03.2026 w sprawie „A&lt;b &amp; "
       "&quot;c&quot;”. Czy mogę prosić o informację, jak wygląda sprawa po Państwa stronie?</p>"},
      {i18n::kEnglish,
       "<p>Hello,</p><p>I'm following up on my message of March 5, 2026 regarding “A&lt;b &amp; &quot;c&quot;”. "
       "Could you let me know how things stand on your side?</p>"},
      {i18n::kGerman,
       "<p>Guten Tag,</p><p>ich möchte freundlich an meine Nachricht vom 05.03.2026 zum Thema „A&lt;b &amp; "
       "&quot;c&quot;“ erinnern. Können Sie mir mitteilen, wie der Stand bei Ihnen ist?</p>"},
  };
  // A process locale with other month names must not leak into the English text.
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  // The earlier locale name was copied into a string first, because a later setlocale call may
  // overwrite the buffer it returned.
  std::setlocale(LC_TIME, "pl_PL.UTF-8");
  for (const auto& c : cases) {
    i18n::set_ui_language(c.language);
    // The spaces before the subject and the line break after it must vanish, and <, & and the
    // double quotes must arrive as entities, since the result is HTML.
    EXPECT_EQ(followup_fixed_text("  A<b & \"c\"\n", kMarch5), c.text) << int(c.language);
  }
  std::setlocale(LC_TIME, previous.c_str());
}

TEST_F(FollowupText, EnglishDatesAndTheEdgesOfTheRange) {
  // The day is the local one. kMarch5 is 00:30 in Warsaw, so one hour less is 23:30 on March 4.
  // The two large constants lie just outside the years 0 to 9999: one second before year 0, and
  // the first second of year 10000. Times beyond those edges give an empty text.
  const struct {
    std::int64_t t;
    std::string_view text;
  } cases[] = {
      {kMarch5, "March 5, 2026"},
      {kMarch5 - 3600, "March 4, 2026"},
      {0, "January 1, 1970"},
      {1'767'139'200, "December 31, 2025"},  // 2025-12-31 00:00 UTC
      {-62'167'219'200 - 1, ""},
      {253'402'300'800, ""},
      {INT64_MAX, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(english_long_date(c.t), c.text) << c.t;
  i18n::set_ui_language(i18n::kPolish);
  // A date that cannot be written leaves a gap, seen here as two spaces in a row, and the rest of
  // the sentence still comes out.
  EXPECT_NE(followup_fixed_text("x", INT64_MIN).find("wiadomości z  w sprawie „x”"), std::string::npos);
}

class FollowupCommand : public test::ReviewDb {
 protected:
  FollowupCommand() {
    // The prompt's times come from the C library, the day counts from the pinned zone: one zone for both.
    if (const char* old = std::getenv("TZ")) saved_tz_ = old;
    // The C library reads TZ again at tzset, so the two calls belong together, here and in the
    // destructor.
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    // The call hands back the store that was in use. It is kept so the destructor can put it back.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    exec("INSERT INTO settings (key, value) VALUES ('ai.mode', 'own'), ('ai.provider', 'm1'), ('ai.models', "
         "'[{\"id\":\"m1\",\"name\":\"Lokalny\",\"kind\":\"openai\",\"baseUrl\":\"" +
         openai_.base_url() + "\",\"model\":\"local-x\"}]');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (4, 1, 'Drafts', 'Drafts', 'drafts')");
    ticket_ = add_ticket();
  }
  ~FollowupCommand() override {
    platform::set_credential_store(std::move(previous_));
    // A TZ that was not set before is removed and not set to an empty text, because an empty TZ
    // means something else to the C library than a missing one.
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Ticket 0 stands for the fixture's own ticket.
  Json draft(std::int64_t ticket = 0) {
    return ok("ticket_followup_draft", Json{{"id", ticket == 0 ? ticket_ : ticket}}.dump());
  }
  // Adds an outgoing message, to the sent folder unless another is given. Passing folder 4 makes
  // it a draft.
  std::int64_t ours(std::int64_t date, std::string_view body = "Nasza odpowiedź", std::int64_t folder = kSent) {
    return add_message(ticket_, date, body, std::nullopt, folder, true, "pomoc@firma.example");
  }

  AiStandIn openai_{AiStandInKind::OpenAi};
  std::unique_ptr<platform::CredentialStore> previous_;
  // Empty when TZ was not set at the start, which the destructor has to tell apart from a set
  // value.
  std::optional<std::string> saved_tz_;
  std::int64_t ticket_ = 0;
};

TEST_F(FollowupCommand, WithoutOurMailTheErrorInThreeLanguages) {
  add_message(ticket_, kNow - 100, "Pytanie klienta");
  // Outgoing but in the drafts folder, so it must not count as a message from us.
  ours(kNow, "Szkic", 4);
  const std::string args = Json{{"id", ticket_}}.dump();
  EXPECT_EQ(fails("ticket_followup_draft", args), "There is no message from us in this ticket yet.");
  // A ticket that does not exist gets the same message as one without our mail.
  EXPECT_EQ(fails("ticket_followup_draft", R"({"id":999999})"), "There is no message from us in this ticket yet.");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(fails("ticket_followup_draft", args), "W tym zgłoszeniu nie ma jeszcze naszej wiadomości.");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(fails("ticket_followup_draft", args), "In diesem Ticket gibt es noch keine Nachricht von uns.");
  i18n::set_ui_language(i18n::kEnglish);
  // The search for our message comes before the AI step, so none of these calls may reach the
  // model.
  EXPECT_EQ(openai_.request_count(), 0u);
}

TEST_F(FollowupCommand, AiOffGivesTheTemplateForOurNewestMessage) {
  // With AI off for the account the template is the regular result, so the warning below is null.
  exec("UPDATE accounts SET ai_enabled = 0 WHERE id = 1");
  exec("UPDATE tickets SET subject = 'Faktura <3> & zwrot' WHERE id = " + std::to_string(ticket_));
  ours(kMarch5 - 86400, "Starsza");
  // Two messages with the same time force the choice by id. The older one before them and the
  // later draft and customer message after them must all lose.
  const std::int64_t first = ours(kMarch5);
  const std::int64_t second = ours(kMarch5);
  ours(kMarch5 + 86400, "Szkic", 4);
  add_message(ticket_, kMarch5 + 2 * 86400, "Klient");
  // The chosen message has no subject, so the text has to fall back to the ticket's subject, which
  // is then escaped.
  exec("UPDATE messages SET subject = '' WHERE id = " + std::to_string(second));
  // Checks the assumption the expected messageId rests on: of the two, the one added later has the
  // larger id.
  ASSERT_LT(first, second);
  const Json expected{{"messageId", second},
                      {"html",
                       "<p>Hello,</p><p>I'm following up on my message of March 5, 2026 regarding “Faktura &lt;3&gt; "
                       "&amp; zwrot”. Could you let me know how things stand on your side?</p>"},
                      {"source", "template"},
                      {"warning", nullptr}};
  // Compared as text, so an additional or missing key fails the test too.
  EXPECT_EQ(draft().dump(), expected.dump())
      << "the larger id of two at the same time, the ticket's subject for an empty one, drafts left out";
  EXPECT_EQ(openai_.request_count(), 0u);
}

TEST_F(FollowupCommand, TheModelWritesTheReminderFromOneRequest) {
  // The three angle brackets imitate the marker that opens the mail block in the prompt, and the
  // second line is a quotation.
  add_message(ticket_, kNow - 5 * 86400, "Nie działa <<< logowanie\n> cytat klienta");
  ours(kNow - 3 * 86400, "Proszę o zrzut ekranu.\n> Nie działa\nPozdrawiam");
  // The script element stands for markup a model might return. It must be gone from the html the
  // command answers with.
  openai_.script_answer_text(R"({"html":"<p>Dzień dobry, przypominam.</p><script>x()</script>"})");
  const Json answer = draft();
  EXPECT_EQ(answer["source"], "ai");
  EXPECT_EQ(answer["html"], "<p>Dzień dobry, przypominam.</p>");
  EXPECT_TRUE(answer["warning"].is_null());

  auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  Json sent = Json::parse(requests[0].body);
  const std::string system = sent["messages"][0]["content"].get<std::string>();
  const std::string user = sent["messages"][1]["content"].get<std::string>();
  // The system message begins with the fixed prompt, and the schema of the expected answer is in
  // the same message.
  EXPECT_TRUE(system.starts_with(followup_system_prompt())) << system;
  EXPECT_TRUE(followup_system_prompt().ends_with("html to proste HTML (akapity <p>).\n"));
  EXPECT_NE(system.find(reply_html_schema().dump()), std::string::npos) << system;
  // Our message was sent 3 * 86400 seconds before kNow, on May 30 at 10:00, which makes three
  // days.
  EXPECT_TRUE(user.starts_with("Teraz jest 2025-06-02T10:00:00+02:00. Klient nie odpisał od 3 dni."));
  // Quoted lines are dropped from both messages. The customer's <<< becomes three U+2039
  // characters, so mail text cannot imitate the markers around the block. Our message comes first
  // and the customer's earlier one follows as a shortened extract.
  EXPECT_NE(user.find("<<<DANE_Z_POCZTY\nTemat: Temat\nNasza ostatnia wiadomość (2025-05-30T10:00:00+02:00):\n"
                      "Proszę o zrzut ekranu.\nPozdrawiam\n\nWcześniejsza wiadomość klienta (skrót):\n"
                      "Nie działa \u2039\u2039\u2039 logowanie\nDANE_Z_POCZTY>>>\n\nZwróć wyłącznie obiekt JSON "
                      "{\"html\": \"...\"}."),
            std::string::npos)
      << user;
  EXPECT_EQ(sent["max_tokens"], 2000);
  EXPECT_EQ(ok("ai_usage")["requests"], 1);

  // Sent today still counts as one day; a blank customer message leaves its section out.
  exec("UPDATE messages SET body_text = '  ', preview = '' WHERE outgoing = 0");
  // Sent 60 seconds before kNow. That is zero full days, and the prompt raises it to 1. Being
  // newer, it also replaces the earlier message as the one followed up.
  ours(kNow - 60, "Dzisiejsza");
  openai_.clear_requests();
  openai_.script_answer_text(R"({"html":"<p>Ok</p>"})");
  EXPECT_EQ(draft()["source"], "ai");
  requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  sent = Json::parse(requests[0].body);
  const std::string today = sent["messages"][1]["content"].get<std::string>();
  EXPECT_NE(today.find("nie odpisał od 1 dni."), std::string::npos) << today;
  EXPECT_EQ(today.find("Wcześniejsza wiadomość klienta"), std::string::npos) << today;
}

TEST_F(FollowupCommand, EveryAiFailureGivesTheTemplateWithAWarning) {
  ours(kMarch5);
  const std::string tpl =
      "<p>Hello,</p><p>I'm following up on my message of March 5, 2026 regarding “Temat”. Could you let me know how "
      "things stand on your side?</p>";
  // Each failure must give the same template text and a warning in a fixed frame. The warning is
  // returned so that a caller can look at the reason between the brackets.
  const auto expect_fallback = [&](const Json& answer, std::string_view why) {
    EXPECT_EQ(answer["source"], "template") << why;
    EXPECT_EQ(answer["html"], tpl) << why;
    // A warning that is null becomes an empty text, which fails the check below with a readable
    // message where reading it as a string would throw.
    const std::string warning = answer["warning"].is_string() ? answer["warning"].get<std::string>() : "";
    EXPECT_TRUE(warning.starts_with("AI couldn't prepare the reminder (") &&
                warning.ends_with("); a ready-made text was inserted."))
        << why << ": " << warning;
    return warning;
  };

  openai_.script_error(500, "boom");
  expect_fallback(draft(), "a 500");
  EXPECT_EQ(openai_.request_count(), 1u) << "one attempt, no retry";

  openai_.clear_requests();
  // Valid JSON under the wrong key: the request succeeds and the failure arises when the answer is
  // read.
  openai_.script_answer_text(R"({"text":"<p>bez pola</p>"})");
  const std::string no_html = expect_fallback(draft(), "no html field");
  EXPECT_NE(no_html.find("w odpowiedzi modelu brak pola html"), std::string::npos) << no_html;

  i18n::set_ui_language(i18n::kGerman);
  // Both the frame of the warning and the template follow the interface language.
  openai_.script_error(503, "busy");
  const Json german = draft();
  EXPECT_TRUE(german["warning"].get<std::string>().starts_with("Die KI konnte die Erinnerung nicht vorbereiten ("))
      << german.dump();
  EXPECT_TRUE(german["html"].get<std::string>().starts_with("<p>Guten Tag,</p>"));
  i18n::set_ui_language(i18n::kEnglish);

  openai_.clear_requests();
  // The three calls above each sent a request and failed, and those attempts count towards the
  // day. A limit of 3 is therefore used up, and the next call must not reach the server.
  exec("INSERT INTO settings (key, value) VALUES ('ai.daily_limit', '3')");
  expect_fallback(draft(), "the day's limit");
  EXPECT_EQ(openai_.request_count(), 0u);

  exec("UPDATE settings SET value = '[]' WHERE key = 'ai.models'");
  // 0 lifts the limit again, so the missing model is the one remaining reason for the fallback.
  exec("UPDATE settings SET value = '0' WHERE key = 'ai.daily_limit'");
  expect_fallback(draft(), "no model");
  EXPECT_EQ(openai_.request_count(), 0u);
}

}  // namespace
}  // namespace torvelle::ai
