// The AI settings modes and view: whether a profile keeps its own model entries and keys or uses
// the ones shared by all profiles, the migration that decides it when a profile opens, promotion
// of a profile's settings to the shared ones, the settings view the front end shows, and the
// common last step of every command that changes the AI settings (ai_settings_commit).
// Commands that read the configuration to write it back hold ai_settings_write_lock() before the
// Store lock and through shared_ai_store, so two shared-mode changes cannot drop each other's.
// The Profiles lock is never taken while the Store lock is held here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct ModelView {
  ModelEntry entry;
  bool key_set = false;
};

struct AiSettingsView {
  bool own = true;
  bool shared_set = false;
  std::string active;
  std::int64_t daily_limit = 0;
  std::vector<ModelView> models;
  bool reply_similar = true;
};

// Runs when a profile's database opens; while ai.mode is undecided it adopts the shared
// settings, keeps the own ones, or promotes the own ones. Failures go to standard error.
void ai_settings_migrate(profiles::Profiles& profiles, store::Store& store);
// Copies the own keys to their shared names, sets ai.mode = "shared", gives the new SharedAi.
Result<SharedAi> ai_settings_to_shared(store::Connection& conn, std::string_view profile_id);
// Publishes the shared settings and writes them to profiles.json.
Status shared_ai_store(profiles::Profiles& profiles, const SharedAi& shared);
// Stores new shared settings (when given), makes failed assessments eligible again, builds the
// view, announces "ai-settings-changed" and makes sure the AI queue worker runs.
Result<AiSettingsView> ai_settings_commit(App& app, store::Store& store, profiles::Profiles& profiles,
                                          const std::optional<SharedAi>& shared);
Result<AiSettingsView> ai_settings_view(store::Connection& conn);
Json ai_settings_json(const AiSettingsView& view);

// Commands.
Result<Json> ai_promote_to_shared(App& app, store::Store& store, profiles::Profiles& profiles);
Result<Json> ai_mode_set(App& app, store::Store& store, std::string mode);
Result<Json> ai_mode_get(store::Store& store);

}  // namespace torvelle::ai
