// What mail synchronisation uses of vacation replies: the vacation step of an account run (the
// settings, the server-side Sieve script and the replies the program sends itself). The
// invitations and vacation subsystem fills in the server script and the replies; until then both
// leave everything as it is, so a run never talks ManageSieve or SMTP. vacation_load is complete.
// The database operations run on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct VacationSettings {
  bool enabled = false;
  std::string mode;  // "server" or the program's own replies
  bool server_on = false;
  bool operator==(const VacationSettings&) const = default;
};

Result<VacationSettings> vacation_load(store::Connection& conn, std::int64_t account_id);
// Brings the server's Sieve script in line with the settings; the settings as they stand after.
Result<VacationSettings> vacation_sync_server(const sync::SyncStore& store, std::int64_t account_id,
                                              std::string_view password, const VacationSettings& settings,
                                              std::string_view today);
// Sends the program's own automatic replies that are due.
Status run_autoreply(const sync::SyncStore& store, std::int64_t account_id, std::string_view password,
                     std::int64_t now);

}  // namespace torvelle::services
