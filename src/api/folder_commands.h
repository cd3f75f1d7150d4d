// The folder commands of the front end: switch a folder's sync and analysis (folder_set), apply
// any part of its settings (folder_configure), create a folder on the server (folder_create).
// The settings are written by sync::folder_mode_set under the Store lock, which also re-derives
// the inherited settings of the account's other folders; folder_create holds no lock across the
// server. Each successful command announces "mail-changed"; a change that can start a sync wakes
// the scheduler.
#pragma once

#include <cstdint>
#include <string>

#include "lib/error.h"
#include "lib/json.h"
#include "sync/folder_create.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

// The `patch` of folder_configure: mode, analyze, applyToChildren, clientFolders, ticketPolicy
// (null or absent keep), reset (absent is false, null refused).
JsonResult<sync::FolderPatch> folder_patch_from_json(const Json& object);

Status folder_set(App& app, store::Store& store, SyncState& sync, std::int64_t id, bool watch, bool analyze);
Status folder_configure(App& app, store::Store& store, SyncState& sync, std::int64_t id, sync::FolderPatch patch);
Result<std::int64_t> folder_create(App& app, store::Store& store, std::int64_t account_id, std::string path);

}  // namespace torvelle::api
