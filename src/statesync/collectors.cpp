/*
 * Reads rows of the local tables into CapturedObject values: the local id, the key if there is
 * one, a map of named JSON fields and, for the kinds that set one, a base time in milliseconds.
 * Calls for one company, contact or note turn the id into a range of one and go through the range
 * version, while the other kinds bind the id directly. For companies and contacts, the connector
 * links found locally are laid over the links already stored for sync before the "ext" field is
 * filled. Folder ids in mail rules are turned into paths, and list fields there are put into a
 * fixed order, so that equal settings give equal values. Rows that no longer exist simply do not
 * appear, which is why "del" is false wherever it is set.
 */
#include "statesync/collectors.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "mail/mail_rules.h"
#include "lib/unicode.h"
#include "lib/json.h"
#include "statesync/field_check.h"
#include "statesync/ticket_capture.h"

namespace torvelle::statesync {

namespace {

// Field values end up in JSON, and nlohmann::json by default throws when it serialises a string
// that is not valid UTF-8, so bad bytes are replaced here, at the read.
std::string text(std::string_view s) {
  return unicode::is_valid_utf8(s) ? std::string(s) : unicode::to_valid_utf8(s);
}
std::string col(const store::Statement& st, int i) { return text(st.column_text(i)); }
// Repair comes before trimming, so trim sees valid UTF-8, and the result is copied out while the
// temporary string from col is still alive.
std::string col_trimmed(const store::Statement& st, int i) { return std::string(unicode::trim(col(st, i))); }
std::optional<std::string> col_opt(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return col(st, i);
}
// Keeps an unset column as JSON null, which stays distinct from a stored 0.
Json int_or_null(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return nullptr;
  return st.column_int64(i);
}
std::int64_t non_negative(std::int64_t v) { return v < 0 ? 0 : v; }
// Seconds as milliseconds, saturating.
std::int64_t seconds_ms(std::int64_t s) {
  // Checked before multiplying, because signed overflow is undefined. The limit is
  // 9223372036854775 s: that value still gives 9223372036854775000 ms, and one second more gives
  // the int64 maximum.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (s > kLimit) return std::numeric_limits<std::int64_t>::max();
  if (s < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return s * 1000;
}

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

// The length limit counts bytes, but the control test looks at decoded characters: "À" is the
// bytes C3 80 and passes, although 80 alone would fall in the refused range 127 to 159. The loop
// relies on next_char moving pos forward.
bool is_valid_sync_key(std::string_view key) {
  if (key.empty() || key.size() > 600) return false;
  std::size_t pos = 0;
  while (pos < key.size()) {
    const char32_t c = unicode::next_char(key, pos);
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  return true;
}

Result<std::vector<ConnectorLink>> connector_links_load(store::Connection& conn,
                                                        const std::vector<std::string_view>& kinds,
                                                        std::optional<std::int64_t> local_id) {
  // BETWEEN includes both ends, so first and last set to the same id select just that id.
  return connector_links_in(conn, kinds, local_id ? std::optional(IdRange{*local_id, *local_id}) : std::nullopt);
}

Result<std::vector<ConnectorLink>> connector_links_in(store::Connection& conn,
                                                      const std::vector<std::string_view>& kinds,
                                                      std::optional<IdRange> range) {
  std::vector<ConnectorLink> out;
  // One statement per kind, bound: the kind names never become SQL text.
  for (auto kind : kinds) {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT local_id, connector_id, kind, external_id, parent FROM connector_maps WHERE kind = ?1 AND (?2 IS NULL "
        "OR local_id BETWEEN ?2 AND ?3)"));
    // Without a range, ?2 is null and the IS NULL test lets each row of the kind through; ?3 then
    // plays no part.
    st.bind_all(kind, range ? std::optional(range->first) : std::nullopt,
                range ? std::optional(range->last) : std::nullopt);
    while (TV_TRY(st.step())) {
      out.push_back({st.column_int64(0), st.column_int64(1), col(st, 2), col(st, 3), col(st, 4)});
    }
  }
  return out;
}

Result<std::vector<CapturedObject>> collect_company_fields(store::Connection& conn, std::optional<std::int64_t> only) {
  return collect_company_fields_in(conn, only ? std::optional(IdRange{*only, *only}) : std::nullopt);
}

// Works in two steps: the company rows are read into the list, then the connector links are loaded
// for the same range and attached by local id. The inner block ends the row statement before the
// link queries start.
Result<std::vector<CapturedObject>> collect_company_fields_in(store::Connection& conn, std::optional<IdRange> range) {
  std::vector<CapturedObject> out;
  {
    auto st = TV_TRY(conn.prepare_cached(
        SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT co.id, co.sync_key, f.path, co.name, co.domains, co.phone, co.address, co.tax_id, co.website, co.notes, "
        "co.default_priority, co.sla, co.ignored, co.updated_at FROM companies co LEFT JOIN folders f ON f.id = "
        "co.folder_id WHERE ?1 IS NULL OR co.id BETWEEN ?1 AND ?2 ORDER BY co.id")));
    st.bind_all(range ? std::optional(range->first) : std::nullopt, range ? std::optional(range->last) : std::nullopt);
    while (TV_TRY(st.step())) {
      CapturedObject o;
      o.local_id = st.column_int64(0);
      // A company without a stored key keeps nullopt, which the caller can tell apart from an
      // empty key.
      o.key = col_opt(st, 1);
      o.folder_path = col_opt(st, 2);
      auto& m = o.fields;
      m["name"] = col_trimmed(st, 3);
      Json domains = sync_json_read(col(st, 4));
      // A column that reads as JSON null becomes an empty list, and anything else goes through the
      // normaliser for this field, so that formatting differences the normaliser removes do not
      // look like a change.
      m["domains"] = domains.is_null() ? Json::array() : sync_value_normalize("co", "domains", domains);
      m["phone"] = col_trimmed(st, 5);
      m["address"] = col_trimmed(st, 6);
      m["tax_id"] = col_trimmed(st, 7);
      m["website"] = col_trimmed(st, 8);
      m["notes"] = col_trimmed(st, 9);
      m["prio"] = int_or_null(st, 10);
      Json sla = st.column_is_null(11) ? Json(nullptr) : sync_json_read(col(st, 11));
      // Only a JSON object counts as reply times of the company's own; an SQL null, a number or a
      // list all end up as null.
      m["sla"] = sla.is_object() ? sla : Json(nullptr);
      m["ignored"] = st.column_int64(12) != 0;
      m["del"] = false;
      m["merged"] = nullptr;
      o.base_ms = seconds_ms(st.column_int64(13));
      out.push_back(std::move(o));
    }
  }
  const auto connectors = TV_TRY(sync_connectors_load(conn));
  // Starts from the links kept for sync, so entries of connectors that have no local link survive;
  // the loop below replaces only those with a local row.
  auto ext = TV_TRY(sync_links_in(conn, 0, "co", range));
  for (const auto& link : TV_TRY(connector_links_in(conn, {"company"}, range))) {
    auto identity = connectors.identity_of.find(link.connector_id);
    const std::string id(unicode::trim(link.external_id));
    // identity_of gives the name an entry is stored under. Without a name, or with an id that is
    // blank after trimming, the link is skipped and whatever sync_links_in returned stays in
    // place.
    if (identity == connectors.identity_of.end() || id.empty()) continue;
    Json& obj = ext[link.local_id];
    // The lookup above creates a null value for a company not yet in the map, and indexing a JSON
    // string or number by name would throw, so anything but an object is replaced first.
    if (!obj.is_object()) obj = Json::object();
    obj[identity->second] = id;
  }
  for (auto& o : out) {
    auto it = ext.find(o.local_id);
    // A company without links gets an empty object rather than a missing field, so "ext" is
    // present in each field map returned.
    o.fields["ext"] = it != ext.end() ? it->second : Json::object();
  }
  return out;
}

Status collect_contact_fields_each(store::Connection& conn, std::optional<std::int64_t> only,
                                   const std::function<Status(CapturedObject&)>& visit) {
  return collect_contact_fields_in(conn, only ? std::optional(IdRange{*only, *only}) : std::nullopt, visit);
}

// Link entries are gathered per contact id first, then the contact rows are streamed to visit
// without holding the whole list in memory. A failing visit returns at once, leaving the remaining
// contacts unread.
Status collect_contact_fields_in(store::Connection& conn, std::optional<IdRange> range,
                                 const std::function<Status(CapturedObject&)>& visit) {
  // The links first: they are few, and the contacts are then read one at a time.
  const auto connectors = TV_TRY(sync_connectors_load(conn));
  auto ext = TV_TRY(sync_links_in(conn, 0, "c", range));
  // A contact's entry per connector is the object the apply reads back: "cu" the person's id,
  // "ct" and "ctp" the contact's id and its parent. Entries of connectors without a link here
  // keep what was synced.
  for (const auto& link : TV_TRY(connector_links_in(conn, {"person", "contact"}, range))) {
    auto identity = connectors.identity_of.find(link.connector_id);
    const std::string id(unicode::trim(link.external_id));
    if (identity == connectors.identity_of.end() || id.empty()) continue;
    Json& obj = ext[link.local_id];
    if (!obj.is_object()) obj = Json::object();
    Json& member = obj[identity->second];
    // One connector can supply both a person and a contact link for the same local contact. Both
    // write into this same member object, so it is created only when it is not an object yet and
    // the first link's values are kept.
    if (!member.is_object()) member = Json::object();
    if (link.kind == "person") {
      member["cu"] = id;
    } else {
      const std::string parent(unicode::trim(link.parent));
      // "ct" and "ctp" are written as a pair: a contact link without a parent changes neither.
      if (parent.empty()) continue;
      member["ct"] = id;
      member["ctp"] = parent;
    }
  }
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT c.id, c.email, c.name, co.sync_key, c.role, c.phone, c.notes, c.default_priority, c.vip, c.ignored, "
      "c.added FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE ?1 IS NULL OR c.id BETWEEN ?1 AND ?2 "
      "ORDER BY c.id")));
  st.bind_all(range ? std::optional(range->first) : std::nullopt, range ? std::optional(range->last) : std::nullopt);
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    // The key of a contact is the address in the one form every device compares by.
    o.key = sync_email_key(col(st, 1));
    // In the map's order, each placed after the last without a search of the tree.
    auto put = [&m = o.fields](std::string_view name, Json value) { m.emplace_hint(m.end(), name, std::move(value)); };
    put("added", st.column_int64(10) != 0);
    put("company", st.column_is_null(3) ? Json(nullptr) : Json(col(st, 3)));
    put("del", false);
    auto it = ext.find(o.local_id);
    // Moved out of ext to avoid a copy, so a second lookup of the same contact would find a null
    // there.
    put("ext", it != ext.end() ? std::move(it->second) : Json::object());
    put("ignored", st.column_int64(9) != 0);
    put("merged", nullptr);
    put("name", col_trimmed(st, 2));
    put("notes", col_trimmed(st, 6));
    put("phone", col_trimmed(st, 5));
    put("prio", int_or_null(st, 7));
    put("role", col_trimmed(st, 4));
    put("vip", st.column_int64(8) != 0);
    // The query reads no change time for contacts, so each one gets the same fixed base of 1.
    o.base_ms = 1;
    TV_TRY(visit(o));
  }
  return {};
}

Result<std::vector<CapturedObject>> collect_contact_fields(store::Connection& conn, std::optional<std::int64_t> only) {
  std::vector<CapturedObject> out;
  // visit receives a non-const reference, which lets this collector move each object into the list
  // instead of copying its field map.
  TV_TRY(collect_contact_fields_each(conn, only, [&](CapturedObject& o) -> Status {
    out.push_back(std::move(o));
    return {};
  }));
  return out;
}

Result<std::vector<CapturedObject>> collect_note_fields(store::Connection& conn, std::int64_t account_id,
                                                        std::optional<std::int64_t> only) {
  return collect_note_fields_in(conn, account_id, only ? std::optional(IdRange{*only, *only}) : std::nullopt);
}

Result<std::vector<CapturedObject>> collect_note_fields_in(store::Connection& conn, std::int64_t account_id,
                                                           std::optional<IdRange> range) {
  std::vector<CapturedObject> out;
  // Notes are tied to an account only through their ticket, hence the join; a note whose ticket
  // row is gone is not returned.
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(range.has_value(), "SELECT n.id, n.sync_key, n.ticket_id, n.at, n.author, n.text, n.origin, n.edited FROM notes n JOIN tickets t "
      "ON t.id = n.ticket_id WHERE t.account_id = ?1 AND (?2 IS NULL OR n.id BETWEEN ?2 AND ?3) ORDER BY n.id")));
  st.bind_all(account_id, range ? std::optional(range->first) : std::nullopt,
              range ? std::optional(range->last) : std::nullopt);
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    o.key = col_opt(st, 1);
    o.ticket_id = st.column_int64(2);
    auto& m = o.fields;
    m["at"] = st.column_int64(3);
    m["author"] = col(st, 4);
    m["text"] = col_trimmed(st, 5);
    m["origin"] = col(st, 6);
    m["edited"] = int_or_null(st, 7);
    m["del"] = false;
    // The base comes from the note's "at" time, not from "edited", so editing a note does not move
    // it.
    o.base_ms = seconds_ms(st.column_int64(3));
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::vector<CapturedObject>> collect_mail_snooze_fields(store::Connection& conn, std::int64_t account_id,
                                                               std::optional<std::int64_t> only) {
  std::vector<CapturedObject> out;
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(only.has_value(), "SELECT id, msgid, until, updated_at FROM mail_snoozes WHERE account_id = ?1 AND (?2 IS NULL OR id = ?2) ORDER BY "
      "id")));
  st.bind_all(account_id, only);
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    o.key = col(st, 1);
    o.fields["until"] = int_or_null(st, 2);
    // A negative stored time counts as 0 before the conversion, so the base is never below zero.
    o.base_ms = seconds_ms(non_negative(st.column_int64(3)));
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::optional<std::string>> folder_path_by_id(store::Connection& conn, std::int64_t account_id,
                                                     std::int64_t folder_id) {
  // The account is part of the condition, so a folder id that belongs to another account gives
  // nullopt, just like an id that does not exist.
  return store::query_optional<std::string>(conn, "SELECT path FROM folders WHERE id = ?1 AND account_id = ?2",
                                            folder_id, account_id);
}

Result<std::vector<CapturedObject>> collect_mail_rule_fields(store::Connection& conn, std::int64_t account_id,
                                                             std::optional<std::int64_t> only) {
  using Row = std::tuple<std::int64_t, std::optional<std::string>, std::string, std::string,
                         std::optional<std::int64_t>, std::optional<std::int64_t>, std::string, bool, bool,
                         std::optional<std::int64_t>, std::int64_t, std::optional<std::string>>;
  // All rules are read into memory first, because building each one runs further queries for its
  // folders, categories and synced fields.
  auto rows = TV_TRY(store::query_all<Row>(
      conn,
      SYNC_SQL_ONE_OR_ALL(only.has_value(), "SELECT id, sync_key, field, pattern, priority, move_to, sources, create_ticket, set_flag, set_label, position, "
      "sync_missing FROM rules WHERE account_id = ?1 AND (?2 IS NULL OR id = ?2) ORDER BY id"),
      account_id, only));
  std::vector<CapturedObject> out;
  for (auto& [id, sync_key, field, pattern, priority, move_to, sources, ticket, flag, label, position, missing_text] :
       rows) {
    const mail::RuleMissing missing = mail::rule_missing_json(missing_text);
    CapturedObject o;
    o.local_id = id;
    o.key = sync_key;
    auto& m = o.fields;
    m["field"] = text(field);
    m["pattern"] = text(pattern);
    m["prio"] = priority ? Json(*priority) : Json(nullptr);
    std::optional<std::string> move;
    if (move_to) move = TV_TRY(folder_path_by_id(conn, account_id, *move_to));
    // A target folder that is not set or has no row in this account falls back to the path kept in
    // sync_missing; "move" is null only when that is absent too.
    if (!move) move = missing.move;
    m["move"] = move ? Json(text(*move)) : Json(nullptr);
    std::vector<std::string> paths;
    const Json ids = sync_json_read(sources);
    if (ids.is_array()) {
      for (const auto& v : ids) {
        if (!v.is_number_integer()) continue;
        // Entries that are not integers, and ids without a folder in this account, are left out of
        // the list.
        if (auto p = TV_TRY(folder_path_by_id(conn, account_id, v.get<std::int64_t>()))) paths.push_back(text(*p));
      }
    }
    for (const auto& p : missing.sources) paths.push_back(text(p));
    // Sorting and removing repeats makes the list independent of id order and of where a path came
    // from: ids for "Work" and "Inbox" plus a missing "Inbox" give ["Inbox", "Work"].
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    m["sources"] = strings(paths);
    m["ticket"] = ticket;
    m["flag"] = flag;
    m["label"] = label ? Json(*label) : Json(nullptr);
    // Category names: trimmed, the first of a case-insensitive repeat kept, in list order.
    std::vector<std::string> cats;
    std::set<std::string> seen;
    for (auto& name : TV_TRY(store::query_all<std::string>(
             conn,
             "SELECT c.name FROM rule_categories rc JOIN mail_categories c ON c.id = rc.category_id WHERE rc.rule_id = "
             "?1",
             id))) {
      std::string t(unicode::trim(text(name)));
      // Only the set holds the lower-case form; the list keeps the spelling. With "Urgent"
      // followed by " urgent ", the second trims and folds to a name already seen and is dropped.
      if (t.empty() || !seen.insert(unicode::to_lower(t)).second) continue;
      cats.push_back(std::move(t));
    }
    std::sort(cats.begin(), cats.end(), [](const std::string& a, const std::string& b) { return text_list_order(a, b); });
    // The key recorded for this local id takes precedence over the sync_key column. A rule with
    // neither has no synced list to compare with and keeps its local names.
    auto key = TV_TRY(sync_key_for_local(conn, account_id, "r", id));
    if (!key) key = sync_key;
    if (key) {
      // Names that differ from the synced ones only in letter case send nothing back.
      const auto stored = json_string_items(TV_TRY(sync_field_get_or_default(conn, account_id, "r", *key, "cats")));
      if (text_lists_same(stored, cats)) cats = stored;
    }
    m["cats"] = strings(cats);
    m["pos"] = non_negative(position);
    m["del"] = false;
    // base_ms is not set for mail rules and stays at its default of 0, as the query reads no
    // change time.
    out.push_back(std::move(o));
  }
  return out;
}

// Takes no account: ticket rules are read from the whole table.
Result<std::vector<CapturedObject>> collect_ticket_rule_fields(store::Connection& conn,
                                                               std::optional<std::int64_t> only) {
  std::vector<CapturedObject> out;
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(only.has_value(), "SELECT id, sync_key, name, enabled, match_all, conditions, actions, position, updated_at FROM ticket_rules WHERE "
      "?1 IS NULL OR id = ?1 ORDER BY id")));
  st.bind_all(only);
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    o.key = col_opt(st, 1);
    auto& m = o.fields;
    m["name"] = col(st, 2);
    m["on"] = st.column_int64(3) != 0;
    m["all"] = st.column_int64(4) != 0;
    // Conditions and actions go through their parsers rather than being copied from the column, so
    // the field holds the parsed form.
    m["conds"] = ticket_rule_condition_parse(sync_json_read(col(st, 5)));
    m["acts"] = ticket_rule_action_parse(sync_json_read(col(st, 6)));
    m["pos"] = non_negative(st.column_int64(7));
    m["del"] = false;
    o.base_ms = seconds_ms(non_negative(st.column_int64(8)));
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::vector<CapturedObject>> collect_template_fields(bool templates, store::Connection& conn, bool per_account,
                                                            std::int64_t account_id, std::optional<std::int64_t> only) {
  // A null owner selects the entries that belong to no account. The queries therefore use IS,
  // since "= NULL" matches no row in SQL.
  const std::optional<std::int64_t> owner = per_account ? std::optional<std::int64_t>(account_id) : std::nullopt;
  auto st = TV_TRY(conn.prepare_cached(
      templates ? SYNC_SQL_ONE_OR_ALL(only.has_value(),
                                      "SELECT id, sync_key, updated_at, name, body, shortcut, position FROM "
                                      "reply_templates WHERE account_id IS ?1 AND (?2 IS NULL OR id = ?2) ORDER BY id")
                : SYNC_SQL_ONE_OR_ALL(only.has_value(),
                                      "SELECT id, sync_key, updated_at, title, body FROM knowledge WHERE account_id IS "
                                      "?1 AND (?2 IS NULL OR id = ?2) ORDER BY id")));
  st.bind_all(owner, only);
  std::vector<CapturedObject> out;
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    // Both queries return id, sync_key and updated_at in the first three columns, so this part is
    // shared; from column 3 on, the layout depends on the table. Keep that order when changing
    // either query.
    o.key = col_opt(st, 1);
    o.base_ms = seconds_ms(non_negative(st.column_int64(2)));
    auto& m = o.fields;
    if (templates) {
      m["name"] = col(st, 3);
      m["body"] = col(st, 4);
      m["shortcut"] = col(st, 5);
      m["pos"] = non_negative(st.column_int64(6));
    } else {
      m["title"] = col(st, 3);
      m["body"] = col(st, 4);
    }
    m["del"] = false;
    out.push_back(std::move(o));
  }
  return out;
}

// Each folder of the account gives an object, with an empty "text" when it has no instructions, so
// cleared instructions show up as a value. The folder path serves as the key.
Result<std::vector<CapturedObject>> collect_folder_ai_fields(store::Connection& conn, std::int64_t account_id,
                                                             std::optional<std::int64_t> only) {
  auto st = TV_TRY(conn.prepare_cached(
      SYNC_SQL_ONE_OR_ALL(only.has_value(), "SELECT id, path, ai_instructions, ai_instructions_at FROM folders WHERE "
                                            "account_id = ?1 AND (?2 IS NULL OR id = ?2) ORDER BY id")));
  st.bind_all(account_id, only);
  std::vector<CapturedObject> out;
  while (TV_TRY(st.step())) {
    CapturedObject o;
    o.local_id = st.column_int64(0);
    o.key = col(st, 1);
    o.fields["text"] = col_trimmed(st, 2);
    // Without a recorded time the base is 1, while a recorded time of zero or less gives 0.
    o.base_ms = st.column_is_null(3) ? 1 : seconds_ms(non_negative(st.column_int64(3)));
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace torvelle::statesync
