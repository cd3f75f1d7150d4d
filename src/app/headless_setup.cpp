#include "app/headless_setup.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/paths.h"
#include "progress/progress.h"
#include "services/caches.h"
#include "services/chat_state.h"
#include "services/mcp_state.h"
#include "services/speech_state.h"
#include "services/sync_state.h"
#include "services/update_state.h"

namespace torvelle::app {

Result<std::filesystem::path> headless_data_dir() {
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

Status headless_setup(Shell& shell, App& app) {
  app.shell = &shell;
  progress::progress_registry().set_sink(
      [&shell](const progress::FolderProgress& p) { shell.emit(progress::kFolderProgressEvent, to_json(p)); });

  std::filesystem::path dir = TV_TRY(headless_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::io_errno(ec.value(), dir.string());
  if (!app_data_dir()) set_app_data_dir(dir);
  services::cache_generation_bump();
  std::filesystem::remove_all(services::attachments_cache_dir(dir), ec);
  std::filesystem::remove_all(dir / "forward-files", ec);

  app_register(app.sync, std::make_shared<SyncState>());
  auto update = std::make_shared<UpdateState>();
  update->current_version = TORVELLE_VERSION;
  update->supported = std::getenv("QUILLMAR_DATA_DIR") == nullptr;
  app_register(app.update, std::move(update));
  app_register(app.chat, std::make_shared<ChatState>());
  auto speech = std::make_shared<SpeechState>();
  speech->models_dir = dir / "speech";
  app_register(app.speech, std::move(speech));
  app_register(app.mcp, std::make_shared<McpState>());

  if (!process_app()) set_process_app(&app);
  return {};
}

}  // namespace torvelle::app
