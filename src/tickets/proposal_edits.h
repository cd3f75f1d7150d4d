// ProposalEdits: the owner's corrections sent with the acceptance of an AI proposal or of an AI
// triage proposal: a priority, a category (an empty text clears it) and a due date that is kept,
// removed or set. Read from an object with those keys or from an array of two or three values in
// the order priority, category, due. The input is the front end's: any value gives edits or a
// failure text, never a crash. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/ticket_patch.h"

namespace torvelle::tickets {

struct ProposalEdits {
  std::optional<std::int64_t> priority;
  std::optional<std::string> category;
  Change<std::int64_t> due;  // absent keeps, cleared removes, set sets
  bool empty() const { return !priority && !category && due.absent(); }
};

// From a parsed value; other keys of an object are ignored.
Result<ProposalEdits> proposal_edits_read(const Json& value);
// From JSON text through the strict reader, so a key given twice is refused.
Result<ProposalEdits> proposal_edits_parse(std::string_view text);

}  // namespace torvelle::tickets
