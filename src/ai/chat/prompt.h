// The assistant's system prompt: its own instructions (the answer language filled in), the
// instructions the MCP server gives its clients, and the sentence that names this chat's actor.
// The same text for every step of a turn and for both provider kinds. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvelle::chat {

// The base text with "{LANGUAGE}" still in it (it ends with "About the app and its tools: ").
std::string_view assistant_prompt_base();
// "Polish", "English" or "German" for the UI language value (any other value is Polish).
std::string_view prompt_language_name(std::uint8_t lang);
std::string assistant_system_prompt(std::uint8_t lang);

}  // namespace torvelle::chat
