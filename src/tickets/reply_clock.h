// The reply clock of a ticket: while a customer message waits for an answer, how much of the
// allowed time (minutes per priority, working time when the account says so) is spent, paused
// while the ticket waits on the customer or is snoozed. recompute_reply_clock derives the stored
// clock from the ticket's messages, status and snooze and logs each finished interval in
// reply_log; reply_deadline_state turns a clock into what lists and warnings show.
// An own reply: outgoing, or in a "sent" folder, never in "drafts". A customer message: not
// outgoing, in no "sent", "drafts", "trash" or "junk" folder.
// Database functions run on a connection the caller holds under the Store lock; the rest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "tickets/working_time.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

struct ReplyClock {
  std::optional<std::int64_t> paused_at;  // the current pause's start
  std::optional<std::int64_t> resume_at;  // when the pause ends by itself; none = until further notice
  std::int64_t start = 0;
  std::int64_t total = 0;   // seconds allowed
  std::int64_t paused = 0;  // working seconds already spent paused in this interval
};

enum class DeadlineLevel : std::uint8_t { Ok = 0, Warn = 1, Over = 2, Paused = 3 };
// "ok", "warn", "over", "paused": how the front end names the levels.
std::string_view deadline_level_name(DeadlineLevel level);

struct DeadlineState {
  std::optional<std::int64_t> due;
  std::int64_t left = 0;  // negative when overdue
  DeadlineLevel level = DeadlineLevel::Ok;
  bool operator==(const DeadlineState&) const = default;
};

DeadlineState reply_deadline_state(const WorkingTime& rule, const ReplyClock& clock, std::int64_t at);
// Whether an interval that ends at `end` met its deadline (no time left counts as met).
bool reply_met_at(const WorkingTime& rule, ReplyClock clock, std::int64_t end);

// The one reader of a stored clock (lists, deadline warnings): none without reply_start or with
// reply_total <= 0. A paused clock resumes at the snooze's end, or where the pause began once its
// cause is gone; never by itself while the ticket waits on the customer.
std::optional<ReplyClock> stored_reply_clock(std::string_view status, std::optional<std::int64_t> snoozed_until,
                                             std::optional<std::int64_t> reply_start, std::int64_t reply_total,
                                             std::int64_t reply_paused, std::optional<std::int64_t> reply_paused_at);

// The earliest own reply in the ticket dated at or after `since`.
Result<std::optional<std::int64_t>> first_reply_since(store::Connection& conn, std::int64_t ticket_id,
                                                      std::int64_t since);

// Recomputes and stores the ticket's clock, logging a finished interval first. A ticket that does
// not exist is no error.
Status recompute_reply_clock(store::Connection& conn, std::int64_t ticket_id);
// recompute_reply_clock for each ticket in turn (distinct ids; those that do not exist are passed
// over), the reads of their rows and messages made for all of them at once: the apply of a large
// state-sync merge recomputes tens of thousands of tickets a page at a time.
Status recompute_reply_clocks(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids);

}  // namespace torvelle::tickets
