// How the review commands read their `edits` argument: absent or null is no edits; anything
// else goes through the ProposalEdits reader, whose failure is the dispatcher's argument error.
#pragma once

#include <optional>
#include <string_view>

#include "lib/commands_bind.h"
#include "tickets/proposal_edits.h"

namespace torvelle {

template <>
struct CommandArg<std::optional<tickets::ProposalEdits>> {
  static JsonResult<std::optional<tickets::ProposalEdits>> read(const Json& args, std::string_view key) {
    const Json* value = json_find(args, key);
    if (!value || value->is_null()) return std::optional<tickets::ProposalEdits>();
    auto edits = tickets::proposal_edits_read(*value);
    if (!edits) return command_arg_invalid(key, error_display(edits.error()));
    return std::optional<tickets::ProposalEdits>(std::move(edits).value());
  }
};

}  // namespace torvelle
