// How the Zeltra commands' structured arguments (the task form, the finish, the change, the
// chosen pairs and the upload source) are read by the command table, and the command bodies the
// table binds. Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>
#include <vector>

#include "connectors/zeltra/files.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/lifecycle.h"
#include "connectors/zeltra/match.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/task_edit.h"
#include "lib/commands_bind.h"

namespace torvelle {

namespace connectors::detail {

// Finds the argument and hands it to the type's own reader. Arguments that aren't an object count
// as a missing key, and the reader's message is passed on as the reason why the key is invalid. T
// is given by the caller, since it can't be deduced from the reader.
template <class T, class Reader>
JsonResult<T> zeltra_arg(const Json& args, std::string_view key, Reader reader) {
  const Json* value = args.is_object() ? json_find(args, key) : nullptr;
  if (!value) return command_arg_missing(key);
  auto read = reader(*value);
  if (!read.ok()) return command_arg_invalid(key, read.error().text());
  return std::move(*read);
}

}  // namespace connectors::detail

// This and the specializations below must be visible before a command that takes the type is
// bound; the language doesn't allow a specialization after the general template has been
// instantiated for the same type.
template <>
struct CommandArg<connectors::ZeltraForm> {
  static JsonResult<connectors::ZeltraForm> read(const Json& args, std::string_view key) {
    return connectors::detail::zeltra_arg<connectors::ZeltraForm>(args, key, connectors::zeltra_form_from_json);
  }
};

template <>
struct CommandArg<connectors::ZeltraFinish> {
  static JsonResult<connectors::ZeltraFinish> read(const Json& args, std::string_view key) {
    return connectors::detail::zeltra_arg<connectors::ZeltraFinish>(args, key, connectors::zeltra_finish_from_json);
  }
};

template <>
struct CommandArg<connectors::ZeltraUpdate> {
  static JsonResult<connectors::ZeltraUpdate> read(const Json& args, std::string_view key) {
    return connectors::detail::zeltra_arg<connectors::ZeltraUpdate>(args, key, connectors::zeltra_update_from_json);
  }
};

template <>
struct CommandArg<connectors::ZeltraAttachInput> {
  static JsonResult<connectors::ZeltraAttachInput> read(const Json& args, std::string_view key) {
    return connectors::detail::zeltra_arg<connectors::ZeltraAttachInput>(args, key,
                                                                         connectors::zeltra_attach_input_from_json);
  }
};

// The list has no reader of its own, so the lambda builds one from the reader of a single pair.
template <>
struct CommandArg<std::vector<connectors::ZeltraPair>> {
  static JsonResult<std::vector<connectors::ZeltraPair>> read(const Json& args, std::string_view key) {
    return connectors::detail::zeltra_arg<std::vector<connectors::ZeltraPair>>(
        args, key, [](const Json& v) -> Result<std::vector<connectors::ZeltraPair>> {
          // An object or a null is refused here, while an empty array is valid and gives an empty
          // list.
          if (!v.is_array()) return AppError::msg("invalid type: " + connectors::json_unexpected(v) + ", expected a sequence");
          std::vector<connectors::ZeltraPair> out;
          // The first bad pair ends the whole reading with its error, so a partly read list is
          // never returned.
          for (const auto& e : v) out.push_back(TV_TRY(connectors::zeltra_pair_from_json(e)));
          return out;
        });
  }
};

}  // namespace torvelle
