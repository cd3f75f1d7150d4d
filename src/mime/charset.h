// Charset decoding of body text: bytes in a declared charset to UTF-8, never failing.
// Mail lies about its charsets: parts labelled UTF-8 or US-ASCII that are really Latin-1, labels
// no converter knows, and legacy labels whose real encoding is a superset (ISO-8859-1 written
// by Windows programs is Windows-1252). The rules, in order:
// - a known label is converted with ICU; bytes it cannot map become U+FFFD;
// - no label, a UTF-8 or ASCII label, or an unknown label: valid UTF-8 is kept as it is; text
//   that holds at least one well-formed multi-byte UTF-8 sequence is UTF-8 with U+FFFD for the
//   broken bytes; anything else is read as Windows-1252.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::mime {

std::string decode_charset(std::string_view bytes, std::string_view charset);

}  // namespace torvelle::mime
