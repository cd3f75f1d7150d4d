// How the account commands' structured argument (the account_add input) is read by the command
// table. Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "api/accounts.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<api::AccountInput> {
  static JsonResult<api::AccountInput> read(const Json& args, std::string_view key) {
    return api::account_input_read(args, key);
  }
};

}  // namespace torvelle
