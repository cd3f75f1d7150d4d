// Message templates inside the translation layer: splitting a template into literal segments and
// placeholders, and formatting it while recording which bytes of the result each literal run and
// each placeholder produced. translate_format needs that record to carry the placeholders' texts
// over into the German template without formatting the arguments again.
// Pure functions, safe from any thread. Only the i18n modules and their tests include this.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace torvelle::i18n {

// A template cut at its placeholders: segments.size() == fmt_specs.size() + 1. Segments are the
// literal texts with "{{" and "}}" already read as single braces; fmt_specs are the texts between a
// placeholder's braces ("" for "{}", "0", "name", ":>5", "name:.1"), viewing the template.
struct SplitTemplate {
  std::vector<std::string> segments;
  std::vector<std::string_view> fmt_specs;
};

// None when the template ends inside a placeholder or has a "}" that is neither doubled nor
// closing a placeholder.
std::optional<SplitTemplate> split_template(std::string_view tpl);

// One run of a formatted result: [begin, end) of the result text. Literal runs that are empty
// are not recorded; every placeholder is recorded, even when its text is empty.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool literal = false;
};

struct Formatted {
  std::string text;
  std::vector<Piece> pieces;
};

// Formats a split template; none when a placeholder names a missing argument or carries a format
// directive that cannot be read.
std::optional<Formatted> format_split(const SplitTemplate& tpl, FmtArgs args);

// The formatted text as a message shows it: a placeholder's text that already ends a sentence
// (in ".", "!", "?" or "…", as a server's "Authentication failed." does) stands for the full
// stop that the template puts right after it, when that stop ends the template or is followed by
// white space. "{name}.pdf" and "{count}. {what}" keep their dots.
std::string message_text(const Formatted& formatted);

// What each placeholder of `tpl` produced in `result`, read from the recorded pieces. None when a
// placeholder's end cannot be told (two placeholders side by side) or the pieces do not match.
std::optional<std::vector<std::string>> placeholder_texts_by_pieces(const SplitTemplate& tpl,
                                                                    const Formatted& result);
// The same read from the text alone, cutting at the first occurrence of each following literal.
// Used when the pieces do not line up with the template.
std::optional<std::vector<std::string>> placeholder_texts_by_search(const SplitTemplate& tpl,
                                                                    std::string_view result);

}  // namespace torvelle::i18n
