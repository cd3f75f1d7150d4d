// The reply suggestion of the mail editor: the answered message with its context, the owner's
// knowledge and templates that fit, the numbered sources (knowledge entries, then similar closed
// tickets when ai.reply_similar is on), one English request to the profile's active model, and
// the sanitised HTML with the cited sources. Nothing is stored but the day's usage.
//
// reply_requests maps each running request's id (the front end's text) to its stop source; a
// cancel fires it, the model call in flight is dropped and the request ends with "Przerwano.".
// A request removes its entry when it ends only while the entry is still its own, so a later
// request under the same id stays cancellable. The registry's lock is held only for one insert,
// lookup or removal; the Store lock only while the context is read and while usage is recorded.
// Spawned commands, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider/provider.h"
#include "ai/sources/sources.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

inline constexpr std::string_view kReplyCancelled = "Przerwano.";
inline constexpr std::string_view kReplySimilarKey = "ai.reply_similar";

class ReplyRequests {
 public:
  // A new stop source stored under `id`; an entry already there is replaced, not cancelled.
  std::stop_source enter(const std::string& id);
  // Removes the entry of `id` while it holds `own`.
  void leave(const std::string& id, const std::stop_source& own);
  // Fires the stop source of `id`, if any; outside the registry's lock.
  void cancel(const std::string& id);
  bool running(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::stop_source, std::less<>> entries_;
};
ReplyRequests& reply_requests();

// What one suggestion reads before the model call: the request to send and the sources offered
// (numbered from 1), and whether the similar-ticket source was on.
struct ReplyWork {
  AiRequest request;
  std::vector<ReplySource> offered;
  bool similar = false;
};
// The whole read on a connection the caller holds throughout.
Result<ReplyWork> reply_context_read(store::Connection& conn, std::int64_t message_id, bool reply_all,
                                     const std::string& hint, const std::string& current);
// The same read, the same request, without one long hold of the Store lock: the answered message,
// the selections and the knowledge sources in one short hold; the similar-thread search, which can
// take a second on a large profile, on a private read-only connection to the same database file
// with no Store lock held (or, for a database without a file of its own, in a hold of its own);
// then a short retake that fails, like a locked profile, when the profile changed meanwhile, so
// one profile's threads never reach a prompt about another's mail. `on_hold`, when set, is told
// how long each hold lasted.
using ReplyHoldProbe = std::function<void(std::chrono::steady_clock::duration)>;
Result<ReplyWork> reply_context_gather(store::Store& store, std::int64_t message_id, bool reply_all,
                                       const std::string& hint, const std::string& current,
                                       const ReplyHoldProbe& on_hold = {});

// ai.reply_similar: off only for exactly "0".
Result<bool> reply_similar_enabled(store::Connection& conn);

Result<Json> ai_reply_suggest(store::Store& store, std::string request_id, std::int64_t message_id, std::string mode,
                              std::optional<std::string> hint, std::optional<std::string> current);
Json ai_reply_cancel(std::string request_id);
Result<Json> ai_reply_setup(store::Store& store);
Result<Json> ai_reply_similar_set(store::Store& store, bool enabled);

}  // namespace torvelle::ai
