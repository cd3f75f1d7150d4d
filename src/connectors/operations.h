// Operations on one (ticket, connector) pair: sending a ticket (creating the outside task and its
// link), reading a linked task's state back (refresh, which closes the ticket once the task is
// done) and marking it done (completion); and the background pass that completes the tasks of
// tickets closed here and refreshes open links.
// Each operation reads under the Store lock, lets go of it, takes the pair's slot, talks to the
// outside system without any lock, and takes the lock again to write; the slot is held from
// before the outside call until the result is written and is freed on every way out.
// Blocking; run on a task thread. `stop` ends a request in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connectors/records.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "lib/url.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

inline constexpr std::int64_t kRecheckSeconds = 600;
inline constexpr int kPassBatch = 25;
inline constexpr std::size_t kFailureTextChars = 400;

// ---- sending ------------------------------------------------------------------------------

// `form` is the Zeltra task form; other kinds ignore it.
Result<TicketLink> create_external_task(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                        std::string_view actor, const std::optional<Json>& form,
                                        std::stop_token stop = {});
// An address from a reply, resolved against the base; only http and https are kept.
std::optional<std::string> resolve_task_url(const Url& base, std::string_view text);

// ---- refresh and completion ---------------------------------------------------------------

Result<TicketLink> refresh_linked_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                       std::int64_t connector_id, std::stop_token stop = {});
Result<TicketLink> complete_linked_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                        std::int64_t connector_id, std::stop_token stop = {});

// ---- the background pass ------------------------------------------------------------------

// Whether at least one link was worked on; only that ticket's completions with `only_ticket`.
bool connector_pass_run(store::Store& store, std::optional<std::int64_t> only_ticket, std::stop_token stop = {});
// A full pass on the sync scheduler's store, announcing "mail-changed" through the process app
// when something changed. A full pass that finds another one running returns at once.
void connector_pass_task(store::Store& store, std::stop_token stop);
// The one-ticket pass that closing a ticket starts, as its own task.
void connector_ticket_pass_task(App& app, std::int64_t ticket_id);

// ---- commands -----------------------------------------------------------------------------

Result<Json> ticket_links_list(store::Store& store, std::int64_t ticket_id);
Result<Json> ticket_send_to_connector(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> ticket_link_refresh(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> ticket_link_complete(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);

}  // namespace torvelle::connectors
