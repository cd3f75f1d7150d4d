// Dashboard statistics: new tickets per local day over the last 1 to 366 days (today last), how
// many of them were answered and how fast, and how many reply deadlines were met. Three
// statements under one Store hold; reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::reports {

struct DayCount {
  std::string day;
  std::int64_t count = 0;
};

struct DashboardStats {
  std::vector<DayCount> days;
  std::int64_t total = 0;
  std::int64_t answered = 0;
  std::optional<std::int64_t> avg_first_response;
  std::optional<std::int64_t> median_first_response;
  std::int64_t reply_measured = 0;
  std::int64_t reply_on_time = 0;
};

Json to_json(const DashboardStats& s);

// Tickets not closed whose reply deadline lies in [from, to) and before now.
Result<std::int64_t> missed_reply_deadlines_count(store::Connection& conn, std::int64_t from, std::int64_t to,
                                                  std::int64_t now);

// The statistics of the `days` local days ending with the local date of `now`; `days` must be
// 1..366 ("the statistics period must be 1 to 366 days").
Result<DashboardStats> dashboard_stats_compute(store::Connection& conn, std::uint64_t days, std::int64_t now);

// The command: the lock first (a locked profile reports that before a bad period).
Result<DashboardStats> dashboard_stats(store::Store& store, std::uint64_t days);

}  // namespace torvelle::reports
