#include "app/setup.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ai/chat/state.h"
#include "ai/settings.h"
#include "app/wiring.h"
#include "attachments/cache_generation.h"
#include "bills/reminders.h"
#include "desktop/notify_actions.h"
#include "desktop/tray/tray.h"
#include "desktop/update/update_loop.h"
#include "desktop/update/update_state.h"
#include "i18n/i18n.h"
#include "lib/paths.h"
#include "mcp/server/lifecycle.h"
#include "outbox/worker.h"
#include "platform/secret_service.h"
#include "platform/system_auth.h"
#include "profiles/active_store.h"
#include "profiles/autolock.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "progress/progress.h"
#include "reports/digest.h"
#include "runtime/task.h"
#include "speech/speech_state.h"
#include "store/store.h"
#include "sync/sync_state.h"
#include "tickets/deadline_watch.h"
#include "tickets/snooze_waker.h"

namespace torvelle::app {
namespace {

std::mutex g_startup_error_mutex;
std::optional<std::string> g_startup_error;

void remove_quietly(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Status create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io_errno(ec.value(), dir.string());
  return {};
}

}  // namespace

std::optional<std::string> startup_error() {
  std::lock_guard lock(g_startup_error_mutex);
  return g_startup_error;
}

Status app_setup(Shell& shell, App& app) {
  app_wire(app);
  app.shell = &shell;
  // Every way of quitting asks the shell; mail still inside its undo delay holds it until sent.
  shell.set_exit_guard([&app](int code) { return outbox::outbox_exit_guard(app, code); });
  progress::progress_registry().set_sink(
      [&shell](const progress::FolderProgress& p) { shell.emit(progress::kFolderProgressEvent, to_json(p)); });

  std::filesystem::path dir = TV_TRY(resolve_data_dir());
  TV_TRY(create_data_dir(dir));
  if (!app_data_dir()) set_app_data_dir(dir);
  attachments::cache_generation_bump();
  remove_quietly(attachments::attachments_cache_dir(dir));
  remove_quietly(dir / "forward-files");

  // Secrets go to the Secret Service when one answers; otherwise they live only as long as this
  // process, which is worth one line where a developer looks.
  platform::CredentialStoreChoice secrets = platform::choose_credential_store();
  if (!secrets.persistent)
    std::fprintf(stderr, "%s: secrets are kept in memory for this process only: %s\n",
                 program_invocation_short_name, secrets.fallback_reason.c_str());
  platform::set_credential_store(std::move(secrets.store));

  TV_TRY(create_data_dir(dir));
  std::shared_ptr<profiles::Profiles> profile_list = TV_TRY(profiles::profiles_open(dir, platform::make_system_auth()));
  auto store = std::make_shared<store::Store>();
  const std::string active_id = profile_list->active_id();
  auto active = profiles::profile_find(*profile_list, active_id);
  if (active && active->is_protected && active->ask_at_start) {
    // Unlocking asks for the password later; nothing is asked now.
    store::current_profile_id_set(active_id);
  } else if (Status opened = profiles::open_active_profile_store(*profile_list, *store, active_id); !opened) {
    // A database that cannot be opened or migrated leaves the profile locked instead of stopping
    // the program: the page (headless: standard error) says why, and the user can still switch
    // to another profile.
    std::lock_guard lock(g_startup_error_mutex);
    g_startup_error = error_display(opened.error());
    if (store::current_profile_id().empty()) store::current_profile_id_set(active_id);
  }
  const bool open = store::store_lock(*store).ok();
  if (open) ai::ai_settings_migrate(*profile_list, *store);

  app_register(app.store, std::move(store));
  app_register(app.profiles, std::move(profile_list));
  app_register(app.sync, std::make_shared<SyncState>());
  auto update = std::make_shared<UpdateState>();
  update->status.current_version = TORVELLE_VERSION;
  update->status.supported = !data_dir_overridden();
  app_register(app.update, std::move(update));
  if (!data_dir_overridden()) update::update_check_loop_start(app);
  app_register(app.chat, std::make_shared<ChatState>());
  auto speech = std::make_shared<SpeechState>();
  speech->dir = dir / "speech";
  app_register(app.speech, std::move(speech));
  TV_TRY(tray::tray_build(app));
  if (open) {
    profile_tasks_start(app);
    outbox_worker_start(app);
  }
  app_register(app.mcp, std::make_shared<McpState>());
  // The server records and announces its own failures.
  runtime::spawn([&app] { (void)mcp::server::mcp_server_start(app); });
  reports::digest_task_start(app);
  tickets::sla_watch_loop_start(app);
  tickets::snooze_wake_loop_start(app);
  notify_actions::notification_actions_register(app);
  bills::payment_reminder_loop_start(app);
  if (!process_app()) set_process_app(&app);
  (void)profiles::auto_lock_start(app);
  return {};
}

void app_close(App& app) {
  if (!app.store) return;
  if (app.profiles) {
    profiles::store_close(*app.profiles, *app.store);
  } else {
    (void)store::store_take(*app.store);
  }
}

}  // namespace torvelle::app
