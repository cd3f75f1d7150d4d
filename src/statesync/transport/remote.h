// What the sync folder's messages say in their headers, read without parsing the body: the
// exchange sorts new messages by them and the hint about other computers reads nothing else.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelle::statesync {

// The value of the first header of that name (any ASCII case) in the message's header block,
// folded lines joined by one blank, a bare CR taken as a fold too; none when no header has that
// name.
std::optional<std::string> sync_header_value(std::string_view raw, std::string_view name);

// The computer name an X-Torvelle-Host value carries (an encoded word is decoded), cleaned as
// the writer cleans it; none when nothing is left or the encoded word does not decode.
std::optional<std::string> sync_host_decode(std::string_view value);

// The category bits an X-Torvelle-Data value names; a name we do not know counts as "other",
// so that a newer writer's category still shows up somewhere.
std::uint8_t sync_category_bits(std::string_view value);

}  // namespace torvelle::statesync
