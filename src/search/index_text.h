// The texts the full-text index holds. fold_l_stroke replaces ł and Ł by l and L, since the
// index's tokenizer strips every other Latin accent itself but keeps those two letters; every
// text written to the index or matched against it goes through it (the store's index_fold is
// the same routine). html_to_index_text reduces an HTML body to the plain text that is indexed
// and shown in snippets: a small walker rather than a full parser, so that a malformed body
// still yields its words and its cost stays linear. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::search {

std::string fold_l_stroke(std::string_view text);

std::string html_to_index_text(std::string_view html);

// The start of html_to_index_text of a body from its first bytes, `head`, cut anywhere: the text
// of the lines that end within them. It is a start of the whole body's text, and where it is
// neither empty nor all of it, a line break follows it there.
std::string html_head_to_index_text(std::string_view head);

}  // namespace torvelle::search
