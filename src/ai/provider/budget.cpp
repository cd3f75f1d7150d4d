/*
 * Keeps the count of AI requests per day and repeats model calls that failed for a passing reason.
 * The budget side works under one hold of the Store lock: it reads the limit, compares it with
 * today's record and writes the record back raised by one. The retry side touches no store, so
 * repeated attempts are not counted again here. Store failures become Provider errors, which the
 * retry loop does not repeat.
 */
#include "ai/provider/budget.h"

#include <algorithm>
#include <charconv>

#include "ai/provider/provider.h"
#include "ai/usage.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

// A failed settings read goes to the caller as an error, while a missing or malformed value gives
// the default. "+50" gives 50; "50x", "-5" and "+-5" give 200.
Result<std::int64_t> ai_daily_limit_get(store::Connection& conn) {
  auto stored = TV_TRY(store::settings_get(conn, "ai.daily_limit"));
  if (!stored) return kDefaultDailyLimit;
  std::string_view text = *stored;
  // std::from_chars accepts a minus but no plus, so the plus is removed by hand and a minus right
  // after it is refused.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return kDefaultDailyLimit;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return kDefaultDailyLimit;
  return value;
}

// Read, compare and write are separate steps, so the caller must hold the Store lock across the
// call. With a limit of 200, a record at 199 is written as 200 and the next call is refused.
AiResult<void> ai_request_count(store::Connection& conn, std::string_view day, std::int64_t limit) {
  auto record = ai_usage_day_read(conn, day);
  if (!record.ok()) return AiError::provider(error_display(record.error()));
  // A limit of 0 skips the comparison, yet the request is still counted. Testing limit > 0 first
  // also keeps the cast from a signed value harmless.
  if (limit > 0 && record->requests >= static_cast<std::uint64_t>(limit)) return AiError::daily_limit(limit);
  record->requests += 1;
  if (auto w = ai_usage_day_write(conn, *record); !w.ok()) return AiError::provider(error_display(w.error()));
  return {};
}

// The guard lives until the return, so it covers the limit, the comparison and the write.
AiResult<void> ai_budget_take(store::Store& store) {
  auto guard = store::store_lock(store);
  if (!guard.ok()) return AiError::provider(error_display(guard.error()));
  const std::string day = ai_usage_today();
  auto limit = ai_daily_limit_get(guard->conn());
  if (!limit.ok()) return AiError::provider(error_display(limit.error()));
  return ai_request_count(guard->conn(), day, *limit);
}

AiResult<AiCompletion> ai_retry(const AiProvider& provider, const AiRequest& request,
                                std::span<const std::chrono::seconds> waits, std::stop_token stop) {
  // The lambda captures by reference, which holds because the loop finishes before this call
  // returns. The same token stops both a running request and a wait.
  return ai_retry_with([&] { return provider.complete(request, stop); }, waits, stop);
}

AiResult<AiCompletion> ai_retry_with(const std::function<AiResult<AiCompletion>()>& attempt_once,
                                     std::span<const std::chrono::seconds> waits, std::stop_token stop) {
  for (std::size_t attempt = 0;; ++attempt) {
    auto result = attempt_once();
    // The size test also guards the index below. Two waits allow three attempts, and the third
    // result is returned whatever it is.
    if (result.ok() || !result.error().passing() || attempt == waits.size()) return result;
    std::chrono::seconds wait = waits[attempt];
    const AiError& e = result.error();
    // A provider's hint can only lengthen a wait, and waits under one second are left as they are.
    // With a wait of 2 s, a hint of 5 gives 5 s and a hint of 120 gives 30 s; a wait of 60 s stays
    // 60 s.
    if (wait >= std::chrono::seconds(1) && e.kind == AiErrorKind::RateLimited && e.retry_after) {
      const auto asked = std::min<std::uint64_t>(*e.retry_after, static_cast<std::uint64_t>(kRetryAfterCap.count()));
      wait = std::max(wait, std::chrono::seconds(static_cast<std::int64_t>(asked)));
    }
    if (!runtime::clock().sleep_for(wait, stop)) return result;
  }
}

}  // namespace torvelle::ai
