#include <atomic>
#include <cstdlib>

#include "i18n/i18n.h"
#include "i18n/language.h"

namespace torvelle::i18n {
namespace {

// Written on the main thread, read everywhere; a text made just before a change may still come
// out in the earlier language, which is harmless, so relaxed ordering is enough.
std::atomic<std::uint8_t> g_language{kPolish};

// "C", "POSIX", "C.UTF-8", "POSIX@x": the untranslated locale, not a language.
bool is_c_locale(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

void add_name(std::vector<std::string>& out, std::string_view name) {
  if (!name.empty() && !is_c_locale(name)) out.emplace_back(name);
}

}  // namespace

std::uint8_t ui_language() { return g_language.load(std::memory_order_relaxed); }

void set_ui_language(std::uint8_t lang) { g_language.store(lang, std::memory_order_relaxed); }

const char* language_code(std::uint8_t lang) {
  switch (lang) {
    case kEnglish: return "en";
    case kGerman: return "de";
    default: return "pl";
  }
}

std::uint8_t language_from_code(std::optional<std::string_view> code) {
  if (code) {
    if (*code == "pl") return kPolish;
    if (*code == "en") return kEnglish;
    if (*code == "de") return kGerman;
  }
  return system_language();
}

std::uint8_t language_from_preferred(std::span<const std::string> names) {
  if (names.empty()) return kEnglish;
  const std::string& first = names.front();
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (first.size() >= 2) {
    char a = lower(first[0]);
    char b = lower(first[1]);
    if (a == 'p' && b == 'l') return kPolish;
    if (a == 'd' && b == 'e') return kGerman;
  }
  return kEnglish;
}

std::vector<std::string> preferred_ui_languages(const LocaleEnv& env) {
  std::vector<std::string> names;
  if (env.language && *env.language) {
    std::string_view list = env.language;
    while (true) {
      std::size_t colon = list.find(':');
      add_name(names, list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    return names;
  }
  for (const char* value : {env.lc_all, env.lc_messages, env.lang}) {
    if (value && *value) {
      add_name(names, value);
      return names;
    }
  }
  return names;
}

std::uint8_t system_language() {
  LocaleEnv env;
  env.language = std::getenv("LANGUAGE");
  env.lc_all = std::getenv("LC_ALL");
  env.lc_messages = std::getenv("LC_MESSAGES");
  env.lang = std::getenv("LANG");
  return language_from_preferred(preferred_ui_languages(env));
}

}  // namespace torvelle::i18n
