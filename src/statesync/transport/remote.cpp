/*
 * Picks single header values out of a raw message and turns them into plain values, keeping no
 * state between calls. Control runs in two steps: sync_header_value finds and unfolds a header by
 * name, then its text goes to sync_host_decode or sync_category_bits, depending on the header.
 * Invalid UTF-8 is dealt with twice, once for the raw header block and again after base64
 * decoding, since decoding can yield arbitrary bytes.
 */
#include "statesync/transport/remote.h"

#include "lib/unicode.h"
#include "mime/header_words.h"
#include "statesync/transport/entry.h"

namespace torvelle::statesync {

namespace {

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

// One line's part of a header value, trimmed. A bare CR inside it is a line break as much as a
// CRLF is, so it is unfolded to a blank the same way, and no value ever holds one.
std::string unfolded(std::string_view line) {
  std::string out(unicode::trim(line));
  for (char& c : out) {
    if (c == '\r') c = ' ';
  }
  return std::string(unicode::trim(out));
}

}  // namespace

std::optional<std::string> sync_header_value(std::string_view raw, std::string_view name) {
  // A message with no blank line in either form is read as headers to its very end.
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) end = raw.find("\n\n");
  if (end != std::string_view::npos) raw = raw.substr(0, end);
  const std::string block = unicode::to_valid_utf8(raw);
  const std::string_view text = block;
  const std::string_view wanted = ascii_trim(name);

  std::optional<std::string> value;
  bool collecting = false;
  std::size_t pos = 0;
  // The last line has no newline after it, so nl becomes text.size() and pos one more than that,
  // which ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A folded line is skipped even when its header did not match, so a colon inside it is never
    // taken for the start of a new header.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (collecting) {
        *value += ' ';
        *value += unfolded(line);
      }
      continue;
    }
    // The first matching header is the answer: once it ends, later ones are not looked at.
    if (collecting) return value;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequal(unicode::trim(line.substr(0, colon)), wanted)) {
      value = unfolded(line.substr(colon + 1));
      collecting = true;
    }
  }
  return value;
}

std::optional<std::string> sync_host_decode(std::string_view value) {
  std::string_view v = unicode::trim(value);
  std::string decoded;
  // The prefix has 10 characters and the suffix 2, so the payload is size - 12 long. At 11
  // characters, "=?UTF-8?B?=" would pass both tests by sharing one "?", and the subtraction would
  // wrap around; hence the size test.
  if (v.size() > 11 && (v.starts_with("=?UTF-8?B?") || v.starts_with("=?utf-8?b?")) && v.ends_with("?=")) {
    auto bytes = mime::base64_decode_strict(v.substr(10, v.size() - 12));
    if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
    decoded = std::move(*bytes);
  } else {
    decoded = std::string(v);
  }
  return sync_host_clean(decoded);
}

std::uint8_t sync_category_bits(std::string_view value) {
  std::uint8_t bits = 0;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t end = value.find_first_of(", \t", pos);
    const std::string_view piece = value.substr(pos, (end == std::string_view::npos ? value.size() : end) - pos);
    pos = end == std::string_view::npos ? value.size() : end + 1;
    // "tickets, foo" splits into "tickets", an empty piece between comma and blank, and "foo",
    // which gives 1 | 8 = 9.
    if (piece.empty() || piece == "none") continue;
    const std::string lower = unicode::ascii_lower(piece);
    if (lower == "tickets") bits |= 1;
    else if (lower == "vip") bits |= 2;
    else if (lower == "rules") bits |= 4;
    else if (lower == "knowledge") bits |= 16;
    else bits |= 8;
  }
  return bits;
}

}  // namespace torvelle::statesync
