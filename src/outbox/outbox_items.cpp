/*
 * Loads queued messages from the outbox table and holds the in-memory list of outcome notices.
 * Rows are read under the Store lock; their stored input JSON is parsed after it is released, to
 * fill in recipients, subject, attachment count and ticket. Notices sit behind a mutex of their
 * own and are handed out as copies, so no caller holds a reference into the list. The undo delay
 * comes from a text setting that is forced into a small fixed set of values.
 */
#include "outbox/outbox_items.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/unicode.h"
#include "outbox/send_input.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::outbox {
namespace {

// Lives in memory only, so notice ids start again with each process.
std::atomic<std::uint64_t> g_notice_counter{0};

// The notice list; never destroyed, so that a pass still publishing at process exit is safe.
struct NoticeList {
  std::mutex mutex;
  std::vector<OutboxNotice> notices;
};
NoticeList& notice_list() {
  static auto* list = new NoticeList();
  return *list;
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Joins the raw To, Cc and Bcc texts for display, without parsing them. To "A ", a blank Cc and
// Bcc "B" give "A, B"; the comma depends on what is already in the result, so an empty To leaves
// no leading comma.
std::string recipients_of(const SendInput& in) {
  std::string out;
  for (const std::string* field : {&in.to, &in.cc, &in.bcc}) {
    std::string_view t = unicode::trim(*field);
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

// Asks for the active profile on each call, so the result changes when the profile does.
std::filesystem::path outbox_files_root(const profiles::Profiles& profiles) {
  return profiles.data_dir() / "outbox" / profiles.active_id();
}

std::filesystem::path outbox_item_dir(const std::filesystem::path& root, std::int64_t id) {
  return root / std::to_string(id);
}

void outbox_item_dir_remove(const std::filesystem::path& root, std::int64_t id) {
  std::error_code ec;
  // The error_code overload reports failures instead of throwing them, and a folder that doesn't
  // exist counts as no error.
  std::filesystem::remove_all(outbox_item_dir(root, id), ec);
}

runtime::WakeSignal& outbox_wake() {
  // Never destroyed, so a worker still winding down at process exit finds it intact.
  static auto* signal = new runtime::WakeSignal();
  return *signal;
}

Json to_json(const OutboxNotice& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["outboxId"] = n.outbox_id;
  j["kind"] = n.kind;
  j["subject"] = n.subject;
  j["sent"] = n.sent;
  j["late"] = n.late;
  j["savedToSent"] = n.saved_to_sent;
  // An absent text is written as null, so the key is present in each notice.
  j["text"] = n.text ? Json(*n.text) : Json(nullptr);
  j["sentFolderAccount"] = opt_json(n.sent_folder_account);
  return j;
}

// Pre-increment on the atomic returns the new value: the first id is 1, and two threads can't get
// the same one.
std::uint64_t outbox_notice_next_id() { return ++g_notice_counter; }

void outbox_notices_append(const std::vector<OutboxNotice>& notices) {
  NoticeList& l = notice_list();
  std::lock_guard lock(l.mutex);
  l.notices.insert(l.notices.end(), notices.begin(), notices.end());
}

std::vector<OutboxNotice> outbox_notices_copy() {
  NoticeList& l = notice_list();
  std::lock_guard lock(l.mutex);
  // The copy is made before the lock is released.
  return l.notices;
}

void outbox_notices_remove(std::uint64_t id) {
  NoticeList& l = notice_list();
  std::lock_guard lock(l.mutex);
  // An id that is no longer in the list removes nothing, so dismissing twice is harmless.
  std::erase_if(l.notices, [id](const OutboxNotice& n) { return n.id == id; });
}

void outbox_notices_clear() {
  NoticeList& l = notice_list();
  std::lock_guard lock(l.mutex);
  l.notices.clear();
}

Json to_json(const OutboxItem& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["accountId"] = i.account_id;
  j["kind"] = i.kind;
  j["sendAt"] = i.send_at;
  j["to"] = i.to;
  j["subject"] = i.subject;
  j["attachments"] = i.attachments;
  j["status"] = i.status;
  j["error"] = i.error ? Json(*i.error) : Json(nullptr);
  j["createdAt"] = i.created_at;
  j["ticketId"] = opt_json(i.ticket_id);
  return j;
}

// Listed leaves out rows still in 'preparing', whose attachments may not be copied yet; ById
// returns a row in any status.
Result<std::vector<OutboxItem>> outbox_items_load(store::Store& store, OutboxItems which, std::int64_t id) {
  using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::string, std::string,
                         std::optional<std::string>, std::int64_t>;
  constexpr std::string_view kListed =
      "SELECT id, account_id, kind, send_at, input, status, error, created_at FROM outbox "
      "WHERE status IN ('waiting', 'sending', 'sent', 'failed') ORDER BY send_at, id";
  constexpr std::string_view kById =
      "SELECT id, account_id, kind, send_at, input, status, error, created_at FROM outbox "
      "WHERE id = ?1 ORDER BY send_at, id";
  std::vector<Row> rows;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The id is bound only for ById; Listed ignores it.
    rows = which == OutboxItems::Listed ? TV_TRY(store::query_all<Row>(guard.conn(), kListed))
                                        : TV_TRY(store::query_all<Row>(guard.conn(), kById, id));
  }
  std::vector<OutboxItem> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    OutboxItem item;
    std::string input;
    // The order must match Row and both SELECT lists. Several columns share a type, so a swap
    // would still compile.
    std::tie(item.id, item.account_id, item.kind, item.send_at, input, item.status, item.error, item.created_at) =
        std::move(r);
    // A row whose input can't be parsed stays in the list, with empty recipients and subject and 0
    // attachments.
    if (auto in = send_input_from_json(input)) {
      item.to = recipients_of(*in);
      item.subject = in->subject;
      item.attachments = static_cast<std::int64_t>(in->attachments.size());
      item.ticket_id = in->ticket_id;
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::optional<OutboxItem>> outbox_item_get(store::Store& store, std::int64_t id) {
  auto items = TV_TRY(outbox_items_load(store, OutboxItems::ById, id));
  // No such row is a success holding an empty optional, which callers can tell from a failed read.
  if (items.empty()) return std::optional<OutboxItem>();
  return std::optional<OutboxItem>(std::move(items.front()));
}

// "+20" and "020" give 20; "15", "-5", " 5" and a missing setting give 10.
std::int64_t undo_seconds_normalise(const std::optional<std::string>& text) {
  if (!text) return 10;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Six digits at most keep the value at 999999 or below, so the sum can't overflow.
  if (t.empty() || t.size() > 6) return 10;
  std::int64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 10;
    v = v * 10 + (ch - '0');
  }
  switch (v) {
    case 0:
    case 5:
    case 10:
    case 20:
    case 30: return v;
    default: return 10;
  }
}

// Takes a connection, not the Store, so it can run under a lock the caller already holds.
Result<std::int64_t> undo_seconds_load(store::Connection& conn) {
  auto text = TV_TRY(store::settings_get(conn, "compose.undo_seconds"));
  return undo_seconds_normalise(text);
}

// Same unit as send_at; created_at is in seconds, so comparing the two needs a factor of 1000.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();
}

}  // namespace torvelle::outbox
