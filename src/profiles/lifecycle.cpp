#include "profiles/lifecycle.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/chat/state.h"
#include "ai/settings.h"
#include "attachments/cache_generation.h"
#include "desktop/tray/tray.h"
#include "lib/app.h"
#include "lib/dispatch_texts.h"
#include "lib/events.h"
#include "lib/tasks.h"
#include "mcp/server/lifecycle.h"
#include "outbox/outbox_items.h"
#include "outbox/worker.h"
#include "profiles/active_store.h"
#include "profiles/profile_loops.h"
#include "profiles/profiles.h"
#include "search/mail_index.h"
#include "store/store.h"
#include "sync/server_jobs.h"
#include "sync/sync_state.h"

namespace torvelle::profiles {
namespace {

// Runs the authentication on a blocking thread of the runtime and waits for it: hashing and the
// system dialog must not hold a thread meant for loops and commands.
Status authenticate_blocking(const Profiles& profiles, std::string_view id, const std::optional<AuthInput>& auth,
                             const std::string& prompt) {
  struct Outcome {
    std::mutex mutex;
    std::optional<Status> status;
    std::string failure;
  };
  auto outcome = std::make_shared<Outcome>();
  runtime::TaskHandle task = runtime::spawn_blocking([&profiles, id = std::string(id), auth, prompt, outcome] {
    try {
      Status s = profile_authenticate(profiles, id, auth, prompt);
      std::lock_guard lock(outcome->mutex);
      outcome->status = std::move(s);
    } catch (const std::exception& e) {
      std::lock_guard lock(outcome->mutex);
      outcome->failure = e.what();
    }
  });
  task.join();
  std::lock_guard lock(outcome->mutex);
  if (outcome->status) return std::move(*outcome->status);
  return AppError::msg(outcome->failure);
}

// The two objects every transition needs; registered by the start-up before any command.
Status require_objects(const App& app) {
  if (!app.profiles) return AppError::msg(dispatch_not_managed("profile_open", "Profiles"));
  if (!app.store) return AppError::msg(dispatch_not_managed("profile_open", "Store"));
  return {};
}

}  // namespace

void store_close(Profiles& profiles, store::Store& store) {
  profiles.locked.store(true);
  // store_take releases the lock before it returns; the connection closes here, outside it.
  (void)store::store_take(store);
}

Result<CurrentProfile> profile_changed_emit(App& app) {
  CurrentProfile current = TV_TRY(profile_current(*app.profiles));
  emit_event(kProfileChanged, to_json(current));
  tray::tray_refresh(app);
  return current;
}

void profile_services_reset(App& app) {
  mcp::server::mcp_server_shutdown(app);
  // Mail still inside its undo delay goes out now rather than stay behind in the closing profile.
  outbox::outbox_flush_undo(app);
  outbox::outbox_notices_clear();
  profile_task_registry().drain_and_abort();
  if (app.sync) app.sync->active_runs.store(0);
  running_flags_clear();
  if (app.chat) chat::chat_reset_for_profile(*app.chat);
  // Downloads begun for the previous profile see the new generation and do not write.
  attachments::cache_generation_bump();
  std::error_code ec;
  std::filesystem::remove_all(attachments::attachments_cache_dir(app.profiles->data_dir()), ec);
}

void profile_tasks_start(App& app) {
  if (running_flag_claim(Worker::SearchIndexer)) {
    spawn_profile_task([&app](std::stop_token stop) { search::search_backfill_task(app, stop); });
  }
  spawn_profile_task([&app](std::stop_token stop) { sync_scheduler(app, stop); });
  spawn_profile_task([&app](std::stop_token stop) { sync::server_job_task(app, stop); });
}

void outbox_worker_start(App& app) {
  // The context is read here, while the application is certainly alive.
  spawn_profile_task([context = outbox::outbox_worker_context(app)](std::stop_token stop) mutable {
    outbox::outbox_worker(std::move(context), stop);
  });
}

Result<CurrentProfile> profile_open(App& app, std::string_view id, const std::optional<AuthInput>& auth) {
  TV_TRY(require_objects(app));
  Profiles& profiles = *app.profiles;
  std::lock_guard switching(profiles.switch_lock);

  ProfileMeta meta = TV_TRY(profile_find(profiles, id));
  if (id == profiles.active_id() && !profiles.locked.load()) return profile_current(profiles);

  TV_TRY(authenticate_blocking(profiles, id, auth, auth_prompt_open(meta.name)));

  profile_services_reset(app);
  if (Status opened = open_active_profile_store(profiles, *app.store, id); !opened) {
    store_close(profiles, *app.store);
    (void)profile_changed_emit(app);
    return std::move(opened).error();
  }
  ai::ai_settings_migrate(profiles, *app.store);
  profile_tasks_start(app);
  outbox_worker_start(app);
  mcp::server::mcp_server_restart_spawn(app);
  tray::tray_refresh(app);
  return profile_changed_emit(app);
}

Result<CurrentProfile> lock_active_profile(App& app) {
  TV_TRY(require_objects(app));
  Profiles& profiles = *app.profiles;
  std::lock_guard switching(profiles.switch_lock);
  if (!profiles.locked.load()) {
    profile_services_reset(app);
    store_close(profiles, *app.store);
  }
  return profile_changed_emit(app);
}

Result<CurrentProfile> profile_unlock(App& app, const std::optional<AuthInput>& auth) {
  TV_TRY(require_objects(app));
  return profile_open(app, app.profiles->active_id(), auth);
}

Result<CurrentProfile> profile_switch(App& app, std::string_view id, const std::optional<AuthInput>& auth) {
  return profile_open(app, id, auth);
}

Result<CurrentProfile> profile_lock(App& app) { return lock_active_profile(app); }

}  // namespace torvelle::profiles
