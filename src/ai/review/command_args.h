// How the review commands read their `edits` argument: absent or null is no edits; anything
// else goes through the ProposalEdits reader, whose failure is the dispatcher's argument error.
#pragma once

#include <optional>
#include <string_view>

#include "ai/review/edits.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<std::optional<ai::ProposalEdits>> {
  static JsonResult<std::optional<ai::ProposalEdits>> read(const Json& args, std::string_view key) {
    const Json* value = json_find(args, key);
    if (!value || value->is_null()) return std::optional<ai::ProposalEdits>();
    auto edits = ai::proposal_edits_read(*value);
    if (!edits) return command_arg_invalid(key, error_display(edits.error()));
    return std::optional<ai::ProposalEdits>(std::move(edits).value());
  }
};

}  // namespace torvelle
