// The automatic reply's mode and its server side: vacation_sync_server decides for one account
// whether the mail server (a Sieve script over ManageSieve) or the program replies, brings the
// server's script into line with that, and records the outcome (mode, server_on, server_dates,
// note, and enabled when the period has ended) in the account's vacation row.
// Calls for one account are serialised by the account's vacation lock, held from the load to the
// write, so a settings save and a sync run never work from each other's stale row; the Store lock
// is held only for the read and the write, never across the ManageSieve exchange. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "invites/managesieve.h"
#include "invites/vacation_settings.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::invites {

// The account's lock for every change of its vacation row that spans more than one statement.
// Take it before the Store lock, never while holding that.
std::unique_lock<std::mutex> vacation_account_lock(std::int64_t account_id);

// The account's address, trimmed and lower-cased; "no such account" without a row.
Result<std::string> account_address(store::Connection& conn, std::int64_t account_id);

// The ManageSieve port of the setting `vacation.sieve_port`: a decimal 16-bit number with an
// optional leading plus sign; anything else, or no setting, is 4190.
std::uint16_t sieve_port_from(const std::optional<std::string>& setting);

std::string no_vacation_note();

// Decides the mode and syncs the server; the row after the call. `force` (a settings save) tries
// the server even when the mode is "app" and re-uploads the script; a sync run does not.
Result<VacationRow> vacation_sync_server(const sync::SyncStore& store, std::int64_t account_id, std::string_view password,
                                         const Day& today, bool force, const SieveTimeouts& timeouts = {});

}  // namespace torvelle::invites
