// Around each model request: the daily request budget (taken once per feature run, under one
// hold of the Store lock so two features can never both take the last request of a day) and
// the retry loop, which repeats passing failures (429, 5xx, transport) after the caller's waits.
// The waits run on the injectable clock and end early when the stop token fires; no lock is
// held while waiting or while a request runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include <functional>

#include "ai/provider/ai_error.h"
#include "ai/provider/provider.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

inline constexpr std::int64_t kDefaultDailyLimit = 200;
// The longest a provider's retry-after may stretch one wait.
inline constexpr std::chrono::seconds kRetryAfterCap{30};

// The setting ai.daily_limit; 200 when missing, unreadable or negative; 0 means no limit.
Result<std::int64_t> ai_daily_limit_get(store::Connection& conn);
// Counts one request on `day` unless the limit is reached (DailyLimit, nothing written).
AiResult<void> ai_request_count(store::Connection& conn, std::string_view day, std::int64_t limit);
// Takes the Store lock and counts one request of today against the limit.
AiResult<void> ai_budget_take(store::Store& store);

// One attempt, then one more after each wait while the failure is passing. A stop during a wait
// returns the last failure at once.
AiResult<AiCompletion> ai_retry(const AiProvider& provider, const AiRequest& request,
                                std::span<const std::chrono::seconds> waits, std::stop_token stop = {});
// The loop itself over any attempt (the assistant's step calls and the tests use it).
AiResult<AiCompletion> ai_retry_with(const std::function<AiResult<AiCompletion>()>& attempt,
                                     std::span<const std::chrono::seconds> waits, std::stop_token stop = {});

}  // namespace torvelle::ai
