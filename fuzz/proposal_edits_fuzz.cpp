// The owner's edits of an acceptance come from the front end: any text gives edits or a failure
// with a message, never a crash; edits read from an array keep their three parts apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tickets/proposal_edits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto edits = torvelle::tickets::proposal_edits_parse(text);
  if (!edits.ok() && torvelle::error_display(edits.error()).empty()) std::abort();
  if (edits.ok() && edits->due.is_cleared() && edits->due.value != 0) std::abort();
  return 0;
}
