// Where the system's preferred UI languages come from on Linux: the locale environment.
// Kept apart from system_language() so the rules can be checked without touching the process
// environment. Pure function, safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace torvelle::i18n {

// The locale variables that name the user's language, each null when unset.
struct LocaleEnv {
  const char* language = nullptr;     // LANGUAGE: a colon-separated list of preferences
  const char* lc_all = nullptr;       // LC_ALL
  const char* lc_messages = nullptr;  // LC_MESSAGES
  const char* lang = nullptr;         // LANG
};

// The preferred languages, best first, from the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG
// that is set and not empty. Values stay as written ("pl_PL.UTF-8", "de_AT@euro"); the C and
// POSIX locales name no language and are left out, so "C" alone gives an empty list.
std::vector<std::string> preferred_ui_languages(const LocaleEnv& env);

}  // namespace torvelle::i18n
