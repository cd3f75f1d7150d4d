#include "app/wiring.h"

#include <filesystem>
#include <system_error>

#include "ai/chat/state.h"
#include "ai/settings.h"
#include "attachments/cache_generation.h"
#include "desktop/notify.h"
#include "desktop/tray/tray.h"
#include "lib/app.h"
#include "lib/tasks.h"
#include "mcp/server/lifecycle.h"
#include "outbox/outbox_items.h"
#include "outbox/worker.h"
#include "profiles/profiles.h"
#include "search/mail_index.h"
#include "sync/server_jobs.h"
#include "sync/sync_state.h"
#include "sync_run/profile_loops.h"

namespace torvelle::app {

void profile_tasks_start(App& app) {
  if (running_flag_claim(Worker::SearchIndexer)) {
    spawn_profile_task([&app](std::stop_token stop) { search::search_backfill_task(app, stop); });
  }
  spawn_profile_task([&app](std::stop_token stop) { sync_run::sync_scheduler(app, stop); });
  spawn_profile_task([&app](std::stop_token stop) { sync::server_job_task(app, stop); });
}

void outbox_worker_start(App& app) {
  // The context is read here, while the application is certainly alive.
  spawn_profile_task([context = outbox::outbox_worker_context(app)](std::stop_token stop) mutable {
    outbox::outbox_worker(std::move(context), stop);
  });
}

void app_wire(App& app) {
  app.after_mail_changed = {
      {"tray refresh", [](App& a) { tray::tray_refresh(a); }},
  };
  app.notify_outlet = &notify::notify_desktop_show;

  // What still belongs to the previous profile, undone before another one opens or this one locks.
  app.profile_reset = {
      {"mcp server shutdown", [](App& a) { mcp::server::mcp_server_shutdown(a); }},
      // Mail still inside its undo delay goes out now rather than stay behind in the closing profile.
      {"outbox undo flush", [](App& a) { outbox::outbox_flush_undo(a); }},
      {"outbox notices clear", [](App&) { outbox::outbox_notices_clear(); }},
      {"profile tasks abort", [](App&) { profile_task_registry().drain_and_abort(); }},
      {"sync runs zeroed",
       [](App& a) {
         if (a.sync) a.sync->active_runs.store(0);
       }},
      {"running flags clear", [](App&) { running_flags_clear(); }},
      {"assistant reset",
       [](App& a) {
         if (a.chat) chat::chat_reset_for_profile(*a.chat);
       }},
      // Downloads begun for the previous profile see the new generation and do not write.
      {"attachment cache generation", [](App&) { attachments::cache_generation_bump(); }},
      {"attachment cache removed",
       [](App& a) {
         std::error_code ec;
         std::filesystem::remove_all(attachments::attachments_cache_dir(a.profiles->data_dir()), ec);
       }},
  };
  // The work of a profile whose database has just opened.
  app.profile_opened = {
      {"ai settings migrate", [](App& a) { ai::ai_settings_migrate(*a.profiles, *a.store); }},
      {"profile tasks start", [](App& a) { profile_tasks_start(a); }},
      {"outbox worker start", [](App& a) { outbox_worker_start(a); }},
      {"mcp server restart", [](App& a) { mcp::server::mcp_server_restart_spawn(a); }},
      {"tray refresh", [](App& a) { tray::tray_refresh(a); }},
  };
  app.profile_changed = {
      {"tray refresh", [](App& a) { tray::tray_refresh(a); }},
  };
}

}  // namespace torvelle::app
