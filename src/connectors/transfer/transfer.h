// The export and import commands of connector settings: the export writes one connector's file
// (never with its secret: the secret and its Basic credential form are searched for in the text,
// and the file must pass the reader) where the user chooses; the pick reads and checks a chosen
// file and shows what the import will create; the create makes the connector from it for the
// account the user chose, without a secret.
// Dialogs go through the application's Shell and are waited for without the Store lock.
// Blocking; run on a task thread.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

// The written path, or null when the dialog was cancelled.
Result<Json> connector_export(App& app, store::Store& store, std::int64_t id);
// {file, summary}, or null when cancelled.
Result<Json> connector_import_pick(App& app);
Result<Json> connector_import_create(App& app, store::Store& store, Json file, std::optional<std::int64_t> account_id);

}  // namespace torvelle::connectors
