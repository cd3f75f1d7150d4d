/*
 * Carries a reply suggestion from the request to its JSON answer. ai_reply_suggest builds the
 * provider, registers the request under its id and runs the work: gather the context, take from
 * the budget, call the provider, record the usage, then turn the answer into HTML and cited
 * sources. The Store lock is taken for separate short steps and is not held during the provider
 * call. ai_reply_cancel reaches a running request through the shared ReplyRequests, whose stop
 * token the work checks between its steps.
 */
#include "ai/reply/suggest.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "ai/assess/assess.h"
#include "ai/chat/setup.h"
#include "ai/config/config.h"
#include "ai/prompt/prompt.h"
#include "ai/provider/budget.h"
#include "ai/reply/context.h"
#include "ai/reply/reply_prompt.h"
#include "ai/reply/selection.h"
#include "ai/reply/similar.h"
#include "ai/settings.h"
#include "ai/sources/sources.h"
#include "ai/usage.h"
#include "folder_roles/folder_ai.h"
#include "i18n/i18n.h"
#include "knowledge/knowledge.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

AppError failure(const AiError& e) { return AppError::msg(ai_error_text(e)); }
// Wraps an ordinary error as a provider error first, so that its text goes through ai_error_text
// like the others.
AppError provider_failure(const AppError& e) { return failure(AiError::provider(error_display(e))); }
AppError cancelled() { return AppError::msg(std::string(kReplyCancelled)); }

}  // namespace

namespace {

// What the first hold reads: everything of the request but the similar threads.
struct ReplyBase {
  ReplyMessage message;
  PromptSelection knowledge;
  PromptSelection templates;
  std::optional<FolderInstructions> instructions;
  // Ranks the knowledge sources and finds the similar threads; the prompt's own selections use the
  // whole message body instead.
  std::string sources_query;
  std::vector<ReplySource> offered;
  // Filled only when similar is true; otherwise it keeps its default and must not be used.
  ReplyTarget target;
  bool similar = false;
};

// Reads all of this on one connection. reply_context_gather calls it under a single lock, so the
// message, the knowledge and the settings belong to the same state of the Store.
Result<ReplyBase> reply_base_read(store::Connection& conn, std::int64_t message_id, const std::string& hint) {
  ReplyBase base;
  base.message = TV_TRY(reply_message_read(conn, message_id));
  const ReplyMessage& message = base.message;
  base.knowledge = TV_TRY(knowledge_for_prompt(conn, message.account_id, message.record, hint));
  base.templates = TV_TRY(templates_for_prompt(conn, message.account_id, message.record, hint));
  const auto folder = TV_TRY(folder_roles::folder_ai_instructions_get(conn, message.folder_id));
  if (folder) base.instructions = FolderInstructions{folder->source_name, folder->text, folder->inherited};
  base.sources_query =
      reply_query_text(message.record.latest.subject, message.record.ticket_subject,
                       truncate_chars(strip_quoted_lines(message.record.latest.body), kSourceTextMax).first, hint);
  // The list is read again because the selection returns only titles and texts, while a source
  // also needs the id of its entry.
  const auto entries = TV_TRY(knowledge::knowledge_effective_list(conn, message.account_id));
  base.offered = knowledge_sources(entries, base.knowledge.included, base.sources_query);
  base.similar = TV_TRY(reply_similar_enabled(conn));
  if (base.similar) base.target = TV_TRY(reply_client_context(conn, message_id));
  return base;
}

// Needs no connection, so it can run after the lock is released. It takes base by value because it
// moves the offered sources out of it.
ReplyWork reply_work_make(ReplyBase base, const std::vector<SimilarThread>& threads, bool reply_all,
                          const std::string& hint, const std::string& current) {
  ReplyWork work;
  work.similar = base.similar;
  work.offered = std::move(base.offered);
  for (auto& s : similar_threads_as_sources(threads)) work.offered.push_back(std::move(s));
  // Numbers run from 1 across both kinds: four knowledge entries and two threads become 1 to 4 and
  // 5 to 6. This has to come before the prompt is built, since the numbers the model reports are
  // later looked up in this same list.
  for (std::size_t i = 0; i < work.offered.size(); ++i) work.offered[i].n = i + 1;
  work.request.system = reply_system_prompt(base.message.account, base.knowledge, base.templates, base.instructions);
  work.request.user = reply_prompt_with_sources(
      reply_user_prompt(base.message.record, reply_all, hint, current, runtime::clock().unix_seconds()),
      work.offered);
  work.request.schema = reply_response_schema();
  work.request.effort = "medium";
  work.request.max_tokens = 8000;
  return work;
}

// The database file of a connection that readers of their own may share: a file in WAL mode,
// where a reader neither blocks the Store's writes nor waits for them. Empty otherwise (an
// in-memory database, or a rollback journal, where a long reader would hold up the next commit).
Result<std::string> shared_read_path(store::Connection& conn) {
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  if (file == nullptr || *file == '\0') return std::string();
  const auto mode = TV_TRY(store::query_one<std::string>(conn, "PRAGMA journal_mode"));
  if (mode != "wal") return std::string();
  // The pointer belongs to the SQLite connection, so the path is copied into a string that stays
  // usable after the lock is gone.
  return std::string(file);
}

Result<std::vector<SimilarThread>> similar_threads_apart(const std::string& path, const ReplyTarget& target,
                                                         std::string_view query_text) {
  auto reader = TV_TRY(store::Connection::open(path, false));
  // Makes SQLite refuse changes through this connection, so the search cannot write to a file the
  // Store is using.
  TV_TRY(reader.exec("PRAGMA query_only = ON"));
  return similar_threads_find(reader, target, query_text);
}

}  // namespace

// Does the whole read on the caller's connection, with no locking and no second reader.
Result<ReplyWork> reply_context_read(store::Connection& conn, std::int64_t message_id, bool reply_all,
                                     const std::string& hint, const std::string& current) {
  ReplyBase base = TV_TRY(reply_base_read(conn, message_id, hint));
  std::vector<SimilarThread> threads;
  if (base.similar) threads = TV_TRY(similar_threads_find(conn, base.target, base.sources_query));
  return reply_work_make(std::move(base), threads, reply_all, hint, current);
}

// Works in up to three stages: the base is read under the lock, the threads are searched, and the
// request is put together with no lock held. With a shared file the search runs between two short
// holds; without one it runs inside the second hold, which still lets other users of the Store in
// between. on_hold is told of one hold, or of two when similar threads are on.
Result<ReplyWork> reply_context_gather(store::Store& store, std::int64_t message_id, bool reply_all,
                                       const std::string& hint, const std::string& current,
                                       const ReplyHoldProbe& on_hold) {
  using Clock = std::chrono::steady_clock;
  // The probe hears of a hold once it is over, so it may itself use the Store.
  auto held = [&](Clock::duration d) {
    if (on_hold) on_hold(d);
  };
  ReplyBase base;
  std::uint64_t generation = 0;
  std::string path;
  Clock::duration took{};
  {
    auto g = TV_TRY(store::store_lock(store));
    const auto since = Clock::now();
    base = TV_TRY(reply_base_read(g.conn(), message_id, hint));
    // Uses the Store's own connection, so it has to happen before the guard goes out of scope.
    if (base.similar) path = TV_TRY(shared_read_path(g.conn()));
    // Taken under the same lock as the base, so it identifies the profile the base came from;
    // store_relock later checks against it.
    generation = g.generation();
    took = Clock::now() - since;
  }
  held(took);
  std::vector<SimilarThread> threads;
  if (base.similar) {
    if (!path.empty()) {
      // No Store lock is held here, so a slow search does not keep other work waiting.
      threads = TV_TRY(similar_threads_apart(path, base.target, base.sources_query));
      // The threads count only while the profile they were read from is still the one open.
      auto g = TV_TRY(store::store_relock(store, generation));
      took = Clock::duration::zero();  // taken and let go, nothing read
    } else {
      auto g = TV_TRY(store::store_relock(store, generation));
      const auto since = Clock::now();
      threads = TV_TRY(similar_threads_find(g.conn(), base.target, base.sources_query));
      took = Clock::now() - since;
    }
    // Both guards above have ended by now, so the probe is called with the lock free.
    held(took);
  }
  return reply_work_make(std::move(base), threads, reply_all, hint, current);
}

namespace {

Result<Json> reply_work_run(store::Store& store, std::int64_t message_id, bool reply_all, const std::string& hint,
                            const std::string& current, const AiProvider& provider, std::stop_token stop) {
  // The stop checks stand before each costly step: a request cancelled while the context was read
  // takes nothing from the budget, and one cancelled right after that makes no provider call.
  if (stop.stop_requested()) return cancelled();
  auto read = reply_context_gather(store, message_id, reply_all, hint, current);
  if (!read) return provider_failure(read.error());
  ReplyWork work = std::move(read).value();
  if (stop.stop_requested()) return cancelled();
  if (auto taken = ai_budget_take(store); !taken) return failure(taken.error());
  if (stop.stop_requested()) return cancelled();
  auto reply = ai_retry(provider, work.request, kAiRetryWaits, stop);
  // Tested before the reply's own error, so a request cancelled during the call or its waits
  // reports the cancellation and not whatever error the call ended with.
  if (stop.stop_requested()) return cancelled();
  if (!reply) return failure(reply.error());
  // Recorded before the answer is parsed, so a reply that turns out to be unreadable still counts
  // as usage.
  if (auto recorded = ai_usage_record(store, *reply); !recorded) return failure(recorded.error());
  auto html = ai_reply_html(reply->text);
  if (!html) return failure(AiError::invalid_response(error_display(html.error())));
  // Numbers outside 1 to the offered count are dropped, so an invented source number cannot reach
  // the lookup in work.offered.
  const auto used = reply_used_sources(reply->text, work.offered.size());
  Json out = Json::object();
  out["html"] = reply_citations_strip(*html);
  Json sources = Json::array();
  for (const auto& s : reply_sources_cited(work.offered, used)) sources.push_back(reply_source_json(s));
  out["sources"] = std::move(sources);
  // The count of all sources given to the model, which can be larger than the list of those it
  // cited.
  out["offered"] = work.offered.size();
  out["similar"] = work.similar;
  return out;
}

AiResult<AiProvider> active_provider(store::Store& store) {
  // The lambda limits the lock to reading the configuration: the guard ends with it, before the
  // key is loaded and the provider is built.
  auto config = [&]() -> Result<AiConfig> {
    auto g = TV_TRY(store::store_lock(store));
    return ai_model_resolve(g.conn());
  }();
  if (!config) return AiError::provider(error_display(config.error()));
  const ModelEntry& entry = config->active_entry();
  auto key = ai_key_load(*config, entry.id);
  if (!key) return std::move(key).error();
  const ModelDefaults defaults = ai_model_defaults(entry);
  std::optional<std::string_view> key_view;
  // A view into key, which therefore has to stay alive until ai_provider_build returns. A model
  // without a key passes an empty optional.
  if (*key) key_view = **key;
  return ai_provider_build(ai_kind_code(entry.kind), defaults.base_url, defaults.model, key_view);
}

}  // namespace

std::stop_source ReplyRequests::enter(const std::string& id) {
  std::stop_source own;
  std::lock_guard lock(mutex_);
  // A second request under the same id replaces the entry, and cancel then reaches only the newer
  // one. The copy stored here shares its stop state with the one returned.
  entries_.insert_or_assign(id, own);
  return own;
}

void ReplyRequests::leave(const std::string& id, const std::stop_source& own) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Two stop sources are equal when they share one stop state. The test keeps an older request
  // that finishes late from removing the entry of a newer one with the same id.
  if (it != entries_.end() && it->second == own) entries_.erase(it);
}

void ReplyRequests::cancel(const std::string& id) {
  std::optional<std::stop_source> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) found = it->second;
  }
  // Called after the mutex is released, because request_stop runs registered stop callbacks on
  // this thread, and one that came back to this object would deadlock. An unknown id does nothing.
  if (found) found->request_stop();
}

bool ReplyRequests::running(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

ReplyRequests& reply_requests() {
  // One object for the whole process, so a cancel arriving on another thread finds what suggest
  // entered; C++ makes its first initialisation thread-safe.
  static ReplyRequests requests;
  return requests;
}

Result<bool> reply_similar_enabled(store::Connection& conn) {
  auto v = TV_TRY(store::query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = ?1", kReplySimilarKey));
  // On by default: a missing setting counts as enabled, and only the exact text "0" turns it off.
  return !(v && *v == "0");
}

Result<Json> ai_reply_suggest(store::Store& store, std::string request_id, std::int64_t message_id, std::string mode,
                              std::optional<std::string> hint, std::optional<std::string> current) {
  // Checked first, so an unsupported mode costs no lock, key or budget.
  if (mode != "reply" && mode != "replyAll") {
    return msg_error("AI proponuje tylko treść odpowiedzi (Odpowiedz, Odpowiedz wszystkim).",
                     "AI only suggests reply content (Reply, Reply All).");
  }
  auto provider = active_provider(store);
  if (!provider) return failure(provider.error());
  const std::stop_source own = reply_requests().enter(request_id);
  auto result = reply_work_run(store, message_id, mode == "replyAll", hint.value_or(""), current.value_or(""),
                               *provider, own.get_token());
  // reply_work_run returns its errors as values, so the entry is removed after a failure or a
  // cancellation too.
  reply_requests().leave(request_id, own);
  return result;
}

// Returns null whether or not the id was running; the cancelled request itself reports the outcome
// to its own caller.
Json ai_reply_cancel(std::string request_id) {
  reply_requests().cancel(request_id);
  return Json(nullptr);
}

Result<Json> ai_reply_setup(store::Store& store) { return chat_setup_json(chat_model_resolve(store)); }

Result<Json> ai_reply_similar_set(store::Store& store, bool enabled) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::execute(g.conn(),
                        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                        kReplySimilarKey, std::string(enabled ? "1" : "0")));
  // Read under the same lock as the write, so the returned settings already show the new value.
  const AiSettingsView view = TV_TRY(ai_settings_view(g.conn()));
  return ai_settings_json(view);
}

}  // namespace torvelle::ai
