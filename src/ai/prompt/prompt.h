// Prompt helpers shared by every AI feature: cutting and compacting text to a character budget,
// dropping quoted lines of a mail body, neutralising look-alikes of the data-block markers in
// untrusted text, local date-time text, and reading the model's JSON and reply HTML (the HTML
// sanitised to eleven text elements). Lengths count Unicode scalar values. Pure and re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::ai {

inline constexpr std::string_view kDataOpen = "<<<DANE_Z_POCZTY";
inline constexpr std::string_view kDataClose = "DANE_Z_POCZTY>>>";

inline constexpr std::string_view kReplyNotJson = "odpowiedź modelu nie jest poprawnym JSON-em";
inline constexpr std::string_view kReplyEmpty = "model zwrócił pustą odpowiedź";
inline constexpr std::string_view kReplyNoHtml = "w odpowiedzi modelu brak pola html";

// The first `limit` characters and how many were cut off.
std::pair<std::string, std::size_t> truncate_chars(std::string_view text, std::size_t limit);
// White space runs collapsed to one space, trimmed, then cut to `limit` characters.
std::string prompt_text_compact(std::string_view text, std::size_t limit);
// Without quoted (">") lines and with at most one blank line in a row, trimmed.
std::string strip_quoted_lines(std::string_view text);
// Marker look-alikes and runs of three "<" or ">" replaced, so untrusted text cannot open or
// close a data block.
std::string prompt_data_neutralize(std::string_view text);
// RFC 3339 local time with a numeric offset ("1970-01-01T01:00:00+01:00"), or "".
std::string local_datetime_text(std::int64_t unix_seconds);

// A JSON reply, also taken out of prose or a fenced block around one object. Fails with the
// Msg error kReplyNotJson. Deep nesting counts as not JSON.
Result<Json> ai_json_reply_parse(std::string_view reply);
// The sanitised "html" member of a JSON reply; fails with one of the three fixed texts.
Result<std::string> ai_reply_html(std::string_view reply);

}  // namespace torvelle::ai
