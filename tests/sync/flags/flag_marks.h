// Marks: the mark change a flag test asks for, naming only the marks it changes
// (`Marks{.label = 3}`); it turns into the FlagChange the flag jobs take. Its members default to
// unset, so a designated initialiser may leave any of them out, which FlagChange's bare optionals
// do not allow without a missing-initialiser warning.
#pragma once

#include <cstdint>
#include <optional>

#include "sync/flags/flag_jobs.h"

namespace torvelle::sync::fixture {

struct Marks {
  std::optional<bool> seen{};
  std::optional<bool> flagged{};
  std::optional<std::int64_t> label{};

  operator FlagChange() const { return {.seen = seen, .flagged = flagged, .label = label}; }
};

}  // namespace torvelle::sync::fixture
