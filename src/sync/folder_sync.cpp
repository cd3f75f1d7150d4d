/*
 * Supplies folder sync with its stored state and its decisions. The loaders turn database columns
 * into typed rows, clamping UIDs and counts to 32 bits on the way. The decision functions touch
 * neither store nor server: they take the row, the STATUS answer, UID lists or the time as
 * arguments and return what to fetch, whether to scan and which UIDs to record. Nothing here
 * writes to the database; the caller stores the results.
 */
#include "sync/folder_sync.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <tuple>

#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::sync {

namespace {

constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

// A stored UID column as unsigned 32-bit; values outside the range (a damaged row) are clamped
// so that no arithmetic on them can wrap.
std::uint32_t as_uid(std::int64_t v) {
  if (v < 0) return 0;
  if (v > static_cast<std::int64_t>(kMaxUid)) return kMaxUid;
  return static_cast<std::uint32_t>(v);
}
std::optional<std::uint32_t> as_uid(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return as_uid(*v);
}

}  // namespace

Result<SyncWindow> sync_window_get(store::Connection& conn, std::int64_t account_id) {
  auto [days, ticket_days, first] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t, bool>>(
      conn, "SELECT sync_days, ticket_days, last_sync IS NULL FROM accounts WHERE id = ?1", account_id)));
  return SyncWindow{days, ticket_days, first};
}

Result<FolderSyncRow> folder_sync_row_get(store::Connection& conn, std::int64_t folder_id) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::int64_t,
                         std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>,
                         std::optional<std::int64_t>, std::optional<std::int64_t>>;
  // The column order must match Row and the std::get indices below. The message count goes through
  // as_uid too, as it is also held in 32 bits; flags_at and highest_modseq stay 64-bit.
  auto r = TV_TRY(store::query_one<Row>(conn,
                                        "SELECT id, path, mode, uidvalidity, last_uid, oldest_uid, status_messages, "
                                        "status_uidnext, flags_at, highest_modseq FROM folders WHERE id = ?1",
                                        folder_id));
  FolderSyncRow row;
  row.id = std::get<0>(r);
  row.path = std::move(std::get<1>(r));
  row.mode = std::move(std::get<2>(r));
  row.uidvalidity = as_uid(std::get<3>(r));
  row.last_uid = as_uid(std::get<4>(r));
  row.oldest_uid = as_uid(std::get<5>(r));
  row.status_messages = as_uid(std::get<6>(r));
  row.status_uidnext = as_uid(std::get<7>(r));
  row.flags_at = std::get<8>(r);
  row.highest_modseq = std::get<9>(r);
  return row;
}

Result<std::set<std::uint32_t>> local_uids_in_range(const SyncStore& store, std::int64_t folder_id,
                                                    const std::vector<std::uint32_t>& uids) {
  std::set<std::uint32_t> out;
  if (uids.empty()) return out;
  // One range query replaces a lookup per UID, so the result can hold UIDs that were not asked
  // for: {5, 90} also returns a stored 40.
  const auto [lo, hi] = std::minmax_element(uids.begin(), uids.end());
  auto guard = TV_TRY(store.lock());
  auto st = TV_TRY(guard->prepare_cached("SELECT uid FROM messages WHERE folder_id = ?1 AND uid BETWEEN ?2 AND ?3"));
  st.bind_all(folder_id, *lo, *hi);
  while (TV_TRY(st.step())) out.insert(as_uid(st.column_int64(0)));
  return out;
}

StatusDecision folder_status_decide(const FolderSyncRow& row, const StatusAnswer& status, std::int64_t now) {
  StatusDecision d;
  d.modseq_changed = status.highest_modseq &&
                     (!row.highest_modseq || static_cast<std::uint64_t>(*row.highest_modseq) != *status.highest_modseq);
  // Each value must be present on both sides and equal. A server that omits UIDNEXT or UIDVALIDITY
  // therefore never yields "unchanged", and neither does a folder with oldest_uid 0, which still
  // needs its first fetch.
  d.unchanged = row.oldest_uid != 0 && status.uid_validity && row.uidvalidity &&
                *status.uid_validity == *row.uidvalidity && status.uid_next && row.status_uidnext &&
                *status.uid_next == *row.status_uidnext && row.status_messages &&
                *row.status_messages == status.messages && !d.modseq_changed;
  // A scan at second 1000 makes the next one due from 1900; a folder never scanned is due at once.
  d.flags_due = !row.flags_at || now - *row.flags_at >= kFlagScanEvery;
  return d;
}

std::optional<std::uint32_t> uid_after(std::uint32_t n) {
  if (n == kMaxUid) return std::nullopt;
  return n + 1;
}

namespace {
// UIDNEXT - 1 without wrapping: 0 stays 0.
std::uint32_t below(std::uint32_t uidnext) { return uidnext == 0 ? 0 : uidnext - 1; }
}  // namespace

FirstFetchPlan first_fetch_plan(std::vector<std::uint32_t> search_answer,
                                std::optional<std::uint32_t> effective_uidnext, std::uint32_t messages) {
  FirstFetchPlan plan;
  // Sorting puts the newest UIDs at the end, and removing duplicates keeps a repeated UID from
  // using up one of the limited places. With 250 distinct UIDs, from is 50 and the upper 200 are
  // kept.
  std::sort(search_answer.begin(), search_answer.end());
  search_answer.erase(std::unique(search_answer.begin(), search_answer.end()), search_answer.end());
  const std::size_t from = search_answer.size() > kFirstFetchLimit ? search_answer.size() - kFirstFetchLimit : 0;
  plan.kept.assign(search_answer.begin() + static_cast<std::ptrdiff_t>(from), search_answer.end());

  // oldest_uid must end up at least 1, because 0 marks a folder as never fetched. With nothing
  // found and UIDNEXT 501 it becomes 501 and last_uid 500, so a later history load starts at UID
  // 500 and goes down.
  if (!plan.kept.empty()) {
    plan.oldest_uid = plan.kept.front();
  } else if (effective_uidnext) {
    plan.oldest_uid = std::max<std::uint32_t>(*effective_uidnext, 1);
  } else {
    plan.oldest_uid = 1;
  }
  const std::uint32_t highest = plan.kept.empty() ? 0 : plan.kept.back();
  plan.last_uid = effective_uidnext ? std::max(highest, below(*effective_uidnext)) : highest;
  // History is complete when the kept UIDs cover the server's message count; an empty folder, 0 >=
  // 0, is complete at once.
  plan.history_done = plan.kept.size() >= messages;
  return plan;
}

std::uint32_t incremental_last_uid(std::uint32_t stored, const std::vector<std::uint32_t>& fetched,
                                   std::optional<std::uint32_t> effective_uidnext) {
  std::uint32_t x = fetched.empty() ? 0 : *std::max_element(fetched.begin(), fetched.end());
  if (effective_uidnext) x = std::max(x, below(*effective_uidnext));
  // Stored 100, fetched 103 and 105, UIDNEXT 110 gives 109. An answer lower than the stored value
  // changes nothing.
  return std::max(stored, x);
}

bool full_scan_due(bool flags_due, std::optional<std::uint32_t> stored_messages, std::uint32_t messages,
                   std::uint32_t new_count) {
  if (flags_due) return true;
  if (!stored_messages) return false;
  // 100 stored, 3 new and 101 on the server: 101 < 103, so two messages are gone and a scan is
  // due. Widening to 64 bits keeps the sum from wrapping.
  return static_cast<std::uint64_t>(messages) < static_cast<std::uint64_t>(*stored_messages) + new_count;
}

std::string since_date(std::int64_t now, std::int64_t sync_days) {
  // A fixed table instead of strftime's %b, whose month names follow the locale.
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // With now = 864000 (11 January 1970) and 3 days the result is "08-Jan-1970".
  const std::time_t t = static_cast<std::time_t>(now - sync_days * 86400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)],
                tm.tm_year + 1900);
  return buf;
}

}  // namespace torvelle::sync
