// Base64 in the standard alphabet (RFC 4648, "+" and "/", padded with "="): data URLs of inline
// pictures and byte answers of the headless shell; and in the URL- and filename-safe alphabet
// ("-" and "_") without padding: the MCP bearer token. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace torvelle
