// Translation of received messages (stored per message and target language, stale once the
// message's text changes) and of the reply being written (returned to the editor as simple HTML,
// never stored), by the profile's active model. The third parties' text travels inside mail data
// blocks; the model's HTML is cleaned by the model-HTML policy. The Store lock is taken for short
// steps only and never held during a model request; the steps after the request retake it at the
// generation of the first, so a profile switched or locked meanwhile fails the command instead of
// receiving the other profile's rows. Spawned commands, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/provider/ai_error.h"
#include "ai/provider/provider.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

struct TranslationLanguage {
  std::string_view code;
  std::string_view name;  // English, as the system prompt names the target
};
// The 26 languages in their fixed order.
std::span<const TranslationLanguage> translation_languages();
// The table's code of `code` after trimming and ASCII lower-casing, if it is one.
std::optional<std::string_view> translation_code_find(std::string_view code);
// The English name, or "Unknown language: {code}" with the code as given.
Result<std::string_view> translation_language(std::string_view code);

// The active model entry's provider (the first entry when none is active); the failure is
// already the user's message.
Result<AiProvider> translation_model_resolve(store::Store& store);

// 64-bit FNV-1a of the text's bytes as 16 lower-case hex digits.
std::string source_hash(std::string_view text);

struct TranslatedSource {
  std::string subject;
  std::string text;  // the body (its HTML's text when it has no plain text), quoted lines gone
};
// Under the caller's lock; "no such message" when it is gone.
Result<TranslatedSource> translated_message_load(store::Connection& conn, std::int64_t message_id);

std::string translate_reply_system_prompt(std::string_view language);
std::string translate_reply_prompt(std::string_view cleaned_html);
nlohmann::json translate_reply_schema();
// The cleaned HTML of the answer, or the detail text of an unusable one.
Result<std::string> translate_reply_parse(std::string_view answer);

std::string translate_message_system_prompt(std::string_view language);
std::string translate_message_prompt(std::string_view subject, std::string_view body, std::size_t cut);
nlohmann::json translate_message_schema();
struct MessageTranslation {
  std::string source_lang;  // a table code or ""
  std::string text;         // trimmed, at most 40,000 characters
};
Result<MessageTranslation> translate_message_parse(std::string_view answer);

struct StoredTranslation {
  std::int64_t message_id = 0;
  std::string lang;  // as requested
  std::string source_lang;
  std::string text;
  std::string model;
  std::int64_t created_at = 0;
  std::string source_hash;
  bool truncated = false;
};
Status translation_store(store::Connection& conn, const StoredTranslation& row);
// {messageId, lang, sourceLang, text, model, createdAt, truncated}, in that order.
Json translation_json(const StoredTranslation& row);

// The commands.
Result<std::string> ai_translate_reply(store::Store& store, std::string html, std::string lang);
Result<Json> ai_translate_message(store::Store& store, std::int64_t message_id, std::string lang);
Result<Json> ai_translation_get(store::Store& store, std::int64_t message_id, std::string lang);

}  // namespace torvelle::ai
