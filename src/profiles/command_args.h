// How the profile commands' structured arguments are read: the creation record and patch
// (ProfilePatch), the protection change (ProtectionInput) and the optional authentication
// (AuthInput), each by the profile module's own reader. Included by the command table.
#pragma once

#include <optional>
#include <string_view>

#include "lib/commands_bind.h"
#include "profiles/auth.h"
#include "profiles/profile_commands.h"

namespace torvelle {

template <>
struct CommandArg<profiles::ProfilePatch> {
  static JsonResult<profiles::ProfilePatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<profiles::ProfilePatch>(args, key, profiles::profile_patch_read);
  }
};

template <>
struct CommandArg<profiles::ProtectionInput> {
  static JsonResult<profiles::ProtectionInput> read(const Json& args, std::string_view key) {
    return command_arg_structured<profiles::ProtectionInput>(args, key, profiles::protection_input_read);
  }
};

// Missing and null both mean that no password was given.
template <>
struct CommandArg<std::optional<profiles::AuthInput>> {
  static JsonResult<std::optional<profiles::AuthInput>> read(const Json& args, std::string_view key) {
    auto read = profiles::auth_input_read(args, key);
    if (!read.ok()) return command_arg_invalid(key, error_display(read.error()));
    return std::move(read).value();
  }
};

}  // namespace torvelle
