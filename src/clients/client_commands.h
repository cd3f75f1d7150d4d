// How the register commands' structured arguments (the company and contact patches) are read by
// the command table. Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "clients/commands.h"
#include "clients/patches.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<clients::CompanyPatch> {
  static JsonResult<clients::CompanyPatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<clients::CompanyPatch>(
        args, key, [](const Json& a, std::string_view k) { return clients::company_patch_from_json(*json_find(a, k)); });
  }
};

template <>
struct CommandArg<clients::ContactPatch> {
  static JsonResult<clients::ContactPatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<clients::ContactPatch>(
        args, key, [](const Json& a, std::string_view k) { return clients::contact_patch_from_json(*json_find(a, k)); });
  }
};

}  // namespace torvelle
