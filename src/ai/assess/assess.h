// One ticket from its id to a finished AI assessment: the account's provider, the inputs, one
// request from the day's budget, the model call, its tokens, the parsed answer and its outcome
// (applied, or kept as a proposal). Every failure is an AiError value; all but DailyLimit are
// also written to the ticket's ai_state row so the background steps leave it alone for a while.
//
// The Store lock is taken around each group of statements and never across the model call. The
// first hold records the Store's generation; every later hold is store_relock at it, so when the
// profile was locked or switched during the call nothing is written into the other database.
// Callers hold the AI job lock (one permit per process) for the whole run; whoever takes both
// takes the AI job lock first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

#include "ai/assess/reply.h"
#include "ai/provider/ai_error.h"
#include "ai/provider/provider.h"
#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::ai {

inline constexpr std::chrono::seconds kAiRetryWaitsArr[] = {std::chrono::seconds{3}, std::chrono::seconds{10}};
inline constexpr std::span<const std::chrono::seconds> kAiRetryWaits{kAiRetryWaitsArr};
inline constexpr std::int64_t kAiFailurePause = 1800;

// Account id -> the provider to ask, or the AI failure of resolving it.
using ProviderResolver = std::function<AiResult<AiProvider>(std::int64_t account_id)>;
// ai_provider_for_account over `store`.
ProviderResolver account_provider_resolver(store::Store& store);

// The process-wide AI job lock: one assessment at a time in the process.
class AiJobLock {
 public:
  class [[nodiscard]] Hold {
   public:
    Hold(Hold&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (lock_) lock_->release();
    }

   private:
    friend class AiJobLock;
    explicit Hold(AiJobLock* lock) : lock_(lock) {}
    AiJobLock* lock_;
  };
  // Waits for the permit; none when `stop` is requested first.
  std::optional<Hold> acquire(std::stop_token stop);
  bool held() const;

 private:
  void release();
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool held_ = false;
};
AiJobLock& ai_job_lock();

struct AssessOutcome {
  Assessment assessment;
  std::int64_t priority_before = 0;
  bool applied = false;
};

// A database failure inside an AI run, shown as "AI provider error: {detail}".
AiError ai_store_failure_as_provider(const AppError& error);

// Takes one request of today's budget under a Store hold at `generation`.
AiResult<void> ai_budget_take_at(store::Store& store, std::uint64_t generation);
// Adds a reply's tokens to today's record under a Store hold at `generation`.
AiResult<void> ai_usage_add_at(store::Store& store, std::uint64_t generation, const AiCompletion& reply);

AiResult<AssessOutcome> ai_assess_ticket(store::Store& store, const ProviderResolver& resolver,
                                         std::span<const std::chrono::seconds> waits, std::int64_t ticket_id,
                                         std::stop_token stop = {});

}  // namespace torvelle::ai
