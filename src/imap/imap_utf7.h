// Modified UTF-7, the form in which IMAP servers write folder names: printable ASCII stands for
// itself, "&-" for "&", and every other run of characters is "&", the UTF-16 big-endian code
// units in base64 with "," in place of "/" and no padding, and "-".
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::imap {

// The UTF-8 text of a server's folder name. A run that is not valid modified base64 of UTF-16
// (a character outside the alphabet, a missing "-", bits left over, an unpaired surrogate, or a
// run that only spells printable ASCII) is copied as it stands, so one odd name never stops a
// listing; bytes outside runs are copied too, with invalid UTF-8 replaced.
std::string imap_utf7_decode(std::string_view name);

// The modified UTF-7 form of a UTF-8 text, for a folder name sent to the server (invalid UTF-8
// is read as U+FFFD).
std::string imap_utf7_encode(std::string_view text);

}  // namespace torvelle::imap
