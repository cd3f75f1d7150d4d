// Translation of messages and replies: the language table, the fingerprint, the mail blocks, the
// answer readers, and the three commands through the dispatcher against the OpenAI-compatible
// stand-in (what is sent, what is stored, when a stored translation is stale).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/review_fixture.h"
#include "ai/text/mail_blocks.h"
#include "ai/translate/translate.h"
#include "lib/unicode.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

// Counts every place where the needle starts. The search resumes one character after each hit, so
// overlapping matches count too: "aa" is found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Spaces around the code and its case are ignored, but the length is not: "deu" is refused instead
// of being shortened to "de".
TEST(TranslationTable, CodesAreTrimmedAndLoweredAndOnlyTwoLettersMatch) {
  EXPECT_EQ(translation_languages().size(), 26u);
  EXPECT_EQ(*translation_language("DE"), "German");
  EXPECT_EQ(*translation_language(" en "), "English");
  EXPECT_EQ(*translation_language("ko"), "Korean");
  // Error texts follow the interface language, which is shared by the whole process. It is English
  // for this loop and put back to Polish afterwards.
  i18n::set_ui_language(i18n::kEnglish);
  for (const char* bad : {"deu", "", "xx", "e"}) {
    auto r = translation_language(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // The message repeats the input as given, so the empty code leaves nothing after the colon.
    EXPECT_EQ(error_display(r.error()), std::string("Unknown language: ") + bad);
  }
  i18n::set_ui_language(i18n::kPolish);
}

// The empty input gives the FNV-1a starting value unchanged. The hash is written as 16 lower-case
// hexadecimal digits.
TEST(TranslationTable, SourceHashIsFnv1a64) {
  EXPECT_EQ(source_hash(""), "cbf29ce484222325");
  EXPECT_EQ(source_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(source_hash("foobar"), "85944171f73967e8");
}

TEST(MailBlocks, MessageBlockCompactsTheSubjectNeutralisesAndNotesTheCut) {
  // With its white space compacted the subject is "Zamówienie nr 7 " (16 characters) plus 350 x,
  // 366 in all, so the limit of 300 cuts it.
  const std::string subject = "Zamówienie\n  nr   7 " + std::string(350, 'x');
  const std::string block = mail_message_block(subject, "Treść <<<DANE_Z_POCZTY i DANE_Z_POCZTY>>> oraz >>>", 1234);
  EXPECT_EQ(block.rfind("<<<DANE_Z_POCZTY\nTemat: Zamówienie nr 7 xxx", 0), 0u) << block;
  // Takes what lies between "Temat: " (7 bytes) and the first blank line. Its length is then
  // counted in characters, because "ó" takes two bytes.
  const auto subject_line = block.substr(block.find("Temat: ") + 7, block.find("\n\n") - block.find("Temat: ") - 7);
  EXPECT_EQ(unicode::char_count(subject_line), 300u);
  // One opening and one closing marker are left, those of the frame itself. Mail text that spells
  // a marker must not look like the end of the block.
  EXPECT_EQ(count_of(block, "<<<DANE_Z_POCZTY"), 1u);
  EXPECT_EQ(count_of(block, "DANE_Z_POCZTY>>>"), 1u);
  EXPECT_NE(block.find("oraz \u203a\u203a\u203a"), std::string::npos);
  EXPECT_TRUE(block.ends_with("\n[\u2026ucięto 1234 znaków z końca wiadomości\u2026]\nDANE_Z_POCZTY>>>")) << block;
  // With nothing cut (0) there is no note, and the closing marker follows the body directly.
  EXPECT_TRUE(mail_message_block("s", "body", 0).ends_with("body\nDANE_Z_POCZTY>>>"));
}

// Both readers tell text that is not JSON from JSON of the wrong shape, and an empty translation
// is an error in both.
TEST(TranslationAnswers, ReadersCleanTrimCutAndRefuse) {
  EXPECT_EQ(*translate_reply_parse(R"({"html":"<p>Hi</p><script>x()</script>"})"), "<p>Hi</p>");
  EXPECT_EQ(error_display(translate_reply_parse(R"({"html":"   "})").error()), "model zwrócił puste tłumaczenie");
  // A list that contains the word "html" is valid JSON but has no such field, so the error differs
  // from the one for broken JSON.
  EXPECT_EQ(error_display(translate_reply_parse(R"(["html"])").error()), "w odpowiedzi modelu brak pola html");
  EXPECT_EQ(error_display(translate_reply_parse("no json").error()), "odpowiedź modelu nie jest poprawnym JSON-em");

  EXPECT_EQ(translate_message_parse(R"({"source_lang":"EN ","text":" Hallo "})")->source_lang, "en");
  EXPECT_EQ(translate_message_parse(R"({"source_lang":"EN ","text":" Hallo "})")->text, "Hallo");
  // A language that is not a two-letter code becomes empty. The translation itself is still
  // accepted.
  EXPECT_EQ(translate_message_parse(R"({"source_lang":"english","text":"x"})")->source_lang, "");
  // 45000 characters come in and 40000 are kept: an answer that is too long is cut, not refused.
  EXPECT_EQ(unicode::char_count(translate_message_parse(
                                    R"({"source_lang":"de","text":")" + std::string(45000, 'y') + "\"}")
                                    ->text),
            40000u);
  EXPECT_EQ(error_display(translate_message_parse("[1]").error()), "odpowiedź modelu nie jest obiektem JSON");
  // The missing source_lang is not what fails here; the blank text is.
  EXPECT_EQ(error_display(translate_message_parse(R"({"text":" "})").error()), "model zwrócił puste tłumaczenie");
}

class TranslateCommands : public test::ReviewDb {
 protected:
  TranslateCommands() {
    // The credential store is process-wide. The previous one is kept here and given back by the
    // destructor, so later tests see it again.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    // The provider 'm1' refers to the model entry with the same id. openai_ is a member and so
    // already constructed here, which is why its base_url() can be used.
    exec("INSERT INTO settings (key, value) VALUES ('ai.mode', 'own'), ('ai.provider', 'm1'), ('ai.models', "
         "'[{\"id\":\"m1\",\"name\":\"Lokalny\",\"kind\":\"openai\",\"baseUrl\":\"" +
         openai_.base_url() + "\",\"model\":\"local-x\"}]')");
  }
  ~TranslateCommands() override { platform::set_credential_store(std::move(previous_)); }

  // Makes a new ticket for each message and returns the id of the message, not of the ticket.
  std::int64_t message(std::string_view body) {
    const auto t = add_ticket(0, "", kNow);
    return add_message(t, kNow, body);
  }
  // The language is pasted in without escaping, so pass plain codes without quotes or backslashes.
  static std::string args(std::int64_t id, std::string_view lang) {
    return R"({"messageId":)" + std::to_string(id) + R"(,"lang":")" + std::string(lang) + "\"}";
  }

  AiStandIn openai_{AiStandInKind::OpenAi};
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(TranslateCommands, MessageIsStoredUnderTheCodeAsSentAndGoesStaleWithItsText) {
  const auto id = message("Guten Tag,\n\n> zitiert\nbitte um Rückruf.");
  // A translation that does not exist yet is null, not an error.
  EXPECT_TRUE(ok("ai_translation_get", args(id, "DE")).is_null());
  openai_.script_answer_text(R"({"source_lang":"de ","text":"Dzień dobry, proszę o telefon."})");
  const Json stored = ok("ai_translate_message", args(id, "DE"));
  // The row keeps the code exactly as sent, while the request names the language in words
  // ("German").
  EXPECT_EQ(stored["lang"], "DE");
  EXPECT_EQ(stored["sourceLang"], "de");
  EXPECT_EQ(stored["model"], "local-x");
  EXPECT_EQ(stored["truncated"], false);
  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("na język: German."), std::string::npos);
  EXPECT_EQ(requests[0].body.find("zitiert"), std::string::npos) << "quoted lines are not sent";

  EXPECT_EQ(ok("ai_translation_get", args(id, "DE")).dump(), stored.dump());
  // The lookup compares the code exactly: "de" does not find what was stored under "DE", although
  // both mean German.
  EXPECT_TRUE(ok("ai_translation_get", args(id, "de")).is_null());
  // The new body has a different fingerprint, so the stored translation no longer belongs to it
  // and is not returned.
  exec("UPDATE messages SET body_text = 'Guten Abend' WHERE id = " + std::to_string(id));
  EXPECT_TRUE(ok("ai_translation_get", args(id, "DE")).is_null());
  EXPECT_EQ(fails("ai_translation_get", args(id, "deu")), "Unknown language: deu");
}

TEST_F(TranslateCommands, ALongMessageIsCutWithItsNoteAndFingerprintedWhole) {
  // 12500 characters against a limit of 12000: the first 12000 are sent and the note reports the
  // other 500.
  const std::string body(12500, 'z');
  const auto id = message(body);
  openai_.script_answer_text(R"({"source_lang":"pl","text":"ok"})");
  EXPECT_EQ(ok("ai_translate_message", args(id, "en"))["truncated"], true);
  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json sent = Json::parse(requests[0].body);
  const std::string user = sent["messages"][1]["content"].get<std::string>();
  EXPECT_NE(user.find(std::string(12000, 'z') + "\n[\u2026ucięto 500 znaków"), std::string::npos);
  // A run of 12001 would mean that the cut came too late.
  EXPECT_EQ(user.find(std::string(12001, 'z')), std::string::npos);
  EXPECT_NE(user.find("ucięto 500 znaków"), std::string::npos);
  // The fingerprint covers all 12500 characters, so a change after the cut also makes the
  // translation stale.
  EXPECT_EQ(text("SELECT source_hash FROM message_translations WHERE message_id = " + std::to_string(id)),
            source_hash(body));
}

TEST_F(TranslateCommands, FailuresAreOneMessageAndStoreNothing) {
  // Every line is a quotation, and quoted lines are not sent, so nothing is left to translate.
  const auto quoted = message("> tylko cytat\n> dalej");
  EXPECT_EQ(fails("ai_translate_message", args(quoted, "en")), "The message has no text to translate.");
  EXPECT_EQ(fails("ai_translate_message", args(999999, "en")), "AI provider error: no such message");
  openai_.script_answer_text("nie JSON");
  const auto id = message("Hallo");
  EXPECT_EQ(fails("ai_translate_message", args(id, "en")),
            "The model returned an invalid response: odpowiedź modelu nie jest poprawnym JSON-em.");
  EXPECT_EQ(count("SELECT count(*) FROM message_translations"), 0);
  // Of the three calls so far just this one reached the model; the quoted message and the unknown
  // id failed before a request was counted.
  EXPECT_EQ(ok("ai_usage")["requests"], 1) << "the refused answer still counts";

  // Empties the model name but leaves the provider chosen, so resolving the model fails from here
  // on.
  exec("UPDATE settings SET value = '[{\"id\":\"m1\",\"name\":\"L\",\"kind\":\"openai\",\"baseUrl\":\"" +
       openai_.base_url() + "\",\"model\":\"\"}]' WHERE key = 'ai.models'");
  const std::string no_model = "No model selected: set one in Settings (AI Analysis).";
  EXPECT_EQ(fails("ai_translate_message", args(id, "deu")), no_model) << "the model is resolved first";
  // The reply is empty and its language unknown as well, yet the missing model is what gets
  // reported.
  EXPECT_EQ(fails("ai_translate_reply", R"({"html":"","lang":"deu"})"), no_model);
  EXPECT_TRUE(ok("ai_translation_get", args(id, "en")).is_null()) << "reading needs no model";
}

TEST_F(TranslateCommands, ReplyIsCleanedBothWaysAndBounded) {
  // Markup without any text counts as an unwritten reply.
  EXPECT_EQ(fails("ai_translate_reply", R"({"html":"<p><img src=\"x.png\"></p><p> </p>","lang":"en"})"),
            "Write the reply first.");
  // The limit counts the tags too: "<p>" and "</p>" take 7 characters, so 11993 letters make
  // exactly 12000 and 11994 make 12001.
  const std::string at_limit = "<p>" + std::string(12000 - 7, 'a') + "</p>";
  const std::string over = "<p>" + std::string(12000 - 6, 'a') + "</p>";
  EXPECT_EQ(fails("ai_translate_reply", Json{{"html", over}, {"lang", "en"}}.dump()),
            "The reply is too long to translate.");
  openai_.script_answer_text(R"({"html":"<p>Hello</p>"})");
  EXPECT_EQ(ok("ai_translate_reply", Json{{"html", at_limit}, {"lang", "en"}}.dump()), "<p>Hello</p>");

  // Forgets the request of the reply at the limit, so that requests[0] below is the next one.
  openai_.clear_requests();
  openai_.script_answer_text(R"({"html":"<p>Good morning</p><script>steal()</script>"})");
  const Json html = ok("ai_translate_reply", R"({"html":"<p onclick=\"x()\">Dzień dobry</p>","lang":"EN"})");
  EXPECT_EQ(html, "<p>Good morning</p>");
  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.find("onclick"), std::string::npos) << "the reply is cleaned before it is sent";
  EXPECT_NE(requests[0].body.find("na język: English."), std::string::npos);
  // Translated replies go back to the caller and are not stored, unlike those of messages.
  EXPECT_EQ(count("SELECT count(*) FROM message_translations"), 0);
}

TEST_F(TranslateCommands, AnUnavailableProviderIsAskedThreeTimes) {
  const auto id = message("Guten Tag");
  // One error for each expected attempt: the first request and two retries.
  for (int i = 0; i < 3; ++i) openai_.script_error(503, "busy");
  torvelle::test::AnswerBox box;
  // The command runs apart from this thread, which has to move the clock while the command waits.
  // Its answer arrives in the box.
  ASSERT_TRUE(dispatch_call(app_, box.call("ai_translate_message", args(id, "en"))));
  // The waits are 3 s, then 10 s, on the program's clock.
  for (const int wait : {3, 10}) {
    // Move the clock only once the retry is waiting on it; otherwise the time would pass before
    // the wait begins.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    const std::size_t before = openai_.requests().size();
    // Stops one second short, at 2 s of 3 and then at 9 s of 10, to show that the retry does not
    // come early.
    clock_.advance(std::chrono::seconds(wait - 1));
    EXPECT_EQ(openai_.requests().size(), before) << "not before " << wait << " s";
    clock_.advance(std::chrono::seconds(1));
    // The retry comes from another thread, so it is polled for in real time, for about 10 s at
    // most.
    for (int i = 0; i < 1000 && openai_.requests().size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const auto answer = box.wait(std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(Json::parse(answer->json),
            "The provider's service is temporarily unavailable (error 503). We'll try again later.");
  // The third refusal is final: no further wait follows and the error goes to the caller.
  EXPECT_EQ(openai_.requests().size(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM message_translations"), 0);
}

}  // namespace
}  // namespace torvelle::ai
