// Raw header and part helpers: functions that read headers straight from a message's bytes with
// their own line logic (names exactly as written, values without decoding of encoded words),
// domain comparison, part-type tests and the List-Unsubscribe data.
// The header block of a raw message is the bytes before its first blank line (CR LF CR LF or
// LF LF, whichever comes first), or the whole message when it has none, read as UTF-8 with
// invalid sequences replaced. All functions are total and pure; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::mime {

// List-Unsubscribe (`links`, at most 4000 bytes) and List-Unsubscribe-Post (`post`, at most 200
// characters, "" when absent).
struct UnsubscribeHeaders {
  std::string links;
  std::string post;
  bool operator==(const UnsubscribeHeaders&) const = default;
};

// A header line split at its colon: lower-case trimmed name, trimmed value.
struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

enum class ExtractKind { Pdf, Docx, Odt, Text };

// The raw bytes of the header block (see above), not yet read as text.
std::string_view header_block(std::string_view raw);

// The value of the first header of that name (ASCII case ignored), folded lines joined with
// single spaces; nothing when there is none.
std::optional<std::string> raw_header_value(std::string_view raw, std::string_view name);
// Every "name: value" line of a header text, continuation lines joined, in order.
std::vector<HeaderField> header_block_fields(std::string_view header_text);
// "\n" followed by the lower-cased header block with CR LF turned into LF; searching it for "\n"
// + name + ":" finds a header only at a line start and only with the colon right after the name.
std::string lowercase_header_text(std::string_view raw);
// The rest of the first line that starts with that lower-case name and a colon, trimmed; folded
// lines are not joined.
std::optional<std::string> header_text_value(std::string_view lower_header_text, std::string_view lower_name);

// Ends with the same domain or is a subdomain of the other; trailing dots ignored; an empty
// domain matches nothing. Case-sensitive: callers pass lower-case domains.
bool domain_matches(std::string_view a, std::string_view b);
// text/calendar or application/ics, or a file name ending in ".ics" (any case).
bool is_calendar_part(std::string_view content_type, std::string_view file_name);
// A Return-Path of exactly "<>".
bool is_null_sender(std::string_view return_path);

std::optional<UnsubscribeHeaders> list_unsubscribe_headers(std::string_view raw);

// The text extraction an attachment allows, from its file extension, else its content type.
std::optional<ExtractKind> attachment_text_kind(std::string_view file_name, std::string_view content_type);

}  // namespace torvelle::mime
