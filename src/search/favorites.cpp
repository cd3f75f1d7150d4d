/*
 * Keeps named groups of mail folders in favorite_groups and favorite_folders, and turns a mail
 * scope into an SQL condition. The functions that take a Store lock it first, then run the checks
 * and the writes on that one connection; the helpers that take a Connection do no locking
 * themselves. Checks that return a value hand back the cleaned form, and that form is what gets
 * stored. Creating a group, replacing its members and reordering run in a transaction, because
 * their rows only make sense together. Positions give the order and may have gaps, so readers sort
 * by them and don't use them as indexes.
 */
#include "search/favorites.h"

#include <nlohmann/json.hpp>
#include <set>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mail/snooze.h"
#include "runtime/clock.h"
#include "search/saved_searches/saved_searches.h"
#include "search/sidebar/sidebar_counts.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::favorites {
namespace {

// Covers the C0 controls, DEL and the C1 range: U+0085 counts as a control, U+00A0 (no-break
// space) does not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

AppError no_such_group() { return msg_error("Nie ma takiego ulubionego folderu.", "No such favorite folder."); }

AppError too_many_members() {
  return AppError::msg(i18n::trf("Najwyżej {MEMBERS_MAX} folderów w jednym ulubionym folderze.",
                                 "At most {MEMBERS_MAX} folders in one favorite folder.",
                                 {i18n::arg("MEMBERS_MAX", static_cast<int>(kMembersMax))}));
}

// Converts a JSON getter's result to Result, so TV_TRY can pass a failed read on from functions
// that return this error type.
template <class T>
Result<T> read(JsonResult<T> r) {
  return r;
}

}  // namespace

// Only a saved search can bring values to bind; the other scopes come back as bare SQL with an
// empty list. A caller that uses the SQL must also pass the condition to scope_bind, or the
// placeholders of a saved search stay unbound.
Result<saved_searches::ScopeCondition> mail_scope_condition(store::Connection& conn, const search::MailScope& scope) {
  const auto* saved = std::get_if<search::ScopeSaved>(&scope);
  if (!saved) return saved_searches::ScopeCondition{sidebar::mail_scope_sql(scope), {}};
  auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(saved_searches::saved_search_columns) +
                                       " FROM saved_searches WHERE id = ?1"));
  st.bind(1, saved->id);
  // A saved search that no longer exists gives the constant false condition, so the scope matches
  // no message instead of failing.
  if (!TV_TRY(st.step())) return saved_searches::ScopeCondition{"0", {}};
  const auto criteria = TV_TRY(saved_searches::saved_search_criteria_read(st));
  // 14 is a zero-based index into saved_search_columns, so a change to the order of that list must
  // be matched here.
  const bool gone = !st.column_is_null(14);
  return saved_searches::saved_search_condition_sql(criteria, gone, runtime::clock().unix_seconds());
}

// Needed before an UPDATE or DELETE by id, since SQLite reports success for a statement that
// matches no row.
Status favorite_group_check(store::Connection& conn, std::int64_t id) {
  if (!TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT id FROM favorite_groups WHERE id = ?1", id))) {
    return no_such_group();
  }
  return {};
}

// Tells a missing folder from one that exists but is not selectable, and so gives each its own
// message.
Status favorite_folder_check(store::Connection& conn, std::int64_t folder_id) {
  using FolderRow = std::tuple<std::string, bool>;
  auto row = TV_TRY(store::query_optional<FolderRow>(conn, "SELECT name, selectable FROM folders WHERE id = ?1", folder_id));
  if (!row) {
    return msg_error("Nie ma takiego folderu (może zniknął z serwera).",
                     "No such folder (it may have disappeared from the server).");
  }
  if (!std::get<1>(*row)) {
    return AppError::msg(i18n::trf("Folder „{name}” nie może zawierać wiadomości (to tylko gałąź na serwerze).",
                                   "The folder “{name}” can't hold messages (it's only a branch on the server).",
                                   {i18n::arg("name", std::get<0>(*row))}));
  }
  return {};
}

// Returns the trimmed name, which callers store in place of their input. `excluded` is the group
// being renamed: without it, a group could not keep its own name or change only its letter case.
Result<std::string> favorite_name_check(store::Connection& conn, std::string_view name,
                                        std::optional<std::int64_t> excluded) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return msg_error("Podaj nazwę ulubionego folderu.", "Enter a name for the favorite folder.");
  std::size_t pos = 0;
  // next_char moves `pos` past the character it returns, so the loop tests whole code points and
  // not single UTF-8 bytes.
  while (pos < trimmed.size()) {
    if (is_control(unicode::next_char(trimmed, pos))) {
      return msg_error("Nazwa nie może zawierać znaków sterujących.", "The name can't contain control characters.");
    }
  }
  if (unicode::char_count(trimmed) > kGroupNameMax) {
    return AppError::msg(i18n::trf("Nazwa jest za długa (najwyżej {NAME_MAX} znaków).",
                                   "The name is too long ({NAME_MAX} characters at most).",
                                   {i18n::arg("NAME_MAX", static_cast<int>(kGroupNameMax))}));
  }
  // Names are compared here and not in SQL because SQLite's built-in lower() folds only ASCII: it
  // would treat "Łódź" and "łódź" as different names.
  const std::string lowered = unicode::to_lower(trimmed);
  using GroupName = std::tuple<std::int64_t, std::string>;
  auto rows = TV_TRY(store::query_all<GroupName>(conn, "SELECT id, name FROM favorite_groups"));
  for (const auto& [id, stored] : rows) {
    if (excluded && id == *excluded) continue;
    if (unicode::to_lower(stored) == lowered) {
      return AppError::msg(i18n::trf("Ulubiony folder „{name}” już jest.", "The favorite folder “{name}” already exists.",
                                     {i18n::arg("name", std::string(trimmed))}));
    }
  }
  return std::string(trimmed);
}

// Absent and blank text both mean no color and are not errors. Anything else must be a full
// seven-byte #rrggbb; the short form #abc is refused.
Result<std::optional<std::string>> favorite_color_check(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string_view t = unicode::trim(*text);
  if (t.empty()) return std::optional<std::string>();
  // The length is tested first, so t[0] is read only when it exists. The loop starts after the '#'
  // and ends at the first character that is not a hex digit.
  bool ok = t.size() == 7 && t[0] == '#';
  for (std::size_t i = 1; ok && i < t.size(); ++i) {
    const char c = t[i];
    ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!ok) return msg_error("Nieprawidłowy kolor (oczekiwany #rrggbb).", "Invalid color (expected #rrggbb).");
  std::string out(t);
  // Stores one spelling per color: "#A1B2FF" becomes "#a1b2ff".
  for (auto& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::optional<std::string>(out);
}

// Never fails: unusable input just gives a shorter or empty string. The limit of four counts code
// points, not visible symbols, because one emoji can be a sequence; a flag takes two, and a woman,
// a joiner and a laptop take three.
std::string favorite_emoji_clean(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string_view t = unicode::trim(*text);
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < t.size() && kept < 4) {
    const char32_t c = unicode::next_char(t, pos);
    // Skipped controls don't use up the limit of four.
    if (is_control(c)) continue;
    unicode::append_utf8(out, c);
    ++kept;
  }
  return out;
}

// Deletes the old member rows and inserts the new ones, so the caller must have a transaction
// open; otherwise a failed insert would leave the group with part of its members.
Status favorite_members_replace(store::Connection& conn, std::int64_t group_id, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> unique;
  std::set<std::int64_t> seen;
  for (auto id : ids) {
    // Only the first occurrence of an id counts, which keeps the caller's order: 5, 3, 5 gives
    // folder 5 position 0 and folder 3 position 1. The size limit below is applied after this, so
    // repeats don't count towards it.
    if (seen.insert(id).second) unique.push_back(id);
  }
  if (unique.size() > kMembersMax) return too_many_members();
  // All folders are checked before the DELETE, so a bad id is reported while the old members are
  // still untouched.
  for (auto id : unique) TV_TRY(favorite_folder_check(conn, id));
  TV_TRY(store::execute(conn, "DELETE FROM favorite_folders WHERE group_id = ?1", group_id));
  for (std::size_t k = 0; k < unique.size(); ++k) {
    TV_TRY(store::execute(conn, "INSERT INTO favorite_folders (group_id, folder_id, position) VALUES (?1, ?2, ?3)",
                          group_id, unique[k], static_cast<std::int64_t>(k)));
  }
  return {};
}

// The unread condition of mail_snooze_filter_sql while no snooze runs.
constexpr std::string_view kUnreadWithoutSnoozes = "m.seen = 0";

// Holds the lock from the first query to the last, so the groups, their members and the counts are
// read under the same lock.
Result<Json> favorites_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  auto groups = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::string,
                                                    std::int64_t>>(
      conn, "SELECT id, name, color, emoji, position FROM favorite_groups ORDER BY position, id")));
  const std::string unread = TV_TRY(mail::mail_snooze_filter_sql(conn));
  Json out = Json::array();
  for (const auto& [id, name, color, emoji, position] : groups) {
    Json members = Json::array();
    {
      // Unwatched members are listed too, with watched false, although the folder counters below
      // leave them out.
      auto st = TV_TRY(conn.prepare_cached(
          "SELECT f.id, f.account_id, f.path, f.name, f.watch = 1 AND f.selectable = 1\n"
          "         FROM favorite_folders ff JOIN folders f ON f.id = ff.folder_id WHERE ff.group_id = ?1 ORDER BY "
          "ff.position, ff.folder_id"));
      st.bind(1, id);
      while (TV_TRY(st.step())) {
        members.push_back(Json{{"folderId", st.column_int64(0)},
                               {"accountId", st.column_int64(1)},
                               {"path", std::string(st.column_text(2))},
                               {"name", std::string(st.column_text(3))},
                               {"watched", st.column_int64(4) != 0}});
      }
    }
    // Without a running snooze, unread is seen = 0 and the counts are the folder counters of the
    // watched members: a count over the messages reads every entry of a member such as an Inbox
    // of 90,000 messages.
    const auto scope = TV_TRY(mail_scope_condition(conn, search::MailScope{search::ScopeGroup{id}}));
    // The choice rests on an exact text match with kUnreadWithoutSnoozes. If
    // mail_snooze_filter_sql words the same condition differently, the counts come from the slower
    // query over messages. coalesce turns the NULL that sum() gives over no rows into 0.
    auto st = unread == kUnreadWithoutSnoozes
                  ? TV_TRY(conn.prepare_cached(
                        "SELECT coalesce(sum(c.total), 0), coalesce(sum(c.unread), 0) FROM folder_counts c WHERE "
                        "c.folder_id IN (SELECT ff.folder_id FROM favorite_folders ff JOIN folders f ON f.id = "
                        "ff.folder_id WHERE ff.group_id = ?1 AND f.watch = 1 AND f.selectable = 1)"))
                  : TV_TRY(conn.prepare("SELECT count(*), coalesce(sum(" + unread + "), 0) FROM messages m WHERE " +
                                        scope.sql));
    // Must repeat the test that picked the statement: the counter query takes the group id as ?1,
    // while the other one takes whatever values the scope carries.
    if (unread == kUnreadWithoutSnoozes) {
      st.bind(1, id);
    } else {
      saved_searches::scope_bind(st, scope);
    }
    // An aggregate without GROUP BY gives one row even over no data, so a missing row is an error
    // and not an empty group.
    if (!TV_TRY(st.step())) return store::no_row_error();
    out.push_back(Json{{"id", id},
                       {"name", name},
                       {"color", color ? Json(*color) : Json(nullptr)},
                       {"emoji", emoji},
                       {"position", position},
                       {"members", std::move(members)},
                       {"total", st.column_int64(0)},
                       {"unread", st.column_int64(1)}});
  }
  return out;
}

// Reads all of the input before it takes the lock, so malformed JSON fails without touching the
// database.
Result<std::int64_t> favorite_create(store::Store& store, Json input) {
  if (!input.is_object()) return AppError::msg("invalid type, expected struct GroupInput");
  if (!json_find(input, "name")) return AppError::msg("missing field `name`");
  const std::string raw_name = TV_TRY(read(json_get<std::string>(input, "name")));
  const auto color_in = TV_TRY(read(json_get_opt<std::string>(input, "color")));
  const auto emoji_in = TV_TRY(read(json_get_opt<std::string>(input, "emoji")));
  const auto folder_ids =
      TV_TRY(read(json_get_opt<std::vector<std::int64_t>>(input, "folderIds"))).value_or(std::vector<std::int64_t>{});

  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  // The transaction covers the group and its members: if a folder is refused, the function returns
  // before the commit that would keep the new group.
  auto tx = TV_TRY(store::begin_transaction(conn));
  const std::string name = TV_TRY(favorite_name_check(conn, raw_name, std::nullopt));
  const auto color = TV_TRY(favorite_color_check(color_in));
  // Counted under the same lock as the insert, so another caller using this Store can't add a
  // group in between.
  if (TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM favorite_groups")) >= kGroupsMax) {
    return AppError::msg(i18n::trf("Najwyżej {GROUPS_MAX} ulubionych folderów.", "At most {GROUPS_MAX} favorite folders.",
                                   {i18n::arg("GROUPS_MAX", static_cast<long long>(kGroupsMax))}));
  }
  // New groups go last. max() over an empty table is NULL, so the first group gets 0; with
  // positions 0 and 4 in use the next is 5.
  const std::int64_t position =
      TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(position) + 1, 0) FROM favorite_groups"));
  TV_TRY(store::execute(conn,
                        "INSERT INTO favorite_groups (name, color, emoji, position, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                        name, color, favorite_emoji_clean(emoji_in), position, runtime::clock().unix_seconds()));
  // Read before the members are inserted, because a later insert on this connection can change the
  // last rowid.
  const std::int64_t id = conn.last_insert_rowid();
  if (!folder_ids.empty()) TV_TRY(favorite_members_replace(conn, id, folder_ids));
  TV_TRY(tx.commit());
  return id;
}

// A field that is absent from the patch leaves its column as it is; one that is present is cleaned
// by the same helper as in favorite_create.
Status favorite_update(store::Store& store, std::int64_t id, Json patch) {
  if (!patch.is_object()) return AppError::msg("invalid type, expected struct GroupPatch");
  const auto name = TV_TRY(read(json_get_opt<std::string>(patch, "name")));
  const auto color = TV_TRY(read(json_get_opt<std::string>(patch, "color")));
  const auto emoji = TV_TRY(read(json_get_opt<std::string>(patch, "emoji")));
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  TV_TRY(favorite_group_check(conn, id));
  if (name) {
    const std::string checked = TV_TRY(favorite_name_check(conn, *name, id));
    TV_TRY(store::execute(conn, "UPDATE favorite_groups SET name = ?2 WHERE id = ?1", id, checked));
  }
  // An empty string is how a color is removed: the field is present, favorite_color_check turns it
  // into no value, and NULL is written.
  if (color) {
    const auto checked = TV_TRY(favorite_color_check(color));
    TV_TRY(store::execute(conn, "UPDATE favorite_groups SET color = ?2 WHERE id = ?1", id, checked));
  }
  // A blank emoji is stored as an empty string and not as NULL, unlike a removed color.
  if (emoji) {
    TV_TRY(store::execute(conn, "UPDATE favorite_groups SET emoji = ?2 WHERE id = ?1", id, favorite_emoji_clean(emoji)));
  }
  return {};
}

Status favorite_delete(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(favorite_group_check(g.conn(), id));
  TV_TRY(store::execute(g.conn(), "DELETE FROM favorite_groups WHERE id = ?1", id));
  return {};
}

// The list replaces the whole membership and its order becomes the stored order; an empty list
// leaves the group without members.
Status favorite_set_folders(store::Store& store, std::int64_t id, std::vector<std::int64_t> folder_ids) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  auto tx = TV_TRY(store::begin_transaction(conn));
  TV_TRY(favorite_group_check(conn, id));
  TV_TRY(favorite_members_replace(conn, id, folder_ids));
  return tx.commit();
}

Status favorite_add_folder(store::Store& store, std::int64_t id, std::int64_t folder_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  TV_TRY(favorite_group_check(conn, id));
  TV_TRY(favorite_folder_check(conn, folder_id));
  if (TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM favorite_folders WHERE group_id = ?1", id)) >=
      static_cast<std::int64_t>(kMembersMax)) {
    return too_many_members();
  }
  // The new member goes after the highest position, not at the member count: with 0 and 2 left
  // after a removal it gets 3, where the count would repeat 2. OR IGNORE turns a uniqueness
  // conflict into a no-op instead of an error.
  TV_TRY(store::execute(conn,
                        "INSERT OR IGNORE INTO favorite_folders (group_id, folder_id, position)\n"
                        "         VALUES (?1, ?2, (SELECT coalesce(max(position) + 1, 0) FROM favorite_folders WHERE "
                        "group_id = ?1))",
                        id, folder_id));
  return {};
}

// Removing a folder that is not in the group succeeds. The remaining positions are not renumbered,
// as only their relative order matters.
Status favorite_remove_folder(store::Store& store, std::int64_t id, std::int64_t folder_id) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(favorite_group_check(g.conn(), id));
  TV_TRY(store::execute(g.conn(), "DELETE FROM favorite_folders WHERE group_id = ?1 AND folder_id = ?2", id, folder_id));
  return {};
}

// Accepts a list that doesn't match the stored groups, as a caller with an outdated view may send.
// With groups 1, 2, 3, 4 stored in that order, the input 3, 9, 3, 1 gives 3, 1, 2, 4.
Status favorites_reorder(store::Store& store, std::vector<std::int64_t> ids) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  auto tx = TV_TRY(store::begin_transaction(conn));
  const auto current = TV_TRY(store::query_all<std::int64_t>(conn, "SELECT id FROM favorite_groups ORDER BY position, id"));
  const std::set<std::int64_t> present(current.begin(), current.end());
  std::vector<std::int64_t> order;
  std::set<std::int64_t> taken;
  for (auto id : ids) {
    // Unknown ids are tested first and never enter `taken`; the insert then drops repeats.
    if (present.count(id) && taken.insert(id).second) order.push_back(id);
  }
  // Groups the caller left out follow in their current order, so each stored group ends up in
  // `order` exactly once.
  for (auto id : current) {
    if (taken.insert(id).second) order.push_back(id);
  }
  // Renumbers from 0 without gaps, which also removes equal positions; the transaction keeps a
  // half-written order from being committed.
  for (std::size_t k = 0; k < order.size(); ++k) {
    TV_TRY(store::execute(conn, "UPDATE favorite_groups SET position = ?2 WHERE id = ?1", order[k],
                          static_cast<std::int64_t>(k)));
  }
  return tx.commit();
}

}  // namespace torvelle::favorites
