// Two ticket steps that ticket intake shares with the moves and trash checks of mail
// synchronisation and with state sync: the company a client folder stands for (created on first
// need), and giving a ticket that the trash closed its status back when its customer mail is
// outside the trash again.
// Both run on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

// The company of the client folder that holds `folder_id` (the child of a folder marked as the
// branch of client folders), created from the folder's name when it has none yet; none when the
// folder lies under no such branch.
Result<std::optional<std::int64_t>> folder_company_ensure(store::Connection& conn, std::int64_t folder_id);

// Restores `trashed_status` (new, open or waiting; anything else gives open), writes the history
// line and refreshes the due date and reply clock.
Status ticket_trash_return(store::Connection& conn, std::int64_t ticket_id, std::string_view trashed_status);

}  // namespace torvelle::tickets
