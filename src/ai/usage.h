// The day records of AI use: one compact JSON record per local day in the setting
// "ai.usage.{day}", counting the requests taken from the daily budget and the tokens of the
// answers. Only the cut-off day (35 days before now) and later days are kept: every write
// deletes the older ones. Dates are local dates of the process clock's wall time.
// Functions taking a connection run under the caller's Store lock; ai_usage_record takes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/provider/ai_error.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

struct AiCompletion;

inline constexpr int kUsageKeepDays = 35;

struct UsageDay {
  std::string day;  // "%Y-%m-%d", local
  std::uint64_t requests = 0;
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  bool operator==(const UsageDay&) const = default;
};

// The local date of a Unix time as "%Y-%m-%d".
std::string local_day(std::int64_t unix_seconds);
// Today's local date on the process clock.
std::string ai_usage_today();

// The stored record, or a zero record for `day` when it is missing or unreadable.
Result<UsageDay> ai_usage_day_read(store::Connection& conn, std::string_view day);
// Writes the record, then deletes the records before the cut-off day.
Status ai_usage_day_write(store::Connection& conn, const UsageDay& record);
// The written form: {"day":...,"requests":...,"input":...,"cached":...,"output":...}.
std::string usage_day_json(const UsageDay& record);

// Adds an answer's tokens to today's record (requests were counted by the budget). Every AI
// feature records its usage through this one function.
AiResult<void> ai_usage_record(store::Store& store, const AiCompletion& completion);
// The same for work that began under an earlier hold: the record is written only while the
// Store is still at `generation` (store_relock), so a profile switched or locked during the
// request fails instead of counting the tokens on another profile's day.
AiResult<void> ai_usage_record(store::Store& store, const AiCompletion& completion, std::uint64_t generation);

}  // namespace torvelle::ai
