// The calendar text of invitation messages as the profile keeps it (table invites): written by
// sync as a message is stored, and by the invitation commands when the calendar attachment had to
// be fetched from the server first. A text over kIcsMaxBytes is neither kept nor read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mail {

inline constexpr std::size_t kIcsMaxBytes = 524'288;

// With a text of 1 to kIcsMaxBytes bytes, inserts or replaces the message's invites row;
// otherwise does nothing. On a connection the caller holds under the Store lock.
Status invite_store(store::Connection& conn, std::int64_t message_id, const std::optional<std::string>& ics);

}  // namespace torvelle::mail
