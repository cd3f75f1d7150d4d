// Undoing a part's Content-Transfer-Encoding for bytes fetched from the server by section. Mail
// servers and senders break the rules often (Base64 without padding or with stray characters,
// quoted-printable with a lone "="), so both decoders are lenient and never fail: what cannot be
// read as Base64 gives no bytes, and a quoted-printable "=" that starts no escape stays as it is.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::attachments {

// "base64" and "quoted-printable" (names compared ignoring ASCII case) are decoded; any other
// name ("7bit", "8bit", "binary", "", unknown) returns the data unchanged.
std::string transfer_decode(std::string_view encoding, std::string_view data);

}  // namespace torvelle::attachments
