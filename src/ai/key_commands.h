// The commands that give an AI model entry its key, take it away, make an entry active or
// remove it, and the connection test. They act on the configuration of the profile's current
// mode (own entries and keys, or the shared ones). Keys go only to the credential store; views
// show only whether a key is set.
#pragma once

#include <optional>
#include <string>

#include "ai/config/config.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
namespace profiles {
class Profiles;
}
}  // namespace torvelle

namespace torvelle::ai {

inline constexpr std::size_t kApiKeyMaxBytes = 500;

// Own mode: writes ai.models and ai.provider (none returned); shared mode: the new SharedAi.
Result<std::optional<SharedAi>> ai_config_save(store::Connection& conn, const AiConfig& config);

Status ai_key_set(App& app, store::Store& store, profiles::Profiles& profiles, std::string model_id, std::string key);
Status ai_key_clear(App& app, store::Store& store, std::string model_id);
Result<Json> ai_model_activate(App& app, store::Store& store, profiles::Profiles& profiles, std::string id);
Result<Json> ai_model_remove(App& app, store::Store& store, profiles::Profiles& profiles, std::string id);

// One tiny JSON request to the entry (the active one without an id): {"ok", "message"}.
Result<Json> ai_test(store::Store& store, std::optional<std::string> model_id);
// The request the test sends (exposed for the golden test).
AiRequest ai_test_request();

}  // namespace torvelle::ai
