// The server-job task: the one background task of an open profile that carries local changes
// to the mail servers between syncs. Each pass runs the due close jobs, then pushes the flag
// jobs of every account that has any (one session per account, logged out right after), tells
// the front end when anything was done, and sleeps until the next close job falls due, at most
// 60 seconds, or until server_job_wake is signalled. Nothing survives from one pass to the next
// but the database and a stored wake-up permit. The task ends only when the profile's task
// registry stops it; the Store lock is taken around single database steps only.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "mail/server_jobs_wake.h"
#include "runtime/clock.h"
#include "runtime/wake_signal.h"
#include "store/store.h"
#include "sync/message_content.h"

namespace torvelle {
struct App;
}

namespace torvelle::sync {

inline constexpr std::int64_t kServerJobShortestWait = 1;
inline constexpr std::int64_t kServerJobLongestWait = 60;

struct ServerJobHooks {
  PasswordSource passwords;
  std::function<void()> mail_changed;  // "mail-changed" to the front end
  std::function<void()> pass_done;     // after each pass, before its wait (tests)
};

// One pass without its wait.
void server_job_pass(store::Store& store, const ServerJobHooks& hooks);

// Seconds until the next pass: the oldest pending close job's due time (at least 1 second),
// else 60; 60 with the profile locked.
std::int64_t server_job_wait_seconds(store::Store& store);

// Passes and waits until `stop`.
void server_job_loop(store::Store& store, const ServerJobHooks& hooks, std::stop_token stop,
                     runtime::WakeSignal& wake = mail::server_job_wake(), runtime::Clock& clock = runtime::clock());

// The task body for the profile's task registry.
void server_job_task(App& app, std::stop_token stop);

}  // namespace torvelle::sync
