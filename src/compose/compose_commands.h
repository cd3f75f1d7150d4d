// How the composing commands' structured arguments are read by the command table. Included by
// the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "compose/edit_as_new.h"
#include "compose/forward_files.h"
#include "compose/mdn.h"
#include "knowledge/reply_templates.h"
#include "compose/template_fill.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<compose::FillContext> {
  static JsonResult<compose::FillContext> read(const Json& args, std::string_view key) {
    return compose::fill_context_read(args, key);
  }
};

template <>
struct CommandArg<compose::MdnSettings> {
  static JsonResult<compose::MdnSettings> read(const Json& args, std::string_view key) {
    return compose::mdn_settings_read(args, key);
  }
};

}  // namespace torvelle
