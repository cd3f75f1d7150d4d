// Small text helpers of composing that other subsystems reuse: the split of an address field into
// entries, the paragraph form of a plain text in HTML, the removal of style blocks, and the reader
// of a stored message's attachment list. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "mime/parse_message.h"
#include "store/sqlite.h"

namespace torvelle::compose {

// The entries of an address field in order: "," and ";" outside double quotes and angle brackets
// end an entry; inside quotes a backslash makes the next character plain. Entries are trimmed,
// empty ones dropped.
std::vector<std::string> split_address_field(std::string_view field);

// Plain text as HTML paragraphs: split at "\n\n", each piece trimmed at its end, escaped, its
// line feeds as "<br>", wrapped in "<p>...</p>".
std::string text_to_html(std::string_view text);

// Removes every "<style" ... "</style>" stretch (ASCII case ignored; an unclosed one takes the
// rest of the text) and trims the result.
std::string strip_style_blocks(std::string_view html);

// The JSON list of messages.attachments: each entry needs "name" and "size" and may have "mime"
// and "part". A text that is not such a list is an error naming the fault.
Result<std::vector<mime::Attachment>> attachments_meta_json(std::string_view text);

}  // namespace torvelle::compose
