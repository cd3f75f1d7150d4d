// Temporary minimal implementation; replaced by the full translation layer.
#include "i18n/i18n.h"

#include <atomic>

namespace torvelle::i18n {
namespace {
// Relaxed order is enough because no other data is published through this byte; a reader sees
// either the old or the new value.
std::atomic<std::uint8_t> g_language{kPolish};
}

std::uint8_t ui_language() { return g_language.load(std::memory_order_relaxed); }
void set_ui_language(std::uint8_t lang) { g_language.store(lang, std::memory_order_relaxed); }
// Has no row for any input, so tr falls back to the English text.
std::optional<std::string_view> german_text(std::string_view) { return std::nullopt; }
std::size_t german_table_size() { return 0; }

// Takes the arguments in order, one for each "{}". Running out of them gives none, spare ones are
// ignored, and other braces, as in "{0}", are copied as they stand.
std::optional<std::string> format_template(std::string_view tpl, FmtArgs args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] == '{' && i + 1 < tpl.size() && tpl[i + 1] == '}') {
      if (next >= args.size()) return std::nullopt;
      const auto& v = args[next++].value();
      if (auto* s = std::get_if<std::string>(&v)) out += *s;
      else if (auto* n = std::get_if<long long>(&v)) out += std::to_string(*n);
      else if (auto* u = std::get_if<unsigned long long>(&v)) out += std::to_string(*u);
      else out += std::to_string(std::get<double>(v));
      // Steps over the closing brace; the loop's own increment covers only the opening one.
      ++i;
    } else {
      out += tpl[i];
    }
  }
  return out;
}

std::string translate_format(std::string_view en, FmtArgs args) {
  return format_template(en, args).value_or(std::string());
}

std::string tr(std::string_view pl, std::string_view en) {
  switch (ui_language()) {
    case kEnglish: return std::string(en);
    case kGerman: {
      auto de = german_text(en);
      return std::string(de ? *de : en);
    }
    default: return std::string(pl);
  }
}

// A template that cannot be filled gives an empty text. A language byte other than 1 or 2 takes
// the Polish template.
std::string trf(std::string_view pl, std::string_view en, FmtArgs args) {
  switch (ui_language()) {
    case kEnglish: return format_template(en, args).value_or(std::string());
    case kGerman: return translate_format(en, args);
    default: return format_template(pl, args).value_or(std::string());
  }
}

}  // namespace torvelle::i18n
