// Header words and recipient entries: what every piece of code that writes header lines relies
// on. split_address_field cuts a typed To/Cc/Bcc field into entries; parse_recipient reads one
// entry and decides whether its address is usable;
// clean_header_value makes a text safe to stand on one header line (no CR, no LF);
// encode_header_words writes a non-ASCII text as RFC 2047 encoded words. The address check is our
// own and stricter than the MIME library: a dot-atom or quoted local part of ASCII only, and a
// domain of LDH labels (Unicode labels are written as A-labels) or an address literal.
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::mime {

struct Recipient {
  std::optional<std::string> name;  // never empty when present; may still hold CR or LF
  std::string address;              // as written and accepted
  std::string ascii_address;        // the same with its domain in A-label form, for the wire
  std::string domain() const;
  bool operator==(const Recipient&) const = default;
};

// An address that the builder can write: local part, "@", domain (split at the last "@").
// Returns the wire form (A-label domain), or none.
std::optional<std::string> address_check(std::string_view address);

// The entries of an address field in order: "," and ";" outside double quotes and angle brackets
// end an entry; inside quotes a backslash makes the next character plain. Entries are trimmed,
// empty ones dropped.
std::vector<std::string> split_address_field(std::string_view field);

std::optional<Recipient> parse_recipient(std::string_view entry);

// CR and LF become blanks, then Unicode white space is trimmed at both ends.
std::string clean_header_value(std::string_view text);

// The cleaned text when it is ASCII; else "=?UTF-8?B?...?=" words of at most 42 bytes of text
// each (never cutting a character), joined by CR LF and a blank.
std::string encode_header_words(std::string_view text);

// Standard base64 with padding (RFC 4648).
std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, padding required, no other characters; none otherwise.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace torvelle::mime
