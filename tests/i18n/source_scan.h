// A small C++ lexer that finds the English texts the code hands to the German lookup: the English
// argument of tr(pl, en), trf(pl, en, args), msg_error(pl, en), the assistant previews'
// pair_text(pl, en, values) and translate_format(en, args) when that argument is made only of
// string literals. Comments, character literals and texts
// inside other string literals are not calls; line splices, adjacent literals, escapes, raw
// strings and the "s"/"sv" suffixes are read as the compiler reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::i18n::testing {

struct EnglishText {
  std::string function;  // "tr", "trf", "msg_error", "pair_text" or "translate_format"
  std::size_t line = 0;  // 1-based line of the function name
  std::string text;      // the literal's value, escapes decoded, pieces joined
};

struct SourceScan {
  std::vector<EnglishText> texts;
  // Literals in the English position that could not be read, and literals anywhere that are left
  // unclosed ("line 12: unsupported escape \q").
  std::vector<std::string> problems;
};

SourceScan scan_english_texts(std::string_view source);

// A text in C++ literal form with the control characters escaped, for failure messages.
std::string cpp_quoted(std::string_view text);

}  // namespace torvelle::i18n::testing
