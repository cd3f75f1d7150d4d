/*
 * Reads tickets out of the store as field maps, writes and queues the fields that ticket rules
 * changed, and gathers the Message-IDs by which a ticket is keyed and found. The single-ticket,
 * whole-account and range readers all end in collect_ticket_fields_in, which overlays the local
 * connector links on the last synced ones and then hands over one ticket's map at a time.
 * capture_ticket_changes compares such a map with the record store and writes only what differs.
 * References take a separate path: collected from messages, filtered by ticket_refs_kept, then
 * stored as a list on the entity and as lookup rows in sync_refs.
 */
#include "statesync/ticket_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>

#include "connectors/config.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "statesync/capture.h"
#include "statesync/device.h"

namespace torvelle::statesync {

namespace {

// A NULL column stays a JSON null instead of turning into 0, so "not set" and a stored zero remain
// different values when maps are compared.
Json capture_int_or_null(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return nullptr;
  return st.column_int64(i);
}

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

// The length limit counts bytes, so 600 pass and 601 do not. Control characters are tested on
// decoded characters, not on bytes: "Ł" is stored as C5 81, and its second byte (129) would fall
// in the refused range 127 to 159 if looked at alone.
bool ref_usable(std::string_view ref) {
  if (ref.empty() || ref.size() > 600) return false;
  std::size_t pos = 0;
  while (pos < ref.size()) {
    const char32_t c = unicode::next_char(ref, pos);
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  return true;
}

}  // namespace

Result<SyncConnectors> sync_connectors_load(store::Connection& conn) {
  SyncConnectors out;
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  for (auto& [id, kind, config] :
       TV_TRY(store::query_all<Row>(conn, "SELECT id, kind, config FROM connectors ORDER BY id"))) {
    auto identity = connectors::connector_config_read_fields(kind, config);
    // Rows come in ascending id, so the first holder of an identity keeps it and a later one
    // enters neither map. With connectors 3 and 7 sharing an identity, only 3 is known, and the
    // links of 7 are then passed over by collect_ticket_fields_in.
    if (!identity || out.by_identity.contains(*identity)) continue;
    out.by_identity.emplace(*identity, id);
    // The identity is moved only here, after by_identity has taken its copy; in the other order
    // that map would be keyed by a moved-from string.
    out.identity_of.emplace(id, std::move(*identity));
  }
  return out;
}

// Reads the stored 'ext' field of entities that are bound to a local row and are not aliases.
// Without a range both bounds are bound as NULL, and the "?3 IS NULL" test then lets every local
// id through.
Result<std::map<std::int64_t, Json>> sync_links_in(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view kind, std::optional<IdRange> range) {
  using Row = std::tuple<std::int64_t, std::string>;
  auto rows = TV_TRY(store::query_all<Row>(
      conn,
      SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT e.local_id, f.value FROM sync_entities e\n           JOIN sync_fields f ON f.account_id = e.account_id "
      "AND f.kind = e.kind AND f.key = e.key AND f.field = 'ext'\n         WHERE e.account_id = ?1 AND e.kind = ?2 AND "
      "e.alias_of IS NULL AND e.local_id IS NOT NULL AND (?3 IS NULL OR e.local_id BETWEEN ?3 AND ?4)"),
      account_id, kind, range ? std::optional(range->first) : std::nullopt,
      range ? std::optional(range->last) : std::nullopt));
  std::map<std::int64_t, Json> out;
  for (auto& [id, text] : rows) {
    Json v = sync_json_read(text);
    if (v.is_object()) out[id] = std::move(v);
  }
  return out;
}

namespace {

// Turns a single id into a range with equal ends, 42 into 42..42, so that BETWEEN matches that row
// alone. No id stays no range, which the readers take as the whole account.
std::optional<IdRange> only_one(std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  return IdRange{*id, *id};
}

}  // namespace

Result<std::map<std::int64_t, Json>> sync_ticket_links_get(store::Connection& conn, std::int64_t account_id,
                                                           std::string_view kind,
                                                           std::optional<std::int64_t> local_id) {
  return sync_links_in(conn, account_id, kind, only_one(local_id));
}

Status collect_ticket_fields_each(store::Connection& conn, std::int64_t account_id,
                                  std::optional<std::int64_t> ticket_id,
                                  const std::function<Status(std::int64_t, FieldMap&)>& visit) {
  return collect_ticket_fields_in(conn, account_id, only_one(ticket_id), visit);
}

Status collect_ticket_fields_in(store::Connection& conn, std::int64_t account_id, std::optional<IdRange> range,
                                const std::function<Status(std::int64_t, FieldMap&)>& visit) {
  const std::optional<std::int64_t> first = range ? std::optional(range->first) : std::nullopt;
  const std::optional<std::int64_t> last = range ? std::optional(range->last) : std::nullopt;
  // The links first: they are few, and the tickets are then read one at a time.
  const auto connectors = TV_TRY(sync_connectors_load(conn));
  // Starting from the last synced objects keeps the members of connectors that have no identity
  // here: the loop below does not touch them, so they go out again as they came in.
  auto ext = TV_TRY(sync_links_in(conn, account_id, "t", range));
  {
    auto st = TV_TRY(conn.prepare_cached(
        SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT l.ticket_id, l.connector_id, l.external_id, l.status, l.done, m.parent\n"
        "         FROM ticket_links l JOIN tickets t ON t.id = l.ticket_id\n"
        "         LEFT JOIN connector_maps m ON m.connector_id = l.connector_id AND m.kind = 'task' AND m.local_id = "
        "l.ticket_id\n         WHERE t.account_id = ?1 AND (?2 IS NULL OR l.ticket_id BETWEEN ?2 AND ?3)")));
    st.bind_all(account_id, first, last);
    while (TV_TRY(st.step())) {
      const auto identity = connectors.identity_of.find(st.column_int64(1));
      // The connector's identity becomes the member name, since the numeric id has a meaning only
      // in this store. A link whose connector has no identity cannot be named and is left out.
      if (identity == connectors.identity_of.end()) continue;
      std::string external = trimmed(st.column_text(2));
      if (external.empty()) continue;
      Json& obj = ext[st.column_int64(0)];
      // operator[] gives a null value for a ticket without a synced object, and the same happens
      // for a new member below. Both are made objects before anything is set in them, and so is a
      // synced member of some other type.
      if (!obj.is_object()) obj = Json::object();
      Json& member = obj[identity->second];
      if (!member.is_object()) member = Json::object();
      // Only these keys are replaced, so other keys of a synced member survive. "cu" is set only
      // from a non-empty parent; without one, a "cu" that came with the synced object stays.
      member["id"] = std::move(external);
      member["st"] = trimmed(st.column_text(3));
      member["done"] = st.column_int64(4) != 0;
      if (!st.column_is_null(5)) {
        std::string parent = trimmed(st.column_text(5));
        if (!parent.empty()) member["cu"] = std::move(parent);
      }
    }
  }
  // The client's address is read as stored and put in the sync form here, by the same rule
  // (Unicode lower-casing) that keys contacts, so "Ł" and "ł" give one contact everywhere.
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT t.id, t.status, t.priority, t.category, cl.email, co.sync_key, t.snoozed_until,\n"
      "                CASE WHEN t.due_manual = 1 THEN t.due END, t.summary, t.rule_template, t.rules_sync,\n"
      "                t.followup_until, t.followup_off_for, t.followup_muted, t.resolved_at, t.resolved_off\n"
      "         FROM tickets t LEFT JOIN clients cl ON cl.id = t.client_id LEFT JOIN companies co ON co.id = "
      "t.company_id\n         WHERE t.account_id = ?1 AND (?2 IS NULL OR t.id BETWEEN ?2 AND ?3) ORDER BY t.id")));
  st.bind_all(account_id, first, last);
  while (TV_TRY(st.step())) {
    const std::int64_t id = st.column_int64(0);
    FieldMap m;
    // In the map's order, each placed after the last without a search of the tree (a name out of
    // order would still land in its place).
    auto put = [&m](std::string_view name, Json value) { m.emplace_hint(m.end(), name, std::move(value)); };
    put("category", trimmed(st.column_text(3)));
    put("client", st.column_is_null(4) ? Json(nullptr) : Json(sync_email_key(st.column_text(4))));
    put("company", st.column_is_null(5) ? Json(nullptr) : Json(std::string(st.column_text(5))));
    // The CASE in the query gives the due date only where due_manual is 1; for other tickets it
    // reads as NULL and the field carries null.
    put("due", capture_int_or_null(st, 7));
    auto it = ext.find(id);
    // Moving out of ext is fine because t.id occurs once in this read. A ticket without links gets
    // an empty object, not null, so "no links" has one form when values are compared.
    put("ext", it != ext.end() ? std::move(it->second) : Json::object());
    put("fu_mute", st.column_int64(13) != 0);
    put("fu_off", capture_int_or_null(st, 12));
    put("fu_until", capture_int_or_null(st, 11));
    // A stored priority outside the range is brought to its nearest end: 9 becomes 5 and -1
    // becomes 0.
    put("priority", std::clamp<std::int64_t>(st.column_int64(2), 0, 5));
    put("rmsg", std::string(st.column_text(10)));
    put("rs", capture_int_or_null(st, 14));
    put("rs_off", capture_int_or_null(st, 15));
    put("snoozed", capture_int_or_null(st, 6));
    put("status", std::string(st.column_text(1)));
    std::string summary = trimmed(st.column_text(8));
    // A summary of 2000 characters is carried, one of 2001 leaves the field out of the map
    // altogether. It is not cut, as a shortened text would pass for the real summary, so users of
    // the map must allow for the name being absent.
    if (unicode::char_count(summary) <= kSummaryMaxChars) put("summary", std::move(summary));
    put("tpl", trimmed(st.column_text(9)));
    // The map is built anew for each row, so the visitor may move it away, as
    // collect_ticket_fields does.
    TV_TRY(visit(id, m));
  }
  return {};
}

Result<std::vector<std::pair<std::int64_t, FieldMap>>> collect_ticket_fields(store::Connection& conn,
                                                                            std::int64_t account_id,
                                                                            std::optional<std::int64_t> ticket_id) {
  std::vector<std::pair<std::int64_t, FieldMap>> out;
  TV_TRY(collect_ticket_fields_each(conn, account_id, ticket_id, [&](std::int64_t id, FieldMap& m) -> Status {
    out.emplace_back(id, std::move(m));
    return {};
  }));
  return out;
}

Status capture_ticket_changes(store::Connection& conn, std::int64_t account_id, std::int64_t ticket_id,
                              std::int64_t base_ms) {
  auto on = TV_TRY(store::query_optional<bool>(
      conn, "SELECT enabled = 1 AND sync_tickets = 1 FROM sync_accounts WHERE account_id = ?1", account_id));
  // No row for the account and a row with sync switched off are treated alike; both end here
  // before anything is written.
  if (!on || !*on) return {};
  auto key = TV_TRY(sync_key_for_local(conn, account_id, "t", ticket_id));
  if (!key) return {};
  auto maps = TV_TRY(collect_ticket_fields(conn, account_id, ticket_id));
  if (maps.empty()) return {};
  const FieldMap& map = maps.front().second;
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();
  auto ctx = TV_TRY(sync_context_open(conn, account_id, now_ms));
  // The date of a message is not under this computer's control, so it is held between 0 and now.
  // With now at 5000, a base of 7000 becomes 5000 and one of -3 becomes 0; a date in the future
  // would otherwise beat edits made after it.
  const std::int64_t base = std::max<std::int64_t>(std::min(base_ms, now_ms), 0);
  // Only these six fields are compared. A difference in another field of the map, such as "due" or
  // "ext", is not written here.
  static constexpr std::array<std::string_view, 6> kOrder = {"status", "priority", "category", "snoozed", "tpl", "rmsg"};
  for (std::string_view name : kOrder) {
    auto it = map.find(std::string(name));
    if (it == map.end()) continue;
    const Json& value = it->second;
    auto row = TV_TRY(sync_field_get(conn, account_id, "t", *key, name));
    std::int64_t ts = base;
    if (!row) {
      // A field without a record that still has its default value gets none, so tickets no rule
      // has touched do not fill the record store and the outbox.
      if (value == sync_field_default("t", name)) continue;
    } else {
      // Without a last value nothing of this record has been applied to the ticket yet, so the
      // ticket's own value does not show a local change and is not captured. An equal value means
      // no change.
      if (!row->last || *row->last == value) continue;
      // The new stamp must be later than the one it replaces, even when the message is older. With
      // the row at 9000, a base of 7000 gives 9001, while a base of 9500 stays 9500.
      ts = std::max(ms_add(row->ts, 1), base);
    }
    // The clock follows the highest stamp given out, which may lie after now when the replaced
    // stamp did. It is stored once, after the loop.
    ctx.clock = std::max(ctx.clock, ts);
    TV_TRY(sync_field_put(conn, account_id, "t", *key, name, value, ctx.device, ts, value));
    TV_TRY(sync_outbox_add(ctx, "t", *key, name, ts, false));
  }
  return statesync_hlc_set(conn, ctx.clock);
}

// Works in three passes over the same id range: the tickets, their Message-IDs, their folders. The
// first fills the list, the other two add to its items through find. The message queries do not
// filter by account, so rows of another account's tickets in the range find no item and are
// dropped.
Result<std::vector<TicketKeying>> ticket_keying_in(store::Connection& conn, std::int64_t account_id,
                                                   IdRange range) {
  std::vector<TicketKeying> out;
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT t.id, coalesce((SELECT max(at) FROM ticket_events WHERE ticket_id = t.id AND actor NOT IN ('mail', "
        "'sync', 'trule')), t.created_at, 0) FROM tickets t WHERE t.account_id = ?1 AND t.id BETWEEN ?2 AND ?3 ORDER BY "
        "t.id"));
    st.bind_all(account_id, range.first, range.last);
    // Keeps the step from seconds to milliseconds from overflowing: a time beyond the 64-bit
    // maximum divided by 1000, in either direction, is held at that limit before it is multiplied.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    while (TV_TRY(st.step())) {
      TicketKeying k;
      k.id = st.column_int64(0);
      k.activity_ms = std::clamp(TV_TRY(st.get<std::int64_t>(1)), -kLimit, kLimit) * 1000;
      out.push_back(std::move(k));
    }
  }
  // The binary search relies on the first query's ORDER BY t.id. The pointer it gives stays valid
  // because the list does not grow after the first pass.
  auto find = [&](std::int64_t id) -> TicketKeying* {
    auto it = std::lower_bound(out.begin(), out.end(), id, [](const TicketKeying& k, std::int64_t v) { return k.id < v; });
    return it != out.end() && it->id == id ? &*it : nullptr;
  };
  {
    // Each thread's Message-IDs in date order: its ten oldest are the first ones and its ten
    // newest the last ones backwards, as ticket_refs_collect reads them (rows alike in date and
    // id are one reference either way). The first one is the ticket's key as well: the oldest of
    // its own messages, or of the merged-in ones when it has none of its own, which are then the
    // ones read here.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT m.ticket_id, m.message_id FROM messages m WHERE m.ticket_id BETWEEN ?1 AND ?2 AND m.message_id IS NOT "
        "NULL AND m.message_id != '' AND (m.merged_from IS NULL OR NOT EXISTS (SELECT 1 FROM messages o WHERE "
        "o.ticket_id = m.ticket_id AND o.merged_from IS NULL AND o.message_id IS NOT NULL AND o.message_id != '')) "
        "ORDER BY m.ticket_id, m.date, m.message_id"));
    st.bind_all(range.first, range.last);
    std::vector<std::string> thread;
    TicketKeying* current = nullptr;
    // Finishes the ticket whose rows have just ended. It runs when the ticket id changes and once
    // more after the last row, which no change of id follows.
    auto close = [&] {
      if (current) {
        // Copied, not moved, as take still needs the same string for the reference list.
        if (!thread.empty()) current->candidate = thread.front();
        auto take = [&](std::string& id) {
          if (std::find(current->refs.begin(), current->refs.end(), id) == current->refs.end()) {
            current->refs.push_back(std::move(id));
          }
        };
        // With 12 messages the oldest are 0 to 9 and the newest 11 down to 2, of which only 11 and
        // 10 are new, so 12 references result. With 25 it is 0 to 9 and then 24 down to 15, 20 in
        // all.
        const std::size_t n = thread.size();
        const std::size_t oldest = std::min<std::size_t>(n, 10);
        // The newest first; those among the oldest were taken already.
        std::vector<std::string> newest(thread.rbegin(), thread.rbegin() + static_cast<std::ptrdiff_t>(oldest));
        // take moves strings out of the thread, so the newest ones had to be copied first; where
        // the two groups overlap they would otherwise be empty.
        for (std::size_t i = 0; i < oldest; ++i) take(thread[i]);
        for (auto& id : newest) take(id);
      }
      thread.clear();
    };
    std::int64_t ticket = 0;
    // Marks that a row has been seen, so that the first row opens a group even if its ticket id
    // equals the starting value 0.
    bool any = false;
    while (TV_TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      if (!any || id != ticket) {
        close();
        current = find(id);
        ticket = id;
        any = true;
      }
      if (current) thread.push_back(TV_TRY(st.get<std::string>(1)));
    }
    close();
  }
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT DISTINCT m.ticket_id, f.path FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id "
        "BETWEEN ?1 AND ?2 ORDER BY m.ticket_id, f.path"));
    st.bind_all(range.first, range.last);
    while (TV_TRY(st.step())) {
      TicketKeying* k = find(st.column_int64(0));
      // Paths come sorted, so a ticket in more folders than the limit keeps the first ones by
      // path, the same choice on each run.
      if (!k || k->folders.size() >= static_cast<std::size_t>(kTicketFoldersMax)) continue;
      k->folders.push_back(TV_TRY(st.get<std::string>(1)));
    }
  }
  return out;
}

Result<std::vector<std::string>> ticket_refs_collect(store::Connection& conn, std::int64_t ticket_id) {
  static constexpr std::string_view kOldest =
      "SELECT message_id FROM messages WHERE ticket_id = ?1 AND message_id IS NOT NULL AND message_id != ''\n"
      "               AND (merged_from IS NULL OR NOT EXISTS (SELECT 1 FROM messages o WHERE o.ticket_id = ?1 AND "
      "o.merged_from IS NULL\n                                                       AND o.message_id IS NOT NULL AND "
      "o.message_id != ''))\n             ORDER BY date, message_id LIMIT 10";
  static constexpr std::string_view kNewest =
      "SELECT message_id FROM messages WHERE ticket_id = ?1 AND message_id IS NOT NULL AND message_id != ''\n"
      "               AND (merged_from IS NULL OR NOT EXISTS (SELECT 1 FROM messages o WHERE o.ticket_id = ?1 AND "
      "o.merged_from IS NULL\n                                                       AND o.message_id IS NOT NULL AND "
      "o.message_id != ''))\n             ORDER BY date DESC, message_id DESC LIMIT 10";
  std::vector<std::string> out;
  // The oldest are read first and keep their place; an id that the second query gives again is
  // skipped. For a thread of three messages both queries give the same three, and the result has
  // three.
  for (auto sql : {kOldest, kNewest}) {
    for (auto& id : TV_TRY(store::query_all<std::string>(conn, sql, ticket_id))) {
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    }
  }
  return out;
}

Result<std::vector<std::string>> ticket_refs_get(store::Connection& conn, std::int64_t account_id,
                                                 std::string_view key) {
  auto text = TV_TRY(store::query_optional<std::string>(
      conn, "SELECT refs FROM sync_entities WHERE account_id = ?1 AND kind = 't' AND key = ?2", account_id, key));
  std::vector<std::string> out;
  if (!text) return out;
  const Json v = sync_json_read(*text);
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    // One item that is no string voids the whole list, including the items already read.
    // ticket_refs_merge then builds the list from the new references alone.
    if (!item.is_string()) return std::vector<std::string>();
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> ticket_refs_kept(std::string_view key, const std::vector<std::string>& new_refs,
                                          const std::vector<std::string>& old) {
  std::vector<std::string> kept;
  auto take = [&](const std::string& ref) {
    // The limit is checked as references are taken, so new ones displace old ones: 30 new and 40
    // old give the 30 and the first 20 old ones, if all are usable and distinct. The key is left
    // out because ticket_refs_merge gives it a lookup row of its own.
    if (kept.size() >= kTicketRefsMax || !ref_usable(ref) || ref == key) return;
    if (std::find(kept.begin(), kept.end(), ref) != kept.end()) return;
    kept.push_back(ref);
  };
  for (const auto& r : new_refs) take(r);
  for (const auto& r : old) take(r);
  return kept;
}

std::string ticket_refs_text(const std::vector<std::string>& refs) {
  // Starts as an array so that an empty list is stored as one and not as null.
  Json list = Json::array();
  for (const auto& r : refs) list.push_back(r);
  return sync_json_text(list);
}

bool ticket_ref_usable(std::string_view ref) { return ref_usable(ref); }

Result<std::vector<std::string>> ticket_refs_merge(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view key, const std::vector<std::string>& new_refs) {
  const auto old = TV_TRY(ticket_refs_get(conn, account_id, key));
  std::vector<std::string> kept = ticket_refs_kept(key, new_refs, old);
  if (kept != old) {
    TV_TRY(store::execute(conn, "UPDATE sync_entities SET refs = ?3 WHERE account_id = ?1 AND kind = 't' AND key = ?2",
                          account_id, key, ticket_refs_text(kept)));
  }
  // Runs over the new references, not the kept list, so one that fell beyond the limit can still
  // be looked up. A lookup row that exists already is left as it is.
  for (const auto& r : new_refs) {
    if (!ref_usable(r)) continue;
    TV_TRY(store::execute(conn, "INSERT OR IGNORE INTO sync_refs (account_id, ref, key) VALUES (?1, ?2, ?3)",
                          account_id, r, key));
  }
  // link_ticket_records finds waiting tickets through sync_refs alone, so without this row a
  // ticket with no other references could not be found by its key there.
  TV_TRY(store::execute(conn, "INSERT OR IGNORE INTO sync_refs (account_id, ref, key) VALUES (?1, ?2, ?3)", account_id,
                        key, key));
  return kept;
}

}  // namespace torvelle::statesync
