/*
 * Turns the front end's folder commands into calls of the sync functions. A settings change takes
 * the Store lock, writes through folder_mode_set, releases the lock at the end of the inner block,
 * and only then wakes the scheduler if needed and announces the change. Errors return early, so a
 * failed write neither starts a sync nor tells the front end.
 */
#include "api/folder_commands.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"
#include "sync/sync_state.h"

namespace torvelle::api {

JsonResult<sync::FolderPatch> folder_patch_from_json(const Json& object) {
  sync::FolderPatch p;
  p.mode = TV_TRY(json_get_opt<std::string>(object, "mode"));
  p.analyze = TV_TRY(json_get_opt<bool>(object, "analyze"));
  p.apply_to_children = TV_TRY(json_get_opt<bool>(object, "applyToChildren"));
  p.client_folders = TV_TRY(json_get_opt<bool>(object, "clientFolders"));
  p.ticket_policy = TV_TRY(json_get_opt<std::string>(object, "ticketPolicy"));
  // The optional reader would take null as none; testing for the key first keeps the default when
  // it is absent and leaves any present value to json_get.
  if (json_find(object, "reset")) p.reset = TV_TRY(json_get<bool>(object, "reset"));
  return p;
}

Status folder_set(App& app, store::Store& store, SyncState& sync, std::int64_t id, bool watch, bool analyze) {
  bool was_watched = false;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Read before folder_mode_set overwrites it and under the same lock, or the comparison below
    // would see the new value.
    was_watched = TV_TRY(store::query_one<std::int64_t>(g.conn(), "SELECT watch FROM folders WHERE id = ?1", id)) != 0;
    sync::FolderPatch patch;
    patch.mode = watch ? "full" : "off";
    patch.analyze = analyze;
    TV_TRY(sync::folder_mode_set(g.conn(), id, patch));
  }
  // Only a folder that starts being watched has anything new to fetch.
  if (watch && !was_watched) sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return {};
}

Status folder_configure(App& app, store::Store& store, SyncState& sync, std::int64_t id, sync::FolderPatch patch) {
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(sync::folder_mode_set(g.conn(), id, patch));
  }
  // Signalled after each successful patch, without comparing old and new settings as folder_set
  // does.
  sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return {};
}

Result<std::int64_t> folder_create(App& app, store::Store& store, std::int64_t account_id, std::string path) {
  const std::int64_t id =
      TV_TRY(sync::folder_create_on_server(store, path, sync::default_password_source(), account_id));
  emit_mail_changed(app);
  return id;
}

}  // namespace torvelle::api
