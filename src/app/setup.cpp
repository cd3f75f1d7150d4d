#include "app/setup.h"

#include <cstdlib>
#include <mutex>

#include "app/managed.h"
#include "app/services.h"
#include "app/setup_profiles.h"
#include "i18n/i18n.h"
#include "lib/paths.h"

namespace torvelle::app {
namespace {

std::atomic<std::uint64_t> g_cache_generation{0};
std::mutex g_startup_error_mutex;
std::optional<std::string> g_startup_error;

void remove_quietly(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

bool data_dir_overridden() { return std::getenv("QUILLMAR_DATA_DIR") != nullptr; }

Result<std::filesystem::path> resolve_data_dir() {
  if (const char* dir = std::getenv("QUILLMAR_DATA_DIR")) return std::filesystem::path(dir);
  std::filesystem::path base;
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

std::optional<std::string> startup_error() {
  std::lock_guard lock(g_startup_error_mutex);
  return g_startup_error;
}

std::uint64_t cache_generation() { return g_cache_generation.load(); }
std::uint64_t cache_generation_bump() { return g_cache_generation.fetch_add(1) + 1; }

Status app_setup(Shell& shell) {
  progress_sink_install(shell);

  std::filesystem::path dir = TV_TRY(resolve_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io_errno(ec.value(), dir.string());
  if (!app_data_dir()) set_app_data_dir(dir);
  cache_generation_bump();
  remove_quietly(dir / "attachments-cache");
  remove_quietly(dir / "forward-files");

  ProfilesStart start = TV_TRY(start_profiles(dir));
  if (start.open_error) {
    std::lock_guard lock(g_startup_error_mutex);
    g_startup_error = start.open_error;
  }

  // Store, Profiles and SyncState come first: the tasks started below may look for them.
  register_profile_objects(start);
  managed().manage(std::make_shared<SyncState>());
  TV_TRY(updater_plugin_register(shell));
  auto update = std::make_shared<UpdateState>();
  update->supported = !data_dir_overridden();
  managed().manage(update);
  if (!data_dir_overridden()) update_check_loop_start();
  managed().manage(std::make_shared<ChatState>());
  managed().manage(std::make_shared<SpeechState>());
  TV_TRY(tray_build(shell));
  tray_refresh();
  if (start.opened) profile_tasks_start();
  managed().manage(std::make_shared<McpState>());
  mcp_server_start();
  digest_loop_start();
  sla_watch_loop_start();
  snooze_wake_loop_start();
  notification_actions_register(shell);
  payment_reminder_loop_start();
  auto_lock_loop_start();
  return {};
}

}  // namespace torvelle::app
