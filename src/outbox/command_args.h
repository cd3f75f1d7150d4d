// How the outbox commands' structured argument (the SendInput) is read by the command table.
// Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "lib/commands_bind.h"
#include "outbox/drafts.h"
#include "outbox/outbox_commands.h"
#include "outbox/reply_context.h"
#include "outbox/send_input.h"

namespace torvelle {

template <>
struct CommandArg<outbox::SendInput> {
  static JsonResult<outbox::SendInput> read(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? json_find(args, key) : nullptr;
    if (!value) return command_arg_missing(key);
    auto input = outbox::send_input_from_value(*value);
    if (!input) return command_arg_invalid(key, error_display(input.error()));
    return std::move(*input);
  }
};

template <>
struct CommandArg<outbox::DraftRef> {
  static JsonResult<outbox::DraftRef> read(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? json_find(args, key) : nullptr;
    if (!value) return command_arg_missing(key);
    auto draft = outbox::draft_ref_from_value(*value);
    if (!draft) return command_arg_invalid(key, error_display(draft.error()));
    return std::move(*draft);
  }
};

}  // namespace torvelle
