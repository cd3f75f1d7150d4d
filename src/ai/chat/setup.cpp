/*
 * Turns the stored AI configuration into a plain snapshot and its JSON form. The descriptive
 * fields are filled before the key and model checks, so a setup that is not ready still shows
 * which entry is active; only a configuration that fails to load leaves them empty.
 */
#include "ai/chat/setup.h"

#include <nlohmann/json.hpp>

#include "ai/config/config.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/store.h"

namespace torvelle::ai {

ChatSetup chat_model_resolve(store::Store& store) {
  ChatSetup out;
  // The lambda limits the life of the lock guard, so the lock is gone before ai_key_load runs, and
  // gives TV_TRY a Result to return early into.
  auto config = [&]() -> Result<AiConfig> {
    auto g = TV_TRY(store::store_lock(store));
    return ai_model_resolve(g.conn());
  }();
  if (!config) {
    out.problem = error_display(config.error());
    return out;
  }
  const ModelEntry& entry = config->active_entry();
  out.provider = ai_kind_code(entry.kind) == 0 ? "anthropic" : "openai";
  out.model = ai_model_defaults(entry).model;
  out.active = entry.id;
  out.name = entry.name;
  for (const auto& m : config->models) out.models.emplace_back(m.id, m.name);
  if (out.provider == "anthropic") {
    auto key = ai_key_load(*config, entry.id);
    // A failed load and an absent key are treated alike.
    if (!key || !*key) {
      out.no_key = true;
      out.problem = ai_error_text(AiError::no_key());
      return out;
    }
  }
  if (unicode::trim(out.model).empty()) {
    out.problem = i18n::tr("Nie wybrano modelu: uzupełnij go w Ustawieniach (Analiza AI).",
                           "No model selected: set one in Settings (AI Analysis).");
    return out;
  }
  out.ready = true;
  return out;
}

Json chat_setup_json(const ChatSetup& s) {
  Json o = Json::object();
  o["provider"] = s.provider;
  o["model"] = s.model;
  o["active"] = s.active;
  o["name"] = s.name;
  Json models = Json::array();
  for (const auto& [id, name] : s.models) models.push_back(Json{{"id", id}, {"name", name}});
  o["models"] = std::move(models);
  o["ready"] = s.ready;
  o["noKey"] = s.no_key;
  o["problem"] = s.problem ? Json(*s.problem) : Json(nullptr);
  return o;
}

}  // namespace torvelle::ai
