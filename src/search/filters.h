// The two filter records every list of tickets and messages is narrowed by. TicketFilter: a list
// scope (required), optionally one account, company or contact, a search text and a MailFilter
// over the ticket's messages. MailFilter: marks, VIP senders, a date range, mail categories.
// Both arrive as JSON objects (front-end arguments, tool arguments); the readers refuse a
// malformed object before any work is done. mail_filter_sql writes only integers into its text,
// so the condition holds nothing the user typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::search {

struct MailFilter {
  bool flagged = false;
  bool unread = false;
  std::optional<std::int64_t> label;  // 0 = any label, 1..5 that label
  bool important = false;
  bool attachments = false;
  bool vip = false;
  std::optional<std::int64_t> date_from;  // Unix seconds, inclusive
  std::optional<std::int64_t> date_to;    // exclusive
  std::vector<std::int64_t> categories;   // mail category ids: any of them
};

struct TicketFilter {
  std::string scope;  // "all", "open", "reply", "upset", "closed", "snoozed", "followup"
  std::optional<std::int64_t> account_id;
  std::optional<std::string> query;
  std::optional<std::int64_t> company_id;
  std::optional<std::int64_t> contact_id;
  MailFilter mail;
};

// The object itself. Keys exactly as written; other keys ignored. Integers: null (= absent) or
// a JSON integer in the signed 64-bit range. MailFilter booleans: true or false, never null;
// categories an array of integers, never null; TicketFilter's mail an object, never null.
JsonResult<MailFilter> mail_filter_from_json(const Json& object);
JsonResult<TicketFilter> ticket_filter_from_json(const Json& object);

// The condition over messages named `m`: "1", then " AND " and one condition per set field.
std::string mail_filter_sql(const MailFilter& filter);

// Whether any message is snoozed (a mail_snoozes row with a non-null until): callers leave out
// their snooze tests while none is.
Result<bool> mail_snoozes_exist(store::Connection& conn);

}  // namespace torvelle::search
