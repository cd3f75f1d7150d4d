// How the assistant's commands read their structured arguments: `context` (absent or null is an
// empty context) and `decisions`.
#pragma once

#include <optional>
#include <string_view>

#include "ai/chat/commands.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<std::optional<chat::ChatContext>> {
  static JsonResult<std::optional<chat::ChatContext>> read(const Json& args, std::string_view key) {
    const Json* value = json_find(args, key);
    if (!value || value->is_null()) return std::optional<chat::ChatContext>();
    auto context = chat::chat_context_read(*value);
    if (!context.ok()) return std::move(context).error();
    return std::optional<chat::ChatContext>(std::move(context).value());
  }
};

template <>
struct CommandArg<chat::Decisions> {
  static JsonResult<chat::Decisions> read(const Json& args, std::string_view key) {
    const Json* value = json_find(args, key);
    if (!value) return command_arg_missing(key);
    return chat::chat_decisions_read(*value);
  }
};

}  // namespace torvelle
