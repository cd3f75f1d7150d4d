// The ticket vocabulary shared by every writer and view: the four statuses with their labels,
// the priority names, and the history line writer. Labels follow the UI language at the call
// (Polish, English, German through the translation table). Pure except record_ticket_event,
// which writes on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

inline constexpr std::string_view kStatusNew = "new";
inline constexpr std::string_view kStatusOpen = "open";
inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusClosed = "closed";

// One of new, open, waiting, closed.
bool is_ticket_status(std::string_view status);
// "Nowe" / "New" ...; "?" for anything else.
std::string ticket_status_label(std::string_view status);

inline int clamp_priority(std::int64_t p) { return p < 0 ? 0 : p > 5 ? 5 : static_cast<int>(p); }
// The display name of a priority 0..5 in the UI language ("To assess", "Critical", ...).
// Callers clamp first; a value outside 0..5 is clamped here too.
std::string priority_label(int priority);
// The fixed Polish name of a priority 0..5 for the priority history line ("Do oceny" ...).
std::string_view priority_name_pl(int priority);

// Appends one history line to the ticket, dated now (Unix seconds). A ticket that does not
// exist fails through the foreign key.
Status record_ticket_event(store::Connection& conn, std::int64_t ticket_id, std::string_view actor,
                           std::string_view what);

}  // namespace torvelle::tickets
