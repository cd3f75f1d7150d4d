/*
 * Checks how a customer's reply is judged to be a confirmation, a bare thank-you or neither, and
 * how quoted text is cut from a mail beforehand. The fixture switches the interface to English so
 * that reasons can be compared with the two constants, and its destructor puts Polish back. The
 * checks go from the single phrase match, to classify_resolved on whole mails, to the word limits.
 * The last test calls the quote cutter directly, without the fixture.
 */
#include "tickets/resolved.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "inspection/mood/quoted_original.h"

namespace torvelle::tickets {
namespace {

// Both reasons are compared through value_or("-"). The dash equals neither text, so a missing hint
// fails with a readable difference instead of reading an empty optional.
const char* const kConfirmation = "The customer confirms it works or the issue is resolved.";
const char* const kThankYou = "A short thank-you from the customer with no new questions.";

class Resolved : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the language is English again at the start
  // of each body, whatever the test before it left behind.
  Resolved() { i18n::set_ui_language(i18n::kEnglish); }
  // This runs after a failed assertion too, so later tests in the same process get Polish back in
  // any case.
  ~Resolved() override { i18n::set_ui_language(i18n::kPolish); }
  // The first word counts towards the total, which is why the loop starts at 1: words("Thanks", 3)
  // gives "Thanks slowo slowo". The filler begins no phrase of the lists below, so it changes the
  // word count and nothing else.
  static std::string words(const char* first, int total) {
    std::string s = first;
    for (int i = 1; i < total; ++i) s += " slowo";
    return s;
  }
};

// Phrases are written in lower case without accents, and many are stems: "naprawion" is meant to
// meet "Naprawione". A phrase added to the classifier needs its entry here, as the lists are
// separate copies.
TEST_F(Resolved, EveryPhraseCountsAtAWordStartOnly) {
  // Several entries contain a confirming phrase, as "nie dziala" contains "dziala", so a negative
  // has to win over a confirmation. The space that ends "ale ", "but " and "aber " keeps them from
  // matching the start of longer words such as "butter".
  const std::vector<std::string> negative = {"nie dziala",
                                             "nie pomoglo",
                                             "nie rozwiaz",
                                             "nie udalo",
                                             "nie zostal",
                                             "nie jest",
                                             "nadal",
                                             "wciaz",
                                             "dalej nie",
                                             "jeszcze nie",
                                             "niestety",
                                             "ale ",
                                             "jednak",
                                             "problem jest",
                                             "blad",
                                             "nie moge",
                                             "not work",
                                             "not fixed",
                                             "not solved",
                                             "not resolved",
                                             "doesn't",
                                             "does not",
                                             "didn't",
                                             "did not",
                                             "isn't",
                                             "still",
                                             "unfortunately",
                                             "but ",
                                             "however",
                                             "error",
                                             "can't",
                                             "cannot",
                                             "funktioniert nicht",
                                             "funktioniert noch nicht",
                                             "nicht geholfen",
                                             "nicht gelost",
                                             "nicht behoben",
                                             "klappt nicht",
                                             "immer noch",
                                             "leider",
                                             "noch nicht",
                                             "aber ",
                                             "jedoch",
                                             "fehler",
                                             "kann nicht"};
  // A promise to check later is not a confirmation, even when a confirming word stands beside it.
  const std::vector<std::string> promise = {
      "sprawdz",  "przetestuj",   "dam znac", "odezwe sie", "zobacze",   "sprobuje",   "will check",    "will test",
      "will try", "let you know", "get back", "ich prufe",  "ich teste", "melde mich", "gebe bescheid", "probiere"};
  const std::vector<std::string> confirm = {"dziala",
                                            "rozwiazan",
                                            "rozwiazal",
                                            "pomoglo",
                                            "udalo sie",
                                            "zalatwion",
                                            "mozna zamknac",
                                            "mozecie zamknac",
                                            "do zamkniecia",
                                            "wszystko gra",
                                            "wszystko ok",
                                            "wszystko w porzadku",
                                            "problem zniknal",
                                            "smiga",
                                            "naprawion",
                                            "works",
                                            "working now",
                                            "is working",
                                            "resolved",
                                            "solved",
                                            "fixed",
                                            "sorted",
                                            "that did it",
                                            "that did the trick",
                                            "all good",
                                            "you can close",
                                            "can be closed",
                                            "problem is gone",
                                            "issue is gone",
                                            "funktioniert",
                                            "klappt",
                                            "gelost",
                                            "behoben",
                                            "erledigt",
                                            "alles gut",
                                            "alles ok",
                                            "alles in ordnung",
                                            "kann geschlossen",
                                            "hat geholfen",
                                            "problem ist weg"};
  // These give the thank-you reason when they stand alone. Next to a confirming phrase the
  // confirmation wins, as "Działa, dziękuję!" shows further down.
  const std::vector<std::string> thanks = {"dziekuj", "dzieki", "dziekowal", "thank",
                                           "thanks",  "thx",    "danke",     "vielen dank"};
  // The list holds pointers because an initializer list of the vectors themselves would copy each
  // of them.
  for (const auto* list : {&negative, &promise, &confirm, &thanks}) {
    for (const auto& p : *list) {
      // A word start is the beginning of the text, or a place after a space or an opening bracket;
      // these three lines take one each.
      EXPECT_TRUE(phrase_at_word_start(p + " ", p)) << p;
      EXPECT_TRUE(phrase_at_word_start("x, " + p + " ", p)) << p;
      EXPECT_TRUE(phrase_at_word_start("(" + p + " ", p)) << p;
      EXPECT_FALSE(phrase_at_word_start("z" + p + " ", p)) << p;
      // In UTF-8 this letter is two bytes, and neither is an ASCII letter. A check of the
      // preceding byte for ASCII letters alone would take the phrase for a new word here.
      EXPECT_FALSE(phrase_at_word_start("ż" + p + " ", p)) << p;
      EXPECT_FALSE(phrase_at_word_start("7" + p + " ", p)) << p;
    }
  }
  for (const auto& p : confirm) EXPECT_EQ(classify_resolved(p).value_or("-"), kConfirmation) << p;
  for (const auto& p : thanks) EXPECT_EQ(classify_resolved(p).value_or("-"), kThankYou) << p;
  // "fixed" alone confirms, so an empty result can come only from the added phrase. The closing x
  // puts a word after phrases that end in a space.
  for (const auto& p : negative) EXPECT_FALSE(classify_resolved("fixed, " + p + " x")) << p;
  for (const auto& p : promise) EXPECT_FALSE(classify_resolved("fixed, " + p)) << p;
  // A later occurrence at a word start still counts.
  EXPECT_TRUE(phrase_at_word_start("reworks works", "works"));
  // The match looks at the start of a word and leaves its end open: "works" is refused inside
  // "reworks" but accepted in "worksheet". The stems in the lists depend on this.
  EXPECT_FALSE(phrase_at_word_start("reworks", "works"));
  EXPECT_TRUE(phrase_at_word_start("worksheet", "works"));
}

// Whole mails, with the rules in combination. A question mark blocks the hint, but one inside a
// link does not count. Lines starting with ">", text under a "--" line and everything from a reply
// header down are ignored, so "still?" in the quoted part does no harm. The long thanks has 15
// words, over the limit of 10. Texts with nothing left after the cuts give no hint.
TEST_F(Resolved, ExamplesFromEveryDay) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr: no hint
  } cases[] = {
      {"Działa, dziękuję!", kConfirmation},
      {"Dziękuję", kThankYou},
      {"Thanks a lot for everything you did for us over the last few weeks, really", nullptr},
      {"Thanks, but it still does not work", nullptr},
      {"Works now? Thanks", nullptr},
      {"Works now https://example.com/status?id=4", kConfirmation},
      {"Works now (https://example.com/?a=1)", kConfirmation},
      {"Works now <www.example.com/?a=1>", kConfirmation},
      {"I will check tomorrow, thanks", nullptr},
      {"It reworks the page", nullptr},
      {"The worksheet is attached", kConfirmation},
      {"Dziala ale", nullptr},
      {"Gelöst, danke", kConfirmation},
      {"", nullptr},
      {"  \n ", nullptr},
      {"Naprawione.\n--\nJan Kowalski\nnadal tu jestem", kConfirmation},
      {"> stare: działa\nNadal nie", nullptr},
      {"Działa!\r\n\r\nOn Mon, 2 Jun 2025, Support wrote:\r\n> does it work? still?", kConfirmation},
      {"W dniu 2 czerwca Pomoc napisała:\n> działa?", nullptr},
      {"\n--\nresolved", nullptr},
  };
  for (const auto& c : cases) {
    auto r = classify_resolved(c.text);
    if (c.reason) {
      EXPECT_EQ(r.value_or("-"), c.reason) << c.text;
    } else {
      // The message prints the hint that came back, since the text of the mail alone would not
      // show which rule let it through.
      EXPECT_FALSE(r) << c.text << " gave " << r.value_or("");
    }
  }
  // The reason follows the language set at the time of the call, so the switch takes effect within
  // the running test.
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(classify_resolved("Dzięki").value_or("-"), "Krótkie podziękowanie klienta, bez nowych pytań.");
}

// Each pair differs by a single filler word and so pins the limit from both sides: 60 words for a
// confirmation, 10 for a thank-you. The limits are inclusive.
TEST_F(Resolved, WordLimits) {
  EXPECT_EQ(classify_resolved(words("resolved", 60)).value_or("-"), kConfirmation);
  EXPECT_FALSE(classify_resolved(words("resolved", 61)));
  EXPECT_EQ(classify_resolved(words("Thanks", 10)).value_or("-"), kThankYou);
  EXPECT_FALSE(classify_resolved(words("Thanks", 11)));
}

// A line starting with ">" is dropped and reading goes on after it, while a separator or reply
// header ends the text. An "On" line cuts only with "wrote:", so "On the other hand" stays. The
// German header must end in "schrieb:", so a line with that word in the middle stays as well. Kept
// lines end in a plain line feed, even if the input had a carriage return or no final line break:
// "B" comes back as "B\n".
TEST(QuotedOriginal, KeepsTheLinesAboveTheQuotedMessageWithoutQuoteLines) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello\r\n> quoted\r\nmore\r\n", "Hello\nmore\n"},
      {"A\n-----Original Message-----\nB", "A\n"},
      {"A\n  -----Wiadomość oryginalna-----\nB", "A\n"},
      {"A\n-----Ursprüngliche Nachricht-----\nB", "A\n"},
      {"A\nOn Mon, Jan wrote:\nB", "A\n"},
      {"A\nOn the other hand\nB", "A\nOn the other hand\nB\n"},
      {"A\nW dniu 1.06 Jan napisał:\nB", "A\n"},
      {"A\nW dniu 1.06 Ola napisała:\nB", "A\n"},
      {"A\nW dniu 1.06 Ola pisze:\nB", "A\n"},
      {"A\nAm 1.6. schrieb Jan:\nAm 1.6. hat Jan schrieb:\nB", "A\nAm 1.6. schrieb Jan:\n"},
      {"> only quoted", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mood::quoted_original_start(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace torvelle::tickets
