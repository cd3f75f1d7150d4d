#include "sync/body_loader.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "attachment_text/indexing.h"
#include "imap/imap_fetch.h"
#include "imap/imap_settings.h"
#include "lib/events.h"
#include "mime/mime_message.h"
#include "mime/parse_message.h"
#include "progress/progress.h"
#include "runtime/clock.h"
#include "search/mail_index.h"
#include "store/log_sync.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/batch_pipeline.h"
#include "sync/batch_texts.h"
#include "sync/body_limit.h"
#include "sync/fetch_new.h"
#include "sync/folder_sync.h"
#include "sync/message_content.h"
#include "sync/placeholders.h"
#include "sync/sync_state.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

namespace {

constexpr auto kPauseStep = std::chrono::milliseconds(200);
constexpr std::size_t kFetchRequest = 20;
constexpr std::chrono::milliseconds kStoreStepBudget{20};

enum class FolderEnd : std::uint8_t { Done, BudgetDone, Cancelled, Error };

struct Pending {
  std::int64_t id = 0;
  std::uint32_t uid = 0;
  std::int64_t size = 0;
};

bool bodies_paused(const SyncStore& store) {
  auto g = store.lock();
  if (!g.ok()) return false;
  auto v = store::settings_get(g->conn(), "history.bodies_paused");
  return v.ok() && *v && **v == "1";
}

Status give_up(const SyncStore& store, std::int64_t id) {
  auto g = TV_TRY(store.lock());
  TV_TRY(store::execute(g.conn(), "UPDATE messages SET body_pending = 0 WHERE id = ?1", id));
  return {};
}

Status download(imap::ImapSession& session, const SyncStore& store, std::int64_t folder_id,
                const std::vector<Pending>& selected, std::size_t& handled) {
  FolderSyncRow row;
  {
    auto g = TV_TRY(store.lock());
    row = TV_TRY(folder_sync_row_get(g.conn(), folder_id));
  }
  auto examined = TV_TRY(imap::imap_examine(session, row.path));
  if (!row.uidvalidity) {
    auto g = TV_TRY(store.lock());
    TV_TRY(store::execute(g.conn(), "UPDATE folders SET uidvalidity = ?2 WHERE id = ?1 AND uidvalidity IS NULL",
                          folder_id, examined.uid_validity));
  } else if (*row.uidvalidity != examined.uid_validity) {
    return msg_error("folder zmienił się na serwerze: poczekaj na synchronizację",
                     "the folder changed on the server: wait for sync");
  }
  std::vector<Pending> normal, large;
  for (const Pending& p : selected) (p.size > kWholeMessageLimit ? large : normal).push_back(p);

  // While one request is read and stored, the next is already asked for (see batch_pipeline.h).
  struct Read {
    std::vector<std::pair<const Pending*, std::optional<mime::ParsedMessage>>> parsed;
    std::vector<std::vector<attachment_text::AttachmentText>> texts;
  };
  const std::size_t requests = (normal.size() + kFetchRequest - 1) / kFetchRequest;
  auto request_of = [&](std::size_t k) {
    return std::pair(normal.begin() + static_cast<std::ptrdiff_t>(k * kFetchRequest),
                     normal.begin() + static_cast<std::ptrdiff_t>(std::min(normal.size(), (k + 1) * kFetchRequest)));
  };
  using Bodies = std::vector<std::pair<std::uint32_t, std::string>>;
  std::function<Result<std::optional<Bodies>>(std::size_t)> fetch = [&](std::size_t k) -> Result<std::optional<Bodies>> {
    if (k > 0 && progress::progress_is_cancelled(folder_id)) return std::optional<Bodies>();
    std::vector<std::uint32_t> uids;
    for (auto [it, end] = request_of(k); it != end; ++it) uids.push_back(it->uid);
    return std::optional<Bodies>(TV_TRY(imap::imap_fetch_bodies(session, uids)));
  };
  // Read once for the folder's batch: a read per request would wait for the Store lock behind
  // the commit of the request before.
  bool extraction = true;
  {
    auto g = TV_TRY(store.lock());
    auto v = TV_TRY(store::settings_get(g.conn(), "search.attachments"));
    extraction = !(v && *v == "0");
  }
  std::function<Result<Read>(std::size_t, Bodies&&)> prepare = [&](std::size_t k, Bodies&& bodies) -> Result<Read> {
    auto [first, end] = request_of(k);
    const std::size_t n = static_cast<std::size_t>(end - first);
    std::vector<const std::string*> raws(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t uid = first[static_cast<std::ptrdiff_t>(i)].uid;
      auto raw = std::find_if(bodies.begin(), bodies.end(), [&](const auto& b) { return b.first == uid; });
      if (raw != bodies.end()) raws[i] = &raw->second;
    }
    Read out;
    out.parsed.resize(n);
    // The messages are read side by side; the documents of the whole request then go to one
    // extraction child, which costs far more to start than most documents take to read.
    // Each message is parsed once: its documents come from the same parse as its record.
    std::vector<std::vector<attachment_text::ExtractableAttachment>> documents(n);
    // Named in the capture: clang 14, which builds the fuzz targets, captures no structured binding.
    parallel_for(n, [&, &first = first](std::size_t i) {
      out.parsed[i].first = &first[static_cast<std::ptrdiff_t>(i)];
      if (!raws[i]) return;
      const auto mime = mime::MimeMessage::parse(*raws[i]);
      if (!mime) return;
      out.parsed[i].second = mime::parse_message(*mime, *raws[i]);
      if (extraction && !out.parsed[i].second->attachments.empty())
        documents[i] = attachment_text::extractable_attachments(*mime);
    });
    out.texts = batch_attachment_texts(std::move(documents), extraction);
    return out;
  };
  // The request's bodies in steps of about 20 ms, each its own transaction under its own hold, so
  // a window's command never waits behind a whole request. Within a request they go in by
  // ascending row id: the full-text index starts a new segment whenever a row id comes below the
  // one before, so newest first wrote a segment per message, each more to merge later (or inside
  // a write, once a level holds 16). The requests still come newest first.
  std::function<Status(std::size_t, Read&)> commit = [&](std::size_t, Read& read) -> Status {
    std::vector<std::size_t> order(read.parsed.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return read.parsed[a].first->id < read.parsed[b].first->id; });
    for (std::size_t i = 0; i < order.size();) {
      auto g = TV_TRY(store.lock_after_waiters());
      const auto step_start = std::chrono::steady_clock::now();
      // Bodies lost with the log's unsynced tail are loaded from the server again.
      auto deferred = TV_TRY(store::LogSyncDeferred::begin(g.conn()));
      auto tx = TV_TRY(store::begin_transaction(g.conn()));
      do {
        const std::size_t k = order[i];
        const auto& [p, parsed] = read.parsed[k];
        if (parsed) {
          TV_TRY(message_body_store(g.conn(), p->id, *parsed, false, &read.texts[k]));
        } else {
          TV_TRY(store::execute(g.conn(), "UPDATE messages SET body_pending = 0 WHERE id = ?1", p->id));
        }
        ++i;
      } while (i < order.size() && std::chrono::steady_clock::now() - step_start < kStoreStepBudget);
      TV_TRY(tx.commit());
      TV_TRY(deferred.end());
      // The segments these commits added are merged by the index task in bounded steps of its
      // own, as after the sync's store steps; unmerged they pile up until a write has to merge
      // a whole level at once.
      search::search_index_merge_request();
    }
    handled += read.parsed.size();
    progress::progress_registry().advance(folder_id, handled);
    return {};
  };
  {
    // One extraction child serves many requests instead of one each.
    const KeptExtractionChildren kept;
    std::function<std::size_t(const Bodies&)> weigh = [](const Bodies& bodies) {
      std::size_t bytes = 0;
      for (const auto& [uid, body] : bodies) bytes += body.size();
      return bytes;
    };
    TV_TRY(batch_pipeline_run(requests, fetch, prepare, commit, weigh));
  }
  if (progress::progress_is_cancelled(folder_id)) return {};
  for (const Pending& p : large) {
    auto summaries = TV_TRY(fetch_message_summaries(session, {p.uid}));
    if (!summaries.empty() && summaries.front().second) {
      auto g = TV_TRY(store.lock());
      TV_TRY(message_body_store(g.conn(), p.id, *summaries.front().second, true));
    } else {
      TV_TRY(give_up(store, p.id));
    }
    ++handled;
    progress::progress_registry().advance(folder_id, handled);
  }
  return {};
}

// Batches of one folder until it is finished.
FolderEnd folder_bodies(imap::ImapSession& session, const SyncStore& store, std::int64_t folder_id,
                        const BodyLoadOptions& options) {
  while (true) {
    if (progress::progress_is_cancelled(folder_id) || bodies_paused(store)) return FolderEnd::Cancelled;
    while (options.paused && options.paused()) {
      if (!runtime::sleep_for(kPauseStep, options.stop)) return FolderEnd::Cancelled;
    }
    if (progress::progress_is_cancelled(folder_id) || bodies_paused(store)) return FolderEnd::Cancelled;
    if (options.stop.stop_requested()) return FolderEnd::Cancelled;

    std::int64_t budget = 0;
    {
      auto g = store.lock();
      if (!g.ok()) return FolderEnd::Error;
      auto usage = body_storage_usage_get(g->conn());
      if (!usage.ok()) return FolderEnd::Error;
      budget = usage->remaining;
    }
    if (!folder_placeholders_resolve(store, session, folder_id, true).ok()) return FolderEnd::Error;

    std::vector<Pending> rows;
    std::uint64_t stored = 0, pending = 0;
    {
      auto g = store.lock();
      if (!g.ok()) return FolderEnd::Error;
      auto r = store::query_all<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
          g->conn(),
          // "+uid" keeps the planner on the pending rows' own index: through the folder's UID
          // index it read and sorted every row of the folder for each batch.
          "SELECT id, uid, size FROM messages WHERE folder_id = ?1 AND body_pending = 1 AND +uid > 0 "
          "ORDER BY date DESC, id DESC LIMIT ?2",
          folder_id, static_cast<std::int64_t>(options.batch));
      if (!r.ok()) return FolderEnd::Error;
      for (const auto& [id, uid, size] : *r) {
        if (uid > 0xffffffffLL) continue;
        rows.push_back({id, static_cast<std::uint32_t>(uid), size});
      }
    }
    if (rows.empty()) return FolderEnd::Done;
    std::vector<Pending> selected;
    std::int64_t sum = 0;
    for (const Pending& p : rows) {
      sum += std::max<std::int64_t>(p.size, 1) * 2 + 512;
      if (sum > budget) break;
      selected.push_back(p);
    }
    if (selected.empty()) return FolderEnd::BudgetDone;
    {
      auto g = store.lock();
      if (!g.ok()) return FolderEnd::Error;
      auto counts = store::query_one<std::tuple<std::int64_t, std::int64_t>>(
          g->conn(),
          "SELECT coalesce(sum(has_body = 1), 0), coalesce(sum(body_pending = 1), 0) FROM messages "
          "WHERE folder_id = ?1 AND uid > 0",
          folder_id);
      if (!counts.ok()) return FolderEnd::Error;
      stored = static_cast<std::uint64_t>(std::get<0>(*counts));
      pending = static_cast<std::uint64_t>(std::get<1>(*counts));
    }
    progress::progress_registry().begin_phase(folder_id, stored, stored + pending, "body");
    std::size_t handled = 0;
    if (!download(session, store, folder_id, selected, handled).ok()) return FolderEnd::Error;
    if (!runtime::sleep_for(options.batch_pause, options.stop)) return FolderEnd::Cancelled;
  }
}

}  // namespace

Status account_bodies_load(std::string_view password, std::int64_t account_id, store::Store& raw_store,
                           const BodyLoadOptions& options) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  std::vector<std::int64_t> folders;
  {
    auto g = TV_TRY(store.lock());
    folders = TV_TRY(store::query_all<std::int64_t>(
        g.conn(),
        "SELECT DISTINCT f.id FROM folders f JOIN messages m ON m.folder_id = f.id "
        "WHERE f.account_id = ?1 AND f.mode = 'full' AND m.body_pending = 1 ORDER BY f.id",
        account_id));
  }
  if (folders.empty() || bodies_paused(store)) return {};
  auto session = TV_TRY(imap_open_account(store, account_id, password, options.stop));
  const std::uint64_t n = folders.size();
  for (std::uint64_t p = 1; p <= n; ++p) {
    const std::int64_t folder = folders[p - 1];
    const auto list = progress::progress_registry().list();
    if (std::any_of(list.begin(), list.end(), [&](const progress::FolderProgress& e) { return e.folder_id == folder; }))
      continue;
    auto guard = progress::progress_start(folder);
    progress::progress_registry().set_queue(folder, account_id, p, n >= 2 ? n : 0);
    const FolderEnd end = folder_bodies(session, store, folder, options);
    switch (end) {
      case FolderEnd::Done: progress::progress_finish(guard, "done"); continue;
      case FolderEnd::BudgetDone: progress::progress_finish(guard, "done"); break;
      case FolderEnd::Cancelled: progress::progress_finish(guard, "cancelled"); break;
      case FolderEnd::Error: progress::progress_finish(guard, "error"); break;
    }
    break;
  }
  (void)imap::imap_logout(session);
  return {};
}

void history_bodies_task(store::Store& store, SyncState& state, std::stop_token stop) {
  std::vector<std::int64_t> accounts;
  std::string profile_id;
  if (auto g = store::store_lock(store); g.ok()) {
    profile_id = store::current_profile_id();
    auto r = store::query_all<std::int64_t>(
        g->conn(),
        "SELECT DISTINCT f.account_id FROM folders f WHERE f.mode = 'full' AND EXISTS "
        "(SELECT 1 FROM messages m WHERE m.folder_id = f.id AND m.body_pending = 1)");
    if (r.ok()) accounts = std::move(r).value();
  }
  BodyLoadOptions options;
  options.paused = [&state] { return sync_is_running(state); };
  options.stop = stop;
  for (std::int64_t account : accounts) {
    if (stop.stop_requested()) return;
    auto password = imap::keychain_password_get(account, profile_id);
    if (!password.ok()) continue;
    (void)account_bodies_load(*password, account, store, options);
    emit_event("mail-changed", Json::object());
  }
}

}  // namespace torvelle::sync
