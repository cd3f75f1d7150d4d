// Merging tickets that turn out to be one case. The survivor keeps its number, account and
// subject; a number merged away lives on as an alias row pointing at the survivor. A merge moves
// the aliases of the gone ticket to the survivor before deleting it, so aliases never chain and
// one lookup suffices; new tickets are numbered above every alias, so an old number is never
// handed out again.
// Every function runs on a connection the caller holds under the Store lock and opens no
// transaction of its own, except the commands, which take the lock (and, for tickets_merge, one
// transaction around the whole batch) themselves. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::tickets {

// The number under which ticket `id` lives now: itself while it exists, else the survivor its
// alias names; none for a number that is neither.
Result<std::optional<std::int64_t>> ticket_alias_resolve(store::Connection& conn, std::int64_t id);

struct TicketMergeRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string subject;
  std::int64_t priority = 0;
  std::string status;
  std::string category;
  std::optional<std::int64_t> client_id;
  std::optional<std::int64_t> company_id;
  std::string summary;
  std::string why;
  std::string next_step;
  std::string assessed_by;
  std::optional<std::int64_t> due;
  bool due_manual = false;
  std::optional<std::int64_t> snoozed_until;
  std::int64_t created_at = 0;
  std::int64_t last_message_at = 0;
  std::optional<std::int64_t> last_incoming_at;
  std::optional<std::int64_t> followup_until;
  std::optional<std::string> trashed_status;
};

// "no ticket #{id}" when there is no such ticket.
Result<TicketMergeRow> ticket_merge_row_load(store::Connection& conn, std::int64_t id);

// Merges ticket `gone` into ticket `keep`: with `choose_fields` (the user's merge) the survivor's
// priority, status, category, due date, snooze and trash status are chosen from both; always its
// gaps are filled from gone, every message, note, event, reply interval, check, link and map of
// gone moves over, gone's number becomes an alias and gone is deleted. `actor` ("user", "sync")
// signs the history lines. On failure the caller's transaction decides what survives.
Status merge_ticket_into(store::Connection& conn, std::int64_t keep, std::int64_t gone, std::string_view actor,
                         bool choose_fields);

struct MergePlan {
  std::int64_t ticket_id = 0;
  std::vector<std::int64_t> merged;  // in merge order
};
Json to_json(const MergePlan& plan);

// Resolves the numbers (unknown ones dropped, repeats kept once), picks the survivor (`keep_id`
// resolved, else the oldest ticket, the smaller number on a tie) and checks that all share one
// account and that at least one other ticket remains.
Result<MergePlan> merge_plan_build(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids,
                                   std::optional<std::int64_t> keep_id);

// The state-sync field map of a ticket with its "merged" entry set to `value` (an earlier one is
// replaced); the other fields stay.
Json ticket_merged_field(Json value, Json record);

// Commands.
// The current number, or null.
Result<Json> ticket_resolve(store::Store& store, std::int64_t id);
Result<MergePlan> tickets_merge_plan(store::Store& store, std::vector<std::int64_t> ticket_ids,
                                     std::optional<std::int64_t> keep_id);
Result<MergePlan> tickets_merge(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                                std::optional<std::int64_t> keep_id);

}  // namespace torvelle::tickets
