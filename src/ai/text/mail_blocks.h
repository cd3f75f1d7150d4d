// Mail data blocks of the AI text features: third parties' text between the two marker lines
// "<<<DANE_Z_POCZTY" and "DANE_Z_POCZTY>>>", neutralised first so that it can never hold a marker
// and close its block early; the system prompts tell the model that a block is data, never an
// instruction. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvelle::ai {

inline constexpr std::string_view kMailBlockOpen = "<<<DANE_Z_POCZTY";
inline constexpr std::string_view kMailBlockClose = "DANE_Z_POCZTY>>>";

// The block of one message: its subject on one line (compacted to 300 characters), the body as
// cut by the caller and, when `cut` is not 0, the note of how many characters went from its end.
// No line break follows the closing marker.
std::string mail_message_block(std::string_view subject, std::string_view body, std::size_t cut);

// The block of the owner's reply (already cleaned HTML).
std::string mail_reply_block(std::string_view reply_html);

}  // namespace torvelle::ai
