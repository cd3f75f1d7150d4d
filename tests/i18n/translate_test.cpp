/*
 * Tests how formatted texts reach the chosen UI language. One group runs translate_format_in on a
 * table parsed from kFixture, whose rows set up ways in which a German template fits its English
 * one or fails to; another runs translate_format on the compiled-in table. Most of the rest call
 * tr and trf, which pick Polish, English or German by the language last given to set_ui_language.
 * That setting outlives a test, so the tests that change it put Polish back.
 */
#include "i18n/translate.h"

#include <gtest/gtest.h>

#include <vector>

#include "i18n/german_table.h"
#include "i18n/i18n.h"

namespace torvelle::i18n {
namespace {

// Rows as they would stand in the table file; the first four are rows of the real table.
constexpr std::string_view kFixture =
    "{1} messages were left in the folder “{0}” after moving\t"
    "Nach dem Verschieben sind {1} Nachrichten im Ordner „{0}“ geblieben\n"
    "{verb} AI assessment proposals for {} tickets\tKI-Bewertungsvorschläge für {} Tickets: {verb}\n"
    "Unknown placeholder {{{{{name}}}}}. Available: {}.\tUnbekannter Platzhalter {{{{{name}}}}}. Verfügbar: {}.\n"
    "<p>On {} {} wrote:</p><blockquote>{}</blockquote>\t<p>Am {} schrieb {}:</p><blockquote>{}</blockquote>\n"
    "Main\tStandard\n"
    "{}{} selected\t{}{} ausgewählt\n"
    "From {} to {}\tVon {} bis {}\n"
    "{} of {}\t{1} von {0}\n"
    "{} or {}\t{} oder {} ({})\n"
    "Total: {:>4}\tSumme: {0}\n"
    "Count: {:>4}\tAnzahl: {}\n"
    "Hello {}\tHallo {who}\n"
    "Broken {}\tKaputt {\n"
    "{missing} thing\t{missing} Ding\n"
    "Only German literal {}\tNur Text\n"
    "Took {:.1} s\tDauerte {:.1} s\n";

struct TranslateCase {
  const char* name;
  const char* english;
  std::vector<FmtArg> args;
  const char* expected;
};

TEST(TranslateFormat, Cases) {
  const GermanTable table = GermanTable::parse(kFixture);
  // Parsing accepts even the row whose German half is "Kaputt {". A template that cannot be split
  // shows up only when its row is used, and the result is then English.
  ASSERT_TRUE(table.bad_lines().empty());
  // Values are followed by placeholder, not by searching the finished English sentence: "Kraków to
  // Berlin" contains the literal " to ", yet all of it lands after "Von". German gets each value
  // as the English template formatted it, so {:>4} turns 7 into three spaces and 7, and "Summe:
  // {0}" keeps that width. In "{} oder {} ({})" the third placeholder has no English partner and
  // repeats the last value, b. A German {who} without a counterpart gives up the row, hence "Hello
  // Ann".
  const TranslateCase cases[] = {
      {"numbered placeholders reordered", "{1} messages were left in the folder “{0}” after moving",
       {"Archiv", 3}, "Nach dem Verschieben sind 3 Nachrichten im Ordner „Archiv“ geblieben"},
      {"named placeholder moved to the end", "{verb} AI assessment proposals for {} tickets",
       {arg("verb", "accepted"), 4}, "KI-Bewertungsvorschläge für 4 Tickets: accepted"},
      {"doubled braces around a placeholder", "Unknown placeholder {{{{{name}}}}}. Available: {}.",
       {arg("name", "kunde"), "name, firma"}, "Unbekannter Platzhalter {{kunde}}. Verfügbar: name, firma."},
      {"argument containing the following literal", "<p>On {} {} wrote:</p><blockquote>{}</blockquote>",
       {"Mon, 5 May 2025", "Ann Lee", "a b"}, "<p>Am Mon, 5 May 2025 schrieb Ann Lee:</p><blockquote>a b</blockquote>"},
      {"argument containing the literal in the middle", "From {} to {}", {"Kraków to Berlin", "Paris"},
       "Von Kraków to Berlin bis Paris"},
      {"argument equal to the following literal", "From {} to {}", {" to ", "x"}, "Von  to  bis x"},
      {"plain text", "Main", {}, "Standard"},
      {"two placeholders side by side stay English", "{}{} selected", {"3", " mails"}, "3 mails selected"},
      {"bare numbers pick positional placeholders by order", "{} of {}", {1, 5}, "5 von 1"},
      {"extra uses take the last one", "{} or {}", {"a", "b"}, "a oder b (b)"},
      {"number keeps the English width", "Total: {:>4}", {7}, "Summe:    7"},
      {"empty format directive needs an English empty format directive", "Count: {:>4}", {7}, "Count:    7"},
      {"German placeholder without counterpart", "Hello {}", {"Ann"}, "Hello Ann"},
      {"German template that cannot be split", "Broken {}", {"x"}, "Broken x"},
      {"German without placeholders", "Only German literal {}", {"x"}, "Nur Text"},
      {"same format directive, English formatting applied once", "Took {:.1} s", {2.26}, "Dauerte 2.3 s"},
      {"no row gives English", "Not in the table: {}", {"x"}, "Not in the table: x"},
      {"failing English template gives an empty text", "{missing} thing", {}, ""},
      {"English template that cannot be split gives an empty text", "oops }", {}, ""},
  };
  // An empty expected text means the English template itself failed, which a German row does not
  // rescue: "{missing} thing" has a row and still gives nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(translate_format_in(table, c.english, FmtArgs(c.args)), c.expected) << c.name;
  }
}

// The UI language is English here and the results are still German: translate_format does not
// follow that setting, while tr and trf do.
TEST(TranslateFormat, UsesTheCompiledInTableAndIgnoresTheUiLanguage) {
  set_ui_language(kEnglish);
  EXPECT_EQ(translate_format("{1} messages were left in the folder “{0}” after moving", {"Inbox", 12}),
            "Nach dem Verschieben sind 12 Nachrichten im Ordner „Inbox“ geblieben");
  EXPECT_EQ(translate_format("{verb} AI assessment proposals for {} tickets", {arg("verb", "rejected"), 2}),
            "KI-Bewertungsvorschläge für 2 Tickets: rejected");
  EXPECT_EQ(translate_format("identity not confirmed: {message}", {arg("message", "cancelled")}),
            "Identität nicht bestätigt: cancelled");
  // Needed because this test does not use the ChooseText fixture, which would restore Polish by
  // itself.
  set_ui_language(kPolish);
}

class ChooseText : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, even when a fatal assertion ends its body early, so the
  // next test starts from Polish.
  void TearDown() override { set_ui_language(kPolish); }
};

TEST_F(ChooseText, ByUiLanguage) {
  struct Case {
    std::uint8_t lang;
    std::string plain;
    std::string missing;
    std::string message;
  };
  // 99 is none of the three languages and gives Polish. Under German, a text without a row falls
  // back to English, not to Polish.
  const Case cases[] = {
      {kPolish, "pęk kluczy", "brak", "otwórz profil „Jan” w Torvelle"},
      {kEnglish, "keychain", "not in the table", "open the profile “Jan” in Torvelle"},
      {kGerman, "Schlüsselbund", "not in the table", "Profil „Jan“ in Torvelle öffnen"},
      {99, "pęk kluczy", "brak", "otwórz profil „Jan” w Torvelle"},
  };
  for (const auto& c : cases) {
    set_ui_language(c.lang);
    // Without the cast the std::uint8_t would normally print as a character instead of a number.
    EXPECT_EQ(tr("pęk kluczy", "keychain"), c.plain) << int(c.lang);
    EXPECT_EQ(tr("brak", "not in the table"), c.missing) << int(c.lang);
    EXPECT_EQ(trf("otwórz profil „{name}” w Torvelle", "open the profile “{}” in Torvelle", {arg("name", "Jan")}),
              c.message)
        << int(c.lang);
  }
}

TEST_F(ChooseText, PolishAndEnglishTemplatesNeedNotMatch) {
  // Both languages get the same arguments and look them up by name, so Polish can put the folder
  // first and English the count.
  const std::vector<FmtArg> args = {arg("n", 3), arg("folder", "Archiwum")};
  set_ui_language(kPolish);
  EXPECT_EQ(trf("Do folderu {folder} przeniesiono {n}", "Moved {n} messages to {folder}", FmtArgs(args)),
            "Do folderu Archiwum przeniesiono 3");
  set_ui_language(kEnglish);
  EXPECT_EQ(trf("Do folderu {folder} przeniesiono {n}", "Moved {n} messages to {folder}", FmtArgs(args)),
            "Moved 3 messages to Archiwum");
}

// A text glued in from elsewhere (a server's answer, an error) often ends its own sentence; the
// template's full stop right after it is then not written again, in any language.
TEST_F(ChooseText, AnInsertedTextThatEndsItsSentenceTakesThePlaceOfTheFullStopAfterIt) {
  struct Case {
    std::uint8_t lang;
    const char* error;
    const char* expected;
  };
  // An empty error ends no sentence, so the template's stop stays and gives "paused: . It". Three
  // dots are kept whole and get no fourth. The two German cases differ only in the argument's own
  // stop and give the same text.
  const Case cases[] = {
      {kEnglish, "Timed out.", "Automatic history download paused: Timed out. It will retry on the next sync."},
      {kEnglish, "Timed out!", "Automatic history download paused: Timed out! It will retry on the next sync."},
      {kEnglish, "Still there?", "Automatic history download paused: Still there? It will retry on the next sync."},
      {kEnglish, "Timed out…", "Automatic history download paused: Timed out… It will retry on the next sync."},
      {kEnglish, "Timed out...", "Automatic history download paused: Timed out... It will retry on the next sync."},
      {kEnglish, "timed out", "Automatic history download paused: timed out. It will retry on the next sync."},
      {kEnglish, "", "Automatic history download paused: . It will retry on the next sync."},
      {kPolish, "Przekroczono czas.", "Automatyczne pobieranie historii wstrzymane: Przekroczono czas. Ponowi przy "
                                      "następnej synchronizacji."},
      {kGerman, "Zeitüberschreitung.", "Automatisches Herunterladen des Verlaufs pausiert: Zeitüberschreitung. Bei "
                                       "der nächsten Synchronisierung wird es erneut versucht."},
      {kGerman, "Zeitüberschreitung", "Automatisches Herunterladen des Verlaufs pausiert: Zeitüberschreitung. Bei "
                                      "der nächsten Synchronisierung wird es erneut versucht."},
  };
  for (const auto& c : cases) {
    set_ui_language(c.lang);
    EXPECT_EQ(trf("Automatyczne pobieranie historii wstrzymane: {error}. Ponowi przy następnej synchronizacji.",
                  "Automatic history download paused: {error}. It will retry on the next sync.",
                  {arg("error", c.error)}),
              c.expected)
        << int(c.lang) << " " << c.error;
  }
  // At the template's end too; a stop that another character follows is not a sentence's end.
  set_ui_language(kEnglish);
  EXPECT_EQ(trf("x", "Can't connect to the AI provider: {detail}.", {arg("detail", "refused.")}),
            "Can't connect to the AI provider: refused.");
  EXPECT_EQ(trf("x", "{name}.pdf", {arg("name", "Offer v2.")}), "Offer v2..pdf");
  EXPECT_EQ(trf("x", "{n}. {what}", {arg("n", 3), arg("what", "x")}), "3. x");
  // The closing quote stands between the inserted text and the stop, so the two do not touch and
  // the stop is written.
  EXPECT_EQ(trf("x", "“{name}”.", {arg("name", "Hi.")}), "“Hi.”.");
}

TEST(EndSentence, AddsAFullStopOnlyWhereTheTextHasNoSentenceEnd) {
  // Only the end of the text counts, so the colon and quotes in the middle change nothing. The
  // character … takes three bytes in UTF-8, so a look at the last byte alone would not recognise
  // it. An empty text becomes a bare stop.
  const std::pair<const char*, const char*> cases[] = {
      {"Zeltra nie zapisał zadania", "Zeltra nie zapisał zadania."},
      {"odpowiedź „x”: Brak uprawnień.", "odpowiedź „x”: Brak uprawnień."},
      {"Brak uprawnień!", "Brak uprawnień!"},
      {"Na pewno?", "Na pewno?"},
      {"Brak uprawnień…", "Brak uprawnień…"},
      {"", "."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(end_sentence(text), expected) << text;
}

TEST_F(ChooseText, FailingTemplateGivesAnEmptyTextInEveryLanguage) {
  for (std::uint8_t lang : {kPolish, kEnglish, kGerman}) {
    set_ui_language(lang);
    // Under Polish it is {brak} that has no argument, under English {missing}. German gives an
    // empty text as well, rather than showing a raw template.
    EXPECT_EQ(trf("{brak}", "{missing}", {arg("other", 1)}), "") << int(lang);
  }
}

}  // namespace
}  // namespace torvelle::i18n
