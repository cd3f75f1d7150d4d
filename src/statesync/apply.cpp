/*
 * Writes field values that came from other computers into the local tables, kind by kind.
 * apply_sync_fields reads the stored fields whose last is null or differs from value, gathers them
 * into groups of one object and key, and passes each group to the handler of its kind. A handler
 * writes what it accepts and answers with the fields the object then holds, which become the new
 * last values inside the same savepoint, so writes and marks stand or fall together. Tickets go in
 * pages, and one at a time after a page fails. With ctx.chunks, groups are also checked for edits
 * made during a break.
 */
#include "statesync/apply.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "knowledge/knowledge.h"
#include "knowledge/reply_templates.h"
#include "connectors/records.h"
#include "folder_roles/folder_ai.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mail/mail_categories.h"
#include "runtime/clock.h"
#include "statesync/collectors.h"
#include "statesync/company_tickets.h"
#include "statesync/field_check.h"
#include "statesync/isolate.h"
#include "statesync/rule_problems.h"
#include "statesync/ticket_capture.h"
#include "store/sqlite.h"
#include "tickets/sla/sla_settings.h"
#include "tickets/ticket_merge.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_rules.h"
#include "tickets/ticket_status.h"
#include "tickets/working_time.h"

namespace torvelle::statesync {

namespace {

using Handled = Result<std::optional<FieldMap>>;

std::int64_t now_s() { return runtime::clock().unix_seconds(); }

std::string trimmed(const Json& v) { return v.is_string() ? std::string(unicode::trim(v.get_ref<const std::string&>())) : ""; }
std::string str_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
// True only for JSON true: a number 1 or the text "true" counts as false.
bool flag(const Json& v) { return v.is_boolean() && v.get<bool>(); }
bool deleted(const FieldList& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "del" && f.second == Json(true); });
}
std::optional<FieldMap> first_map(std::vector<CapturedObject> objects) {
  if (objects.empty()) return std::nullopt;
  return std::move(objects.front().fields);
}

// Indexed by priority, 0 to 5, for the history line; ticket_plan clamps both the old and the new
// value to that range before it looks a name up.
constexpr std::array<std::string_view, 6> kPriorityNames = {"Do oceny", "Krytyczny", "Wysoki",
                                                            "Normalny", "Niski",      "Bez znaczenia"};

// The group of one object as the apply query yields it.
struct Group {
  std::int64_t local_id = 0;
  std::string key;
  FieldList fields;
  // The row of each field in sync_fields, in the order of `fields`; empty when not read with them.
  std::vector<std::int64_t> rowids;
};

// A group as read, its values still the stored text: a kind's groups are all read before the
// first is applied, and the text takes far less room than the values built from it.
struct StoredField {
  std::string name;
  std::string text;
  std::int64_t rowid = 0;
  bool operator<(const StoredField& o) const { return std::tie(name, text) < std::tie(o.name, o.text); }
};
struct StoredGroup {
  std::int64_t local_id = 0;
  std::string key;
  std::vector<StoredField> fields;
};

// Tickets apply a page at a time (see apply_ticket_page): at most this many, between two breaks
// of a merge in chunks.
constexpr std::size_t kTicketPage = 64;
// Declared here because apply_sync_fields calls it, while the definition needs the ticket helpers
// further down.
Status apply_ticket_page(SyncContext& ctx, std::int64_t account, const std::vector<Group>& page);

// A ticket whose "merged" folds it into another ticket applies alone: that merge writes the other
// ticket, which may be in the same page.
bool ticket_goes_alone(const StoredGroup& g) {
  // The name is compared first, so the stored text is parsed only for merged fields. A null merged
  // does not count: such a ticket stays in its page, and run_ticket_page relies on that when it
  // takes merged to be null for all its tickets.
  return std::any_of(g.fields.begin(), g.fields.end(),
                     [](const auto& f) { return f.name == "merged" && sync_json_read(f.text).is_string(); });
}

// Needs groups sorted by local id, so that an equal id can only be the page's last one; a second
// key of the same ticket then starts a new page. The span of ids is limited too: with only ticket
// 100 in the page the limit is 2 * 2 + 8 = 12, so id 111 still fits and 112 does not.
bool ticket_page_takes(const std::vector<Group>& page, std::int64_t local_id) {
  if (page.empty()) return true;
  if (page.size() >= kTicketPage || local_id == page.back().local_id) return false;
  // The page's fields are read back over its range of ids: kept at most about twice its tickets.
  return local_id - page.front().local_id < 2 * static_cast<std::int64_t>(page.size() + 1) + 8;
}

// A handler answers with the fields the local tables hold afterwards, or with nothing when the
// object is gone, deleted or folded into another; record_applied depends on that difference. The
// last line takes whatever kind is not named above it, which in the lists of apply_sync_fields is
// only fa, so a new kind needs its own line here and in local_fields_now.
Handled run_handler(SyncContext& ctx, std::string_view kind, const Group& g) {
  auto& conn = *ctx.conn;
  if (kind == "co") return company_apply(conn, g.local_id, g.fields);
  if (kind == "c") return contact_apply(ctx, g.local_id, g.fields);
  if (kind == "t") return apply_ticket_fields(ctx, g.local_id, g.fields);
  if (kind == "n") return note_apply(conn, ctx.account_id, g.local_id, g.fields);
  if (kind == "ms") return mail_snooze_apply(ctx, g.local_id, g.fields);
  if (kind == "r") return mail_rule_apply(ctx, g.local_id, g.key, g.fields);
  if (kind == "sa") return sla_settings_apply(ctx, g.local_id, g.fields);
  if (kind == "tr") return ticket_rule_apply(conn, g.local_id, g.key, g.fields);
  if (kind == "kp" || kind == "ka") return knowledge_apply(ctx, kind, g.local_id, g.fields);
  if (kind == "rp" || kind == "ra") return reply_template_apply(ctx, kind, g.local_id, g.fields);
  return folder_ai_apply(conn, ctx.account_id, g.local_id, g.fields);
}

// Sets last to what the object holds now, not to what came in. When company_apply skips an empty
// name, for instance, the map still holds the old name, and that becomes last. A field that the
// map lacks takes the incoming value instead. A field whose last ends up different from value is
// picked again by the next read.
Status record_applied(SyncContext& ctx, std::string_view kind, std::int64_t account, const Group& g,
                      const std::optional<FieldMap>& map) {
  // No object is left to compare with: every stored field of the key is marked as applied,
  // including those outside this group, and the read no longer picks them.
  if (!map) {
    TV_TRY(store::execute(*ctx.conn,
                          "UPDATE sync_fields SET last = value WHERE account_id = ?1 AND kind = ?2 AND key = ?3",
                          account, kind, g.key));
    return {};
  }
  // What each field holds here now, as its last applied value: one statement for the group, by
  // field name, rather than one per field.
  Json applied = Json::object();
  for (const auto& [name, incoming] : g.fields) {
    auto it = map->find(name);
    const Json& local = it != map->end() ? it->second : incoming;
    if (name == "ext" && local != incoming) {
      // The links held here differ from the incoming ones: they go out as this computer's change.
      TV_TRY(sync_field_record_local(ctx, kind, g.key, "ext", local));
    } else {
      applied[name] = sync_json_text(local);
    }
  }
  if (applied.empty()) return {};
  TV_TRY(store::execute(*ctx.conn,
                        "UPDATE sync_fields SET last = j.value FROM json_each(?4) AS j WHERE sync_fields.account_id = "
                        "?1 AND sync_fields.kind = ?2 AND sync_fields.key = ?3 AND sync_fields.field = j.key",
                        account, kind, g.key, json_compact(applied)));
  return {};
}

// The statements of one savepoint, each a fixed text (prepared once).
struct SavepointTexts {
  std::string_view open;
  std::string_view release;
  std::string_view undo;
};
// ROLLBACK TO undoes the writes but leaves the savepoint open, so the undo text also releases it;
// otherwise the next savepoint would nest inside it.
constexpr SavepointTexts kGroupSavepoint{"SAVEPOINT sync_apply_group", "RELEASE sync_apply_group",
                                         "ROLLBACK TO sync_apply_group; RELEASE sync_apply_group"};
constexpr SavepointTexts kPageSavepoint{"SAVEPOINT sync_apply_page", "RELEASE sync_apply_page",
                                        "ROLLBACK TO sync_apply_page; RELEASE sync_apply_page"};

// Runs `body` under a savepoint. What it writes stands when it succeeds. When it fails here
// (sync_failure_is_local) its writes are undone, what it added to the context (`seen`, the queue,
// the clock) is given back, and the failure is returned for the caller to report or to retry in
// smaller parts; any other failure ends the apply.
template <class F>
Result<std::optional<AppError>> apply_undoable(SyncContext& ctx, const SavepointTexts& savepoint, F&& body) {
  auto& conn = *ctx.conn;
  // The body's own additions to `seen` are kept apart until it is known whether they stand.
  std::set<std::int64_t> seen;
  // From here ctx.seen is empty, so it collects just what the body adds; the earlier entries wait
  // in the local set.
  std::swap(seen, ctx.seen);
  const auto pending = ctx.pending.size();
  const auto clock = ctx.clock;
  TV_TRY(sync_savepoint(conn, savepoint.open));
  Status done = std::forward<F>(body)();
  if (done.ok()) {
    seen.merge(ctx.seen);
    ctx.seen = std::move(seen);
    TV_TRY(sync_savepoint(conn, savepoint.release));
    return std::optional<AppError>();
  }
  ctx.seen = std::move(seen);
  AppError error = done.error();
  if (!sync_failure_is_local(error)) return error;
  TV_TRY(conn.exec(savepoint.undo));
  ctx.pending.resize(pending);
  ctx.clock = clock;
  return std::optional<AppError>(std::move(error));
}

// Applies one group on its own. The handler and record_applied share a savepoint: if either fails
// locally, writes and marks are undone together, and the next apply reads the fields again. The
// changed flags are set outside the savepoint and stay set after a failure. At most kFailuresMax
// failures are listed; later groups still run, only without an entry.
Status apply_group(SyncContext& ctx, std::string_view kind, std::int64_t account, const Group& g) {
  if (kind == "kp" || kind == "ka") ctx.changed |= kChangedKnowledge;
  if (kind == "rp" || kind == "ra") ctx.changed |= kChangedTemplates;
  if (kind == "fa") ctx.changed |= kChangedFolderAi;
  if (kind == "tr") ctx.changed |= kChangedTicketRules;
  auto failed = TV_TRY(apply_undoable(ctx, kGroupSavepoint, [&]() -> Status {
    auto map = TV_TRY(run_handler(ctx, kind, g));
    return record_applied(ctx, kind, account, g, map);
  }));
  if (failed && ctx.failures.size() < kFailuresMax) ctx.failures.push_back(Failure{g.key, "", error_display(*failed)});
  return {};
}

Result<std::optional<std::int64_t>> entity_local(store::Connection& conn, std::int64_t account, std::string_view kind,
                                                 std::string_view key) {
  auto e = TV_TRY(sync_entity_get(conn, account, kind, key));
  if (!e) return std::optional<std::int64_t>();
  return e->local_id;
}

// The object's fields as the local tables hold them now, in the capture's form (a note without
// its ticket); none when it is gone.
Handled local_fields_now(SyncContext& ctx, std::string_view kind, std::int64_t id) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  if (kind == "co") return first_map(TV_TRY(collect_company_fields(conn, id)));
  if (kind == "c") return first_map(TV_TRY(collect_contact_fields(conn, id)));
  if (kind == "t") {
    auto maps = TV_TRY(collect_ticket_fields(conn, account, id));
    if (maps.empty()) return std::optional<FieldMap>();
    return std::optional<FieldMap>(std::move(maps.front().second));
  }
  if (kind == "n") return first_map(TV_TRY(collect_note_fields(conn, account, id)));
  if (kind == "ms") return first_map(TV_TRY(collect_mail_snooze_fields(conn, account, id)));
  if (kind == "r") return first_map(TV_TRY(collect_mail_rule_fields(conn, account, id)));
  if (kind == "sa") return std::optional<FieldMap>(TV_TRY(sla_settings_fields(conn, account)).first);
  if (kind == "tr") return first_map(TV_TRY(collect_ticket_rule_fields(conn, id)));
  if (kind == "kp" || kind == "ka" || kind == "rp" || kind == "ra") {
    // The two letters of the kind become two switches: r in front means reply templates, a at the
    // end means entries that belong to an account. So ra gives true and true, kp false and false.
    return first_map(TV_TRY(collect_template_fields(kind[0] == 'r', conn, kind[1] == 'a', account, id)));
  }
  return first_map(TV_TRY(collect_folder_ai_fields(conn, account, id)));
}

// A merge in chunks that another caller wrote between: a field the window changed after the
// capture compared it is recorded as this computer's change (stamped above the incoming value)
// and left out of the apply, as the capture would have done had the edit come before the merge.
// What the local object held when it was compared is the field's last: the merge keeps it with
// an incoming winner, and an object made for a record holds what it was made with.
Status keep_local_edits(SyncContext& ctx, std::string_view kind, Group& g) {
  // Compares the field's last with its local value now. With last 2, local 4 and incoming 3 the
  // field was edited in between, so 4 is recorded as the local change and 3 leaves the group; with
  // last 2 and local 2 the incoming 3 stays. An object that is gone leaves the group untouched for
  // the handler to settle.
  const auto local = TV_TRY(local_fields_now(ctx, kind, g.local_id));
  if (!local) return {};
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  FieldList kept;
  for (auto& [name, incoming] : g.fields) {
    auto it = local->find(name);
    if (it != local->end()) {
      // Two levels of absence: no row at all, or a row whose last is NULL. In neither case is
      // there a value to compare with, so the incoming one stays.
      auto prior = TV_TRY(store::query_optional<std::optional<std::string>>(
          *ctx.conn, "SELECT last FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
          account, kind, g.key, name));
      // An edited value must also pass sync_field_check to be recorded; one that does not pass
      // gives way to the incoming value.
      if (prior && *prior && !sync_json_same(sync_json_read(**prior), it->second) &&
          sync_field_check(kind, name, it->second)) {
        TV_TRY(sync_field_record_local(ctx, kind, g.key, name, it->second));
        continue;
      }
    }
    kept.emplace_back(std::move(name), std::move(incoming));
  }
  // rowids is not shortened with the fields. Only the ticket pages read it, and a group that came
  // through here goes to apply_group, which marks by field name.
  g.fields = std::move(kept);
  return {};
}

// The group's unapplied fields as stored now, while its key still leads to the same object.
Result<FieldList> group_fields_now(store::Connection& conn, std::string_view kind, std::int64_t account,
                                   const std::string& key, std::int64_t local_id) {
  // The join repeats the conditions of the first read and adds the expected local id. If the key
  // was meanwhile linked to another object, made an alias or fully applied, the list comes back
  // empty and the caller skips the group.
  FieldList out;
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT f.field, f.value FROM sync_fields f JOIN sync_entities e ON e.account_id = f.account_id AND e.kind = "
      "f.kind AND e.key = f.key WHERE f.account_id = ?1 AND f.kind = ?2 AND f.key = ?3 AND e.local_id = ?4 AND "
      "e.alias_of IS NULL AND (f.last IS NULL OR f.last != f.value) AND f.field != 'folders' ORDER BY f.field"));
  st.bind_all(account, kind, key, local_id);
  while (TV_TRY(st.step())) out.emplace_back(std::string(st.column_text(0)), sync_json_read(st.column_text(1)));
  return out;
}

// A merge in chunks reads a kind's groups in pages along the index of unapplied fields, with a
// break possible between pages: one read of every unapplied row of a kind held the Store half a
// second at 50,000 tickets. Each page is a fixed number of index rows, whatever the filters keep.
Result<std::vector<StoredGroup>> read_groups_in_pages(SyncContext& ctx, std::string_view kind, std::int64_t account,
                                                     bool& broke) {
  std::vector<StoredGroup> groups;
  // Lives across the pages: rows come by rowid, so one object's fields can be spread over several
  // pages and must still land in one group. It holds positions rather than pointers because groups
  // reallocates as it grows.
  std::map<std::pair<std::int64_t, std::string>, std::size_t, std::less<>> index;
  std::int64_t after = 0;
  bool paged = false;
  // Each page starts after the last rowid seen, so a break between pages loses no place. With 4500
  // unapplied rows the pages hold 2000, 2000 and 500, and the short one ends the loop; with
  // exactly 4000 a third, empty page does.
  for (bool more = true; more;) {
    std::size_t rows = 0;
    {
      // The inner block ends the statement's use before sync_chunk_point below, so that no read is
      // left open across a break. The left join keeps rows without an entity, so that LIMIT counts
      // them and after moves past them.
      auto st = TV_TRY(ctx.conn->prepare_cached(
          "SELECT f.rowid, f.key, f.field, f.value, e.local_id, e.alias_of IS NULL FROM sync_fields f LEFT JOIN "
          "sync_entities e ON e.account_id = f.account_id AND e.kind = f.kind AND e.key = f.key WHERE f.account_id = ?1 "
          "AND f.kind = ?2 AND (f.last IS NULL OR f.last != f.value) AND f.rowid > ?3 ORDER BY f.rowid LIMIT 2000"));
      st.bind_all(account, kind, after);
      while (TV_TRY(st.step())) {
        // Counted before the filters: a full page whose rows were all skipped must still lead to
        // the next one.
        ++rows;
        after = st.column_int64(0);
        // A row without an entity gives 1 for the alias test, as its alias_of is NULL through the
        // left join, so the null local id has to be tested as well. Column 5 is 0 for an alias.
        if (st.column_is_null(4) || st.column_int64(5) == 0 || st.column_text(2) == "folders") continue;
        std::pair<std::int64_t, std::string> id{st.column_int64(4), std::string(st.column_text(1))};
        auto at = index.find(id);
        if (at == index.end()) {
          at = index.emplace(id, groups.size()).first;
          groups.push_back(StoredGroup{id.first, std::move(id.second), {}});
        }
        groups[at->second].fields.push_back(
            StoredField{std::string(st.column_text(2)), std::string(st.column_text(3)), st.column_int64(0)});
      }
    }
    more = rows == 2000;
    // After the last page too, when there were more: what follows before the first group's break
    // (letting go of the index, the sort of the groups) grows with them.
    if ((more || paged) && TV_TRY(sync_chunk_point(ctx))) broke = true;
    paged = true;
  }
  return groups;
}

}  // namespace

// Takes the switched-on kinds one after the other: reads the unapplied fields into groups, sorts
// the groups by local id and applies them. Two flags steer the apply in chunks. disturbed ends the
// use of ticket pages and sends each group through keep_local_edits; read_here tells whether the
// values in memory were read since the last break in which another caller wrote.
Status apply_sync_fields(SyncContext& ctx) {
  std::vector<std::string_view> kinds;
  // The order matters: a contact names its company, a ticket its contact and company, a note its
  // ticket, and each of these is of a kind applied earlier in the list.
  if (ctx.sync_tickets) kinds.insert(kinds.end(), {"co", "c", "t", "n", "ms"});
  if (ctx.sync_rules) kinds.insert(kinds.end(), {"r", "sa", "tr"});
  if (ctx.sync_knowledge) kinds.insert(kinds.end(), {"kp", "ka", "rp", "ra", "fa"});
  for (auto kind : kinds) {
    // Not always ctx.account_id: the handlers of companies, contacts and ticket rules use account
    // 0 for their entities, and the reads and marks must use the same one.
    const std::int64_t account = sync_kind_account(kind, ctx.account_id);
    std::vector<StoredGroup> groups;
    // The rows come ordered by local id, so only the groups of the current one need finding.
    std::int64_t current = 0;
    std::map<std::string, std::size_t, std::less<>> index;
    // Groups read before a break are read again when another caller wrote meanwhile.
    bool read_here = true;
    if (ctx.chunks) {
      bool broke = false;
      groups = TV_TRY(read_groups_in_pages(ctx, kind, account, broke));
      read_here = !broke;
    } else {
      auto st = TV_TRY(ctx.conn->prepare_cached(
          "SELECT f.key, e.local_id, f.field, f.value, f.rowid FROM sync_fields f\n"
          "                   JOIN sync_entities e ON e.account_id = f.account_id AND e.kind = f.kind AND e.key = "
          "f.key\n                 WHERE f.account_id = ?1 AND f.kind = ?2 AND e.local_id IS NOT NULL AND e.alias_of "
          "IS NULL\n                   AND (f.last IS NULL OR f.last != f.value) AND f.field != 'folders'\n"
          "                 ORDER BY e.local_id, f.field"));
      st.bind_all(account, kind);
      while (TV_TRY(st.step())) {
        const std::int64_t local = st.column_int64(1);
        // Rows of two keys that lead to the same object come mixed, as they are ordered by field
        // name and not by key, so a map finds each row's group. It is cleared at the next local
        // id, which keeps it small.
        if (groups.empty() || local != current) {
          index.clear();
          current = local;
        }
        // A view into the statement's current row, valid until the next step; what is kept is
        // copied into the map and the group.
        const std::string_view key = st.column_text(0);
        auto at = index.find(key);
        if (at == index.end()) {
          at = index.emplace(std::string(key), groups.size()).first;
          groups.push_back(StoredGroup{local, at->first, {}});
        }
        groups[at->second].fields.push_back(
            StoredField{std::string(st.column_text(2)), std::string(st.column_text(3)), st.column_int64(4)});
      }
    }
    // The ticket pages depend on this order: ticket_page_takes compares with the first and last id
    // of the page, and run_ticket_page reads back the range between them. The key orders two
    // groups of one object, so they apply in the same order in both ways of reading.
    std::sort(groups.begin(), groups.end(), [](const StoredGroup& a, const StoredGroup& b) {
      return a.local_id != b.local_id ? a.local_id < b.local_id : a.key < b.key;
    });
    // A break before the first group as well: the read and the sort of a large kind take a
    // chunk's share.
    if (ctx.chunks && !groups.empty() && TV_TRY(sync_chunk_point(ctx))) read_here = false;
    // Fields by name, as the read in one go gives them; sorted here, a group at a time between
    // breaks, rather than every group's at once.
    auto as_read = [&](StoredGroup& stored) {
      // Consumes the stored group: key and names are moved out and the texts are freed once
      // parsed, so it can be called once per group. Fields are sorted before they are split up,
      // which keeps rowids[i] the row of fields[i].
      Group g{stored.local_id, std::move(stored.key), {}, {}};
      if (ctx.chunks) std::sort(stored.fields.begin(), stored.fields.end());
      g.fields.reserve(stored.fields.size());
      g.rowids.reserve(stored.fields.size());
      for (auto& f : stored.fields) {
        g.fields.emplace_back(std::move(f.name), sync_json_read(f.text));
        g.rowids.push_back(f.rowid);
      }
      stored.fields = {};
      return g;
    };
    for (std::size_t next = 0; next < groups.size();) {
      // Read anew on each turn, because a break in the turn before may have changed it.
      const bool disturbed = ctx.chunks && ctx.chunks->disturbed;
      if (kind == "t" && !disturbed) {
        std::vector<Group> page;
        // Size and ids are tested first, then the merge. A merging ticket ends the page before it;
        // when it comes first the page stays empty and the ticket falls through to the single
        // apply below.
        while (next < groups.size() && ticket_page_takes(page, groups[next].local_id) &&
               !ticket_goes_alone(groups[next])) {
          page.push_back(as_read(groups[next++]));
        }
        if (!page.empty()) {
          TV_TRY(apply_ticket_page(ctx, account, page));
          if (TV_TRY(sync_chunk_point(ctx))) read_here = false;
          continue;
        }
      }
      auto& stored = groups[next++];
      Group g;
      // Values are reread only when they were read before a break in which another caller wrote.
      // Groups read after such a break are taken as they are, but still pass keep_local_edits,
      // because the edit may lie between the capture and this read.
      if (disturbed && !read_here) {
        g = Group{stored.local_id, std::move(stored.key), {}, {}};
        g.fields = TV_TRY(group_fields_now(*ctx.conn, kind, account, g.key, g.local_id));
        stored.fields = {};
      } else {
        g = as_read(stored);
      }
      if (disturbed) TV_TRY(keep_local_edits(ctx, kind, g));
      // Empty when the reread found nothing left to apply or when local edits took the place of
      // every incoming field.
      if (!g.fields.empty()) TV_TRY(apply_group(ctx, kind, account, g));
      if (TV_TRY(sync_chunk_point(ctx))) read_here = false;
    }
  }
  return {};
}

// ---- contacts, reply-time settings ----------------------------------------------------------

Result<std::int64_t> client_find_or_create_by_email(SyncContext& ctx, std::string_view address) {
  auto& conn = *ctx.conn;
  // The search goes by sync_email_key, not by the text as given. A new contact gets the address as
  // its name too, until a name arrives for it.
  if (auto id = TV_TRY(sync_client_by_email_key(ctx, sync_email_key(address)))) return *id;
  // The domain is what follows the last @, so x@y@z gives z; an address without one becomes its
  // own domain.
  const auto at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  TV_TRY(store::execute(conn, "INSERT INTO clients (email, name, domain) VALUES (?1, ?1, ?2)", address, domain));
  return conn.last_insert_rowid();
}

// Answers the settings together with a stamp. Without an sla_at the map stays empty and the stamp
// is 1.
Result<std::pair<FieldMap, std::int64_t>> sla_settings_fields(store::Connection& conn, std::int64_t account_id) {
  const auto settings = TV_TRY(tickets::sla_settings_load(conn, account_id));
  auto at = TV_TRY(store::query_one<std::optional<std::int64_t>>(conn, "SELECT sla_at FROM accounts WHERE id = ?1",
                                                                 account_id));
  std::pair<FieldMap, std::int64_t> out{FieldMap{}, 1};
  if (at) {
    out.first["cfg"] = sla::sla_settings_to_json(settings);
    // The largest value that can be multiplied by 1000 without overflow, 9223372036854775. The
    // stored time is held between 0 and that: 50 gives 50000, and -5 gives 0.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    out.second = std::min(std::max<std::int64_t>(*at, 0), kLimit) * 1000;
  }
  return out;
}

// Settings that cannot be read or do not pass validation are skipped without an error, and the
// answer then shows those already held. For this kind local_id is the account's id, as
// sla_recompute_account receives it. The recompute follows the save so that it works with the new
// settings.
Handled sla_settings_apply(SyncContext& ctx, std::int64_t local_id, const FieldList& fields) {
  auto& conn = *ctx.conn;
  for (const auto& [name, value] : fields) {
    if (name != "cfg") continue;
    auto read = sla_settings_read(value);
    if (!read.ok()) continue;
    auto checked = tickets::sla_settings_validate(std::move(read).value());
    if (!checked.ok()) continue;
    TV_TRY(sla::sla_settings_save(conn, local_id, *checked, std::nullopt));
    TV_TRY(sla::sla_recompute_account(conn, local_id));
  }
  auto [map, base] = TV_TRY(sla_settings_fields(conn, ctx.account_id));
  (void)base;
  return std::optional<FieldMap>(std::move(map));
}

// ---- notes, snoozes, folder instructions, ticket rules --------------------------------------

Handled note_apply(store::Connection& conn, std::int64_t account_id, std::int64_t note_id, const FieldList& fields) {
  // The entity is unlinked together with the row, and the empty answer makes record_applied mark
  // all fields of the key as applied.
  if (deleted(fields)) {
    TV_TRY(store::execute(conn, "DELETE FROM notes WHERE id = ?1", note_id));
    TV_TRY(sync_entity_unlink(conn, account_id, "n", note_id));
    return std::optional<FieldMap>();
  }
  // The key that arrived is kept for the answer, because the ticket may also be known under
  // another key, and answering with that one would make last differ from value. It stays empty
  // when the ticket is not known here, and the note then keeps the ticket it has.
  std::optional<std::string> ticket_key;
  for (const auto& [name, v] : fields) {
    if (name == "at") {
      TV_TRY(store::execute(conn, "UPDATE notes SET at = ?2 WHERE id = ?1", note_id, json_int64(v).value_or(0)));
    } else if (name == "text") {
      TV_TRY(store::execute(conn, "UPDATE notes SET text = ?2 WHERE id = ?1", note_id, trimmed(v)));
    } else if (name == "author") {
      TV_TRY(store::execute(conn, "UPDATE notes SET author = ?2 WHERE id = ?1", note_id,
                            v.is_string() ? v.get<std::string>() : std::string("user")));
    } else if (name == "origin") {
      TV_TRY(store::execute(conn, "UPDATE notes SET origin = ?2 WHERE id = ?1", note_id, str_or_empty(v)));
    } else if (name == "edited") {
      TV_TRY(store::execute(conn, "UPDATE notes SET edited = ?2 WHERE id = ?1", note_id, json_int64(v)));
    } else if (name == "ticket" && v.is_string()) {
      auto local = TV_TRY(entity_local(conn, account_id, "t", v.get<std::string>()));
      if (local) {
        TV_TRY(store::execute(conn, "UPDATE notes SET ticket_id = ?2 WHERE id = ?1", note_id, *local));
        ticket_key = v.get<std::string>();
      }
    }
  }
  auto notes = TV_TRY(collect_note_fields(conn, account_id, note_id));
  if (notes.empty()) return std::optional<FieldMap>();
  auto& note = notes.front();
  // Without an accepted incoming key the note answers with the key of the ticket it belongs to
  // here. If there is none either, the map has no ticket field and record_applied takes the
  // incoming value.
  if (!ticket_key && note.ticket_id) ticket_key = TV_TRY(sync_key_for_local(conn, account_id, "t", *note.ticket_id));
  if (ticket_key) note.fields["ticket"] = *ticket_key;
  return std::optional<FieldMap>(std::move(note.fields));
}

Handled mail_snooze_apply(SyncContext& ctx, std::int64_t snooze_id, const FieldList& fields) {
  auto& conn = *ctx.conn;
  for (const auto& [name, v] : fields) {
    if (name != "until") continue;
    TV_TRY(store::execute(conn, "UPDATE mail_snoozes SET until = ?2, updated_at = ?3 WHERE id = ?1", snooze_id,
                          json_int64(v), now_s()));
  }
  return first_map(TV_TRY(collect_mail_snooze_fields(conn, ctx.account_id, snooze_id)));
}

Handled folder_ai_apply(store::Connection& conn, std::int64_t account_id, std::int64_t folder_id,
                        const FieldList& fields) {
  for (const auto& [name, v] : fields) {
    if (name != "text") continue;
    // Text that does not pass the check leaves the folder's instructions as they are, and the
    // collector answers with what is held here.
    auto checked = folder_roles::folder_ai_instructions_check(str_or_empty(v));
    if (!checked.ok()) continue;
    TV_TRY(store::execute(conn, "UPDATE folders SET ai_instructions = ?2 WHERE id = ?1", folder_id, *checked));
  }
  return first_map(TV_TRY(collect_folder_ai_fields(conn, account_id, folder_id)));
}

// Reads the whole rule from the stored fields, not only those of the current group: a change of
// one field must be checked together with the conditions, actions and the rest that arrived
// earlier. Ticket rules are stored under account 0.
Result<tickets::WireRule> ticket_rule_wire_read(store::Connection& conn, std::string_view rule_key) {
  return tickets::ticket_rule_from_wire(
      [&](std::string_view field) { return sync_field_get_or_default(conn, 0, "tr", rule_key, field); });
}

Handled ticket_rule_apply(store::Connection& conn, std::int64_t rule_id, std::string_view key,
                          const FieldList& fields) {
  if (deleted(fields)) {
    TV_TRY(store::execute(conn, "DELETE FROM ticket_rules WHERE id = ?1", rule_id));
    TV_TRY(sync_entity_unlink(conn, 0, "tr", rule_id));
    return std::optional<FieldMap>();
  }
  auto before = TV_TRY(collect_ticket_rule_fields(conn, rule_id));
  if (before.empty()) return std::optional<FieldMap>();
  auto wire = ticket_rule_wire_read(conn, key);
  // An error of kind Msg is not passed on: the rule here stays as it is and its present fields are
  // the answer. Errors of other kinds are returned.
  if (!wire.ok() && wire.error().kind() != ErrorKind::Msg) return wire.error();
  if (wire.ok()) {
    std::string name = wire->rule.name;
    auto other = TV_TRY(tickets::ticket_rule_find_by_name(conn, name));
    // Another rule already has the incoming name, so this one keeps its own and still takes the
    // rest of the change. name_key is built from the name finally chosen, which keeps the two
    // columns in step.
    if (other && other->id != rule_id) name = str_or_empty(before.front().fields["name"]);
    TV_TRY(store::execute(conn,
                          "UPDATE ticket_rules SET name = ?2, name_key = ?3, enabled = ?4, match_all = ?5, conditions = "
                          "?6, actions = ?7, position = ?8, updated_at = ?9 WHERE id = ?1",
                          rule_id, name, tickets::name_key_folded(name), wire->rule.enabled, wire->rule.match_all,
                          tickets::conditions_to_json(wire->rule.conditions),
                          tickets::actions_to_json(wire->rule.actions), wire->position, now_s()));
  }
  return first_map(TV_TRY(collect_ticket_rule_fields(conn, rule_id)));
}

// ---- tickets ------------------------------------------------------------------------------

namespace {

// The column writes of one ticket, made by one UPDATE: a ticket's fields write up to a dozen
// columns, and a statement per column was most of the apply of a large merge. The column names
// are the fixed texts of apply_ticket_fields, never a stored field name.
class TicketWrites {
 public:
  using Value = std::variant<store::Null, std::int64_t, std::string>;

  // A column set twice keeps its first place and takes the later value, so it stands once in the
  // UPDATE. The column is held as a view, hence the names must be literals or otherwise outlive
  // the plan.
  void set(std::string_view column, Value value) {
    for (auto& [name, v] : columns_) {
      if (name == column) {
        v = std::move(value);
        return;
      }
    }
    columns_.emplace_back(column, std::move(value));
  }

  bool empty() const { return columns_.empty(); }
  // The columns written, in their order: tickets alike in it are written by one statement.
  std::string columns_text() const {
    // A ticket that changes its status and nothing else gives "status,trashed_status,updated_at,".
    // The order counts: the same columns in another order make another text, since run_many
    // matches values by position.
    std::string out;
    for (const auto& [name, v] : columns_) (out += name) += ',';
    return out;
  }

  // Parameter 1 is the id and column i has parameter i + 2, so two columns give SET status = ?2,
  // category = ?3 WHERE id = ?1. Tickets with the same columns share the text and so the cached
  // statement.
  Status run(store::Connection& conn, std::int64_t ticket_id) const {
    if (columns_.empty()) return {};
    std::string sql = "UPDATE tickets SET ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      sql += (i ? ", " : "") + std::string(columns_[i].first) + " = ?" + std::to_string(i + 2);
    }
    sql += " WHERE id = ?1";
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind(1, ticket_id);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 2), v); }, columns_[i].second);
    }
    TV_TRY(st.run());
    return {};
  }

  // Tickets that write the same columns (columns_text), by one UPDATE over a JSON array of
  // [id, value...]: the values come back out as the integers, texts and nulls they went in as.
  static Status run_many(store::Connection& conn, const std::vector<std::pair<std::int64_t, const TicketWrites*>>& rows) {
    // Expects every row to hold the columns of the first one in the same order; ticket_page_writes
    // groups them so. Position 0 of each array is the id, so column i is read from position i + 1:
    // [12, "x", null] sets the first column of ticket 12 to x and the second to NULL.
    if (rows.empty()) return {};
    const auto& columns = rows.front().second->columns_;
    std::string sql = "UPDATE tickets SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + std::string(columns[i].first) + " = j.value ->> " + std::to_string(i + 1);
    }
    sql += " FROM json_each(?1) AS j WHERE tickets.id = j.value ->> 0";
    Json list = Json::array();
    for (const auto& [id, writes] : rows) {
      Json row = Json::array({id});
      for (const auto& [name, v] : writes->columns_) {
        std::visit(
            [&row](const auto& x) {
              if constexpr (std::is_same_v<std::decay_t<decltype(x)>, store::Null>) {
                row.push_back(nullptr);
              } else {
                row.push_back(x);
              }
            },
            v);
      }
      list.push_back(std::move(row));
    }
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind(1, json_compact(list));
    TV_TRY(st.run());
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, Value>> columns_;
};

TicketWrites::Value or_null(const std::optional<std::int64_t>& v) {
  return v ? TicketWrites::Value(*v) : TicketWrites::Value(store::kNull);
}

}  // namespace

namespace {

// What a ticket holds before its fields apply, as the apply reads it.
struct TicketNow {
  std::string status;
  std::int64_t priority = 0;
  std::optional<std::int64_t> resolved_at;
};

// A ticket's apply up to its column writes: the columns to write and the parts of its history line.
struct TicketPlan {
  TicketWrites writes;
  std::vector<std::string> parts;
};

// A "merged" that names another ticket here folds this one into it (true when it did); one that
// names this ticket itself is its merged key.
Result<bool> ticket_merged_away(SyncContext& ctx, std::int64_t ticket_id, const FieldList& fields,
                                std::optional<std::string>& merged_key) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  for (const auto& [name, v] : fields) {
    if (name != "merged" || !v.is_string()) continue;
    auto target = TV_TRY(entity_local(conn, account, "t", v.get<std::string>()));
    // The target is not known here. merged_key stays empty, apply_ticket_fields answers merged as
    // null, and last then differs from value, so a later apply tries the merge again. The ticket's
    // other fields are applied meanwhile.
    if (!target) break;
    if (*target == ticket_id) {
      merged_key = v.get<std::string>();
      break;
    }
    if (!TV_TRY(ticket_exists(conn, *target))) break;
    // The target comes first in the call and survives; ticket_id is folded into it. The folded
    // ticket's entity is unlinked afterwards, and the target goes into seen because the merge
    // writes it. The other fields of this group are not applied.
    TV_TRY(tickets::merge_ticket_into(conn, *target, ticket_id, "sync", false));
    TV_TRY(sync_entity_unlink(conn, account, "t", ticket_id));
    ctx.seen.insert(*target);
    return true;
  }
  return false;
}

// Everything a ticket's fields do before its columns are written: the contacts they create, the
// task links they write, what they look up. It reads no column that another field writes, and
// nothing of any other ticket.
Result<TicketPlan> ticket_plan(SyncContext& ctx, std::int64_t ticket_id, const FieldList& fields, TicketNow now) {
  auto& conn = *ctx.conn;
  TicketPlan plan;
  auto& writes = plan.writes;
  auto& parts = plan.parts;
  std::string& status = now.status;
  std::int64_t& old_priority = now.priority;
  // Clamped because it indexes kPriorityNames; a stored value outside 0 to 5 would read past the
  // array. The comparison further down uses the unclamped value.
  const std::int64_t prio_before = std::clamp<std::int64_t>(old_priority, 0, 5);
  std::optional<SyncConnectors> connectors;
  for (const auto& [name, v] : fields) {
    if (name == "status") {
      // An equal status writes nothing and adds no part, so on its own it leaves neither a history
      // line nor a new updated_at.
      if (!v.is_string() || v.get_ref<const std::string&>() == status) continue;
      const std::string next = v.get<std::string>();
      writes.set("status", next);
      writes.set("trashed_status", store::kNull);
      parts.push_back("status " + tickets::ticket_status_label(status) + " → " + tickets::ticket_status_label(next));
      status = next;
    } else if (name == "priority") {
      auto p = json_int64(v);
      if (!p) continue;
      // Values outside the range are pulled in rather than refused: 9 becomes 5, and from 3 the
      // part reads "priorytet Normalny → Bez znaczenia".
      const std::int64_t next = std::clamp<std::int64_t>(*p, 0, 5);
      if (next == old_priority) continue;
      writes.set("priority", next);
      writes.set("assessed_by", std::string("sync"));
      parts.push_back("priorytet " + std::string(kPriorityNames[static_cast<std::size_t>(prio_before)]) + " → " +
                      std::string(kPriorityNames[static_cast<std::size_t>(next)]));
      old_priority = next;
    } else if (name == "category") {
      writes.set("category", trimmed(v));
      parts.emplace_back("kategoria");
    } else if (name == "client") {
      std::optional<std::int64_t> client;
      // May insert a contact, and this before the ticket's own columns are written; the savepoint
      // around the apply takes it back if a later step fails locally. A value that is no string
      // clears the person.
      if (v.is_string()) client = TV_TRY(client_find_or_create_by_email(ctx, v.get_ref<const std::string&>()));
      writes.set("client_id", or_null(client));
      parts.emplace_back("osoba");
    } else if (name == "company") {
      if (v.is_string()) {
        auto local = TV_TRY(entity_local(conn, 0, "co", v.get<std::string>()));
        // An unknown company leaves the present one in place, without a history part; only a value
        // that is no string clears it.
        if (!local) continue;
        writes.set("company_id", *local);
      } else {
        writes.set("company_id", store::kNull);
      }
      parts.emplace_back("firma");
    } else if (name == "snoozed") {
      writes.set("snoozed_until", or_null(json_int64(v)));
      parts.emplace_back(v.is_null() ? "przywrócone z odłożonych" : "odłożone");
    } else if (name == "due") {
      if (auto d = json_int64(v)) {
        writes.set("due", *d);
        writes.set("due_manual", std::int64_t{1});
      } else {
        // due itself is not written here: the refresh after the column writes settles it once
        // due_manual is 0. That refresh runs because the part added below makes parts non-empty.
        writes.set("due_manual", std::int64_t{0});
      }
      parts.emplace_back("termin");
    } else if (name == "summary") {
      writes.set("summary", trimmed(v));
      parts.emplace_back("streszczenie");
    } else if (name == "tpl") {
      writes.set("rule_template", trimmed(v));
      // ticket_history adds a ticket to seen only when it has parts. tpl, rs and rs_off add none,
      // so they do it themselves.
      ctx.seen.insert(ticket_id);
    } else if (name == "rmsg") {
      const std::string key = trimmed(v);
      writes.set("rules_sync", key);
      if (!key.empty()) {
        auto latest = TV_TRY(store::query_optional<std::optional<std::string>>(
            conn,
            "SELECT message_id FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC LIMIT 1",
            ticket_id));
        // rules_msg is set only when the key names the newest incoming message here. If a later
        // one has arrived, only rules_sync is stored and rules_msg stays as it was.
        if (latest && *latest && unicode::trim(**latest) == key) {
          writes.set("rules_msg", key);
        }
      }
    } else if (name == "fu_until" || name == "fu_off") {
      writes.set(name == "fu_until" ? "followup_until" : "followup_off_for", or_null(json_int64(v)));
      parts.emplace_back("ponaglenie");
    } else if (name == "fu_mute") {
      writes.set("followup_muted", std::int64_t{flag(v) ? 1 : 0});
      parts.emplace_back(flag(v) ? "bez ponaglania" : "ponaglenie");
    } else if (name == "rs") {
      const auto& stored = now.resolved_at;
      if (auto at = json_int64(v)) {
        // An equal time writes nothing, so the reason and source held here survive; a different
        // one replaces them with an empty reason and "sync".
        if (stored != at) {
          writes.set("resolved_at", *at);
          writes.set("resolved_reason", std::string());
          writes.set("resolved_source", std::string("sync"));
        }
      } else if (v.is_null() && stored) {
        writes.set("resolved_at", store::kNull);
        writes.set("resolved_reason", std::string());
        writes.set("resolved_source", std::string());
      }
      ctx.seen.insert(ticket_id);
    } else if (name == "rs_off") {
      writes.set("resolved_off", or_null(json_int64(v)));
      ctx.seen.insert(ticket_id);
    } else if (name == "ext") {
      if (!v.is_object()) continue;
      if (!connectors) connectors = TV_TRY(sync_connectors_load(conn));
      // Sorted by identity, so links are written and listed in the history in a fixed order,
      // whatever order the JSON object keeps.
      std::map<std::string, const Json*> entries;
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace(it.key(), &it.value());
      for (const auto& [identity, entry] : entries) {
        auto connector = connectors->by_identity.find(identity);
        if (connector == connectors->by_identity.end() || !entry->is_object()) continue;
        const Json* id = json_find(*entry, "id");
        const std::string external = id ? trimmed(*id) : std::string();
        if (external.empty()) continue;
        const Json* st = json_find(*entry, "st");
        const Json* done = json_find(*entry, "done");
        const std::string state = st ? trimmed(*st) : std::string();
        const bool is_done = done && flag(*done);
        const std::int64_t cid = connector->second;
        auto stored = TV_TRY(store::query_optional<std::string>(
            conn, "SELECT external_id FROM ticket_links WHERE ticket_id = ?1 AND connector_id = ?2", ticket_id, cid));
        const auto cname =
            TV_TRY(store::query_optional<std::string>(conn, "SELECT name FROM connectors WHERE id = ?1", cid));
        if (stored) {
          TV_TRY(store::execute(conn,
                                "UPDATE ticket_links SET external_id = ?3, status = ?4, done = ?5, last_error = NULL "
                                "WHERE ticket_id = ?1 AND connector_id = ?2",
                                ticket_id, cid, external, state, is_done));
        } else {
          TV_TRY(store::execute(conn,
                                "INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, "
                                "last_checked, last_error) VALUES (?1, ?2, ?3, NULL, ?4, ?5, NULL, NULL)",
                                ticket_id, cid, external, state, is_done));
        }
        // Only a new link or another task id gives a history part; a change of state or done is
        // written without one.
        if (!stored || *stored != external) parts.push_back("zadanie " + external + " w " + cname.value_or(""));
        const Json* cu = json_find(*entry, "cu");
        if (cu && !trimmed(*cu).empty()) {
          TV_TRY(connectors::connector_map_put(conn, cid, "task", ticket_id, external, trimmed(*cu)));
        }
      }
      ctx.seen.insert(ticket_id);
    }
  }
  // Removes equal neighbours only. That covers the follow-up fields, which stand next to each
  // other in name order: fu_off and fu_until give one "ponaglenie" instead of two.
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  // Set last and only with parts, so fields that leave no history line, such as tpl or rs, do not
  // move updated_at by themselves.
  if (!parts.empty()) writes.set("updated_at", now_s());
  return plan;
}

// After the columns are written, a ticket that changed gets its history line (its dates are
// recomputed before).
Status ticket_history(SyncContext& ctx, std::int64_t ticket_id, const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  std::string line = "Zmiana z innego komputera: ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  TV_TRY(tickets::record_ticket_event(*ctx.conn, ticket_id, "sync", line));
  ctx.seen.insert(ticket_id);
  return {};
}

}  // namespace

// The single-ticket path; run_ticket_page does the same in bulk and has to be kept in step with
// it. The merge is settled first, since a ticket folded into another has no columns left to write.
// Then come the plan, the UPDATE, the dates, the history line and at last the collecting, which
// must see all the writes.
Handled apply_ticket_fields(SyncContext& ctx, std::int64_t ticket_id, const FieldList& fields) {
  auto& conn = *ctx.conn;
  auto current = TV_TRY((store::query_optional<std::tuple<std::string, std::int64_t, std::optional<std::int64_t>>>(
      conn, "SELECT status, priority, resolved_at FROM tickets WHERE id = ?1", ticket_id)));
  if (!current) return std::optional<FieldMap>();
  auto& [status, priority, resolved_at] = *current;
  std::optional<std::string> merged_key;
  if (TV_TRY(ticket_merged_away(ctx, ticket_id, fields, merged_key))) return std::optional<FieldMap>();
  auto plan = TV_TRY(ticket_plan(ctx, ticket_id, fields, TicketNow{std::move(status), priority, resolved_at}));
  TV_TRY(plan.writes.run(conn, ticket_id));
  if (!plan.parts.empty()) TV_TRY(tickets::refresh_ticket_due(conn, ticket_id));
  TV_TRY(ticket_history(ctx, ticket_id, plan.parts));
  auto maps = TV_TRY(collect_ticket_fields(conn, ctx.account_id, ticket_id));
  if (maps.empty()) return std::optional<FieldMap>();
  FieldMap map = std::move(maps.front().second);
  // Answers the incoming key when it leads to this very ticket, so that last equals value; null
  // otherwise.
  map["merged"] = merged_key ? Json(*merged_key) : Json(nullptr);
  return std::optional<FieldMap>(std::move(map));
}

namespace {

// The page's tickets as they stand, by id; a ticket that is gone is not among them.
Result<std::map<std::int64_t, TicketNow>> tickets_now(store::Connection& conn, const std::vector<Group>& page) {
  // The ids travel as one JSON array, so the statement text is the same for each page size and can
  // stay in the cache.
  Json ids = Json::array();
  for (const auto& g : page) ids.push_back(g.local_id);
  std::map<std::int64_t, TicketNow> out;
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT id, status, priority, resolved_at FROM tickets WHERE id IN (SELECT value FROM json_each(?1))"));
  st.bind(1, json_compact(ids));
  while (TV_TRY(st.step())) {
    out.emplace(st.column_int64(0), TicketNow{std::string(st.column_text(1)), st.column_int64(2),
                                               st.column_is_null(3) ? std::nullopt
                                                                    : std::optional<std::int64_t>(st.column_int64(3))});
  }
  return out;
}

// The page's column writes: the tickets that write the same columns by one statement.
Status ticket_page_writes(store::Connection& conn, const std::vector<Group>& page,
                          const std::vector<std::optional<TicketPlan>>& plans) {
  // Groups tickets by their list of columns, in order of first appearance. If tickets 1 and 3
  // change only their status and ticket 2 only its category, 1 and 3 go through run_many and 2
  // through its own UPDATE. A linear search will do, as a page has at most 64 tickets.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> sets;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!plans[i] || plans[i]->writes.empty()) continue;
    std::string columns = plans[i]->writes.columns_text();
    auto at = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.first == columns; });
    if (at == sets.end()) at = sets.insert(sets.end(), {std::move(columns), {}});
    at->second.push_back(i);
  }
  for (const auto& [columns, members] : sets) {
    if (members.size() == 1) {
      TV_TRY(plans[members.front()]->writes.run(conn, page[members.front()].local_id));
      continue;
    }
    std::vector<std::pair<std::int64_t, const TicketWrites*>> rows;
    rows.reserve(members.size());
    for (auto i : members) rows.emplace_back(page[i].local_id, &plans[i]->writes);
    TV_TRY(TicketWrites::run_many(conn, rows));
  }
  return {};
}

// One value to store as last. key and field point into the page's groups, which therefore must
// outlive the marks; last is owned.
struct PageMark {
  std::int64_t rowid = 0;  // 0 when not known
  const std::string* key = nullptr;
  const std::string* field = nullptr;
  std::string last;
};

// Each mark written as record_applied does, by key and field.
Status page_marks_by_key(store::Connection& conn, std::int64_t account, const std::vector<PageMark>& marks) {
  Json list = Json::array();
  for (const auto& m : marks) list.push_back(Json::array({*m.key, *m.field, m.last}));
  if (list.empty()) return {};
  // The list is read first (materialized): joined as it stands, the plan walks every field of
  // the kind.
  TV_TRY(store::execute(conn,
                        "WITH j (key, field, last) AS MATERIALIZED (SELECT value ->> 0, value ->> 1, value ->> 2 "
                        "FROM json_each(?2)) UPDATE sync_fields SET last = j.last FROM j WHERE sync_fields.account_id "
                        "= ?1 AND sync_fields.kind = 't' AND sync_fields.key = j.key AND sync_fields.field = j.field",
                        account, json_compact(list)));
  return {};
}

// The marks by their rows, in statements of 64, 8 and 1 rows (three texts in the cache): the row
// is found by its id and checked to be the field named, rather than searched for by key and
// field. Any row that is not leaves every mark to page_marks_by_key, which writes them all again.
Status page_marks_write(store::Connection& conn, std::int64_t account, const std::vector<PageMark>& marks) {
  if (marks.empty()) return {};
  const bool by_row = std::all_of(marks.begin(), marks.end(), [](const PageMark& m) { return m.rowid > 0; });
  if (!by_row) return page_marks_by_key(conn, account, marks);
  // Largest piece first, and the 1 takes whatever remains: 150 marks run as two statements of 64,
  // two of 8 and six single ones.
  static constexpr std::size_t kPieces[] = {64, 8, 1};
  std::size_t at = 0;
  std::size_t changed = 0;
  for (const std::size_t piece : kPieces) {
    if (marks.size() - at < piece) continue;
    // The unary plus keeps SQLite from using an index on these columns, so each row is reached by
    // its rowid and the columns are only checked.
    auto st = TV_TRY(conn.prepare_cached(
        "WITH j (id, account, key, field, last) AS (VALUES " + sync_value_rows(piece, 5) +
        ") UPDATE sync_fields SET last = j.last FROM j WHERE sync_fields.rowid = j.id AND +sync_fields.account_id = "
        "j.account AND +sync_fields.kind = 't' AND +sync_fields.key = j.key AND +sync_fields.field = j.field"));
    while (marks.size() - at >= piece) {
      for (std::size_t r = 0; r < piece; ++r) {
        const PageMark& m = marks[at + r];
        // Row r takes five parameters from r * 5 + 1 on: the third row uses 11 to 15.
        const int first = static_cast<int>(r * 5) + 1;
        st.bind(first, m.rowid);
        st.bind(first + 1, account);
        st.bind(first + 2, std::string_view(*m.key));
        st.bind(first + 3, std::string_view(*m.field));
        st.bind(first + 4, std::string_view(m.last));
      }
      changed += static_cast<std::size_t>(TV_TRY(st.run()));
      at += piece;
    }
  }
  // A row that is gone or holds another field is not matched and so not counted. A smaller sum
  // therefore shows that a mark was missed.
  if (changed == marks.size()) return {};
  return page_marks_by_key(conn, account, marks);
}

// The apply of a page of tickets, as apply_ticket_fields and record_applied do for each in turn.
// Its steps come in the same order for every ticket and each ticket's steps in their own order:
// no step of one ticket reads what another's writes (contacts are only added, and found again by
// their address).
Status run_ticket_page(SyncContext& ctx, std::int64_t account, const std::vector<Group>& page) {
  auto& conn = *ctx.conn;
  auto now = TV_TRY(tickets_now(conn, page));
  std::vector<std::optional<TicketPlan>> plans(page.size());
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < page.size(); ++i) {
    auto it = now.find(page[i].local_id);
    // The ticket is gone: it gets no plan and later no map, and so its fields are marked as
    // applied the way record_applied does it.
    if (it == now.end()) continue;
    plans[i] = TV_TRY(ticket_plan(ctx, page[i].local_id, page[i].fields, std::move(it->second)));
    index.emplace(page[i].local_id, i);
  }
  TV_TRY(ticket_page_writes(conn, page, plans));
  // The dates of every changed ticket, then their history lines: the dates read no history.
  std::vector<std::int64_t> changed;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (plans[i] && !plans[i]->parts.empty()) changed.push_back(page[i].local_id);
  }
  TV_TRY(tickets::refresh_tickets_due(conn, changed));
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (plans[i]) TV_TRY(ticket_history(ctx, page[i].local_id, plans[i]->parts));
  }
  std::vector<std::optional<FieldMap>> maps(page.size());
  TV_TRY(collect_ticket_fields_in(conn, ctx.account_id, IdRange{page.front().local_id, page.back().local_id},
                                  [&](std::int64_t id, FieldMap& m) -> Status {
                                    // The range can also cover tickets that are not in the page
                                    // but whose ids lie between; they are passed over.
                                    // ticket_page_takes limits how many there can be.
                                    auto at = index.find(id);
                                    if (at != index.end()) maps[at->second] = std::move(m);
                                    return {};
                                  }));
  // The applied marks of the whole page, by the rows the fields were read from: [row, account, key,
  // field, what the field holds], written by a few statements of many rows each. A row that no
  // longer holds that field (none is known to do so) leaves all marks of the page to be written by
  // key and field.
  std::vector<PageMark> marks;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const Group& g = page[i];
    if (!maps[i]) {
      TV_TRY(store::execute(conn,
                            "UPDATE sync_fields SET last = value WHERE account_id = ?1 AND kind = 't' AND key = ?2",
                            account, g.key));
      continue;
    }
    FieldMap& map = *maps[i];
    // Holds for the whole page, because a ticket whose merged is a string goes alone; here merged
    // is not a string or is absent.
    map["merged"] = nullptr;
    for (std::size_t f = 0; f < g.fields.size(); ++f) {
      const auto& [name, incoming] = g.fields[f];
      auto it = map.find(name);
      const Json& local = it != map.end() ? it->second : incoming;
      if (name == "ext" && local != incoming) {
        TV_TRY(sync_field_record_local(ctx, "t", g.key, "ext", local));
      } else {
        // Row ids are used only when there is one per field; a 0 sends the whole page to
        // page_marks_by_key.
        marks.push_back(PageMark{g.rowids.size() == g.fields.size() ? g.rowids[f] : 0, &g.key, &name,
                                 sync_json_text(local)});
      }
    }
  }
  return page_marks_write(conn, account, marks);
}

// A page of one skips the page savepoint, since a failure would only repeat the same work. A page
// that fails locally is undone, with its additions to seen, the queue and the clock, before its
// tickets are applied one by one, each in a savepoint of its own.
Status apply_ticket_page(SyncContext& ctx, std::int64_t account, const std::vector<Group>& page) {
  if (page.size() == 1) return apply_group(ctx, "t", account, page.front());
  auto failed = TV_TRY(apply_undoable(ctx, kPageSavepoint, [&] { return run_ticket_page(ctx, account, page); }));
  if (!failed) return {};
  // Which ticket failed, and what the others do without it, is found one ticket at a time, as
  // the failures and what stays unapplied must be the same as there.
  for (const auto& g : page) TV_TRY(apply_group(ctx, "t", account, g));
  return {};
}

}  // namespace

// ---- companies and contacts -----------------------------------------------------------------

Handled company_apply(store::Connection& conn, std::int64_t company_id, const FieldList& fields) {
  if (deleted(fields)) {
    // Read before the entity is unlinked, as the key is needed to find merged. merged comes from
    // the stored fields and not from the group, which holds only fields not yet applied.
    const auto key = TV_TRY(sync_key_for_local(conn, 0, "co", company_id)).value_or("");
    std::optional<std::int64_t> target;
    auto merged = TV_TRY(sync_field_get(conn, 0, "co", key, "merged"));
    if (merged && merged->value.is_string()) {
      auto local = TV_TRY(entity_local(conn, 0, "co", merged->value.get<std::string>()));
      // A company merged into itself or into one not known here has no target; its tickets and
      // contacts then end up without a company.
      if (local && *local != company_id) target = local;
    }
    // References are moved before the row is deleted, so that no ticket or contact points to a
    // company that is gone.
    TV_TRY(store::execute(conn, "UPDATE tickets SET company_id = ?2 WHERE company_id = ?1", company_id, target));
    TV_TRY(store::execute(conn, "UPDATE clients SET company_id = ?2 WHERE company_id = ?1", company_id, target));
    TV_TRY(store::execute(conn, "DELETE FROM companies WHERE id = ?1", company_id));
    TV_TRY(sync_entity_unlink(conn, 0, "co", company_id));
    return std::optional<FieldMap>();
  }
  // Column names come from this table, never from a stored field name.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTexts = {{
      {"name", "UPDATE companies SET name = ?2 WHERE id = ?1"},
      {"phone", "UPDATE companies SET phone = ?2 WHERE id = ?1"},
      {"notes", "UPDATE companies SET notes = ?2 WHERE id = ?1"},
      {"tax_id", "UPDATE companies SET tax_id = ?2 WHERE id = ?1"},
      {"address", "UPDATE companies SET address = ?2 WHERE id = ?1"},
      {"website", "UPDATE companies SET website = ?2 WHERE id = ?1"},
  }};
  for (const auto& [name, v] : fields) {
    auto text = std::find_if(kTexts.begin(), kTexts.end(), [&name = name](const auto& t) { return t.first == name; });
    if (text != kTexts.end()) {
      const std::string value = trimmed(v);
      // A company keeps its name rather than lose it to an empty one; the other texts may be
      // emptied.
      if (name == "name" && value.empty()) continue;
      TV_TRY(store::execute(conn, text->second, company_id, value));
    } else if (name == "prio") {
      TV_TRY(store::execute(conn, "UPDATE companies SET default_priority = ?2 WHERE id = ?1", company_id, json_int64(v)));
    } else if (name == "ignored") {
      TV_TRY(store::execute(conn, "UPDATE companies SET ignored = ?2 WHERE id = ?1", company_id, flag(v)));
    } else if (name == "sla") {
      std::optional<std::string> sla;
      // Anything but an object stores NULL. company_open_tickets is called after the column is
      // written, so that it finds the new value.
      if (v.is_object()) sla = sync_json_text(v);
      TV_TRY(store::execute(conn, "UPDATE companies SET sla = ?2 WHERE id = ?1", company_id, sla));
      TV_TRY(company_open_tickets(conn, company_id));
    } else if (name == "domains") {
      TV_TRY(store::execute(conn, "UPDATE companies SET domains = ?2 WHERE id = ?1", company_id,
                            sync_json_text(sync_value_normalize("co", "domains", v))));
    } else if (name == "ext" && v.is_object()) {
      // Here each entry is the external id itself as a string; for contacts and tickets it is an
      // object. Identities without a connector here and blank ids are skipped, and an identity
      // missing from the value removes nothing.
      const auto connectors = TV_TRY(sync_connectors_load(conn));
      std::map<std::string, const Json*> entries;
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace(it.key(), &it.value());
      for (const auto& [identity, entry] : entries) {
        auto c = connectors.by_identity.find(identity);
        if (c == connectors.by_identity.end() || trimmed(*entry).empty()) continue;
        TV_TRY(connectors::connector_map_put(conn, c->second, "company", company_id, trimmed(*entry), ""));
      }
    }
  }
  TV_TRY(store::execute(conn, "UPDATE companies SET updated_at = ?2 WHERE id = ?1", company_id, now_s()));
  return first_map(TV_TRY(collect_company_fields(conn, company_id)));
}

Handled contact_apply(SyncContext& ctx, std::int64_t client_id, const FieldList& fields) {
  auto& conn = *ctx.conn;
  if (deleted(fields)) {
    const auto key = TV_TRY(sync_key_for_local(conn, 0, "c", client_id)).value_or("");
    std::optional<std::int64_t> target;
    auto merged = TV_TRY(sync_field_get(conn, 0, "c", key, "merged"));
    if (merged && merged->value.is_string()) {
      const auto& address = merged->value.get_ref<const std::string&>();
      // The key of a contact is compared as an address. merged has to be another text with an @ in
      // it; the contact it names is created if it is missing, and the tickets pass to it.
      // Otherwise the target is empty and the tickets are left without a person.
      if (address != key && address.find('@') != std::string::npos) {
        target = TV_TRY(client_find_or_create_by_email(ctx, address));
      }
    }
    TV_TRY(store::execute(conn, "UPDATE tickets SET client_id = ?2 WHERE client_id = ?1", client_id, target));
    TV_TRY(store::execute(conn, "DELETE FROM clients WHERE id = ?1", client_id));
    // Its id may be given again to a contact of another address.
    ctx.client_emails.read = false;
    TV_TRY(sync_entity_unlink(conn, 0, "c", client_id));
    return std::optional<FieldMap>();
  }
  // Each field name picks a whole fixed statement from these two tables, so a stored name never
  // becomes part of the SQL.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTexts = {{
      {"name", "UPDATE clients SET name = ?2 WHERE id = ?1"},
      {"role", "UPDATE clients SET role = ?2 WHERE id = ?1"},
      {"phone", "UPDATE clients SET phone = ?2 WHERE id = ?1"},
      {"notes", "UPDATE clients SET notes = ?2 WHERE id = ?1"},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFlags = {{
      {"vip", "UPDATE clients SET vip = ?2 WHERE id = ?1"},
      {"added", "UPDATE clients SET added = ?2 WHERE id = ?1"},
      {"ignored", "UPDATE clients SET ignored = ?2 WHERE id = ?1"},
  }};
  for (const auto& [name, v] : fields) {
    auto text = std::find_if(kTexts.begin(), kTexts.end(), [&name = name](const auto& t) { return t.first == name; });
    auto fl = std::find_if(kFlags.begin(), kFlags.end(), [&name = name](const auto& t) { return t.first == name; });
    if (text != kTexts.end()) {
      const std::string value = trimmed(v);
      if (name == "name" && value.empty()) continue;
      TV_TRY(store::execute(conn, text->second, client_id, value));
    } else if (fl != kFlags.end()) {
      TV_TRY(store::execute(conn, fl->second, client_id, flag(v)));
    } else if (name == "prio") {
      TV_TRY(store::execute(conn, "UPDATE clients SET default_priority = ?2 WHERE id = ?1", client_id, json_int64(v)));
    } else if (name == "company") {
      if (v.is_string()) {
        auto local = TV_TRY(entity_local(conn, 0, "co", v.get<std::string>()));
        if (local) TV_TRY(store::execute(conn, "UPDATE clients SET company_id = ?2 WHERE id = ?1", client_id, *local));
      } else {
        TV_TRY(store::execute(conn, "UPDATE clients SET company_id = NULL WHERE id = ?1", client_id));
      }
    } else if (name == "ext" && v.is_object()) {
      const auto connectors = TV_TRY(sync_connectors_load(conn));
      std::map<std::string, const Json*> entries;
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace(it.key(), &it.value());
      for (const auto& [identity, entry] : entries) {
        auto c = connectors.by_identity.find(identity);
        if (c == connectors.by_identity.end() || !entry->is_object()) continue;
        const Json* cu = json_find(*entry, "cu");
        const Json* ct = json_find(*entry, "ct");
        const Json* ctp = json_find(*entry, "ctp");
        if (cu && !trimmed(*cu).empty()) {
          TV_TRY(connectors::connector_map_put(conn, c->second, "person", client_id, trimmed(*cu), ""));
        }
        // ct and ctp are stored as a pair; one without the other is ignored.
        if (ct && ctp && !trimmed(*ct).empty() && !trimmed(*ctp).empty()) {
          TV_TRY(connectors::connector_map_put(conn, c->second, "contact", client_id, trimmed(*ct), trimmed(*ctp)));
        }
      }
    }
  }
  return first_map(TV_TRY(collect_contact_fields(conn, client_id)));
}

// ---- knowledge and reply templates ----------------------------------------------------------

Handled knowledge_apply(SyncContext& ctx, std::string_view kind, std::int64_t entry_id, const FieldList& fields) {
  auto& conn = *ctx.conn;
  if (deleted(fields)) {
    TV_TRY(store::execute(conn, "DELETE FROM knowledge WHERE id = ?1", entry_id));
    TV_TRY(sync_entity_unlink(conn, sync_kind_account(kind, ctx.account_id), kind, entry_id));
    return std::optional<FieldMap>();
  }
  auto loaded = knowledge::knowledge_get(conn, entry_id);
  if (!loaded.ok()) return std::optional<FieldMap>();
  const knowledge::KnowledgeEntry e = std::move(loaded).value();
  // Title and body start from the stored entry and are replaced one by one as they pass their
  // checks, so a refused title does not hold back a new body.
  std::string title = e.title, body = e.body;
  for (const auto& [name, v] : fields) {
    if (name == "body") {
      if (auto b = knowledge::knowledge_body_check(str_or_empty(v)); b.ok()) body = *b;
    } else if (name == "title") {
      auto t = knowledge::knowledge_title_check(str_or_empty(v));
      if (!t.ok()) continue;
      // The lookup takes the entry's own account. If another entry there already has the title,
      // the present one is kept.
      auto other = TV_TRY(knowledge::knowledge_find_by_title_key(conn, e.account_id, *t));
      if (other && other->id != e.id) continue;
      title = *t;
    }
  }
  // Without a real change the row is not touched, so updated_at does not move.
  if (title != e.title || body != e.body) {
    TV_TRY(store::execute(conn, "UPDATE knowledge SET title = ?2, title_key = ?3, body = ?4, updated_at = ?5 WHERE id = ?1",
                          entry_id, title, unicode::name_key(title), body, now_s()));
  }
  return first_map(
      TV_TRY(collect_template_fields(false, conn, e.account_id.has_value(), e.account_id.value_or(0), entry_id)));
}

Handled reply_template_apply(SyncContext& ctx, std::string_view kind, std::int64_t template_id,
                             const FieldList& fields) {
  auto& conn = *ctx.conn;
  if (deleted(fields)) {
    TV_TRY(store::execute(conn, "DELETE FROM reply_templates WHERE id = ?1", template_id));
    TV_TRY(sync_entity_unlink(conn, sync_kind_account(kind, ctx.account_id), kind, template_id));
    return std::optional<FieldMap>();
  }
  auto loaded = knowledge::reply_template_get(conn, template_id);
  if (!loaded.ok()) return std::optional<FieldMap>();
  const knowledge::ReplyTemplate t = std::move(loaded).value();
  std::string name = t.name, body = t.body, shortcut = t.shortcut;
  std::int64_t position = t.position;
  for (const auto& [field, v] : fields) {
    if (field == "name") {
      auto n = knowledge::validate_template_name(str_or_empty(v));
      if (!n.ok()) continue;
      auto other = TV_TRY(knowledge::reply_template_find_by_name_key(conn, t.account_id, *n));
      if (other && other->id != t.id) continue;
      name = *n;
    } else if (field == "body") {
      if (auto b = knowledge::reply_template_body_check(str_or_empty(v)); b.ok()) body = *b;
    } else if (field == "shortcut") {
      if (auto s = knowledge::validate_reply_template_shortcut(str_or_empty(v)); s.ok()) shortcut = *s;
    } else if (field == "pos") {
      if (auto p = json_int64(v)) position = std::max<std::int64_t>(*p, 0);
    }
  }
  // Backs off in two steps when the pair is refused: first the old shortcut with the new name,
  // then the old name too. If shortcut b is taken, a change from A/a to B/b ends as B/a; only if
  // that is refused as well does it stay A/a. The body and position are taken either way.
  if (!knowledge::reply_template_check_unique(conn, t.account_id, name, shortcut, t.id).ok()) {
    shortcut = t.shortcut;
    if (!knowledge::reply_template_check_unique(conn, t.account_id, name, shortcut, t.id).ok()) name = t.name;
  }
  if (name != t.name || body != t.body || shortcut != t.shortcut || position != t.position) {
    // A move in the list alone writes position but leaves updated_at, which follows name, body and
    // shortcut.
    const bool content = name != t.name || body != t.body || shortcut != t.shortcut;
    TV_TRY(store::execute(conn,
                          "UPDATE reply_templates SET name = ?2, name_key = ?3, body = ?4, shortcut = ?5, position = "
                          "?6,\n                                updated_at = CASE WHEN ?7 THEN ?8 ELSE updated_at END "
                          "WHERE id = ?1",
                          template_id, name, unicode::name_key(name), body, shortcut, position, content, now_s()));
  }
  return first_map(
      TV_TRY(collect_template_fields(true, conn, t.account_id.has_value(), t.account_id.value_or(0), template_id)));
}

// ---- mail rules ---------------------------------------------------------------------------

Result<MailRuleWire> mail_rule_fields(store::Connection& conn, std::int64_t account_id, std::string_view key) {
  // Reads the whole rule as stored, like ticket_rule_wire_read, since its parts are checked
  // together. Values of the wrong type fall back to a neutral one: no move, no label, or position
  // 0, which a negative pos gets too.
  auto get = [&](std::string_view f) { return sync_field_get_or_default(conn, account_id, "r", key, f); };
  MailRuleWire w;
  const Json field = TV_TRY(get("field"));
  w.field = str_or_empty(field);
  w.pattern = str_or_empty(TV_TRY(get("pattern")));
  w.prio = json_int64(TV_TRY(get("prio")));
  const Json move = TV_TRY(get("move"));
  if (move.is_string()) w.move = move.get<std::string>();
  w.sources = json_string_items(TV_TRY(get("sources")));
  w.ticket = flag(TV_TRY(get("ticket")));
  w.flag = flag(TV_TRY(get("flag")));
  w.label = json_int64(TV_TRY(get("label")));
  w.cats = json_string_items(TV_TRY(get("cats")));
  const auto pos = json_int64(TV_TRY(get("pos")));
  w.pos = pos && *pos >= 0 ? *pos : 0;
  return w;
}

Result<std::variant<ResolvedMailRule, MailRuleRejected>> mail_rule_resolve(store::Connection& conn,
                                                                           std::int64_t account_id,
                                                                           const MailRuleWire& wire) {
  using Out = std::variant<ResolvedMailRule, MailRuleRejected>;
  mail::RuleMarks marks;
  marks.set_flag = wire.flag;
  marks.set_label = wire.label;
  // The check counts the categories; their ids are found below.
  marks.categories.assign(wire.cats.size(), 0);
  // Checked before categories are looked up or made, so a rule refused here adds no category.
  auto pattern = mail::validate_mail_rule(wire.field, wire.pattern, wire.prio, wire.move.has_value(), wire.ticket, marks);
  if (!pattern.ok()) return Out(MailRuleRejected{error_display(pattern.error())});
  ResolvedMailRule r;
  r.pattern = *pattern;
  // Categories travel by name and are made when missing. An error in the lookup or the insert
  // becomes a rejection with its text, not a failed group.
  for (const auto& name : wire.cats) {
    auto id = mail_categories::mail_category_id_by_key(conn, name);
    if (!id.ok()) return Out(MailRuleRejected{error_display(id.error())});
    if (*id) {
      r.categories.push_back(**id);
      continue;
    }
    auto made = mail_categories::mail_category_insert(conn, name);
    if (!made.ok()) return Out(MailRuleRejected{error_display(made.error())});
    r.categories.push_back(*made);
  }
  auto folder = [&](const std::string& path) {
    return store::query_optional<std::int64_t>(conn, "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2",
                                               account_id, path);
  };
  if (wire.move) {
    r.move_to = TV_TRY(folder(*wire.move));
    // A folder that is missing here does not reject the rule. Its path is noted in missing, which
    // mail_rule_apply stores in sync_missing, and the rule is saved without it.
    if (!r.move_to) r.missing.move = *wire.move;
  }
  for (const auto& path : wire.sources) {
    auto id = TV_TRY(folder(path));
    if (id) {
      r.sources.push_back(*id);
    } else {
      r.missing.sources.push_back(path);
    }
  }
  return Out(std::move(r));
}

std::string folder_ids_json(const std::vector<std::int64_t>& ids) { return Json(ids).dump(); }

// Compares the eight named fields and the categories; pos is left out, so a rule that only moved
// counts as the same. An absent rule equals one with none of these fields and no categories.
// Between two present rules a field held by one side only makes a difference, even if its value is
// null.
bool mail_rule_same_content(const std::optional<FieldMap>& a, const std::optional<FieldMap>& b) {
  static constexpr std::array<std::string_view, 8> kNames = {"field", "pattern", "prio",  "move",
                                                             "sources", "ticket", "flag", "label"};
  auto cats = [](const std::optional<FieldMap>& m) {
    if (!m) return std::vector<std::string>();
    auto it = m->find("cats");
    return it == m->end() ? std::vector<std::string>() : json_string_items(it->second);
  };
  if (!a && !b) return true;
  if (!a || !b) {
    const auto& m = a ? *a : *b;
    return std::none_of(kNames.begin(), kNames.end(), [&](auto n) { return m.contains(std::string(n)); }) &&
           cats(a ? a : b).empty();
  }
  for (auto n : kNames) {
    auto x = a->find(std::string(n));
    auto y = b->find(std::string(n));
    if ((x == a->end()) != (y == b->end())) return false;
    if (x != a->end() && x->second != y->second) return false;
  }
  return text_lists_same(cats(a), cats(b));
}

// Rewrites the rule as a whole from the stored fields; the group itself is looked at only for a
// deletion. So if just pattern arrived, the row still gets all its synced columns anew. The state
// before is kept for two uses: as the answer for a refused rule and to tell whether the content
// changed.
Handled mail_rule_apply(SyncContext& ctx, std::int64_t rule_id, std::string_view key, const FieldList& fields) {
  auto& conn = *ctx.conn;
  if (deleted(fields)) {
    TV_TRY(store::execute(conn, "DELETE FROM rules WHERE id = ?1", rule_id));
    TV_TRY(sync_entity_unlink(conn, ctx.account_id, "r", rule_id));
    return std::optional<FieldMap>();
  }
  auto before = first_map(TV_TRY(collect_mail_rule_fields(conn, ctx.account_id, rule_id)));
  if (!before) return std::optional<FieldMap>();
  const MailRuleWire wire = TV_TRY(mail_rule_fields(conn, ctx.account_id, key));
  auto resolved = TV_TRY(mail_rule_resolve(conn, ctx.account_id, wire));
  if (auto* rejected = std::get_if<MailRuleRejected>(&resolved)) {
    // A refused rule leaves the row as it was and is queued as a problem with its reason.
    // Answering with before makes last the values held here.
    ctx.pending.push_back(
        RuleProblem{std::string(key), rule_condition_describe(wire.field, wire.pattern), rejected->reason, now_s()});
    return before;
  }
  const auto& r = std::get<ResolvedMailRule>(resolved);
  TV_TRY(store::execute(conn,
                        "UPDATE rules SET field = ?2, pattern = ?3, priority = ?4, move_to = ?5, sources = ?6, "
                        "create_ticket = ?7, set_flag = ?8, set_label = ?9,\n             position = ?10, sync_missing "
                        "= ?11 WHERE id = ?1",
                        rule_id, wire.field, wire.pattern, wire.prio, r.move_to, folder_ids_json(r.sources),
                        wire.ticket, wire.flag, wire.label, wire.pos, mail::rule_missing_to_json(r.missing)));
  // Categories are not part of the UPDATE above and must be set before the collecting below, or
  // after would still hold the old ones.
  TV_TRY(mail::rule_categories_set(conn, rule_id, r.categories));
  auto after = first_map(TV_TRY(collect_mail_rule_fields(conn, ctx.account_id, rule_id)));
  // from_other is set only if the content differs from before; a new position alone does not set
  // it.
  if (after && !mail_rule_same_content(after, before)) {
    TV_TRY(store::execute(conn, "UPDATE rules SET from_other = 1 WHERE id = ?1", rule_id));
  }
  return after;
}

}  // namespace torvelle::statesync
