#include "statesync/capture_pass.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "statesync/apply.h"
#include "statesync/capture.h"
#include "statesync/collectors.h"
#include "statesync/device.h"
#include "statesync/field_check.h"
#include "statesync/isolate.h"
#include "statesync/keys.h"
#include "statesync/ticket_capture.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "tickets/ticket_rules.h"

namespace torvelle::statesync {

namespace {

void raise_clock(SyncContext& ctx, std::int64_t base_ms) {
  ctx.clock = std::max(ctx.clock, std::min(base_ms, ctx.now_ms));
}

// The key bound to the row, while the row still names it. Row ids of a deleted highest row are
// given again to the next new row, which must not inherit the old object's key: a key the row
// does not name any more is treated as gone (its kind's tombstone) and the row as unkeyed.
Result<std::optional<std::string>> row_key(SyncContext& ctx, std::string_view kind, std::int64_t local_id,
                                           const std::optional<std::string>& named) {
  auto key = TV_TRY(sync_key_for_local(*ctx.conn, sync_kind_account(kind, ctx.account_id), kind, local_id));
  if (!key || (named && *named == *key)) return key;
  TV_TRY(capture_vanished_key(ctx, kind, *key, local_id));
  return std::optional<std::string>();
}

// The ids of one kind's local objects that the capture met, in one sorted block. A node per id
// (std::set) cost 15 to 30 ms of a chunk's Store hold at 50,000 tickets only to free, and as much
// again at the allocator's next large request, which sweeps every small block freed before it.
class SeenIds {
 public:
  void add(std::int64_t id) {
    // The collectors give ids in ascending order; anything else still lands in place.
    if (ids_.empty() || ids_.back() < id) {
      ids_.push_back(id);
    } else if (auto at = std::lower_bound(ids_.begin(), ids_.end(), id); at == ids_.end() || *at != id) {
      ids_.insert(at, id);
    }
  }
  bool contains(std::int64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
  std::span<const std::int64_t> ids() const { return ids_; }

 private:
  std::vector<std::int64_t> ids_;
};

// The key each local ticket was captured under, for its notes: entries by id and their text each
// in one block, for the reason above (a map of 50,000 keys cost as much).
class TicketKeys {
 public:
  void add(std::int64_t id, std::string_view key) {
    const Entry e{id, text_.size(), key.size()};
    text_.append(key);
    if (entries_.empty() || entries_.back().id < id) {
      entries_.push_back(e);
    } else if (auto at = lower(id); at != entries_.end() && at->id == id) {
      *at = e;
    } else {
      entries_.insert(at, e);
    }
  }
  std::optional<std::string_view> find(std::int64_t id) const {
    const auto at = lower(id);
    if (at == entries_.end() || at->id != id) return std::nullopt;
    return std::string_view(text_).substr(at->at, at->size);
  }

 private:
  struct Entry {
    std::int64_t id;
    std::size_t at;
    std::size_t size;
  };
  static bool before(const Entry& a, std::int64_t id) { return a.id < id; }
  std::vector<Entry>::iterator lower(std::int64_t id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id, before);
  }
  std::vector<Entry>::const_iterator lower(std::int64_t id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), id, before);
  }
  std::vector<Entry> entries_;
  std::string text_;
};

// A capture in chunks reads each object of the large kinds when it comes to it, by id, so that none
// is compared from a read made before another caller could write it; a break may follow any one.
Result<std::vector<std::int64_t>> chunked_ids(SyncContext& ctx, std::string_view sql) {
  return store::query_all<std::int64_t>(*ctx.conn, sql, ctx.account_id);
}

// capture_vanished_objects for a capture in chunks: the kind's bound keys read in pages along their
// local ids, a break possible between pages. All of them at once held the Store some 50 ms at
// 50,000 tickets.
Status capture_vanished_in_pages(SyncContext& ctx, std::string_view kind, const SeenIds& present) {
  constexpr std::size_t kPage = 2000;
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (bool more = true; more;) {
    using Row = std::tuple<std::string, std::int64_t>;
    const auto rows = TV_TRY(store::query_all<Row>(
        *ctx.conn,
        "SELECT key, local_id FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND local_id > ?3 AND alias_of IS "
        "NULL ORDER BY local_id LIMIT 2000",
        account, kind, after));
    more = rows.size() == kPage;
    // A full page may end within the keys of one local id: those come again with the next page.
    const std::int64_t last = rows.empty() ? after : std::get<1>(rows.back());
    const bool cut = more && std::get<1>(rows.front()) != last;
    for (const auto& [key, local_id] : rows) {
      if (cut && local_id == last) break;
      after = local_id;
      if (present.contains(local_id)) continue;
      TV_TRY(capture_vanished_key(ctx, kind, key, local_id));
    }
    if (more) TV_TRY(sync_chunk_point(ctx));
  }
  return {};
}

Status capture_vanished(SyncContext& ctx, std::string_view kind, const SeenIds& present) {
  return ctx.chunks ? capture_vanished_in_pages(ctx, kind, present) : capture_vanished_among(ctx, kind, present.ids());
}

Result<bool> company_key_free(store::Connection& conn, std::string_view key, std::int64_t company_id) {
  auto row = TV_TRY(store::query_optional<std::optional<std::int64_t>>(
      conn, "SELECT local_id FROM sync_entities WHERE account_id = 0 AND kind = 'co' AND key = ?1", key));
  return !row || !*row || **row == company_id;
}

Status capture_company(SyncContext& ctx, CapturedObject& o);

std::atomic<bool> g_one_at_a_time{false};

// Whether a kind's objects of a range may be keyed at once: none of them has a key row yet.
Result<bool> range_unkeyed(SyncContext& ctx, std::string_view kind, IdRange range) {
  return store::query_one<bool>(
      *ctx.conn,
      "SELECT NOT EXISTS (SELECT 1 FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND local_id BETWEEN ?3 AND "
      "?4)",
      sync_kind_account(kind, ctx.account_id), kind, range.first, range.last);
}

// The keys objects of a range without key rows would be bound to one at a time, in their order:
// the first object of each usable key (a later one finds it bound to another object and stays
// unkeyed), or none when a key is not UTF-8 (the lookup carries them as JSON text) or names a row
// of the record store already (the bind would reconcile with what is stored there).
Result<std::optional<std::vector<std::optional<std::string_view>>>> fresh_keys(
    SyncContext& ctx, std::string_view kind, const std::vector<std::optional<std::string_view>>& offered) {
  using Out = std::optional<std::vector<std::optional<std::string_view>>>;
  std::vector<std::optional<std::string_view>> out(offered.size());
  std::vector<std::string_view> keys;
  for (const auto& k : offered) {
    if (!k) continue;
    if (!unicode::is_valid_utf8(*k)) return Out();
    keys.push_back(*k);
  }
  std::vector<std::string_view> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (TV_TRY(sync_keys_named(*ctx.conn, sync_kind_account(kind, ctx.account_id), kind, sorted))) return Out();
  std::vector<std::string_view> taken;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (!offered[i]) continue;
    auto at = std::lower_bound(taken.begin(), taken.end(), *offered[i]);
    if (at != taken.end() && *at == *offered[i]) continue;
    taken.insert(at, *offered[i]);
    out[i] = offered[i];
  }
  return Out(std::move(out));
}


// The key capture_company offers a company that has no key row: its own stored key, else the
// key of its client folder or of its first domain, else none (a new "u:" key).
std::optional<std::string> company_offered_key(CapturedObject& o) {
  if (o.key && is_valid_sync_key(*o.key)) return o.key;
  std::optional<std::string> candidate;
  if (o.folder_path) {
    candidate = "f:" + *o.folder_path;
  } else if (const auto& d = o.fields["domains"]; d.is_array() && !d.empty() && d[0].is_string()) {
    candidate = "d:" + d[0].get<std::string>();
  }
  if (candidate && !is_valid_sync_key(*candidate)) candidate.reset();
  return candidate;
}

// Companies of a range none of which has a key row yet, keyed at once when none of the keys they
// would take names a row of the record store: what capture_company writes for each in turn. Of
// two companies of one stored key the second stays unkeyed; one whose folder or domain key an
// earlier one took gets a "u:" key, as the key is not free for it. False (nothing written) for a
// range that goes one company at a time.
Result<bool> key_new_companies(SyncContext& ctx, std::span<CapturedObject> companies) {
  if (companies.empty()) return true;
  std::vector<std::string> keys(companies.size());
  std::vector<std::optional<std::string_view>> offered(companies.size());
  std::vector<std::string_view> taken;
  auto take = [&](std::string_view key) {
    auto at = std::lower_bound(taken.begin(), taken.end(), key);
    if (at != taken.end() && *at == key) return false;
    taken.insert(at, key);
    return true;
  };
  for (std::size_t i = 0; i < companies.size(); ++i) {
    CapturedObject& o = companies[i];
    const bool own = o.key && is_valid_sync_key(*o.key);
    auto key = company_offered_key(o);
    keys[i] = key ? std::move(*key) : std::string();
    // A folder or domain key taken before is not free: the company gets a key of its own.
    if (keys[i].empty() || (!own && std::binary_search(taken.begin(), taken.end(), std::string_view(keys[i])))) {
      keys[i] = "u:" + random_hex(12);
    }
    offered[i] = keys[i];
    take(keys[i]);
  }
  const auto bound = TV_TRY(fresh_keys(ctx, "co", offered));
  if (!bound) return false;
  SyncRowBatch batch;
  for (std::size_t i = 0; i < companies.size(); ++i) {
    const auto& key = (*bound)[i];
    if (!key) continue;
    const CapturedObject& o = companies[i];
    batch.entity(0, "co", *key, o.local_id, "[]");
    batch.company_key(o.local_id, *key);
    sync_new_key_rows(ctx, batch, "co", *key, o.fields, o.base_ms);
  }
  TV_TRY(batch.write(*ctx.conn));
  return true;
}

// Companies keyed a range at a time, for the reason tickets are.
constexpr std::size_t kCompanyRange = 128;

// A kind's ids captured in chunks: a part of them at a time keyed at once where `keyed` manages it
// (true: written), else each id by `single`; a chunk point after each. A part holds at most `size`
// ids and no more than fit in the chunk's time left at the cost of one id in the last part (keyed
// at once where one was; the first part, of no known cost, is one id), so that a chunk ends near
// its time even where a whole range takes far longer: long threads, a slow disk. Each part reads
// what it keys inside its chunk, and the next one starts at the id after it.
template <class Keyed, class Single>
Status capture_ranges_chunked(SyncContext& ctx, const std::vector<std::int64_t>& ids, std::size_t size, Keyed&& keyed,
                              Single&& single) {
  using Duration = runtime::Clock::Duration;
  const bool in_sets = !g_one_at_a_time.load();
  auto& clock = runtime::clock();
  std::optional<Duration> per_id;
  bool per_id_keyed = false;
  for (std::size_t at = 0; at < ids.size();) {
    std::size_t n = std::min(size, ids.size() - at);
    if (const Duration left = ctx.chunks->left(); left <= Duration::zero() || !per_id) {
      n = 1;
    } else if (per_id->count() > 0) {
      n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<Duration::rep>(left / *per_id, 1)));
    }
    const std::span<const std::int64_t> part(ids.data() + at, n);
    at += n;
    const auto rep = static_cast<Duration::rep>(n);
    const auto started = clock.monotonic();
    if (in_sets && TV_TRY(keyed(IdRange{part.front(), part.back()}))) {
      per_id = (clock.monotonic() - started) / rep;
      per_id_keyed = true;
      TV_TRY(sync_chunk_point(ctx));
      continue;
    }
    // The part's ids alone, without the breaks between them (a new chunk waits for the Store).
    Duration spent = clock.monotonic() - started;
    for (const std::int64_t id : part) {
      const auto one = clock.monotonic();
      TV_TRY(single(id));
      spent += clock.monotonic() - one;
      TV_TRY(sync_chunk_point(ctx));
    }
    if (!per_id_keyed) per_id = spent / rep;
  }
  return {};
}

Status capture_companies(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  const bool in_sets = !g_one_at_a_time.load();
  if (ctx.chunks) {
    const auto ids = TV_TRY(chunked_ids(ctx, "SELECT id FROM companies WHERE ?1 IS NOT NULL ORDER BY id"));
    SeenIds present;
    for (const std::int64_t id : ids) present.add(id);
    TV_TRY(capture_vanished(ctx, "co", present));
    return capture_ranges_chunked(
        ctx, ids, kCompanyRange,
        [&](IdRange range) -> Result<bool> {
          if (!TV_TRY(range_unkeyed(ctx, "co", range))) return false;
          auto companies = TV_TRY(collect_company_fields_in(conn, range));
          return key_new_companies(ctx, companies);
        },
        [&](std::int64_t id) -> Status {
          for (auto& o : TV_TRY(collect_company_fields(conn, id))) TV_TRY(capture_company(ctx, o));
          return {};
        });
  }
  auto companies = TV_TRY(collect_company_fields(conn, std::nullopt));
  SeenIds seen;
  for (const auto& o : companies) seen.add(o.local_id);
  // Deleted companies let go of their keys before new ones are keyed: a company made again with
  // the domain of one deleted here takes its "d:" key back, as the other computers key it, and
  // not a "u:" key of its own that they would hold beside the old one.
  TV_TRY(capture_vanished_among(ctx, "co", seen.ids()));
  for (std::size_t at = 0; at < companies.size(); at += kCompanyRange) {
    const std::span<CapturedObject> part(companies.data() + at, std::min(kCompanyRange, companies.size() - at));
    const IdRange range{part.front().local_id, part.back().local_id};
    if (in_sets && TV_TRY(range_unkeyed(ctx, "co", range)) && TV_TRY(key_new_companies(ctx, part))) continue;
    for (auto& o : part) TV_TRY(capture_company(ctx, o));
  }
  return {};
}

Status capture_company(SyncContext& ctx, CapturedObject& o) {
  auto& conn = *ctx.conn;
  if (auto key = TV_TRY(row_key(ctx, "co", o.local_id, o.key))) {
    return capture_object_fields(ctx, "co", *key, o.fields);
  }
  std::string key;
  if (o.key && is_valid_sync_key(*o.key)) {
    key = *o.key;
  } else if (auto candidate = company_offered_key(o);
             candidate && TV_TRY(company_key_free(conn, *candidate, o.local_id))) {
    key = std::move(*candidate);
  } else {
    key = "u:" + random_hex(12);
  }
  TV_TRY(sync_entity_bind(ctx, "co", key, o.local_id, o.fields, o.base_ms));
  return {};
}

// Contacts of a range none of which has a key row yet, each keyed by its address where that is
// usable (with an "@") and names no row of the record store: what sync_entity_bind writes for
// each in turn. False (nothing written) for a range that goes one contact at a time.
Result<bool> key_new_contacts(SyncContext& ctx, std::vector<CapturedObject>& contacts, SeenIds& seen) {
  if (contacts.empty()) return true;
  std::vector<std::optional<std::string_view>> offered;
  for (const auto& o : contacts) {
    const bool usable = o.key && is_valid_sync_key(*o.key) && o.key->find('@') != std::string::npos;
    offered.push_back(usable ? std::optional<std::string_view>(*o.key) : std::nullopt);
  }
  const auto keys = TV_TRY(fresh_keys(ctx, "c", offered));
  if (!keys) return false;
  SyncRowBatch batch;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    seen.add(contacts[i].local_id);
    const auto& key = (*keys)[i];
    if (!key) continue;
    batch.entity(0, "c", *key, contacts[i].local_id, "[]");
    sync_new_key_rows(ctx, batch, "c", *key, contacts[i].fields, 1);
  }
  TV_TRY(batch.write(*ctx.conn));
  return true;
}

// Contacts keyed a range at a time, for the reason tickets are.
constexpr std::size_t kContactRange = 128;

Status capture_contacts(SyncContext& ctx) {
  SeenIds seen;
  auto visit = [&](CapturedObject& o) -> Status {
    seen.add(o.local_id);
    if (auto key = TV_TRY(row_key(ctx, "c", o.local_id, o.key))) return capture_object_fields(ctx, "c", *key, o.fields);
    if (!o.key || !is_valid_sync_key(*o.key) || o.key->find('@') == std::string::npos) return {};
    TV_TRY(sync_entity_bind(ctx, "c", *o.key, o.local_id, o.fields, 1));
    return {};
  };
  const bool in_sets = !g_one_at_a_time.load();
  std::vector<CapturedObject> pending;
  auto gather = [&](CapturedObject& o) -> Status {
    pending.push_back(std::move(o));
    return {};
  };
  if (ctx.chunks) {
    const auto ids = TV_TRY(chunked_ids(ctx, "SELECT id FROM clients WHERE ?1 IS NOT NULL ORDER BY id"));
    TV_TRY(capture_ranges_chunked(
        ctx, ids, kContactRange,
        [&](IdRange range) -> Result<bool> {
          if (!TV_TRY(range_unkeyed(ctx, "c", range))) return false;
          pending.clear();
          TV_TRY(collect_contact_fields_in(*ctx.conn, range, gather));
          return key_new_contacts(ctx, pending, seen);
        },
        [&](std::int64_t id) { return collect_contact_fields_each(*ctx.conn, id, visit); }));
    return capture_vanished(ctx, "c", seen);
  }
  auto flush = [&]() -> Status {
    if (pending.empty()) return {};
    const IdRange range{pending.front().local_id, pending.back().local_id};
    if (!in_sets || !TV_TRY(range_unkeyed(ctx, "c", range)) || !TV_TRY(key_new_contacts(ctx, pending, seen))) {
      for (auto& o : pending) TV_TRY(visit(o));
    }
    pending.clear();
    return {};
  };
  TV_TRY(collect_contact_fields_each(*ctx.conn, std::nullopt, [&](CapturedObject& o) -> Status {
    pending.push_back(std::move(o));
    return pending.size() < kContactRange ? Status() : flush();
  }));
  TV_TRY(flush());
  return capture_vanished(ctx, "c", seen);
}

// Tickets keyed a range at a time; in chunks fewer where the chunk's time left is short of a range.
constexpr std::size_t kTicketRange = 128;

using TicketMaps = std::vector<std::pair<std::int64_t, FieldMap>>;

// A range of tickets none of which has a key row yet, and whose usable candidate keys name no row
// of the record store, can be keyed at once: what is read to key them, or none for a range that
// goes one ticket at a time.
Result<std::optional<std::vector<TicketKeying>>> keyable_range(SyncContext& ctx, IdRange range) {
  using Out = std::optional<std::vector<TicketKeying>>;
  if (!TV_TRY(range_unkeyed(ctx, "t", range))) return Out();
  auto keying = TV_TRY(ticket_keying_in(*ctx.conn, ctx.account_id, range));
  std::vector<std::optional<std::string_view>> offered;
  for (const auto& k : keying) {
    offered.push_back(k.candidate && is_valid_sync_key(*k.candidate) ? std::optional<std::string_view>(*k.candidate)
                                                                       : std::nullopt);
  }
  auto keys = TV_TRY(fresh_keys(ctx, "t", offered));
  if (!keys) return Out();
  // Only the tickets that get a key keep one.
  for (std::size_t i = 0; i < keying.size(); ++i) {
    if (!(*keys)[i]) keying[i].candidate.reset();
  }
  return Out(std::move(keying));
}

// Keys such a range: what sync_entity_bind, ticket_refs_merge and capture_ticket_folders would
// write for each ticket in turn, in the same order, with the same values and stamps, in a few
// statements. False (nothing written) when the maps are not of the tickets read for keying.
Result<bool> key_range(SyncContext& ctx, const std::vector<TicketKeying>& keying, TicketMaps& maps,
                       TicketKeys& ticket_keys, SeenIds& seen) {
  if (maps.size() != keying.size()) return false;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (maps[i].first != keying[i].id) return false;
  }
  const std::int64_t account = ctx.account_id;
  SyncRowBatch batch;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    auto& [id, fields] = maps[i];
    const TicketKeying& k = keying[i];
    seen.add(id);
    if (!k.candidate) continue;
    const std::string& key = *k.candidate;
    batch.entity(account, "t", key, id, ticket_refs_text(ticket_refs_kept(key, k.refs, {})));
    sync_new_key_rows(ctx, batch, "t", key, fields, k.activity_ms);
    for (const auto& r : k.refs) {
      if (ticket_ref_usable(r)) batch.ref(account, r, key);
    }
    batch.ref(account, key, key);
    Json paths = Json::array();
    for (const auto& p : k.folders) paths.push_back(p);
    const std::int64_t folders_ts = sync_local_stamp(ctx, std::nullopt);
    std::string text = sync_json_text(paths);
    batch.field(account, "t", key, "folders", text, folders_ts, ctx.device, text);
    for (const std::int64_t to : sync_outbox_targets(ctx, "t", "folders", false)) {
      batch.outbox(to, "t", key, "folders", folders_ts);
    }
    ticket_keys.add(id, key);
  }
  TV_TRY(batch.write(*ctx.conn));
  return true;
}

Status capture_tickets(SyncContext& ctx, TicketKeys& ticket_keys) {
  auto& conn = *ctx.conn;
  SeenIds seen;
  auto visit = [&](std::int64_t id, FieldMap& fields) -> Status {
    seen.add(id);
    if (auto key = TV_TRY(sync_key_for_local(conn, ctx.account_id, "t", id))) {
      TV_TRY(capture_object_fields(ctx, "t", *key, fields));
      TV_TRY(capture_ticket_folders(ctx, *key, id));
      ticket_keys.add(id, *key);
      return {};
    }
    auto candidate = TV_TRY(ticket_key_candidate(conn, id));
    if (!candidate) return {};
    const std::int64_t base = TV_TRY(ticket_last_activity_ms(conn, id));
    auto bound = TV_TRY(sync_entity_bind(ctx, "t", *candidate, id, fields, base));
    if (!bound) return {};
    TV_TRY(ticket_refs_merge(conn, ctx.account_id, *bound, TV_TRY(ticket_refs_collect(conn, id))));
    TV_TRY(capture_ticket_folders(ctx, *bound, id));
    ticket_keys.add(id, *bound);
    return {};
  };
  const bool in_sets = !g_one_at_a_time.load();
  if (ctx.chunks) {
    const auto ids = TV_TRY(chunked_ids(ctx, "SELECT id FROM tickets WHERE account_id = ?1 ORDER BY id"));
    TV_TRY(capture_ranges_chunked(
        ctx, ids, kTicketRange,
        [&](IdRange range) -> Result<bool> {
          auto keying = TV_TRY(keyable_range(ctx, range));
          if (!keying) return false;
          TicketMaps maps;
          TV_TRY(collect_ticket_fields_in(conn, ctx.account_id, range, [&](std::int64_t id, FieldMap& fields) -> Status {
            maps.emplace_back(id, std::move(fields));
            return {};
          }));
          return key_range(ctx, *keying, maps, ticket_keys, seen);
        },
        [&](std::int64_t id) { return collect_ticket_fields_each(conn, ctx.account_id, id, visit); }));
    return capture_vanished(ctx, "t", seen);
  }
  // One ticket's map at a time, or a range's: a profile's tickets as maps would be the largest
  // thing a merge holds.
  TicketMaps pending;
  auto flush = [&]() -> Status {
    if (pending.empty()) return {};
    if (in_sets) {
      const IdRange range{pending.front().first, pending.back().first};
      if (auto keying = TV_TRY(keyable_range(ctx, range))) {
        if (TV_TRY(key_range(ctx, *keying, pending, ticket_keys, seen))) {
          pending.clear();
          return {};
        }
      }
    }
    for (auto& [id, fields] : pending) TV_TRY(visit(id, fields));
    pending.clear();
    return {};
  };
  TV_TRY(collect_ticket_fields_in(conn, ctx.account_id, std::nullopt, [&](std::int64_t id, FieldMap& fields) -> Status {
    pending.emplace_back(id, std::move(fields));
    return pending.size() < kTicketRange ? Status() : flush();
  }));
  TV_TRY(flush());
  return capture_vanished(ctx, "t", seen);
}

Status capture_note(SyncContext& ctx, const TicketKeys& ticket_keys, CapturedObject& o);

// Notes of a range none of which has a key row yet, each of a keyed ticket, keyed by their own
// key where it is usable and by a new one where not, when none of those names a row of the record
// store: what capture_note writes for each in turn. False (nothing written) for a range that goes
// one note at a time.
Result<bool> key_new_notes(SyncContext& ctx, const TicketKeys& ticket_keys, std::span<CapturedObject> notes,
                           SeenIds& seen) {
  std::vector<std::string> keys(notes.size());
  std::vector<std::optional<std::string_view>> offered(notes.size());
  std::vector<std::optional<std::string_view>> tickets(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const CapturedObject& o = notes[i];
    tickets[i] = o.ticket_id ? ticket_keys.find(*o.ticket_id) : std::nullopt;
    if (!tickets[i]) continue;
    keys[i] = o.key && is_valid_sync_key(*o.key) ? *o.key : random_hex(16);
    offered[i] = keys[i];
  }
  const auto bound = TV_TRY(fresh_keys(ctx, "n", offered));
  if (!bound) return false;
  const std::int64_t account = sync_kind_account("n", ctx.account_id);
  SyncRowBatch batch;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    CapturedObject& o = notes[i];
    seen.add(o.local_id);
    if (!tickets[i]) continue;
    o.fields["ticket"] = std::string(*tickets[i]);
    const auto& key = (*bound)[i];
    if (!key) continue;
    batch.entity(account, "n", *key, o.local_id, "[]");
    batch.note_key(o.local_id, *key);
    sync_new_key_rows(ctx, batch, "n", *key, o.fields, o.base_ms);
  }
  TV_TRY(batch.write(*ctx.conn));
  return true;
}

// Notes keyed a range at a time, for the reason tickets are.
constexpr std::size_t kNoteRange = 128;

Status capture_notes(SyncContext& ctx, const TicketKeys& ticket_keys) {
  auto& conn = *ctx.conn;
  SeenIds seen;
  const bool in_sets = !g_one_at_a_time.load();
  if (ctx.chunks) {
    const auto ids = TV_TRY(chunked_ids(
        ctx, "SELECT n.id FROM notes n JOIN tickets t ON t.id = n.ticket_id WHERE t.account_id = ?1 ORDER BY n.id"));
    TV_TRY(capture_ranges_chunked(
        ctx, ids, kNoteRange,
        [&](IdRange range) -> Result<bool> {
          if (!TV_TRY(range_unkeyed(ctx, "n", range))) return false;
          auto notes = TV_TRY(collect_note_fields_in(conn, ctx.account_id, range));
          return key_new_notes(ctx, ticket_keys, notes, seen);
        },
        [&](std::int64_t id) -> Status {
          for (auto& o : TV_TRY(collect_note_fields(conn, ctx.account_id, id))) {
            seen.add(o.local_id);
            TV_TRY(capture_note(ctx, ticket_keys, o));
          }
          return {};
        }));
    return capture_vanished(ctx, "n", seen);
  }
  auto notes = TV_TRY(collect_note_fields(conn, ctx.account_id, std::nullopt));
  for (std::size_t at = 0; at < notes.size(); at += kNoteRange) {
    const std::span<CapturedObject> part(notes.data() + at, std::min(kNoteRange, notes.size() - at));
    const IdRange range{part.front().local_id, part.back().local_id};
    if (in_sets && TV_TRY(range_unkeyed(ctx, "n", range)) && TV_TRY(key_new_notes(ctx, ticket_keys, part, seen))) {
      continue;
    }
    for (auto& o : part) {
      seen.add(o.local_id);
      TV_TRY(capture_note(ctx, ticket_keys, o));
    }
  }
  return capture_vanished(ctx, "n", seen);
}

Status capture_note(SyncContext& ctx, const TicketKeys& ticket_keys, CapturedObject& o) {
  auto& conn = *ctx.conn;
  const auto tkey = o.ticket_id ? ticket_keys.find(*o.ticket_id) : std::nullopt;
  if (!tkey) return {};
  o.fields["ticket"] = std::string(*tkey);
  if (auto key = TV_TRY(row_key(ctx, "n", o.local_id, o.key))) {
    // The stored ticket key stays while it still leads to the note's ticket, so that a merge of
    // ticket keys alone does not make the note look moved.
    auto stored = TV_TRY(sync_field_get(conn, ctx.account_id, "n", *key, "ticket"));
    if (stored && stored->value.is_string()) {
      auto e = TV_TRY(sync_entity_get(conn, ctx.account_id, "t", stored->value.get<std::string>()));
      if (e && e->local_id == o.ticket_id) o.fields["ticket"] = stored->value;
    }
    return capture_object_fields(ctx, "n", *key, o.fields);
  }
  const std::string key = o.key && is_valid_sync_key(*o.key) ? *o.key : random_hex(16);
  TV_TRY(sync_entity_bind(ctx, "n", key, o.local_id, o.fields, o.base_ms));
  return {};
}

Status capture_snoozes(SyncContext& ctx) {
  for (auto& o : TV_TRY(collect_mail_snooze_fields(*ctx.conn, ctx.account_id, std::nullopt))) {
    if (!o.key || !is_valid_sync_key(*o.key)) continue;
    if (auto key = TV_TRY(row_key(ctx, "ms", o.local_id, o.key))) {
      TV_TRY(capture_object_fields(ctx, "ms", *key, o.fields));
      continue;
    }
    raise_clock(ctx, o.base_ms);
    TV_TRY(sync_entity_bind(ctx, "ms", *o.key, o.local_id, o.fields, o.base_ms));
  }
  return {};
}

// Kinds whose local objects get their keys in the apply pass: only keyed ones are captured here.
Status capture_keyed(SyncContext& ctx, std::string_view kind, std::vector<CapturedObject> objects) {
  std::set<std::int64_t> seen;
  for (auto& o : objects) {
    seen.insert(o.local_id);
    if (auto key = TV_TRY(row_key(ctx, kind, o.local_id, o.key))) TV_TRY(capture_object_fields(ctx, kind, *key, o.fields));
  }
  return capture_vanished_objects(ctx, kind, seen);
}

Status capture_folders(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  std::set<std::int64_t> seen;
  for (auto& o : TV_TRY(collect_folder_ai_fields(conn, ctx.account_id, std::nullopt))) {
    if (!o.key || !is_valid_sync_key(*o.key)) continue;
    seen.insert(o.local_id);
    auto key = TV_TRY(sync_key_for_local(conn, ctx.account_id, "fa", o.local_id));
    if (key && *key == *o.key) {
      TV_TRY(capture_object_fields(ctx, "fa", *key, o.fields));
      continue;
    }
    // A renamed folder leaves its old key and is known by its new path.
    if (key) TV_TRY(sync_entity_unlink(conn, ctx.account_id, "fa", o.local_id));
    raise_clock(ctx, o.base_ms);
    TV_TRY(sync_entity_bind(ctx, "fa", *o.key, o.local_id, o.fields, o.base_ms));
  }
  return capture_vanished_objects(ctx, "fa", seen);
}

}  // namespace

void capture_one_at_a_time_set(bool on) { g_one_at_a_time = on; }

Status capture_local_changes(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  if (ctx.sync_tickets) {
    TV_TRY(capture_companies(ctx));
    TV_TRY(capture_contacts(ctx));
    TicketKeys ticket_keys;
    TV_TRY(capture_tickets(ctx, ticket_keys));
    TV_TRY(capture_notes(ctx, ticket_keys));
    TV_TRY(capture_snoozes(ctx));
  }
  if (ctx.sync_rules) {
    TV_TRY(capture_keyed(ctx, "r", TV_TRY(collect_mail_rule_fields(conn, ctx.account_id, std::nullopt))));
    TV_TRY(capture_sla_settings(ctx));
    TV_TRY(capture_ticket_rules(ctx));
  }
  if (ctx.sync_knowledge) {
    TV_TRY(capture_keyed(ctx, "kp", TV_TRY(collect_template_fields(false, conn, false, 0, std::nullopt))));
    TV_TRY(capture_keyed(ctx, "ka", TV_TRY(collect_template_fields(false, conn, true, ctx.account_id, std::nullopt))));
    TV_TRY(capture_keyed(ctx, "rp", TV_TRY(collect_template_fields(true, conn, false, 0, std::nullopt))));
    TV_TRY(capture_keyed(ctx, "ra", TV_TRY(collect_template_fields(true, conn, true, ctx.account_id, std::nullopt))));
    TV_TRY(capture_folders(ctx));
  }
  return {};
}

Status capture_sla_settings(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  auto [map, base] = TV_TRY(sla_settings_fields(conn, ctx.account_id));
  auto key = TV_TRY(sync_key_for_local(conn, ctx.account_id, "sa", ctx.account_id));
  if (key && *key == "sla") return capture_object_fields(ctx, "sa", "sla", map);
  const bool stored = TV_TRY(store::query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3)", ctx.account_id,
      "sa", "sla"));
  if (map.empty() && !stored) return {};
  raise_clock(ctx, base);
  TV_TRY(sync_entity_bind(ctx, "sa", "sla", ctx.account_id, map, base));
  // Settings never changed here have no synced value, which the capture reads as the field's
  // default: an incoming value waits compared with that, so that a change of the settings made
  // before its apply is told from it.
  if (map.empty()) TV_TRY(sync_fields_mark_made(conn, ctx.account_id, "sa", "sla", FieldMap{{"cfg", nullptr}}));
  return {};
}

Status capture_ticket_rules(SyncContext& ctx) {
  return capture_keyed(ctx, "tr", TV_TRY(collect_ticket_rule_fields(*ctx.conn, std::nullopt)));
}

Status link_unkeyed_ticket_rules(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  for (auto& o : TV_TRY(collect_ticket_rule_fields(conn, std::nullopt))) {
    if (TV_TRY(sync_key_for_local(conn, 0, "tr", o.local_id))) continue;
    std::optional<std::string> chosen;
    if (o.key && is_valid_sync_key(*o.key)) {
      auto e = TV_TRY(sync_entity_get(conn, 0, "tr", *o.key));
      if (!e || !e->local_id || *e->local_id == o.local_id) chosen = *o.key;
    }
    if (!chosen) {
      const Json& name = o.fields["name"];
      const std::string folded = tickets::name_key_folded(name.is_string() ? name.get<std::string>() : "");
      for (auto& k : TV_TRY(sync_entities_unbound(conn, 0, "tr"))) {
        if (TV_TRY(sync_field_get_or_default(conn, 0, "tr", k, "del")) == Json(true)) continue;
        const Json other = TV_TRY(sync_field_get_or_default(conn, 0, "tr", k, "name"));
        if (other.is_string() && tickets::name_key_folded(other.get<std::string>()) == folded) {
          chosen = k;
          break;
        }
      }
    }
    const std::string key = chosen ? *chosen : new_record_key();
    TV_TRY(sync_key_step(ctx, key, "", [&]() -> Status {
      raise_clock(ctx, o.base_ms);
      TV_TRY(sync_entity_bind(ctx, "tr", key, o.local_id, o.fields, o.base_ms));
      return {};
    }));
  }
  return {};
}

Status create_incoming_ticket_rules(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  for (const auto& key : TV_TRY(sync_entities_unbound(conn, 0, "tr"))) {
    if (TV_TRY(sync_field_get_or_default(conn, 0, "tr", key, "del")) == Json(true)) continue;
    const Json name = TV_TRY(sync_field_get_or_default(conn, 0, "tr", key, "name"));
    TV_TRY(sync_key_step(ctx, key, name.is_string() ? name.get<std::string>() : "", [&]() -> Status {
      auto local = TV_TRY(tickets::ticket_rule_find_by_name(conn, name.is_string() ? name.get<std::string>() : ""));
      if (local) {
        if (auto own = TV_TRY(sync_key_for_local(conn, 0, "tr", local->id))) {
          return sync_entity_alias(conn, 0, "tr", key, *own, local->id);
        }
        auto rule = TV_TRY(collect_ticket_rule_fields(conn, local->id));
        if (rule.empty()) return {};
        TV_TRY(sync_entity_bind(ctx, "tr", key, local->id, rule.front().fields, rule.front().base_ms));
        return {};
      }
      auto wire = ticket_rule_wire_read(conn, key);
      if (!wire.ok()) {
        // A rule whose values do not pass the checks yet waits for the values still to come.
        if (wire.error().kind() == ErrorKind::Msg) return {};
        return wire.error();
      }
      const std::int64_t now = runtime::clock().unix_seconds();
      TV_TRY(store::execute(conn,
                            "INSERT INTO ticket_rules (name, name_key, enabled, match_all, conditions, actions, position, "
                            "sync_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)",
                            wire->rule.name, tickets::name_key_folded(wire->rule.name), wire->rule.enabled,
                            wire->rule.match_all, tickets::conditions_to_json(wire->rule.conditions),
                            tickets::actions_to_json(wire->rule.actions), wire->position, key, now));
      const std::int64_t made_id = conn.last_insert_rowid();
      TV_TRY(sync_entity_link(conn, 0, "tr", key, made_id));
      // What the rule was made with is what an edit before the apply is told from.
      auto made = TV_TRY(collect_ticket_rule_fields(conn, made_id));
      if (made.empty()) return {};
      return sync_fields_mark_made(conn, 0, "tr", key, made.front().fields);
    }));
  }
  return {};
}

}  // namespace torvelle::statesync
