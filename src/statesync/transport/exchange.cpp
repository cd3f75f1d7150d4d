/*
 * An exchange opens the sync folder, lists its message sizes, reads the entries above the stored
 * last_uid, merges them and only then sends local changes. Its progress is last_uid, bad_uids and
 * uid_kinds, kept as JSON text in the account's row; it is valid for one folder path and
 * UIDVALIDITY and starts from nothing when these no longer match. Reading comes before sending
 * because the entries a snapshot may replace are chosen from those already read and merged.
 */
#include "statesync/transport/exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>

#include "imap/imap_fetch.h"
#include "runtime/clock.h"
#include "statesync/merge.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/folder.h"

namespace torvelle::statesync {

namespace {

constexpr std::size_t kReadBatch = 20;
// When the list outgrows this, the lowest UIDs go and the highest stay.
constexpr std::size_t kMaxBadUids = 1000;
constexpr std::size_t kCompactAbove = 200;

// One element that is no unsigned 32-bit number discards the whole list, not just itself. Text
// that does not parse gives a discarded value, which is no array, so it ends as an empty list
// without an exception.
std::vector<std::uint32_t> parse_bad_uids(const std::string& text) {
  std::vector<std::uint32_t> out;
  auto j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu) return {};
    out.push_back(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
  }
  return out;
}

std::map<std::uint32_t, std::uint8_t> parse_uid_kinds(const std::string& text) {
  std::map<std::uint32_t, std::uint8_t> out;
  auto j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    // The limit of ten digits also keeps std::stoull from throwing on overflow. Ten digits can
    // still exceed 32 bits, as 4294967296 does, hence the second check below.
    if (k.empty() || k.size() > 10 || !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    const auto uid = std::stoull(k);
    if (uid > 0xFFFFFFFFu || !v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return {};
    out[static_cast<std::uint32_t>(uid)] = static_cast<std::uint8_t>(v.get<std::uint64_t>());
  }
  return out;
}

// UIDs 3 and 7 give [3,7], the form parse_bad_uids reads back.
std::string bad_uids_json(const std::vector<std::uint32_t>& uids) {
  std::string s = "[";
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(uids[i]);
  }
  return s + "]";
}

// JSON keys must be strings, so the UID is quoted and the bits are not: UID 12 with bits 5 gives
// {"12":5}.
std::string uid_kinds_json(const std::map<std::uint32_t, std::uint8_t>& kinds) {
  std::string s = "{";
  bool first = true;
  for (const auto& [uid, bits] : kinds) {
    if (!first) s += ',';
    first = false;
    s += '"' + std::to_string(uid) + "\":" + std::to_string(bits);
  }
  return s + "}";
}

// About the length of a value's JSON text, found without writing it: strings by their length,
// other scalars at a fixed width. Counting what the read entries hold this way costs nothing
// beside the entries themselves, where writing them out again doubled the reading's time.
std::size_t held_json_size(const Json& v) {
  // The sum is an estimate: {"a":"bc"} counts 2 + (1 + 4 + 4) = 11 for a text of 10 characters,
  // and escapes inside strings are not counted.
  switch (v.type()) {
    case Json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& e : v) n += held_json_size(e) + 1;
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [k, e] : v.items()) n += k.size() + 4 + held_json_size(e);
      return n;
    }
    default:
      return 8;
  }
}

// The fixed figures stand for the names and punctuation around the values. The sum is compared
// with kSyncMaxInflated to decide when a merge is due, so it need not be exact, but a new large
// member of a record should be counted here.
std::size_t held_entry_size(const SyncEntry& entry) {
  std::size_t n = 128;
  for (const auto& r : entry.records) {
    n += r.kind.size() + r.key.size() + 32;
    for (const auto& ref : r.refs) n += ref.size() + 3;
    for (const auto& [name, f] : r.fields) n += name.size() + f.d.size() + 40 + held_json_size(f.v);
  }
  return n;
}

bool any_kind_has(const std::map<std::uint32_t, std::uint8_t>& kinds, std::uint8_t bit) {
  return std::any_of(kinds.begin(), kinds.end(), [bit](const auto& kv) { return (kv.second & bit) != 0; });
}

}  // namespace

std::uint8_t SyncAccountState::enabled_mask() const {
  std::uint8_t m = 0;
  if (sync_rules) m |= 4;
  if (sync_tickets) m |= 1;
  // The VIP bit depends on tickets: sync_vip alone gives 0, tickets with rules give 1 + 4 = 5, and
  // adding VIP gives 7.
  if (sync_tickets && sync_vip) m |= 2;
  if (sync_knowledge) m |= 16;
  return m;
}

Result<std::optional<SyncAccountState>> sync_account_load(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<bool, std::int64_t, std::optional<std::string>, std::optional<std::int64_t>, std::int64_t,
                         std::string, bool, bool, bool, bool, std::string, bool>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT enabled, limit_bytes, folder_path, uidvalidity, last_uid, bad_uids, initialized, sync_tickets, "
      "sync_rules, sync_vip, uid_kinds, sync_knowledge FROM sync_accounts WHERE account_id = ?1",
      account_id));
  if (!row) return std::optional<SyncAccountState>();
  auto& [enabled, limit, path, validity, last_uid, bad, initialized, tickets, rules, vip, kinds, knowledge] = *row;
  SyncAccountState s;
  s.enabled = enabled;
  s.limit_bytes = limit;
  s.folder_path = std::move(path);
  // A value outside 32 bits is left unset. sync_open_folder then reports the folder as not the
  // same, and the exchange reads it from the start.
  if (validity && *validity >= 0 && *validity <= 0xFFFFFFFFll) s.uidvalidity = static_cast<std::uint32_t>(*validity);
  s.last_uid = last_uid >= 0 && last_uid <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(last_uid) : 0;
  s.bad_uids = parse_bad_uids(bad);
  s.initialized = initialized;
  s.sync_tickets = tickets;
  s.sync_rules = rules;
  s.sync_vip = vip;
  s.uid_kinds = parse_uid_kinds(kinds);
  s.sync_knowledge = knowledge;
  return std::optional<SyncAccountState>(std::move(s));
}

// Any failure to select the stored path, not only a missing folder, leads on to finding or making
// one. `same` tells the caller whether the UIDs in `state` still mean the same messages.
Result<OpenedSyncFolder> sync_open_folder(const sync::SyncStore& store, imap::ImapSession& session,
                                          std::int64_t account_id, const SyncAccountState& state) {
  if (state.folder_path) {
    auto selected = sync_select_folder(session, *state.folder_path);
    if (selected.ok()) {
      return OpenedSyncFolder{*state.folder_path, selected->uidvalidity, selected->exists,
                              state.uidvalidity && *state.uidvalidity == selected->uidvalidity};
    }
  }
  std::string path = TV_TRY(sync_ensure_folder(session));
  {
    // The inner block ends the lock before the next network command. The path is stored before the
    // folder is selected, so if that fails, the next exchange starts with this path and, being
    // uninitialized, sends a snapshot.
    auto g = TV_TRY(store.lock());
    TV_TRY(store::execute(g.conn(), "UPDATE sync_accounts SET folder_path = ?2, initialized = 0 WHERE account_id = ?1",
                          account_id, path));
  }
  auto selected = TV_TRY(sync_select_folder(session, path));
  const bool same = state.folder_path && *state.folder_path == path && state.uidvalidity &&
                    *state.uidvalidity == selected.uidvalidity;
  return OpenedSyncFolder{std::move(path), selected.uidvalidity, selected.exists, same};
}

std::vector<std::uint32_t> sync_replaceable_uids(const SyncSizes& sizes, std::uint32_t next_last_uid,
                                                 const std::vector<std::uint32_t>& bad_uids,
                                                 const std::map<std::uint32_t, std::uint8_t>& uid_kinds,
                                                 std::uint8_t enabled_mask) {
  std::vector<std::uint32_t> out;
  for (const auto& [uid, size] : sizes) {
    // An entry above the progress has not been merged for certain, so replacing it could lose
    // changes.
    if (uid > next_last_uid) continue;
    if (std::find(bad_uids.begin(), bad_uids.end(), uid) != bad_uids.end()) continue;
    auto it = uid_kinds.find(uid);
    // An entry of unknown categories stays, and so does one with even a single bit outside the
    // mask. With mask 5, an entry with bits 3 leaves 3 & ~5 = 2 and is kept, since a snapshot from
    // here would not carry that category.
    if (it == uid_kinds.end() || (it->second & ~enabled_mask) != 0) continue;
    out.push_back(uid);
  }
  return out;
}

Result<ExchangeOutcome> exchange_sync_folder(const sync::SyncStore& store, imap::ImapSession& session,
                                             std::int64_t account_id, const SyncAccountState& state,
                                             const imap::ImapCapabilities& caps) {
  const OpenedSyncFolder folder = TV_TRY(sync_open_folder(store, session, account_id, state));

  std::uint32_t last_uid = 0;
  std::vector<std::uint32_t> bad_uids;
  std::map<std::uint32_t, std::uint8_t> uid_kinds;
  // UIDs have meaning only under one UIDVALIDITY, so in any other folder last_uid stays 0 and
  // every entry is read.
  if (folder.same) {
    last_uid = state.last_uid;
    bad_uids = state.bad_uids;
    uid_kinds = state.uid_kinds;
  }

  SyncSizes sizes;
  if (folder.exists > 0) sizes = TV_TRY(sync_fetch_sizes(session, folder.exists));

  {
    std::set<std::uint32_t> present;
    for (const auto& [uid, size] : sizes) present.insert(uid);
    // Messages deleted from the folder leave the progress too. Stale uid_kinds would otherwise
    // hide that no entry of a category is left, which the `missing` check below relies on.
    std::erase_if(bad_uids, [&](std::uint32_t u) { return !present.contains(u); });
    std::erase_if(uid_kinds, [&](const auto& kv) { return !present.contains(kv.first); });
  }

  // `sizes` comes in ascending UID order, so `to_read` and every batch cut from it are ascending
  // as well; the binary search and the part-way merges below depend on it.
  std::vector<std::uint32_t> to_read;
  std::uint32_t highest_new = last_uid;
  for (const auto& [uid, size] : sizes) {
    if (uid <= last_uid) continue;
    highest_new = std::max(highest_new, uid);
    // An oversized message is never fetched. It still raises highest_new, so later exchanges pass
    // it by, and as a bad UID it is not replaced.
    if (size > kSyncMaxMessage) {
      bad_uids.push_back(uid);
    } else {
      to_read.push_back(uid);
    }
  }

  ExchangeOutcome outcome;
  std::vector<SyncEntry> entries;
  std::size_t held = 0;  // inflated size of the entries waiting for the merge
  // A UID the server leaves out of its answer is neither read nor marked; the progress stops
  // below it so that the next exchange asks for it again.
  std::optional<std::uint32_t> lowest_missing;
  auto merge_round = [&](std::uint32_t progress_uid) -> Status {
    // Sorting comes first because std::unique drops only neighbouring duplicates and the trim
    // below cuts from the low end.
    std::sort(bad_uids.begin(), bad_uids.end());
    bad_uids.erase(std::unique(bad_uids.begin(), bad_uids.end()), bad_uids.end());
    if (bad_uids.size() > kMaxBadUids) bad_uids.erase(bad_uids.begin(), bad_uids.end() - kMaxBadUids);
    // The progress never falls below last_uid. With last_uid 10 and UID 14 missing, a round asked
    // to store 20 stores 13.
    if (lowest_missing) progress_uid = std::min(progress_uid, std::max(last_uid, *lowest_missing - 1));
    const std::int64_t at_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();
    FolderSyncState progress{account_id, folder.path, folder.uidvalidity, progress_uid, bad_uids_json(bad_uids),
                             uid_kinds_json(uid_kinds)};
    auto merged = TV_TRY(merge_sync_records_chunked(store, account_id, entries, at_ms, progress));
    outcome.changed.merge(merged.changed_tickets);
    outcome.events |= merged.change_events;
    // The entries are merged now; emptying the list and the count lets the next round start with
    // free memory.
    entries.clear();
    held = 0;
    return {};
  };

  for (std::size_t at = 0; at < to_read.size(); at += kReadBatch) {
    const std::vector<std::uint32_t> batch(
        to_read.begin() + static_cast<std::ptrdiff_t>(at),
        to_read.begin() + static_cast<std::ptrdiff_t>(std::min(at + kReadBatch, to_read.size())));
    auto bodies = TV_TRY(imap::imap_fetch_bodies(session, batch));
    // Read in ascending UID order, each UID of the batch once: a round merged part-way stores
    // the progress up to the entry it ends at, so nothing below that may still be unread.
    std::erase_if(bodies, [&](const auto& b) { return !std::binary_search(batch.begin(), batch.end(), b.first); });
    std::stable_sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bodies.erase(
        std::unique(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        bodies.end());
    {
      std::size_t i = 0;
      for (std::uint32_t uid : batch) {
        while (i < bodies.size() && bodies[i].first < uid) ++i;
        // Both lists are ascending, so one pass finds the gaps: for batch 5, 6, 7 and bodies 5, 7,
        // the index already stands at 7 when 6 is sought, and 6 is missing. This runs before the
        // bodies are read, so a merge part-way through the batch already takes it into account.
        if ((i == bodies.size() || bodies[i].first != uid) && (!lowest_missing || uid < *lowest_missing))
          lowest_missing = uid;
      }
    }
    for (auto& [uid, raw] : bodies) {
      auto read = read_sync_entry(raw);
      // The raw text is freed before the next body is parsed, so it does not add to the memory
      // held by the entries.
      raw.clear();
      raw.shrink_to_fit();
      if (auto* entry = std::get_if<SyncEntry>(&read)) {
        uid_kinds[uid] = entry->categories;
        held += held_entry_size(*entry);
        entries.push_back(std::move(*entry));
      } else if (std::holds_alternative<NotSyncEntry>(read)) {
        bad_uids.push_back(uid);
      } else {
        const auto& err = std::get<SyncReadError>(read);
        // An entry in a newer format ends the exchange before the progress can pass it, so it is
        // met again next time. Rounds already merged stay; entries read since the last round are
        // read again.
        if (err.kind == SyncReadError::Kind::Newer) return AppError::msg(sync_read_error_text(err));
        std::fprintf(stderr, "synchronizacja stanu: wpis UID %u: %s\n", uid, sync_read_error_text(err).c_str());
        // A damaged or too large entry does not stop the others: it is logged, marked and passed
        // by.
        bad_uids.push_back(uid);
      }
      // Many large entries would not fit in memory at once: what was read so far is merged with
      // the progress up to it, and the reading goes on. The check is made after every entry, as
      // one batch alone may hold twenty entries of 64 MiB each.
      if (held >= kSyncMaxInflated && uid != to_read.back()) TV_TRY(merge_round(uid));
    }
  }

  // Every exchange merges, also with nothing read: the merge captures local changes and stores
  // the progress.
  std::uint32_t next_last_uid = highest_new;
  TV_TRY(merge_round(highest_new));
  // merge_round limits only its own copy of the progress, so the same limit is repeated here for
  // choosing replaceable entries.
  if (lowest_missing) next_last_uid = std::max(last_uid, *lowest_missing - 1);
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();

  SyncFolderCounters counters;
  counters.entries = static_cast<std::int64_t>(sizes.size());
  for (const auto& [uid, size] : sizes) counters.size += size;
  const std::int64_t limit = std::max<std::int64_t>(state.limit_bytes, 0);
  const auto replaceable = sync_replaceable_uids(sizes, next_last_uid, bad_uids, uid_kinds, state.enabled_mask());

  // Set when this computer has stored fields of a synced category but no entry in the folder is
  // known to carry it. Queued changes alone would not bring those fields back, so a full snapshot
  // is sent.
  bool missing = false;
  {
    auto g = TV_TRY(store.lock_after_waiters());
    if (state.sync_rules && !any_kind_has(uid_kinds, 4)) {
      missing = TV_TRY(store::query_one<bool>(
          g.conn(), "SELECT EXISTS (SELECT 1 FROM sync_fields WHERE account_id = ?1 AND kind = 'r')", account_id));
    }
    if (!missing && state.sync_knowledge && !any_kind_has(uid_kinds, 16)) {
      missing = TV_TRY(store::query_one<bool>(
          g.conn(),
          "SELECT EXISTS (SELECT 1 FROM sync_fields WHERE (account_id = ?1 AND kind IN ('ka', 'ra', 'fa')) OR "
          "(account_id = ?2 AND kind IN ('kp', 'rp')))",
          account_id, std::int64_t{0}));
    }
  }

  bool snapshot_sent = false;
  auto snapshot = [&]() -> Status {
    // Keeps the compaction at the end from sending a second snapshot in the same exchange.
    snapshot_sent = true;
    return upload_sync_snapshot(store, session, folder.path, sizes, account_id, limit, replaceable, caps, counters);
  };
  if (!state.initialized || !folder.same || missing) {
    TV_TRY(snapshot());
  } else {
    std::optional<CollectedEntry> collected = TV_TRY(collect_sync_entry_in_steps(store, account_id, false, now_ms));
    if (collected) {
      const std::vector<std::string> parts = write_sync_parts(store.store(), collected->entry);
      std::int64_t length = 0;
      for (const auto& p : parts) length += static_cast<std::int64_t>(p.size());
      // The size is checked before anything is appended. When the parts would pass the limit, a
      // snapshot goes instead of them.
      if (counters.size + length > limit) {
        TV_TRY(snapshot());
      } else {
        for (const auto& p : parts) TV_TRY(append_sync_entry(session, folder.path, p));
        // Parts are numbered on from the entry's seq, so three parts starting at 7 end at 9, the
        // number stored. The commit waits for every append: if one fails, the fields stay queued.
        TV_TRY(commit_sync_entry(store, account_id, collected->entry.seq + static_cast<std::int64_t>(parts.size()) - 1,
                                 collected->sent, false));
        counters.entries += static_cast<std::int64_t>(parts.size());
        counters.size += length;
      }
    }
  }
  // Compaction needs at least two replaceable entries, as swapping one for one snapshot gains
  // little. Beyond that, either more than 200 of them or a folder over half its limit is enough; a
  // warning from an earlier step rules it out.
  if (!snapshot_sent && !counters.warning && replaceable.size() >= 2 &&
      (replaceable.size() > kCompactAbove || counters.size > limit / 2)) {
    TV_TRY(snapshot());
  }

  outcome.warning = std::move(counters.warning);
  outcome.entries = counters.entries;
  outcome.size = counters.size;
  return outcome;
}

}  // namespace torvelle::statesync
