// How the "To pay" commands' structured arguments are read by the command table.
// Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "bills/payments.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<bills::PaySettings> {
  static JsonResult<bills::PaySettings> read(const Json& args, std::string_view key) {
    return bills::pay_settings_arg(args, key);
  }
};
template <>
struct CommandArg<bills::PaymentEdit> {
  static JsonResult<bills::PaymentEdit> read(const Json& args, std::string_view key) {
    return bills::payment_edit_arg(args, key);
  }
};

}  // namespace torvelle
