// The stored form of a message's attachment list (the JSON of messages.attachments) read back
// into entries, for every road that works from a stored message instead of its bytes: downloads,
// forwards, drafts, invitations, the AI's reading and the connectors' file transfer. Pure, any
// thread.
#pragma once

#include <string_view>
#include <vector>

#include "lib/error.h"
#include "mime/parse_message.h"

namespace torvelle::mime {

// Each entry needs "name" and "size" and may have "mime" and "part". A text that is not such a
// list is an error naming the fault.
Result<std::vector<Attachment>> attachments_meta_json(std::string_view text);

}  // namespace torvelle::mime
