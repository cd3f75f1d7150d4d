/*
 * Carries one ticket through a chain of short Store holds, with the slow model call running
 * between them. assess_steps does the work and returns each failure as a value, and
 * ai_assess_ticket wraps it and records that failure. The generation seen in the first hold goes
 * back through a reference parameter, so the wrapper can write the error into the same database
 * even when the steps stopped early. A request is taken from the budget before the call and the
 * tokens are booked before the reply is parsed, so an unusable answer still counts in both.
 */
#include "ai/assess/assess.h"

#include "ai/assess/input.h"
#include "ai/assess/outcome.h"
#include "ai/config/config.h"
#include "ai/prompt/assessment_prompt.h"
#include "ai/provider/budget.h"
#include "ai/usage.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::ai {

// The returned function keeps a reference to the store, so the Store must outlive the resolver and
// its copies.
ProviderResolver account_provider_resolver(store::Store& store) {
  return [&store](std::int64_t account_id) { return ai_provider_for_account(store, account_id); };
}

// The wait ends with the predicate's value, so a permit that is free is still handed out when a
// stop was already requested; nullopt means stopped while another Hold had it.
std::optional<AiJobLock::Hold> AiJobLock::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [this] { return !held_; })) return std::nullopt;
  held_ = true;
  return Hold(this);
}

// A snapshot only: the permit can change hands as soon as the mutex is dropped, so the answer
// cannot stand in for acquire.
bool AiJobLock::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// Runs from the Hold destructor. The flag changes under the mutex so no waiter misses it, and one
// notification is enough because one permit can satisfy only one waiter.
void AiJobLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_one();
}

AiJobLock& ai_job_lock() {
  static AiJobLock lock;
  return lock;
}

AiError ai_store_failure_as_provider(const AppError& error) { return AiError::provider(error_display(error)); }

// The limit is read and the request counted in one hold, so no other Store user gets between them.
// The counter's own error goes back unwrapped, which keeps its kind for the DailyLimit check in
// ai_assess_ticket.
AiResult<void> ai_budget_take_at(store::Store& store, std::uint64_t generation) {
  auto guard = store::store_relock(store, generation);
  if (!guard) return ai_store_failure_as_provider(guard.error());
  auto limit = ai_daily_limit_get(guard->conn());
  if (!limit) return ai_store_failure_as_provider(limit.error());
  return ai_request_count(guard->conn(), ai_usage_today(), *limit);
}

// Read, add and write share one hold, so two additions cannot overwrite each other. The day is
// asked for again here, so a call that runs past the day change books its tokens on the later day.
AiResult<void> ai_usage_add_at(store::Store& store, std::uint64_t generation, const AiCompletion& reply) {
  auto guard = store::store_relock(store, generation);
  if (!guard) return ai_store_failure_as_provider(guard.error());
  auto day = ai_usage_day_read(guard->conn(), ai_usage_today());
  if (!day) return ai_store_failure_as_provider(day.error());
  day->input += reply.input;
  day->cached += reply.cached;
  day->output += reply.output;
  if (auto w = ai_usage_day_write(guard->conn(), *day); !w) return ai_store_failure_as_provider(w.error());
  return {};
}

namespace {

// Without a generation the first lock already failed, so a plain lock is tried once more. The
// upsert touches only error and error_at, leaving the result of an earlier successful analysis in
// the row.
void failure_record(store::Store& store, std::optional<std::uint64_t> generation, std::int64_t ticket_id,
                    const AiError& failure) {
  auto guard = generation ? store::store_relock(store, *generation) : store::store_lock(store);
  if (!guard) return;
  // A missing ticket is refused by the foreign key; that is dropped like any error here.
  (void)store::execute(guard->conn(),
                       "INSERT INTO ai_state (ticket_id, error, error_at) VALUES (?1, ?2, ?3)\n"
                       "ON CONFLICT(ticket_id) DO UPDATE SET error = ?2, error_at = ?3",
                       ticket_id, ai_error_text(failure), runtime::clock().unix_seconds());
}

AiResult<AssessOutcome> assess_steps(store::Store& store, const ProviderResolver& resolver,
                                     std::span<const std::chrono::seconds> waits, std::int64_t ticket_id,
                                     std::stop_token stop, std::optional<std::uint64_t>& generation) {
  std::int64_t account_id = 0;
  {
    auto guard = store::store_lock(store);
    if (!guard) return ai_store_failure_as_provider(guard.error());
    // Set before the query, so that a failing query is also recorded against this generation.
    generation = guard->generation();
    auto account = store::query_one<std::int64_t>(guard->conn(), "SELECT account_id FROM tickets WHERE id = ?1",
                                                  ticket_id);
    if (!account) return ai_store_failure_as_provider(account.error());
    account_id = *account;
  }
  // Called with the hold above released, since a resolver may use the Store itself, as
  // account_provider_resolver does.
  auto provider = resolver(account_id);
  if (!provider) return std::move(provider).error();
  AssessmentInput input;
  {
    auto guard = store::store_relock(store, *generation);
    if (!guard) return ai_store_failure_as_provider(guard.error());
    auto loaded = ticket_assessment_input(guard->conn(), ticket_id);
    if (!loaded) return ai_store_failure_as_provider(loaded.error());
    input = std::move(*loaded);
  }
  // Comes after the input has loaded, so a ticket without messages costs no request. It stands
  // outside ai_retry, so this function takes one request however many attempts follow.
  if (auto budget = ai_budget_take_at(store, *generation); !budget) return std::move(budget).error();
  const std::int64_t now = runtime::clock().unix_seconds();
  AiRequest request;
  request.system = assessment_system_prompt(input.guidelines, input.corrections);
  request.user = assessment_user_message(input.mail, now);
  request.schema = assessment_schema();
  request.effort = "medium";
  request.max_tokens = 8000;
  auto reply = ai_retry(*provider, request, waits, stop);
  if (!reply) return std::move(reply).error();
  if (auto usage = ai_usage_add_at(store, *generation, *reply); !usage) return std::move(usage).error();
  // The clock is read again because the call and its retry waits may have taken a while since now
  // was set.
  auto parsed = assessment_reply_parse(reply->text, input.guidelines.categories, runtime::clock().unix_seconds());
  if (!parsed) return AiError::invalid_response(parsed.error().text());
  const std::string& model = provider->model();
  const bool review = input.ai_apply == "review";
  Status written = review ? assessment_propose(store, *generation, ticket_id, model, *parsed, input.due_manual,
                                               input.incoming_count, *reply)
                          : assessment_apply_now(store, *generation, ticket_id, model, *parsed, input.due_manual,
                                                 input.incoming_count);
  if (!written) return ai_store_failure_as_provider(written.error());
  // The priority before is the one read with the input, not read again at the time of writing.
  return AssessOutcome{std::move(*parsed), input.priority, !review};
}

}  // namespace

AiResult<AssessOutcome> ai_assess_ticket(store::Store& store, const ProviderResolver& resolver,
                                         std::span<const std::chrono::seconds> waits, std::int64_t ticket_id,
                                         std::stop_token stop) {
  std::optional<std::uint64_t> generation;
  auto result = assess_steps(store, resolver, waits, ticket_id, stop, generation);
  if (!result && result.error().kind != AiErrorKind::DailyLimit) failure_record(store, generation, ticket_id, result.error());
  return result;
}

}  // namespace torvelle::ai
