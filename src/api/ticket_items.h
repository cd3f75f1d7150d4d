// How a ticket appears in every ticket list: TICKET_COLUMNS (49 expressions read by position)
// over TICKET_FROM (tickets t, its account a, contact c and company co), the row reader that
// derives the waiting state, the follow-up reminder, the snooze reminder and the reply
// deadline, and the item's JSON form (keys in a fixed order). The ticket detail selects the
// same columns first and writes its links and deadline with the same writers.
// ticket_row_read runs on the caller's connection (under the Store lock) and reads the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Statement;
}

namespace torvelle::api {

extern const std::string_view kTicketColumns;
extern const std::string_view kTicketFrom;
// The same columns with only what orders and filters a list computed (the rest are constants).
extern const std::string_view kTicketKeyColumns;
inline constexpr int kTicketColumnCount = 49;

struct TicketLinkSummary {
  std::string connector;
  std::string external_id;
  std::string status;
  bool done = false;
};

struct ReplyDeadline {
  std::optional<std::int64_t> due;
  std::int64_t left = 0;
  std::int64_t total = 0;
  std::string level;  // "ok", "warn", "over", "paused"
  bool first = false;
  bool work_hours = false;
};

struct TicketListItem {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string account_email;
  std::string subject;
  std::int64_t priority = 0;
  std::string status;
  std::string category;
  std::optional<std::int64_t> due;
  std::string client_name;
  std::string client_email;
  std::int64_t last_message_at = 0;
  std::int64_t message_count = 0;
  bool unread = false;
  std::optional<std::int64_t> snoozed_until;
  std::string summary;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_name;
  bool company_folder_based = false;
  std::optional<std::int64_t> contact_id;
  std::string contact_role;
  bool read_elsewhere = false;
  bool has_proposal = false;
  bool flagged = false;
  bool has_attachments = false;
  std::vector<TicketLinkSummary> external;
  std::optional<std::int64_t> waiting_since;
  std::optional<std::int64_t> waiting_days;
  bool followup = false;
  bool followup_silenced = false;
  std::optional<std::int64_t> followup_until;
  bool followup_muted = false;
  std::string preview;
  std::optional<std::int64_t> duplicate_of;
  std::optional<ReplyDeadline> reply_deadline;
  std::string forwarded_by_name;
  std::string forwarded_by_addr;
  std::string mood;
  std::string mood_reason;
  std::string mood_source;
  std::optional<std::string> resolved_hint;
  std::string resolved_source;
  bool reminder = false;
};

// The first kTicketColumnCount columns of the current row.
Result<TicketListItem> ticket_row_read(const store::Statement& row);

// What a ticket's clocks give at the clock's present: the waiting state, the follow-up, the
// snooze reminder and the reply deadline, as ticket_row_read sets them. Read from the clock
// columns of the current row (25 to 41 of kTicketColumns) with the ticket's status, snooze and
// follow-up pause, for a reader that needs only those.
struct TicketClockState {
  std::optional<std::int64_t> waiting_since;
  std::optional<std::int64_t> waiting_days;
  bool followup = false;
  bool followup_silenced = false;
  bool followup_muted = false;
  std::optional<ReplyDeadline> reply_deadline;
  bool reminder = false;
};
Result<TicketClockState> ticket_clock_state_read(const store::Statement& row, std::string_view status,
                                                 std::optional<std::int64_t> snoozed_until,
                                                 std::optional<std::int64_t> followup_until);
// A reply deadline near or past (the "reply" list keeps those tickets).
bool reply_deadline_due(const std::optional<ReplyDeadline>& deadline);

// Links from the packed column (records split by U+001E, parts by U+001F).
std::vector<TicketLinkSummary> ticket_links_parse(std::optional<std::string_view> packed);

// Calendar days in local time from `start` to `end`: plain days, or (only_listed) the days after
// the start date up to the end date whose weekday is in `days` (Monday to Friday when empty).
std::int64_t days_between(std::int64_t start, std::int64_t end, bool only_listed, const std::vector<std::uint8_t>& days);

Json to_json(const TicketLinkSummary& link);
Json to_json(const ReplyDeadline& deadline);
Json ticket_links_json(const std::vector<TicketLinkSummary>& links);
Json reply_deadline_json(const std::optional<ReplyDeadline>& deadline);
Json to_json(const TicketListItem& item);
Json ticket_items_json(const std::vector<TicketListItem>& items);

}  // namespace torvelle::api
