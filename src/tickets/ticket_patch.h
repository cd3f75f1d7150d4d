// One way to change a ticket: every writer (front-end commands, rules, AI, MCP, sending,
// connectors, state sync) builds a TicketChange and hands it to apply_ticket_patch, which applies
// it in its own transaction, writes the history lines, refreshes the due date and reply clock and
// queues the close job when the change closes the ticket. The server-job task is woken only
// after the commit, so it never sees an uncommitted job.
// Runs on a connection the caller holds under the Store lock, with no transaction open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

// A field that can be left alone, cleared or set.
template <class T>
struct Change {
  enum class State : std::uint8_t { Absent, Cleared, Set };
  State state = State::Absent;
  T value{};

  static Change cleared() { return {State::Cleared, T{}}; }
  static Change set(T v) { return {State::Set, std::move(v)}; }
  bool absent() const { return state == State::Absent; }
  bool is_set() const { return state == State::Set; }
  bool is_cleared() const { return state == State::Cleared; }
  std::optional<T> as_optional() const { return is_set() ? std::optional<T>(value) : std::nullopt; }
};

struct TicketChange {
  std::optional<std::int64_t> priority;
  std::optional<std::string> status;
  std::optional<std::string> category;
  Change<std::int64_t> due;
  Change<std::int64_t> snoozed_until;
  std::optional<std::string> summary;
  std::optional<std::string> why;
  std::optional<std::string> next_step;
  std::optional<std::string> on_close;
};

// Reads a TicketPatch (`ticket_update`) into the first six parts of a TicketChange: priority,
// status, onClose, due, snoozedUntil, category. Unknown keys are ignored; a known key of the
// wrong JSON type, a fraction or a number beyond 64 bits fails the whole patch.
Result<TicketChange> ticket_patch_read(const Json& patch);
// A BulkPatch (`tickets_bulk_update`) has the same keys and types.
inline Result<TicketChange> bulk_patch_read(const Json& patch) { return ticket_patch_read(patch); }

Status apply_ticket_patch(store::Connection& conn, std::int64_t ticket_id, const TicketChange& change,
                          std::string_view actor);

// Due date from the ticket's columns (a manual one stays), then the reply clock.
Status refresh_ticket_due(store::Connection& conn, std::int64_t ticket_id);
// refresh_ticket_due for each ticket in turn (distinct ids), read for all of them at once.
Status refresh_tickets_due(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids);

// What closing the ticket does with its mail: `chosen` when given, else the account's on_close.
// The account is read either way, so a missing ticket fails.
Result<std::string> ticket_close_action(store::Connection& conn, std::int64_t ticket_id,
                                        std::optional<std::string_view> chosen);

}  // namespace torvelle::tickets
