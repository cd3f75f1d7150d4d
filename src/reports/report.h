// The ticket report of a period: counts of new, closed and answered tickets, first-response and
// closing times (in working time where an account counts working hours), reply deadlines met
// and missed, for the chosen period and the one before it, plus the chosen period's per-day
// series, topics, busiest companies or customers and upset customers. collect_report builds the
// one Report record that the report command, the export and the agent tools all show. It only
// reads, on the caller's connection while the caller holds the Store lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "reports/period.h"
#include "reports/topics.h"
#include "tickets/working_time.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::reports {

struct PeriodFigures {
  std::string from;  // "%Y-%m-%d"
  std::string to;
  std::int64_t new_tickets = 0;
  std::int64_t closed = 0;
  std::int64_t answered = 0;
  std::optional<std::int64_t> first_response_avg;
  std::optional<std::int64_t> first_response_median;
  std::optional<std::int64_t> close_avg;
  std::optional<std::int64_t> close_median;
  std::int64_t reply_measured = 0;
  std::int64_t reply_on_time = 0;
};

struct ReportDay {
  std::string day;
  std::int64_t new_tickets = 0;
  std::int64_t closed = 0;
};

struct UpsetTicket {
  std::int64_t ticket_id = 0;
  std::string subject;
  std::string client;
  std::string reason;
  std::int64_t last_incoming_at = 0;
};

struct Report {
  std::string kind;
  PeriodFigures current;
  PeriodFigures previous;
  bool work_hours = false;
  std::vector<ReportDay> days;
  std::vector<NamedCount> topics;
  std::string topics_source = "none";
  std::vector<NamedCount> clients;
  std::vector<UpsetTicket> upset;
  std::int64_t upset_total = 0;
  std::optional<std::int64_t> account_id;
  std::optional<std::string> account_name;
  std::int64_t generated_at = 0;
};

// One new ticket of a period.
struct NewTicketRow {
  std::int64_t ticket_id = 0;
  std::int64_t account_id = 0;
  std::int64_t first_in = 0;
  std::string category;
  std::string subject;
  std::optional<std::string> client_key;  // "co:{company id}" or "c:{client id}"
  std::string client_name;                // set with client_key
};

// Account id -> its working week and whether reply times count only working hours.
using HoursMap = std::map<std::int64_t, tickets::WorkingTime>;

struct FiguresResult {
  PeriodFigures figures;
  std::vector<NewTicketRow> new_rows;
  std::vector<std::int64_t> closed_at;
};

// Middle value, or the truncated mean of the two middle values; none for an empty list.
std::optional<std::int64_t> median_seconds(std::vector<std::int64_t> values);
// Seconds from `start` to `end` counted by the account's entry (default week, off when missing).
std::int64_t account_work_seconds(const HoursMap& hours, std::int64_t account_id, std::int64_t start, std::int64_t end);

Result<FiguresResult> period_figures(store::Connection& conn, DateRange range, std::optional<std::int64_t> account_id,
                                     const HoursMap& hours, std::int64_t now);

// `now` is the current instant (Unix seconds); its local date is today.
Result<Report> collect_report(store::Connection& conn, const PeriodInput& period,
                              std::optional<std::int64_t> account_id, std::int64_t now);

// The record as compact JSON, keys in their fixed order, absent values null.
Json to_json(const PeriodFigures& f);
Json to_json(const Report& r);

}  // namespace torvelle::reports
