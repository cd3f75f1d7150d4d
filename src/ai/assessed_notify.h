// Desktop notifications of tickets whose priority the AI or the owner has just set: the decision
// for one ticket (ticket_assessed_notification, which also marks the ticket notified, so it is
// announced once), the batch after an acceptance (notify_assessed_tickets), and the item hook of
// the AI queue worker (AiJobDoneNotify): after every item it announces "mail-changed" and
// "ai-queue" and refreshes the tray, and for an assessment written to its ticket it shows the
// ticket's notification, three per worker run; the rest are counted and shown as one summary
// when the run ends (run_end).
// The hook is called from the worker's task, one call at a time; its two counters are atomics
// shared by the copies of the hook. The Store lock is never held while an event is emitted or a
// notification shown. Nothing here reports failures: a failed step only means no notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/assess/assess.h"
#include "lib/error.h"
#include "lib/notify.h"

namespace torvelle {
struct App;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::ai {

// notify.level as parsed; a missing or unknown value is critical.
Result<notify::NotifyLevel> assessed_notify_level(store::Connection& conn);

Result<std::optional<notify::NotifyItem>> ticket_assessed_notification(store::Connection& conn,
                                                                       notify::NotifyLevel level,
                                                                       std::int64_t ticket_id,
                                                                       std::int64_t priority_before);

// The batch of (ticket, priority before) of an acceptance; takes the Store lock itself.
void notify_assessed_tickets(App& app, store::Store& store,
                             const std::vector<std::pair<std::int64_t, std::int64_t>>& tickets);

// "and {} more…" for held-back notifications (rank 255, no message).
notify::NotifyItem ai_new_items_text(std::size_t count);

class AiJobDoneNotify {
 public:
  // `app` may be null: the process application is used at each call.
  AiJobDoneNotify(App* app, store::Store& store, std::string profile_id);

  void operator()(std::int64_t id, const AiResult<AssessOutcome>& outcome) const;
  // The worker's run ended: a summary of the held-back notifications, and both counters to 0.
  void run_end() const;

  std::uint32_t shown() const { return counters_->shown.load(); }
  std::uint32_t held() const { return counters_->held.load(); }

 private:
  struct Counters {
    std::atomic<std::uint32_t> shown{0};
    std::atomic<std::uint32_t> held{0};
  };
  App* app() const;
  App* app_;
  store::Store* store_;
  std::string profile_id_;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

// The hook of the running program for a worker started for the active profile of this moment.
AiJobDoneNotify ai_job_done_notify(store::Store& store);

}  // namespace torvelle::ai
