// The AI text features' requests byte for byte against golden files (tests/data/ai/text/), for an
// Anthropic and an OpenAI-compatible model: a long German message translated (its cut and note),
// a reply translated, the summary of a thread too long to send whole (its skip note), the status
// hint's question and the follow-up reminder with and without a customer message. A deliberate
// change is one TORVELLE_UPDATE_GOLDENS=1 run away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ai/ai_test_util.h"
#include "ai/review_fixture.h"
#include "platform/credential_store.h"

namespace torvelle::ai {
namespace {

using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;

// German text of exactly `n` characters (ASCII, so bytes and characters agree), sentences repeated.
std::string german(std::size_t n) {
  // Spelled "Geraet" to stay within ASCII; an umlaut would take two bytes and break the exact
  // length.
  const std::string sentence =
      "Sehr geehrte Damen und Herren, unser Drucker im zweiten Stock meldet seit Montag einen Papierstau, "
      "obwohl kein Papier im Geraet steckt. Bitte schicken Sie einen Techniker. ";
  std::string out;
  while (out.size() < n) out += sentence;
  // Cuts in mid-sentence if need be. The result for a smaller n is therefore a prefix of the
  // result for a larger one, which the translation test uses to find where the message was cut.
  out.resize(n);
  return out;
}

// Runs every test once for each kind of model. The constructor sets up a model of that kind and
// makes it active, so a test body scripts one answer, sends one command and compares the request
// it caused.
class TextRequests : public test::ReviewDb, public testing::WithParamInterface<AiStandInKind> {
 protected:
  TextRequests() {
    // The follow-up prompt writes local times: one zone for the C library and the pinned one.
    if (const char* old = std::getenv("TZ")) saved_tz_ = old;
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    // Must come before ai_key_set: the test key then goes into memory and not into the machine's
    // credential store. The old store is kept for the destructor to put back.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    const bool anthropic = GetParam() == AiStandInKind::Anthropic;
    auto saved = ok("ai_model_save", Json{{"input",
                                           {{"kind", anthropic ? "anthropic" : "openai"},
                                            {"name", "Stand-in"},
                                            {"baseUrl", standin_.base_url()},
                                            {"model", anthropic ? "claude-stand-in" : "local-stand-in"}}}}
                                         .dump());
    const std::string id = saved["id"];
    ok("ai_key_set", Json{{"modelId", id}, {"key", "sk-test-key"}}.dump());
    ok("ai_model_activate", Json{{"id", id}}.dump());
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (4, 1, 'Drafts', 'Drafts', 'drafts')");
  }
  // The zone and the credential store belong to the whole process, so both are restored for the
  // tests that follow. A TZ that was not set is removed, not left empty, and tzset makes the C
  // library read the change.
  ~TextRequests() override {
    platform::set_credential_store(std::move(previous_));
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The one request the step made, compared with its golden file.
  std::string expect_golden(const std::string& name) {
    // EXPECT is used because ASSERT cannot return from a function with a result. The early return
    // guards requests[0]; with more than one request the count fails and the first is still
    // compared.
    const auto requests = standin_.requests();
    EXPECT_EQ(requests.size(), 1u) << name;
    if (requests.empty()) return {};
    const std::string file =
        "text/" + name + (GetParam() == AiStandInKind::Anthropic ? "_anthropic.json" : "_openai.json");
    // Updating comes before reading, so in an update run the comparison below already sees the new
    // file.
    testutil::maybe_update_golden(file, requests[0].body);
    EXPECT_EQ(requests[0].body, testutil::read_golden(file)) << file;
    return requests[0].body;
  }
  // The user prompt of the request, in either kind's form.
  static std::string user_prompt(const std::string& body) {
    // The last message is the user's in both forms, whether or not a system message stands before
    // it. Its content is either a plain string or a list of blocks, of which the first holds the
    // text.
    const Json sent = Json::parse(body);
    const Json& messages = sent["messages"];
    return messages.back()["content"].is_string() ? messages.back()["content"].get<std::string>()
                                                  : messages.back()["content"][0]["text"].get<std::string>();
  }
  // Mail from us is marked by the Sent folder, the flag and our address together; there is no
  // Message-ID.
  std::int64_t ours(std::int64_t ticket, std::int64_t date, std::string_view body) {
    return add_message(ticket, date, body, std::nullopt, kSent, true, "pomoc@firma.example");
  }

  // Initialised before the constructor's body, which needs its base_url for the model.
  AiStandIn standin_{GetParam()};
  std::unique_ptr<platform::CredentialStore> previous_;
  std::optional<std::string> saved_tz_;
};

TEST_P(TextRequests, MessageTranslationSendsTwelveThousandCharactersAndTheNote) {
  const auto t = add_ticket();
  const auto id = add_message(t, kNow - 3600, german(12500));
  standin_.script_answer_text(R"({"source_lang":"de","text":"Szanowni Państwo, drukarka zgłasza zacięcie."})");
  ok("ai_translate_message", Json{{"messageId", id}, {"lang", "pl"}}.dump());
  const std::string user = user_prompt(expect_golden("translate_message"));
  // Of 12500 characters 12000 are sent, so the note must say 500 and follow directly after the
  // last one kept. The next check, with 12001, shows that not one more got through.
  EXPECT_NE(user.find(german(12000) + "\n[\u2026ucięto 500 znaków z końca wiadomości\u2026]\n"), std::string::npos);
  EXPECT_EQ(user.find(german(12001)), std::string::npos);
}

TEST_P(TextRequests, ReplyTranslation) {
  // The answer just lets the command finish; what is checked is the request, with the reply's
  // markup in it.
  standin_.script_answer_text(R"({"html":"<p>Guten Tag, <b>danke</b> für Ihre Nachricht.</p>"})");
  ok("ai_translate_reply",
     Json{{"html", "<p>Dzień dobry, <b>dziękujemy</b> za wiadomość.</p><p>Pozdrawiam<br>Pomoc</p>"}, {"lang", "de"}}
         .dump());
  expect_golden("translate_reply");
}

TEST_P(TextRequests, SummaryOfThirtyLongMessagesSkipsTheMiddle) {
  const auto t = add_ticket();
  for (int i = 0; i < 30; ++i) {
    std::string body = "Wiadomość " + std::to_string(i + 1) + ". ";
    while (body.size() < 3000) body += "Drukarka nadal nie działa, prosimy o pomoc. ";
    // The size is in bytes. The opening takes 15 or 16 and 66 sentences of 45 bytes add 2970, so
    // the cut falls within "Drukarka nadal ", which is ASCII. Another text could be cut inside a
    // Polish letter and give invalid UTF-8.
    body.resize(3000);
    // The first message is 30 hours before kNow and the last one hour before, so the order of
    // insertion is also the order of time.
    const std::int64_t date = kNow - (30 - i) * 3600;
    const std::string mid = "<m" + std::to_string(i) + "@klient.example>";
    // Even numbers come from the customer and odd ones from us, 15 of each, so the golden file
    // shows both labels.
    if (i % 2 == 0) {
      add_message(t, date, body, mid);
    } else {
      add_message(t, date, body, mid, kSent, true, "pomoc@firma.example");
    }
  }
  standin_.script_answer_text(R"({"reported":"Drukarka.","answered":"Technik.","open":"Termin."})");
  ok("ai_thread_summary_make", Json{{"ticketId", t}}.dump());
  const std::string user = user_prompt(expect_golden("summary"));
  // The header counts the whole thread, 30, although 21 are left out of the middle and 9 are sent.
  EXPECT_NE(user.find("od najstarszej (30;"), std::string::npos);
  EXPECT_NE(user.find("[\u2026pominięto 21 wiadomości ze środka wątku\u2026]"), std::string::npos);
}

TEST_P(TextRequests, StatusHintAsksOnceWithoutALocalSignal) {
  const auto t = add_ticket();
  // The line starting with ">" is a quote within the stored text; the golden file fixes how the
  // prompt treats it.
  add_message(t, kNow - 7200, "Nie mogę się zalogować do panelu od wczoraj.\n> starszy cytat");
  standin_.script_answer_text(R"({"status":"waiting","reason":"Czekamy na klienta."})");
  const Json hint = ok("ticket_status_hint",
                       Json{{"ticketId", t}, {"html", "<p>Dziękujemy za zgłoszenie, wczoraj wdrożyliśmy zmianę.</p>"}}
                           .dump());
  EXPECT_EQ(hint["source"], "ai");
  expect_golden("status_hint");
}

TEST_P(TextRequests, FollowupWithAndWithoutTheCustomersMessage) {
  for (bool with_customer : {true, false}) {
    // expect_golden wants exactly one request, and without this the second round would find two.
    standin_.clear_requests();
    const auto t = add_ticket();
    // Five days back, so the customer's message comes before ours, which is three days old.
    if (with_customer) add_message(t, kNow - 5 * 86400, "Nie działa logowanie do panelu.\n> cytat klienta");
    ours(t, kNow - 3 * 86400, "Proszę o zrzut ekranu z komunikatem błędu.\n> Nie działa\nPozdrawiam");
    standin_.script_answer_text(R"({"html":"<p>Dzień dobry, przypominam o zrzucie ekranu.</p>"})");
    const Json draft = ok("ticket_followup_draft", Json{{"id", t}}.dump());
    EXPECT_EQ(draft["source"], "ai");
    const std::string user =
        user_prompt(expect_golden(with_customer ? "followup_with_customer" : "followup_without_customer"));
    // Compares both ways: the section must be there with a customer message and missing without
    // one.
    EXPECT_EQ(user.find("Wcześniejsza wiadomość klienta") != std::string::npos, with_customer);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TextRequests, testing::Values(AiStandInKind::Anthropic, AiStandInKind::OpenAi),
                         [](const testing::TestParamInfo<AiStandInKind>& info) {
                           // Names the runs by kind and not by index, as in
                           // Kinds/TextRequests.ReplyTranslation/OpenAi. GoogleTest allows no
                           // spaces or dashes in these names.
                           return info.param == AiStandInKind::Anthropic ? "Anthropic" : "OpenAi";
                         });

}  // namespace
}  // namespace torvelle::ai
