// Plain text written as HTML and the removal of style blocks: the body of a composed or automatic
// message made from typed text, and an HTML body made fit for the editor. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::html {

// Plain text as HTML paragraphs: split at "\n\n", each piece trimmed at its end, escaped, its
// line feeds as "<br>", wrapped in "<p>...</p>".
std::string text_to_html(std::string_view text);

// Removes every "<style" ... "</style>" stretch (ASCII case ignored; an unclosed one takes the
// rest of the text) and trims the result.
std::string strip_style_blocks(std::string_view html);

}  // namespace torvelle::html
