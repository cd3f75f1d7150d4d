// The JSON reader's own message texts (internal to src/lib/json*.cpp). They are Polish/English
// pairs like every message of the program, but the German table holds only the program's fixed
// texts, so these have no German row: German shows the English text, exactly as tr() and trf()
// do for a text the table lacks. They are picked here rather than through tr()/trf() so that the
// check that every tr()/trf() text is a table key keeps guarding the fixed texts against typos.
// Reads the UI language; safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace torvelle::json_text {

inline std::string_view choose(std::string_view pl, std::string_view en) {
  std::uint8_t lang = i18n::ui_language();
  return lang == i18n::kEnglish || lang == i18n::kGerman ? en : pl;
}

inline std::string text(std::string_view pl, std::string_view en) { return std::string(choose(pl, en)); }

inline std::string format(std::string_view pl, std::string_view en,
                          std::initializer_list<i18n::FmtArg> args) {
  return i18n::format_template(choose(pl, en), i18n::FmtArgs(args.begin(), args.size()))
      .value_or(std::string());
}

}  // namespace torvelle::json_text
