/*
 * Prepares the application state for a run without a desktop window. It settles the data directory
 * first, since the caches, the profiles and the speech models are all found from it, then picks
 * the credential store and opens the profile list. Whether the active profile starts locked
 * decides if its database is opened and its background tasks are started. The shell and the App
 * are kept by reference in callbacks and tasks, so both must outlive them.
 */
#include "app/headless_setup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/paths.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "platform/system_auth.h"
#include "profiles/active_store.h"
#include "profiles/autolock.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "progress/progress.h"
#include "runtime/task.h"
#include "services/ai_settings.h"
#include "services/caches.h"
#include "services/chat_state.h"
#include "services/mcp.h"
#include "services/mcp_state.h"
#include "services/speech_state.h"
#include "services/sync_state.h"
#include "services/update_state.h"
#include "store/store.h"

namespace torvelle::app {

// With HOME=/home/u and no other variable set, the result is
// /home/u/.local/share/pl.velmora.quillmar. A directory from QUILLMAR_DATA_DIR is used as it is,
// with no folder name added.
Result<std::filesystem::path> headless_data_dir() {
  if (const char* dir = std::getenv("QUILLMAR_DATA_DIR")) return std::filesystem::path(dir);
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is passed over and HOME is tried instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return AppError::io("NotFound", i18n::tr("nie można ustalić katalogu danych programu",
                                             "cannot resolve the application data directory"));
  }
  return base / "pl.velmora.quillmar";
}

Status headless_setup(Shell& shell, App& app) {
  app.shell = &shell;
  progress::progress_registry().set_sink(
      [&shell](const progress::FolderProgress& p) { shell.emit(progress::kFolderProgressEvent, to_json(p)); });

  std::filesystem::path dir = TV_TRY(headless_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists is not an error here.
  if (ec) return AppError::io_errno(ec.value(), dir.string());
  // A directory set earlier in the process is kept.
  if (!app_data_dir()) set_app_data_dir(dir);
  services::cache_generation_bump();
  // ec is not looked at after either removal, so a cache that cannot be deleted does not stop the
  // start.
  std::filesystem::remove_all(services::attachments_cache_dir(dir), ec);
  std::filesystem::remove_all(dir / "forward-files", ec);

  // Secrets go to the Secret Service when one answers; otherwise they live only as long as this
  // process, which the user must hear about once.
  platform::CredentialStoreChoice secrets = platform::choose_credential_store();
  if (!secrets.persistent) {
    std::fprintf(stderr, "torvelle-headless: secrets are kept in memory for this process only: %s\n",
                 secrets.fallback_reason.c_str());
  }
  platform::set_credential_store(std::move(secrets.store));

  std::shared_ptr<profiles::Profiles> profile_list = TV_TRY(profiles::profiles_open(dir, platform::make_system_auth()));
  auto store = std::make_shared<store::Store>();
  const std::string active_id = profile_list->active_id();
  auto active = profiles::profile_find(*profile_list, active_id);
  // Needs all three: a protected profile that does not ask at start is opened like an unprotected
  // one.
  const bool starts_locked = active.ok() && active->is_protected && active->ask_at_start;
  if (starts_locked) {
    // Only the profile's id is recorded; the Store registered below stays unopened.
    store::current_profile_id_set(active_id);
  } else {
    TV_TRY(profiles::open_active_profile_store(*profile_list, *store, active_id));
    services::ai_settings_migrate(*profile_list, *store);
  }

  // The moves leave store and profile_list empty, so work that needs them has to come before these
  // lines.
  app_register(app.store, std::move(store));
  app_register(app.profiles, std::move(profile_list));
  app_register(app.sync, std::make_shared<SyncState>());
  auto update = std::make_shared<UpdateState>();
  update->current_version = TORVELLE_VERSION;
  // Updates are marked unsupported whenever QUILLMAR_DATA_DIR is set, even to an empty value.
  update->supported = std::getenv("QUILLMAR_DATA_DIR") == nullptr;
  app_register(app.update, std::move(update));
  app_register(app.chat, std::make_shared<ChatState>());
  auto speech = std::make_shared<SpeechState>();
  speech->models_dir = dir / "speech";
  app_register(app.speech, std::move(speech));
  // Skipped for a locked start, where no database is open yet.
  if (!starts_locked) {
    profiles::profile_tasks_start(app);
    profiles::outbox_worker_start(app);
  }
  app_register(app.mcp, std::make_shared<McpState>());
  // The server records and announces its own failures.
  runtime::spawn([&app] { (void)services::mcp_server_start(app); });

  if (!process_app()) set_process_app(&app);
  (void)profiles::auto_lock_start(app);
  return {};
}

}  // namespace torvelle::app
