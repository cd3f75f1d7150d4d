/*
 * Pins down how the UI language is chosen, from an exact code down to the locale variables. An
 * accepted code is taken as it stands; otherwise the system answers, where the variables give a
 * list of preferred names and the first name decides. Tests that depend on the real environment go
 * through LocaleVars, so the machine's own locale has no influence and is back in place
 * afterwards.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "i18n/i18n.h"

namespace torvelle::i18n {
namespace {

// Sets the four locale variables for one test and puts the old values back.
class LocaleVars {
 public:
  // A null argument unsets its variable. The old value is copied into a string before set() runs,
  // because the pointer from getenv may no longer hold it once the variable changes.
  LocaleVars(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
    const char* values[] = {language, lc_all, lc_messages, lang};
    for (int i = 0; i < 4; ++i) {
      const char* old = std::getenv(kNames[i]);
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      set(kNames[i], values[i]);
    }
  }
  // A variable that was unset before is unset again, not set to an empty text; saved_ keeps the
  // two apart.
  ~LocaleVars() {
    for (int i = 0; i < 4; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // The order matches the constructor's parameters, and saved_ uses the same indexes.
  static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[4];
};

TEST(LanguageFromCode, ExactCodesElseTheSystem) {
  // The system answers German here, so a code that falls through to it is told apart from one
  // that is taken as it stands.
  LocaleVars vars("de_DE:pl", nullptr, nullptr, "pl_PL.UTF-8");
  struct Case {
    std::optional<std::string_view> code;
    std::uint8_t expected;
  };
  // A code must match byte for byte: "PL" and "pl-PL" end in German here, although "PL_pl" is
  // enough for Polish as a preferred name.
  const Case cases[] = {
      {"pl", kPolish}, {"en", kEnglish}, {"de", kGerman},
      {"PL", kGerman}, {"En", kGerman}, {"pl-PL", kGerman}, {"pl ", kGerman},
      {"", kGerman},   {"fr", kGerman}, {std::nullopt, kGerman},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_from_code(c.code), c.expected) << (c.code ? std::string(*c.code) : "none");
  }
}

TEST(SystemLanguage, PreferredListFromTheLocaleVariables) {
  struct Case {
    const char* name;
    LocaleEnv env;
    std::vector<std::string> list;
    std::uint8_t expected;
  };
  // The list keeps each name as written, with its encoding or modifier. A C or POSIX value in the
  // deciding variable ends the search: LC_ALL=C with LANG=pl_PL gives an empty list and so
  // English. Within LANGUAGE it is merely skipped, so C:de_DE gives German.
  const Case cases[] = {
      {"nothing set", {}, {}, kEnglish},
      {"LANGUAGE is a list, first entry counts", {"pl_PL:de_DE", "de_DE.UTF-8", nullptr, "en_US"},
       {"pl_PL", "de_DE"}, kPolish},
      {"LANGUAGE before the others", {"de_AT@euro", "pl_PL.UTF-8", nullptr, nullptr}, {"de_AT@euro"}, kGerman},
      {"empty LANGUAGE entries skipped", {"::en_GB:", nullptr, nullptr, "pl_PL"}, {"en_GB"}, kEnglish},
      {"empty LANGUAGE counts as unset", {"", "de_DE", nullptr, "pl_PL"}, {"de_DE"}, kGerman},
      {"LC_ALL before LC_MESSAGES", {nullptr, "de_CH.UTF-8", "pl_PL", "pl_PL"}, {"de_CH.UTF-8"}, kGerman},
      {"LC_MESSAGES before LANG", {nullptr, nullptr, "pl_PL.UTF-8", "de_DE"}, {"pl_PL.UTF-8"}, kPolish},
      {"LANG last", {nullptr, nullptr, nullptr, "cs_CZ.UTF-8"}, {"cs_CZ.UTF-8"}, kEnglish},
      {"C locale is no answer", {nullptr, "C", nullptr, "pl_PL"}, {}, kEnglish},
      {"C.UTF-8 and POSIX too", {nullptr, nullptr, "C.UTF-8", nullptr}, {}, kEnglish},
      {"POSIX", {nullptr, nullptr, nullptr, "POSIX"}, {}, kEnglish},
      {"C inside LANGUAGE is skipped", {"C:de_DE", nullptr, nullptr, nullptr}, {"de_DE"}, kGerman},
  };
  for (const auto& c : cases) {
    auto list = preferred_ui_languages(c.env);
    EXPECT_EQ(list, c.list) << c.name;
    EXPECT_EQ(language_from_preferred(list), c.expected) << c.name;
  }
}

TEST(SystemLanguage, FirstPreferredNameDecides) {
  struct Case {
    std::vector<std::string> names;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{"pl-PL", "de-DE"}, kPolish},
      {{"de-AT"}, kGerman},
      {{"en-US", "pl-PL"}, kEnglish},
      {{"fr-FR"}, kEnglish},
      {{"cs-CZ"}, kEnglish},
      {{"PL_pl"}, kPolish},
      {{"DE"}, kGerman},
      {{"p"}, kEnglish},
      {{""}, kEnglish},
      {{}, kEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_from_preferred(c.names), c.expected) << (c.names.empty() ? "(empty)" : c.names[0]);
  }
}

TEST(SystemLanguage, ReadsTheProcessEnvironment) {
  {
    LocaleVars vars(nullptr, nullptr, nullptr, "pl_PL.UTF-8");
    EXPECT_EQ(system_language(), kPolish);
  }
  {
    // The first LocaleVars is already destroyed here, so only LC_ALL=C stands in front of the
    // Polish LANG.
    LocaleVars vars(nullptr, "C", nullptr, "pl_PL.UTF-8");
    EXPECT_EQ(system_language(), kEnglish);
  }
}

TEST(LanguageCode, RoundTrips) {
  for (std::uint8_t lang : {kPolish, kEnglish, kGerman}) EXPECT_EQ(language_from_code(language_code(lang)), lang);
  EXPECT_STREQ(language_code(7), "pl");
}

}  // namespace
}  // namespace torvelle::i18n
