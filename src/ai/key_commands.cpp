/*
 * Carries out the commands on existing AI model entries: setting and clearing a key, activating,
 * removing and testing. Activation and removal take the settings write lock, resolve the
 * configuration under the Store lock, change it and hand it to ai_config_save. That call either
 * writes the profile's settings or returns a shared configuration, which ai_settings_commit
 * receives after the Store lock is released. Keys follow a separate path into the credential
 * store, under a name chosen by the configuration's own flag. The test changes nothing and reports
 * a failed connection as an ordinary result.
 */
#include "ai/key_commands.h"

#include <nlohmann/json.hpp>

#include "ai/prompt/prompt.h"
#include "ai/provider/budget.h"
#include "ai/settings.h"
#include "i18n/i18n.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "profiles/profiles.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

AppError no_such_model() { return msg_error("Nie ma takiego modelu AI.", "No such AI model."); }

// Accepts 1 to kApiKeyMaxBytes bytes without white space. The length is in bytes, while the
// white-space test goes by Unicode characters, so a no-break space pasted inside a key is refused
// too. next_char moves pos forward.
bool key_well_formed(std::string_view key) {
  if (key.empty() || key.size() > kApiKeyMaxBytes) return false;
  std::size_t pos = 0;
  while (pos < key.size())
    if (unicode::is_white_space(unicode::next_char(key, pos))) return false;
  return true;
}

// Fills in the active id and the new-style list; ai_shared_config_read prefers a non-empty list to
// the older provider map.
SharedAi shared_from(const AiConfig& config) {
  SharedAi s;
  s.provider = config.active;
  s.models = config.models;
  return s;
}

}  // namespace

Result<std::optional<SharedAi>> ai_config_save(store::Connection& conn, const AiConfig& config) {
  // Nothing is stored in this case: the caller has to pass the returned value to
  // ai_settings_commit, or the change is lost.
  if (!config.own) return std::optional<SharedAi>(shared_from(config));
  TV_TRY(store::settings_set(conn, "ai.models", ai_models_json(config.models)));
  TV_TRY(store::settings_set(conn, "ai.provider", config.active));
  return std::optional<SharedAi>();
}

// Stores the trimmed key for an entry of the current configuration. The id is checked first, so no
// key is written under the name of an unknown model.
Status ai_key_set(App& app, store::Store& store, profiles::Profiles& profiles, std::string model_id, std::string key) {
  const std::string trimmed(unicode::trim(key));
  if (!key_well_formed(trimmed))
    return msg_error("Klucz API jest pusty albo zawiera spacje.", "The API key is empty or contains spaces.");
  std::lock_guard write(ai_settings_write_lock());
  AiConfig config;
  {
    auto guard = TV_TRY(store::store_lock(store));
    config = TV_TRY(ai_model_resolve(guard.conn()));
  }
  if (!config.find(model_id)) return no_such_model();
  TV_TRY(keychain_secret_set(ai_key_entry_name(config.own, model_id), trimmed));
  std::optional<SharedAi> created;
  // When no shared configuration has been saved yet, the resolved one, built from defaults, is
  // committed with the key. If one exists, created stays empty, as it does in own mode.
  if (!config.own && !profiles::app_settings_snapshot(profiles).ai) created = shared_from(config);
  TV_TRY(ai_settings_commit(app, store, profiles, created));
  return {};
}

// Needs just the mode from the configuration, to pick the own or the shared key name. Clearing a
// key that is already gone succeeds and still sends the event.
Status ai_key_clear(App& app, store::Store& store, std::string model_id) {
  (void)app;
  bool own = true;
  {
    auto guard = TV_TRY(store::store_lock(store));
    own = TV_TRY(ai_model_resolve(guard.conn())).own;
  }
  TV_TRY(keychain_secret_delete(ai_key_entry_name(own, model_id)));
  emit_event("ai-settings-changed", Json());
  return {};
}

// The write lock is held until the commit is done, so two overlapping changes can't both start
// from the same old list.
Result<Json> ai_model_activate(App& app, store::Store& store, profiles::Profiles& profiles, std::string id) {
  std::lock_guard write(ai_settings_write_lock());
  std::optional<SharedAi> shared;
  {
    auto guard = TV_TRY(store::store_lock(store));
    AiConfig config = TV_TRY(ai_model_resolve(guard.conn()));
    if (!config.find(id)) return no_such_model();
    config.active = id;
    shared = TV_TRY(ai_config_save(guard.conn(), config));
  }
  return ai_settings_json(TV_TRY(ai_settings_commit(app, store, profiles, shared)));
}

// Removes the entry and then its key, and gives the new settings view.
Result<Json> ai_model_remove(App& app, store::Store& store, profiles::Profiles& profiles, std::string id) {
  std::lock_guard write(ai_settings_write_lock());
  std::optional<SharedAi> shared;
  {
    auto guard = TV_TRY(store::store_lock(store));
    AiConfig config = TV_TRY(ai_model_resolve(guard.conn()));
    if (!config.find(id)) return no_such_model();
    std::vector<ModelEntry> rest;
    for (auto& e : config.models)
      if (e.id != id) rest.push_back(e);
    // Several entries sharing the id and making up the whole list would leave none: refused
    // like removing the only entry, so an empty list is never saved.
    if (config.models.size() == 1 || rest.empty())
      return msg_error("Nie można usunąć jedynego modelu AI.", "You can't delete the only AI model.");
    config.models = std::move(rest);
    // If the active entry goes, the first remaining one takes over: removing the active "openai"
    // from "anthropic", "openai" makes "anthropic" active. rest is known to be non-empty here.
    if (config.active == id) config.active = config.models.front().id;
    shared = TV_TRY(ai_config_save(guard.conn(), config));
    // The key goes after the save, so a failed save leaves the entry with its key.
    TV_TRY(keychain_secret_delete(ai_key_entry_name(config.own, id)));
  }
  return ai_settings_json(TV_TRY(ai_settings_commit(app, store, profiles, shared)));
}

AiRequest ai_test_request() {
  AiRequest r;
  r.system = "Odpowiadasz wyłącznie obiektem JSON.";
  r.user = "Zwróć {\"ok\": true}.";
  r.schema = {{"type", "object"},
              {"properties", {{"ok", {{"type", "boolean"}}}}},
              {"required", nlohmann::json::array({"ok"})},
              {"additionalProperties", false}};
  r.effort = "low";
  r.max_tokens = 2000;
  return r;
}

Result<Json> ai_test(store::Store& store, std::optional<std::string> model_id) {
  AiConfig config;
  {
    auto guard = TV_TRY(store::store_lock(store));
    config = TV_TRY(ai_model_resolve(guard.conn()));
  }
  // The pointer goes into config, which has to live until the test is over. An unknown id gives
  // null, while active_entry always yields an entry.
  const ModelEntry* entry = model_id ? config.find(*model_id) : &config.active_entry();
  if (!entry) return no_such_model();

  // The lambda gives TV_AI_TRY its own function to return from: a missing key, a bad address or a
  // failed request ends up in outcome, not as an error of the command. The Store lock is already
  // released, so a slow request doesn't hold it.
  auto outcome = [&]() -> AiResult<std::string> {
    const ModelDefaults d = ai_model_defaults(*entry);
    auto key = TV_AI_TRY(ai_key_load(config, entry->id));
    std::optional<std::string_view> key_view;
    if (key) key_view = *key;
    const AiProvider provider = TV_AI_TRY(ai_provider_build(ai_kind_code(entry->kind), d.base_url, d.model, key_view));
    const AiCompletion answer = TV_AI_TRY(ai_retry(provider, ai_test_request(), {}));
    auto parsed = ai_json_reply_parse(answer.text);
    const Json* ok = parsed.ok() ? json_find(*parsed, "ok") : nullptr;
    // Reaching the server isn't enough: the reply must be JSON whose "ok" is the boolean true.
    // {"ok": "true"} fails, as it is a string.
    if (!ok || !ok->is_boolean() || !ok->get<bool>())
      return AiError::invalid_response(
          i18n::tr("model nie odpowiedział według schematu", "the model didn't answer according to the schema"));
    return i18n::trf("Połączenie działa (model {model}).", "The connection works (model {model}).",
                     {i18n::arg("model", provider.model())});
  }();
  Json result = Json::object();
  // The command itself succeeds even when the test fails; the view reads "ok" and shows "message".
  result["ok"] = outcome.ok();
  result["message"] = outcome.ok() ? outcome.value() : ai_error_text(outcome.error());
  return result;
}

}  // namespace torvelle::ai
