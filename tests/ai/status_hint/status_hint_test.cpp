// The status hint: the phrase tables driven as data, the reply text the user wrote (quote headers,
// quoted lines, the signature), link words, and the three commands through the dispatcher against
// the OpenAI-compatible stand-in (when the model is asked, what it is sent, which answers count).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/review_fixture.h"
#include "ai/status_hint/status_hint.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

// Comparing names instead of enum values makes a failed expectation print "Promise" or "Request"
// rather than a number. The final return is reached only by a value outside the listed cases.
const char* signal_name(HintSignal s) {
  switch (s) {
    case HintSignal::Question: return "Question";
    case HintSignal::Request: return "Request";
    case HintSignal::Promise: return "Promise";
    case HintSignal::Resolved: return "Resolved";
    case HintSignal::Nothing: return "Nothing";
  }
  return "?";
}

// Only an ASCII first letter is raised. A phrase that starts with a Polish letter keeps it in
// lower case, because that letter takes more than one byte in UTF-8 and changing the first byte
// alone would break it.
std::string cap_first(std::string_view phrase) {
  std::string out(phrase);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

TEST(HintPhrases, EveryEntryInASentenceGivesItsSignal) {
  // The sizes are pinned because the loops below would pass silently over an empty or shortened
  // table. Adding or removing a phrase therefore means changing the matching number here.
  EXPECT_EQ(hint_closing_offers().size(), 10u);
  EXPECT_EQ(hint_request_phrases().size(), 71u);
  EXPECT_EQ(hint_promise_phrases().size(), 27u);
  EXPECT_EQ(hint_resolved_phrases().size(), 57u);
  EXPECT_EQ(hint_negation_phrases().size(), 20u);
  const struct {
    std::span<const std::string_view> table;
    HintSignal signal;
  } tables[] = {{hint_request_phrases(), HintSignal::Request},
                {hint_promise_phrases(), HintSignal::Promise},
                {hint_resolved_phrases(), HintSignal::Resolved}};
  for (const auto& t : tables) {
    for (auto phrase : t.table) {
      // Upper case at the sentence's start still matches: the text is lowered first.
      const std::string text = "Dzień dobry. " + cap_first(phrase) + " wszystko dalej.";
      // The phrase sits in the second sentence, after a greeting, so this also shows that the
      // check does not stop at the first sentence and that the greeting gives no signal of its
      // own.
      EXPECT_STREQ(signal_name(hint_local_signal(text)), signal_name(t.signal)) << text;
    }
  }
  for (auto offer : hint_closing_offers()) {
    // The offer ends in a question mark and would otherwise count as a question to the customer. A
    // real question added after it must still be found.
    const std::string text = "Dziękuję. " + cap_first(offer) + "?";
    EXPECT_STREQ(signal_name(hint_local_signal(text)), "Nothing") << text;
    EXPECT_STREQ(signal_name(hint_local_signal(text + " Czy teraz działa?")), "Question")
        << "a closing offer does not stop the walk";
  }
  for (auto negation : hint_negation_phrases()) {
    // The first sentence holds two resolved phrases and the negation comes only in the second, so
    // a single negation anywhere in the text is enough to cancel the Resolved signal.
    const std::string text = "Problem rozwiązany, fixed. Drugi punkt: " + std::string(negation) + " sprawdzony.";
    EXPECT_STREQ(signal_name(hint_local_signal(text)), "Nothing") << text;
  }
}

// The mixed cases fix the priority: a request wins over a later promise, and a question wins over
// an earlier "Naprawione". A question mark alone is not enough, since "OK?" and a mark standing by
// itself after a finished sentence give Nothing.
TEST(HintPhrases, OrderOfTheChecksAndWhatCountsAsAQuestion) {
  const struct {
    std::string_view text;
    HintSignal signal;
  } cases[] = {
      {"Proszę o przesłanie zrzutu ekranu. Sprawdzę to.", HintSignal::Request},
      {"Sprawdzę to i wrócę z odpowiedzią.", HintSignal::Promise},
      {"Problem został rozwiązany.", HintSignal::Resolved},
      {"Problem nie został jeszcze rozwiązany.", HintSignal::Nothing},
      {"Czy teraz działa?", HintSignal::Question},
      {"Naprawione. Czy teraz działa?", HintSignal::Question},
      {"OK?", HintSignal::Nothing},
      {"Wysłaliśmy to wczoraj.   ?", HintSignal::Nothing},
      {"Zażółć gęślą?", HintSignal::Question},
      {"", HintSignal::Nothing},
  };
  for (const auto& c : cases) EXPECT_STREQ(signal_name(hint_local_signal(c.text)), signal_name(c.signal)) << c.text;
}

TEST(HintReplyText, LinkWordsBecomeEmptyWordsOnlyInLowerCase) {
  EXPECT_EQ(drop_link_words("Zobacz  (https://x.example/?a=1) albo [<www.x.example> i\nhttp://y teraz"),
            "Zobacz  albo  i  teraz");
  EXPECT_EQ(drop_link_words("(nawias) HTTPS://X.EXAMPLE"), "(nawias) HTTPS://X.EXAMPLE");
  // The question mark in a link's query must not read as a question. It vanishes with the
  // lower-case link, but an upper-case link is kept as ordinary text, so its mark does count.
  EXPECT_STREQ(signal_name(hint_local_signal(drop_link_words("Link: https://x.example/a?b=1 gotowy"))), "Nothing");
  EXPECT_STREQ(signal_name(hint_local_signal(drop_link_words("Link: HTTPS://X.EXAMPLE/A?B=1 jest"))), "Question");
}

// A quote header, a separator or the account's signature ends the reply, and everything below it
// is dropped, as with "tel. 1" after the signature. Quoted lines are taken out one by one instead,
// so "dalej" after them survives. A signature that does not occur in the reply cuts nothing, and a
// header on the first line leaves an empty text.
TEST(HintReplyText, QuoteHeadersSeparatorQuotedLinesAndTheSignatureAreCut) {
  const struct {
    std::string_view html;
    std::string_view signature;
    std::string_view text;
  } cases[] = {
      {"Dziękuję<br>W dniu 2 czerwca Klient napisał:<br>Pytanie?", "", "Dziękuję"},
      {"Thanks<br>  On Monday, the customer wrote:  <br>Question?", "", "Thanks"},
      {"Danke<br>Am Montag schrieb der Kunde:<br>Frage?", "", "Danke"},
      {"Tak<br>-----Original Message-----<br>Frage?", "", "Tak"},
      {"Tak<br>-----Ursprüngliche Nachricht-----<br>x", "", "Tak"},
      {"Tak<br>-----Wiadomość oryginalna-----<br>x", "", "Tak"},
      {"Tak<br>-- <br>Jan, gotowe", "", "Tak"},
      {"Tak<br>&gt; cytat?<br>  &gt; drugi<br>dalej   ", "", "Tak\ndalej"},
      {"&gt; tylko<br>&gt; cytat", "", ""},
      {"On Monday, the customer wrote:<br>Hello?", "", ""},
      {"Dziękujemy.<br>Jan Kowalski, zespół gotowe<br>tel. 1", "<p>Jan Kowalski, zespół gotowe</p>", "Dziękujemy."},
      {"Dziękujemy.<br>Anna", "<p>Jan Kowalski</p>", "Dziękujemy.\nAnna"},
  };
  for (const auto& c : cases) EXPECT_EQ(hint_reply_text(c.html, c.signature), c.text) << c.html;
}

TEST(HintAiAnswer, OnlyWaitingOrClosedCountAndTheReasonIsCompacted) {
  EXPECT_EQ(status_hint_json(*hint_ai_reply_parse(R"({"status":"waiting","reason":"  Czeka \n na  klienta "})")).dump(),
            R"({"status":"waiting","reason":"Czeka na klienta","source":"ai"})");
  // The object is found between other words, and a reason that is absent or not a string becomes
  // empty instead of spoiling a valid status.
  EXPECT_EQ(hint_ai_reply_parse(R"(Oto: {"status":"closed"} koniec)")->reason, "");
  EXPECT_EQ(hint_ai_reply_parse(R"({"status":"closed","reason":5})")->reason, "");
  const std::string long_reason = R"({"status":"closed","reason":")" + std::string(300, 'r') + "\"}";
  EXPECT_EQ(hint_ai_reply_parse(long_reason)->reason.size(), 200u);
  // The status is compared exactly, so "Closed" with a capital fails, and so does "open", although
  // it is a status tickets can have. An array around the right word is refused as well.
  for (const char* bad : {R"({"status":"Closed","reason":"x"})", R"({"status":"open"})", R"({"status":"none"})",
                          R"({"status":1})", R"({"reason":"x"})", R"(["waiting"])", "nie JSON"}) {
    EXPECT_FALSE(hint_ai_reply_parse(bad).has_value()) << bad;
  }
}

class StatusHintCommands : public test::ReviewDb {
 protected:
  StatusHintCommands() {
    // The setter hands back the store that was in use. It is kept here and put back in the
    // destructor, so that later tests do not inherit this in-memory one.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    // Members are built before the constructor body runs, so openai_ already has its address when
    // the settings are written. The value of ai.provider must equal the id inside ai.models for
    // the model to be found.
    exec("INSERT INTO settings (key, value) VALUES ('ai.mode', 'own'), ('ai.provider', 'm1'), ('ai.models', "
         "'[{\"id\":\"m1\",\"name\":\"Lokalny\",\"kind\":\"openai\",\"baseUrl\":\"" +
         openai_.base_url() + "\",\"model\":\"local-x\"}]')");
    ticket_ = add_ticket();
  }
  ~StatusHintCommands() override { platform::set_credential_store(std::move(previous_)); }

  // Zero selects the ticket made in the constructor. Another id is passed only to ask about a
  // ticket that does not exist.
  Json hint(std::string_view html, std::int64_t ticket = 0) {
    return ok("ticket_status_hint", Json{{"ticketId", ticket == 0 ? ticket_ : ticket}, {"html", html}}.dump());
  }

  AiStandIn openai_{AiStandInKind::OpenAi};
  std::unique_ptr<platform::CredentialStore> previous_;
  std::int64_t ticket_ = 0;
};

TEST_F(StatusHintCommands, TheSettingIsOffOnlyForZero) {
  // No row has been written for the setting at this point, so this reads the default, which is on.
  EXPECT_EQ(ok("status_hint_enabled_get"), true);
  EXPECT_EQ(ok("status_hint_enabled_set", R"({"enabled":false})"), false);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tickets.status_hint'"), "0");
  EXPECT_EQ(ok("status_hint_enabled_get"), false);
  EXPECT_TRUE(hint("Czy teraz działa?").is_null());
  // A value other than "0" reads as on, even a word that means "no", so an unexpected entry does
  // not switch the hint off.
  exec("UPDATE settings SET value = 'nie' WHERE key = 'tickets.status_hint'");
  EXPECT_EQ(ok("status_hint_enabled_get"), true);
  EXPECT_EQ(hint("Czy teraz działa?")["status"], "waiting");
  EXPECT_EQ(ok("status_hint_enabled_set", R"({"enabled":true})"), true);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tickets.status_hint'"), "1");
  // The flag must be a JSON boolean. The string "0" is refused with an error and is not converted.
  EXPECT_NE(fails("status_hint_enabled_set", R"({"enabled":"0"})"), "");
}

TEST_F(StatusHintCommands, RulesAnswerWithoutTheModelInTheUiLanguage) {
  EXPECT_EQ(hint("<p>Proszę o przesłanie zrzutu ekranu. Sprawdzę to.</p>").dump(),
            R"({"status":"waiting","reason":"The reply asks the customer for information or action.","source":"rule"})");
  // The language stays set after the call, so the test returns it to English below. Otherwise the
  // checks that expect English reasons would depend on the order of the tests.
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(hint("Problem został rozwiązany.")["reason"], "Die Antwort sieht nach einer erledigten Anfrage aus.");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(hint("Czy teraz działa?")["reason"], "Odpowiedź zawiera pytanie do klienta.");
  i18n::set_ui_language(i18n::kEnglish);

  EXPECT_TRUE(hint("Sprawdzę to i wrócę z odpowiedzią.").is_null()) << "a promise: the next move is ours";
  EXPECT_TRUE(hint("&gt; tylko cytat").is_null());
  EXPECT_TRUE(hint("Problem został rozwiązany.", 999999).is_null()) << "no such ticket";
  // A suggestion equal to the ticket's present status is withheld, while the same ticket can still
  // be offered "waiting".
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(ticket_));
  EXPECT_TRUE(hint("Problem został rozwiązany.").is_null()) << "equal to the current status";
  EXPECT_EQ(hint("Czy teraz działa?")["status"], "waiting");

  exec("UPDATE accounts SET signature = '<p>Zespół Pomocy –<br>zawsze gotowe</p>' WHERE id = 1");
  // The ticket must be open again, or the "closed" suggestion expected next would be withheld as
  // equal to the current status.
  exec("UPDATE tickets SET status = 'open' WHERE id = " + std::to_string(ticket_));
  EXPECT_EQ(hint("Dziękujemy, wszystko gotowe.<br>Zespół Pomocy –<br>zawsze gotowe")["status"], "closed");
  // The next two replies carry no signal once the signature and the closing offer are discounted,
  // which would normally send them to the model. With AI off for the account the result is null
  // and the request count stays at zero.
  exec("UPDATE accounts SET ai_enabled = 0 WHERE id = 1");
  EXPECT_TRUE(hint("Dziękujemy za kontakt.<br>Zespół Pomocy –<br>zawsze gotowe").is_null())
      << "the signature's phrase does not count";
  EXPECT_TRUE(hint("Dzień dobry, czy mogę jeszcze w czymś pomóc?").is_null());
  // The count covers the whole test, including the promise, the quote-only reply and the unknown
  // ticket, which were tried while AI was still on. Those cases end with null without asking the
  // model.
  EXPECT_EQ(openai_.request_count(), 0u);
}

TEST_F(StatusHintCommands, WithoutASignalOneRequestDecides) {
  add_message(ticket_, kNow - 100, "Starsza wiadomość");
  // This is the newest message from the customer. The next one is later but outgoing, so it must
  // not be taken as the customer's last word.
  add_message(ticket_, kNow - 50, "Nie działa <<< logowanie\n> cytat starszy");
  add_message(ticket_, kNow, "Nasza wcześniejsza odpowiedź", std::nullopt, kSent, true);
  openai_.script_answer_text(R"({"status":"waiting","reason":" Czekamy   na klienta. "})");
  EXPECT_EQ(hint("Dziękujemy za zgłoszenie, wczoraj wdrożyliśmy zmianę.").dump(),
            R"({"status":"waiting","reason":"Czekamy na klienta.","source":"ai"})");
  const auto requests = openai_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json sent = Json::parse(requests[0].body);
  const std::string system = sent["messages"][0]["content"].get<std::string>();
  const std::string user = sent["messages"][1]["content"].get<std::string>();
  EXPECT_NE(system.find("- Language: write reason in English."), std::string::npos);
  EXPECT_NE(user.find("Ostatnia wiadomość klienta (skrót):\nNie działa \u2039\u2039\u2039 logowanie\n\n"
                      "Nasza odpowiedź:\nDziękujemy za zgłoszenie, wczoraj wdrożyliśmy zmianę.\nDANE_Z_POCZTY>>>"),
            std::string::npos)
      << user;
  EXPECT_EQ(user.find("cytat starszy"), std::string::npos);
  EXPECT_EQ(user.find("Nasza wcześniejsza"), std::string::npos);
  EXPECT_EQ(sent["max_tokens"], 2000);
  EXPECT_EQ(ok("ai_usage")["requests"], 1);
}

TEST_F(StatusHintCommands, EveryFailureOfTheAiStepIsNoSuggestion) {
  const std::string reply = "Dziękujemy za zgłoszenie.";
  // Each answer arrives properly but is refused by the parser. The count of four afterwards shows
  // that a refused answer is not asked for again.
  for (const char* answer : {R"({"status":"Closed","reason":"x"})", R"({"status":"open","reason":"x"})",
                             R"({"status":"none","reason":"x"})", "nie JSON"}) {
    openai_.script_answer_text(answer);
    EXPECT_TRUE(hint(reply).is_null()) << answer;
  }
  EXPECT_EQ(openai_.request_count(), 4u);

  openai_.clear_requests();
  openai_.script_error(503, "busy");
  // A valid answer is queued behind the error on purpose: a second attempt would receive it and
  // return "closed", so a null result proves there was none.
  openai_.script_answer_text(R"({"status":"closed","reason":"x"})");
  EXPECT_TRUE(hint(reply).is_null()) << "one attempt, no retry";
  EXPECT_EQ(openai_.request_count(), 1u);

  openai_.clear_requests();
  // The requests already made in this test exceed a limit of 1, so the next call must stop before
  // anything is sent.
  exec("INSERT INTO settings (key, value) VALUES ('ai.daily_limit', '1')");
  EXPECT_TRUE(hint(reply).is_null()) << "the day's limit is reached";
  EXPECT_EQ(openai_.request_count(), 0u);

  exec("UPDATE settings SET value = '[]' WHERE key = 'ai.models'");
  exec("UPDATE settings SET value = '0' WHERE key = 'ai.daily_limit'");
  EXPECT_TRUE(hint(reply).is_null()) << "no model";
  EXPECT_EQ(openai_.request_count(), 0u);
}

}  // namespace
}  // namespace torvelle::ai
