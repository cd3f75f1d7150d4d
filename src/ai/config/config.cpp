/*
 * Turns stored settings into the list of AI model entries with one active entry, and the active
 * entry into a ready provider. ai_model_resolve reads the profile's mode and takes either the
 * profile's own settings or the shared ones; both paths end in complete, which guarantees a
 * non-empty list and an active id that is in it. Empty addresses and models stay empty in the
 * entries and are filled in late by ai_model_defaults. Keys are kept apart from the configuration,
 * in the credential store, under names built from the model id. Commands that change the settings
 * take ai_settings_write_lock before the Store lock.
 */
#include "ai/config/config.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

std::string openai_entry_name() {
  return i18n::tr("Serwer zgodny z OpenAI", "OpenAI-compatible server");
}

// The older single-provider settings: one entry per kind, the kind doubling as the id.
std::vector<ModelEntry> convert_older(const profiles::SharedProvider& anthropic, const profiles::SharedProvider& openai,
                                      std::string_view active, const std::function<bool()>& openai_key_present) {
  // The Claude entry is added unconditionally, so the result has at least one entry.
  std::vector<ModelEntry> list;
  list.push_back({"anthropic", "Claude", "anthropic", anthropic.base_url, anthropic.model});
  // The key lookup comes last, so the credential store is asked only when neither the active
  // choice nor a stored address or model already calls for the second entry.
  if (active == "openai" || !openai.base_url.empty() || !openai.model.empty() || openai_key_present())
    list.push_back({"openai", openai_entry_name(), "openai", openai.base_url, openai.model});
  return list;
}

// Builds a configuration that keeps the rules active_entry relies on: at least one entry, and an
// active id taken from the list. With entries "anthropic" and "openai" and a stored id "m1" that
// matches neither, "anthropic" becomes active as the first one.
AiConfig complete(bool own, std::string_view stored_active, std::vector<ModelEntry> list) {
  AiConfig c;
  c.own = own;
  // The empty address and model of this stand-by entry are replaced by the Claude defaults in
  // ai_model_defaults.
  if (list.empty()) list.push_back({"anthropic", "Claude", "anthropic", "", ""});
  c.active = list.front().id;
  for (const auto& e : list)
    if (e.id == stored_active) {
      c.active = e.id;
      break;
    }
  c.models = std::move(list);
  return c;
}

// A failed read counts as no key here, so trouble with the credential store hides an unused older
// entry instead of failing the whole configuration.
bool key_present(const std::string& entry) {
  auto k = keychain_secret_get(entry);
  return k.ok() && k->has_value();
}

}  // namespace

// Guards the whole read, change and store sequence of the settings commands. The Store lock alone
// is not enough, because the shared settings are committed after it has been released. Take this
// one first, then the Store lock, as the commands do.
std::mutex& ai_settings_write_lock() {
  static std::mutex m;
  return m;
}

// Needs a non-empty list, which complete provides; a default-constructed AiConfig has none. The
// reference points into models, so it ends with the configuration or with a change to the list.
const ModelEntry& AiConfig::active_entry() const {
  if (const ModelEntry* e = find(active)) return *e;
  return models.front();
}

// Gives the first entry with this id, or null. The pointer goes into models and is invalid once
// the list is reallocated.
const ModelEntry* AiConfig::find(std::string_view id) const {
  for (const auto& e : models)
    if (e.id == id) return &e;
  return nullptr;
}

// Every kind other than "anthropic" is handled as OpenAI-compatible, here and in the two defaults
// below.
std::uint8_t ai_kind_code(std::string_view kind) { return kind == "anthropic" ? 0 : 1; }

std::string_view ai_default_base_url(std::string_view kind) {
  return kind == "anthropic" ? kAnthropicDefaultBaseUrl : kOpenAiDefaultBaseUrl;
}

// An OpenAI-compatible server has no default model, so an empty model name stays empty for that
// kind.
std::string_view ai_default_model(std::string_view kind) {
  return kind == "anthropic" ? kAnthropicDefaultModel : std::string_view();
}

ModelDefaults ai_model_defaults(const ModelEntry& entry) {
  return {entry.base_url.empty() ? std::string(ai_default_base_url(entry.kind)) : entry.base_url,
          entry.model.empty() ? std::string(ai_default_model(entry.kind)) : entry.model};
}

// A missing or unknown value reads as Unset, which ai_model_resolve handles like the own mode.
Result<AiMode> ai_mode_read(store::Connection& conn) {
  auto v = TV_TRY(store::settings_get(conn, "ai.mode"));
  if (v && *v == "shared") return AiMode::Shared;
  if (v && *v == "own") return AiMode::Own;
  return AiMode::Unset;
}

// The "ai.models" list takes precedence; the older per-provider settings are read only when it is
// absent. A list that doesn't parse is an error, not a reason to fall back, so damaged settings
// are not silently replaced by older ones.
Result<AiConfig> ai_own_config_read(store::Connection& conn, std::string_view profile_id) {
  const std::string active = TV_TRY(store::settings_get(conn, "ai.provider")).value_or("");
  auto models = TV_TRY(store::settings_get(conn, "ai.models"));
  if (models) {
    auto list = profiles::ai_models_parse(*models);
    if (!list.ok())
      return AppError::msg("Uszkodzona lista modeli AI w ustawieniach profilu: " + list.error().text());
    return complete(true, active, std::move(list).value());
  }
  profiles::SharedProvider anthropic, openai;
  anthropic.base_url = TV_TRY(store::settings_get(conn, "ai.anthropic.base_url")).value_or("");
  anthropic.model = TV_TRY(store::settings_get(conn, "ai.anthropic.model")).value_or("");
  openai.base_url = TV_TRY(store::settings_get(conn, "ai.openai.base_url")).value_or("");
  openai.model = TV_TRY(store::settings_get(conn, "ai.openai.model")).value_or("");
  const std::string pid(profile_id);
  auto list = convert_older(anthropic, openai, active, [&] { return key_present(ai_own_key_entry_name("openai", pid)); });
  return complete(true, active, std::move(list));
}

// Follows the same order as the own settings: the new list if it has entries, otherwise the older
// provider map. Without shared settings the result is the Claude entry, plus the OpenAI-compatible
// one if a shared key for it exists.
AiConfig ai_shared_config_read(const std::optional<SharedAi>& shared) {
  if (shared && !shared->models.empty()) return complete(false, shared->provider, shared->models);
  profiles::SharedProvider anthropic, openai;
  if (shared) {
    if (auto it = shared->providers.find("anthropic"); it != shared->providers.end()) anthropic = it->second;
    if (auto it = shared->providers.find("openai"); it != shared->providers.end()) openai = it->second;
  }
  const std::string active = shared ? shared->provider : std::string();
  auto list = convert_older(anthropic, openai, active, [] { return key_present(platform::shared_ai_entry_name("openai")); });
  return complete(false, active, std::move(list));
}

Result<AiConfig> ai_model_resolve(store::Connection& conn) {
  const std::optional<SharedAi> shared = profiles::shared_ai_current();
  const std::string profile_id = store::current_profile_id();
  const AiMode mode = TV_TRY(ai_mode_read(conn));
  if (mode == AiMode::Shared) return ai_shared_config_read(shared);
  return ai_own_config_read(conn, profile_id);
}

std::string ai_models_json(const std::vector<ModelEntry>& models) {
  Json list = Json::array();
  for (const auto& e : models) {
    Json o = Json::object();
    o["id"] = e.id;
    o["name"] = e.name;
    o["kind"] = e.kind;
    o["baseUrl"] = e.base_url;
    o["model"] = e.model;
    list.push_back(std::move(o));
  }
  // The replace handler substitutes invalid UTF-8; the library's default would throw on it.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ai_own_key_entry_name(std::string_view model_id, std::string_view profile_id) {
  return platform::keychain_entry_name("ai-" + std::string(model_id), profile_id);
}

// In own mode the name depends on the profile that is current at the time of the call; the shared
// name takes no profile.
std::string ai_key_entry_name(bool own, std::string_view model_id) {
  return own ? ai_own_key_entry_name(model_id, store::current_profile_id()) : platform::shared_ai_entry_name(model_id);
}

// A missing entry and an empty secret both come back as an empty optional, so callers have one
// test for "no key". Other failures stay errors.
Result<std::optional<std::string>> keychain_secret_get(std::string_view entry) {
  auto r = platform::credential_store().read(platform::credential_service(), entry);
  if (!r.ok()) {
    if (r.error().is_keyring_no_entry()) return std::optional<std::string>();
    return std::move(r).error();
  }
  if (r->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(r).value());
}

Status keychain_secret_set(std::string_view entry, std::string_view secret) {
  return platform::credential_store().write(platform::credential_service(), entry, secret);
}

Status keychain_secret_delete(std::string_view entry) {
  auto r = platform::credential_store().remove(platform::credential_service(), entry);
  // Deleting a key that isn't there succeeds, so callers needn't check first.
  if (!r.ok() && r.error().is_keyring_no_entry()) return {};
  return r;
}

AiResult<std::optional<std::string>> ai_key_load(const AiConfig& config, std::string_view model_id) {
  auto k = keychain_secret_get(ai_key_entry_name(config.own, model_id));
  if (!k.ok())
    return AiError::config(i18n::trf("Nie udało się odczytać klucza z pęku kluczy: {e}",
                                     "Couldn't read the key from the keychain: {e}",
                                     {i18n::arg("e", error_display(k.error()))}));
  return std::move(k).value();
}

// Builds the provider for one account: the active entry with its defaults, where a non-blank
// ai_model of the account replaces the model name. Address, kind and key still come from the
// active entry.
AiResult<AiProvider> ai_provider_for_account(store::Store& store, std::int64_t account_id) {
  AiConfig config;
  ModelEntry active;
  ModelDefaults resolved;
  {
    // The Store lock covers just the database reads. The results are copied out, so the key is
    // read from the credential store without holding it.
    auto guard = store::store_lock(store);
    if (!guard.ok()) return AiError::provider(error_display(guard.error()));
    auto c = ai_model_resolve(guard->conn());
    if (!c.ok()) return AiError::provider(error_display(c.error()));
    config = std::move(c).value();
    active = config.active_entry();
    resolved = ai_model_defaults(active);
    auto account_model =
        store::query_one<std::string>(guard->conn(), "SELECT ai_model FROM accounts WHERE id = ?1", account_id);
    if (!account_model.ok()) return AiError::provider(error_display(account_model.error()));
    const std::string_view trimmed = unicode::trim(*account_model);
    if (!trimmed.empty()) resolved.model = std::string(trimmed);
  }
  auto key = TV_AI_TRY(ai_key_load(config, active.id));
  // The view points into key, which therefore has to outlive the build call.
  std::optional<std::string_view> key_view;
  if (key) key_view = *key;
  return ai_provider_build(ai_kind_code(active.kind), resolved.base_url, resolved.model, key_view);
}

}  // namespace torvelle::ai
