// The company overview: open and recently closed tickets, the mean first-response time over 90
// days, customer moods over 30 days with the latest one, and the ten newest messages exchanged
// with the company. Reads only, on the caller's connection under its Store lock; every figure
// comes from one hold of the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/history/correspondence.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::clients {

struct MoodCounts {
  std::int64_t calm = 0;
  std::int64_t worried = 0;
  std::int64_t upset = 0;
};

struct CompanyStats {
  std::int64_t open = 0;
  std::int64_t closed_recent = 0;
  std::optional<std::int64_t> avg_first_response;
  std::int64_t answered = 0;
  MoodCounts mood;
  std::optional<std::string> last_mood;
  std::string last_mood_reason;
  std::optional<std::int64_t> last_mood_ticket;
};

struct RecentMessage {
  std::int64_t id = 0;
  std::optional<std::int64_t> ticket_id;
  std::int64_t date = 0;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string direction;
};

struct CompanyOverview {
  CompanyStats stats;
  std::vector<RecentMessage> recent;
};

inline constexpr std::int64_t kRecentWindow = 2'592'000;     // 30 days
inline constexpr std::int64_t kResponseWindow = 7'776'000;   // 90 days
inline constexpr std::uint32_t kOverviewMessages = 10;

// "no such company" for a number without a company; a failing correspondence query only empties
// the recent list.
Result<CompanyOverview> company_stats(store::Connection& conn, std::int64_t id, std::int64_t now);
// The seven keys of a recent message, in field order.
Json recent_message_json(const RecentMessage& m);
// The overview's command answer: "stats" then "recent", keys in field order at every level.
Json company_overview_json(const CompanyOverview& o);

}  // namespace torvelle::clients
