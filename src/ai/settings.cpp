/*
 * Settles whether a profile's AI runs on its own model entries or on the set shared by all
 * profiles, and reports the outcome. The choice is the ai.mode setting in the profile's Store, the
 * shared set lives in the Profiles settings, and keys sit in the keychain under own or shared
 * entry names. A changed shared set is saved while no Store lock is held here; the Store is then
 * locked to release failed assessments and build the view. The change event and the worker start
 * follow once that lock is released.
 */
#include "ai/settings.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "ai/provider/budget.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/json.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "ai/worker.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

void log_line(std::string_view prefix, const AppError& e) {
  std::cerr << prefix << error_display(e) << "\n";
}

constexpr std::string_view kMigrateLog = "przeniesienie ustawień AI profilu: ";
constexpr std::string_view kSharedLog = "wspólne ustawienia AI: ";

// Only error_at is emptied; the error text stays in the row, and rows without an error are
// untouched.
Status clear_failed_assessments(store::Connection& conn) {
  TV_TRY(store::execute(conn, "UPDATE ai_state SET error_at = NULL WHERE error IS NOT NULL"));
  return {};
}

void announce() { emit_event("ai-settings-changed", Json()); }

enum class Decision { Nothing, Own, Shared, Promote };

// What the migration does for a profile whose mode is undecided.
Result<Decision> migration_decision(store::Connection& conn, const std::optional<SharedAi>& shared,
                                    const std::string& profile_id) {
  const AiConfig own = TV_TRY(ai_own_config_read(conn, profile_id));
  const ModelEntry& a = own.active_entry();
  // Only the active entry is weighed. A missing key counts as never set up and gives Shared,
  // except for an "openai" entry with a base URL of its own, which counts as set up even without a
  // key.
  if (!(a.kind == "openai" && !a.base_url.empty())) {
    auto key = TV_TRY(keychain_secret_get(ai_own_key_entry_name(a.id, profile_id)));
    if (!key) return Decision::Shared;
  }
  if (!shared) return Decision::Promote;
  const AiConfig sc = ai_shared_config_read(shared);
  const ModelEntry& s = sc.active_entry();
  const ModelDefaults da = ai_model_defaults(a), ds = ai_model_defaults(s);
  if (a.kind != s.kind || da.base_url != ds.base_url || da.model != ds.model) return Decision::Own;
  auto shared_key = TV_TRY(keychain_secret_get(platform::shared_ai_entry_name(s.id)));
  auto own_key = TV_TRY(keychain_secret_get(ai_own_key_entry_name(a.id, profile_id)));
  // The keys are compared as optionals, so two missing keys are equal: the same keyless endpoint
  // on both sides gives Shared, while a key on one side only gives Own.
  return shared_key == own_key ? Decision::Shared : Decision::Own;
}

}  // namespace

void ai_settings_migrate(profiles::Profiles& profiles, store::Store& store) {
  std::lock_guard write(ai_settings_write_lock());
  // The Profiles data is read before the Store lock is taken, and a promoted set is carried out of
  // the locked block in a local, so neither step nests the two locks.
  const std::optional<SharedAi> shared = profiles::app_settings_snapshot(profiles).ai;
  const std::string profile_id = profiles.active_id();
  std::optional<SharedAi> promoted;
  {
    auto guard = store::store_lock(store);
    if (!guard.ok()) return log_line(kMigrateLog, guard.error());
    auto mode = ai_mode_read(guard->conn());
    if (!mode.ok()) return log_line(kMigrateLog, mode.error());
    // A stored mode ends the migration here. An error before the mode is written leaves it
    // undecided, so the next open tries again.
    if (*mode != AiMode::Unset) return;
    auto decision = migration_decision(guard->conn(), shared, profile_id);
    if (!decision.ok()) return log_line(kMigrateLog, decision.error());
    if (*decision == Decision::Own || *decision == Decision::Shared) {
      if (auto w = store::settings_set(guard->conn(), "ai.mode", *decision == Decision::Own ? "own" : "shared"); !w.ok())
        return log_line(kMigrateLog, w.error());
    } else if (*decision == Decision::Promote) {
      auto s = ai_settings_to_shared(guard->conn(), profile_id);
      if (!s.ok()) return log_line(kMigrateLog, s.error());
      promoted = std::move(s).value();
    }
  }
  if (promoted)
    if (auto st = shared_ai_store(profiles, *promoted); !st.ok()) log_line(kSharedLog, st.error());
}

Result<SharedAi> ai_settings_to_shared(store::Connection& conn, std::string_view profile_id) {
  const AiConfig own = TV_TRY(ai_own_config_read(conn, profile_id));
  // Keys are copied before the mode changes, so a keychain error returns with ai.mode as it was.
  // An entry without a key is skipped, and the own keys stay in place. The caller still has to
  // pass the result to shared_ai_store.
  for (const auto& e : own.models) {
    auto key = TV_TRY(keychain_secret_get(ai_own_key_entry_name(e.id, profile_id)));
    if (key) TV_TRY(keychain_secret_set(platform::shared_ai_entry_name(e.id), *key));
  }
  TV_TRY(store::settings_set(conn, "ai.mode", "shared"));
  SharedAi s;
  s.provider = own.active;
  s.models = own.models;
  return s;
}

Status shared_ai_store(profiles::Profiles& profiles, const SharedAi& shared) {
  profiles::shared_ai_publish(shared);
  // The whole snapshot is saved back with only its ai part replaced, which keeps the other
  // application settings.
  profiles::AppSettings settings = profiles::app_settings_snapshot(profiles);
  settings.ai = shared;
  return profiles::app_settings_save(profiles, std::move(settings));
}

Result<AiSettingsView> ai_settings_view(store::Connection& conn) {
  const AiConfig config = TV_TRY(ai_model_resolve(conn));
  AiSettingsView v;
  v.own = config.own;
  v.shared_set = profiles::shared_ai_current().has_value();
  v.active = config.active;
  for (const auto& e : config.models) {
    // A keychain error shows the entry as having no key instead of failing the whole view.
    auto key = keychain_secret_get(ai_key_entry_name(config.own, e.id));
    v.models.push_back({e, key.ok() && key->has_value()});
  }
  v.daily_limit = TV_TRY(ai_daily_limit_get(conn));
  const auto similar = TV_TRY(store::settings_get(conn, "ai.reply_similar"));
  // Absent means on; only a stored "0" turns it off.
  v.reply_similar = !(similar && *similar == "0");
  return v;
}

Json ai_settings_json(const AiSettingsView& view) {
  Json o = Json::object();
  o["mode"] = view.own ? "own" : "shared";
  o["sharedSet"] = view.shared_set;
  o["active"] = view.active;
  o["dailyLimit"] = view.daily_limit;
  Json models = Json::array();
  for (const auto& m : view.models) {
    Json e = Json::object();
    e["id"] = m.entry.id;
    e["name"] = m.entry.name;
    e["kind"] = m.entry.kind;
    e["baseUrl"] = m.entry.base_url;
    e["model"] = m.entry.model;
    e["keySet"] = m.key_set;
    e["defaultBaseUrl"] = std::string(ai_default_base_url(m.entry.kind));
    e["defaultModel"] = std::string(ai_default_model(m.entry.kind));
    models.push_back(std::move(e));
  }
  o["models"] = std::move(models);
  o["replySimilar"] = view.reply_similar;
  return o;
}

Result<AiSettingsView> ai_settings_commit(App& app, store::Store& store, profiles::Profiles& profiles,
                                          const std::optional<SharedAi>& shared) {
  (void)app;
  // The shared set must be in place before the view is built, because the view reads the published
  // shared settings.
  if (shared) TV_TRY(shared_ai_store(profiles, *shared));
  AiSettingsView view;
  {
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(clear_failed_assessments(guard.conn()));
    view = TV_TRY(ai_settings_view(guard.conn()));
  }
  announce();
  ai::ai_worker_ensure(store);
  return view;
}

Result<Json> ai_promote_to_shared(App& app, store::Store& store, profiles::Profiles& profiles) {
  std::lock_guard write(ai_settings_write_lock());
  SharedAi shared;
  {
    // The guard's scope ends before ai_settings_commit, which takes the Store lock itself; the
    // write lock stays held until the commit is done.
    auto guard = TV_TRY(store::store_lock(store));
    shared = TV_TRY(ai_settings_to_shared(guard.conn(), store::current_profile_id()));
  }
  const AiSettingsView view = TV_TRY(ai_settings_commit(app, store, profiles, shared));
  return ai_settings_json(view);
}

Result<Json> ai_mode_set(App& app, store::Store& store, std::string mode) {
  (void)app;
  if (mode != "own" && mode != "shared")
    return msg_error("Nieznany tryb ustawień AI.", "Unknown AI settings mode.");
  AiSettingsView view;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The mode, the released assessments and the view share one hold of the lock, so the returned
    // view reflects the mode just written.
    TV_TRY(store::settings_set(guard.conn(), "ai.mode", mode));
    TV_TRY(clear_failed_assessments(guard.conn()));
    view = TV_TRY(ai_settings_view(guard.conn()));
  }
  announce();
  ai::ai_worker_ensure(store);
  return ai_settings_json(view);
}

Result<Json> ai_mode_get(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  const AiMode mode = TV_TRY(ai_mode_read(guard.conn()));
  // An undecided mode is reported as "own".
  return Json(mode == AiMode::Shared ? "shared" : "own");
}

}  // namespace torvelle::ai
