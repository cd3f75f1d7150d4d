// Duplicate tickets: one matter of a customer filed twice. A ticket is compared with the other
// open tickets of its account that belong to the same customer (contact, company or contact
// name) and whose time spans overlap; subjects and first messages are scored, and the three best
// matches are kept as pairs in ticket_duplicates (a pair the user dismissed stays dismissed).
// The checks run on a connection the caller holds under the Store lock, in the caller's
// transaction; the sync's run of them takes and gives back the lock itself, step by step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/store.h"

namespace torvelle::inspection {

struct TicketDupInfo {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> client_id;
  std::optional<std::int64_t> company_id;
  std::string contact_key;
  std::string subject;
  std::int64_t created_at = 0;
  std::int64_t last_message_at = 0;
  std::string first_text;  // at most 1500 characters
};

Result<std::optional<TicketDupInfo>> ticket_dup_info(store::Connection& conn, std::int64_t ticket_id);
// A contact's name as a comparison key: empty for one word or an address.
std::string client_name_key(std::string_view name);
std::string dup_normalize_subject(std::string_view subject);
std::set<std::string> dup_token_set(std::string_view text);
// How alike two tickets are (subject and first text); none when they are not duplicates.
std::optional<double> duplicate_score(std::string_view subject_a, std::string_view text_a, std::string_view subject_b,
                                      std::string_view text_b);

// Checks one ticket, rewrites its undismissed pairs and its check record; the pairs kept, best
// first.
Result<std::vector<std::pair<std::int64_t, double>>> scan_ticket_duplicates(store::Connection& conn,
                                                                             std::int64_t ticket_id);

// The sync's check near the end of a run: up to 300 open tickets of the account (of every account
// without one) whose last message is at most 14 days old and whose check is missing or stale,
// newest first. Checking 300 tickets of 200 candidates each takes over a second, so it runs in
// steps: each takes the Store lock through `lock`, picks the tickets that still need a check,
// checks them in one transaction until `budget` has passed (one ticket at least), commits and
// lets the lock go. A ticket the window checked between two steps is not checked again. A lock
// that fails (the profile locked or switched meanwhile) ends the run with its error; what the
// steps before it wrote stays, and the rest waits for the next sync.
using StoreLocker = store::StoreLocker;
Status duplicate_scan_run(const StoreLocker& lock, std::optional<std::int64_t> account_id,
                          std::chrono::milliseconds budget);

}  // namespace torvelle::inspection

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::inspection {

// The shown ticket's likeliest duplicate (its pairs recomputed first when stale), or null.
Result<Json> ticket_duplicate(store::Store& store, std::int64_t id);
// Records that the two tickets are no duplicates; later scans keep the pair dismissed.
Status ticket_duplicate_dismiss(App& app, store::Store& store, std::int64_t id, std::int64_t other_id);

}  // namespace torvelle::inspection
