/*
 * Assigns roles to an account's folders, derives their processing settings and finds the folder to
 * use for a role. folder_roles_apply stores each folder's role and primary mark;
 * folder_settings_inherit reads the stored role for its defaults, so after a role change it has to
 * run second. Both load the account's rows, work in memory and update the rows that differ.
 * folder_by_role_get then relies on the stored role and mark, so the folders table is what links
 * the three.
 */
#include "folder_roles/folder_roles.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "store/sqlite.h"

namespace torvelle::folder_roles {

using store::execute;
using store::query_all;
using store::query_one;
using store::query_optional;

// An empty optional equals no string, so a folder without a role ends at the last line with "off".
FolderDefaults folder_role_defaults(std::optional<std::string_view> role) {
  if (role == "inbox") return {"full", true};
  if (role == "sent" || role == "drafts") return {"full", false};
  return {"off", false};
}

namespace {

struct RoleRow {
  std::int64_t id;
  std::string path;
  bool selectable;
  std::optional<std::string> detected_role;
  std::string detected_by;
  std::int64_t depth;
  std::optional<std::string> role;  // stored
  bool primary;                     // stored
  std::optional<std::string> new_role;
  bool new_primary = false;
  std::optional<std::int64_t> messages;  // counted when a tie-break needs it
};

// IMAP treats the name INBOX as case-insensitive. Only ASCII letters are folded, independent of
// the locale; "Inbox" matches, while "INBOX/Work" already fails on its length.
bool is_inbox_path(std::string_view path) {
  if (path.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = path[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "INBOX"[i]) return false;
  }
  return true;
}

}  // namespace

// Worked out in memory and written only where a folder's role or primary mark changes, so a
// refresh of an unchanged listing writes nothing.
Status folder_roles_apply(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<std::int64_t, std::string, bool, std::optional<std::string>, std::string, std::int64_t,
                         std::optional<std::string>, bool>;
  auto raw = TV_TRY(query_all<Row>(conn,
                                   "SELECT id, path, selectable, detected_role, detected_by, depth, role, role_primary "
                                   "FROM folders WHERE account_id = ?1 ORDER BY id",
                                   account_id));
  std::vector<RoleRow> rows;
  rows.reserve(raw.size());
  for (auto& r : raw) {
    // The new role starts as the detected one and the new mark as false, so a stored role whose
    // choice has been deleted falls back to detection on the next run.
    rows.push_back({std::get<0>(r), std::move(std::get<1>(r)), std::get<2>(r), std::get<3>(r),
                    std::move(std::get<4>(r)), std::get<5>(r), std::move(std::get<6>(r)), std::get<7>(r),
                    std::get<3>(r), false, std::nullopt});
  }

  auto choices = TV_TRY((query_all<std::tuple<std::string, std::string>>(
      conn, "SELECT role, path FROM folder_roles WHERE account_id = ?1 ORDER BY role", account_id)));
  for (const auto& [role, path] : choices) {
    // A choice naming a folder that is gone, not selectable or the inbox stays stored and is
    // skipped until such a folder is listed again.
    for (auto& r : rows) {
      if (r.path == path && r.selectable && !is_inbox_path(r.path)) {
        // The choice replaces the detected role. If two choices name the same folder, the later
        // role in the query's order wins.
        r.new_role = role;
        r.new_primary = true;
        break;
      }
    }
  }

  for (std::string_view role : kRoles) {
    bool has_primary = false;
    std::vector<RoleRow*> candidates;
    for (auto& r : rows) {
      if (r.new_role != role) continue;
      if (r.new_primary) has_primary = true;
      if (r.selectable) candidates.push_back(&r);
    }
    // A folder chosen by the user already holds the mark. Other folders detected for the role keep
    // the role without it.
    if (has_primary || candidates.empty()) continue;
    // Messages are counted only when there is a tie to break, which spares a query for a role with
    // a single candidate.
    if (candidates.size() > 1) {
      for (RoleRow* c : candidates) {
        c->messages =
            TV_TRY(query_one<std::int64_t>(conn, "SELECT count(*) FROM messages WHERE folder_id = ?1", c->id));
      }
    }
    // The smallest tuple wins: detection by the server first (false sorts before true), then more
    // messages, then less depth, then the lower id. With 12 and 340 messages and otherwise equal
    // folders, -340 is smaller, so the fuller one wins. The id makes the outcome the same on every
    // run over equal data.
    auto rank = [](const RoleRow* r) {
      const bool by_server = r->detected_by == "server" && r->detected_role == r->new_role;
      return std::make_tuple(!by_server, -r->messages.value_or(0), r->depth, r->id);
    };
    RoleRow* best = *std::min_element(candidates.begin(), candidates.end(),
                                      [&](const RoleRow* a, const RoleRow* b) { return rank(a) < rank(b); });
    best->new_primary = true;
  }

  for (const auto& r : rows) {
    if (r.new_role == r.role && r.new_primary == r.primary) continue;
    TV_TRY(execute(conn, "UPDATE folders SET role = ?2, role_primary = ?3 WHERE id = ?1", r.id, r.new_role,
                   r.new_primary));
  }
  return {};
}

namespace {

struct SettingsRow {
  std::int64_t id;
  std::string path;
  std::optional<std::string> delimiter;
  std::optional<std::string> role;
  bool explicit_;
  bool inherit;
  std::string mode;
  bool analyze;
  std::string ticket_policy;
};

// The path before the last occurrence of the delimiter; none at the top.
std::optional<std::string> parent_of(const std::string& path, const std::optional<std::string>& delimiter) {
  // rfind with an empty delimiter would match at the end and return the whole path as its own
  // parent, so the climb in folder_settings_inherit would never finish.
  if (!delimiter || delimiter->empty()) return std::nullopt;
  auto pos = path.rfind(*delimiter);
  if (pos == std::string::npos) return std::nullopt;
  return path.substr(0, pos);
}

}  // namespace

Status folder_settings_inherit(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<std::int64_t, std::string, std::optional<std::string>, std::optional<std::string>, bool, bool,
                         std::string, bool, std::string>;
  auto raw = TV_TRY(query_all<Row>(conn,
                                   "SELECT id, path, delimiter, role, explicit, inherit, mode, analyze, ticket_policy "
                                   "FROM folders WHERE account_id = ?1",
                                   account_id));
  std::vector<SettingsRow> rows;
  rows.reserve(raw.size());
  for (auto& r : raw) {
    rows.push_back({std::get<0>(r), std::move(std::get<1>(r)), std::move(std::get<2>(r)), std::move(std::get<3>(r)),
                    std::get<4>(r), std::get<5>(r), std::move(std::get<6>(r)), std::get<7>(r),
                    std::move(std::get<8>(r))});
  }
  // Holds pointers into rows, which must not grow from here on.
  std::unordered_map<std::string, const SettingsRow*> by_path;
  for (const auto& r : rows) by_path.emplace(r.path, &r);

  // One pass in any order is enough: settings are taken only from explicit folders, and this loop
  // never changes those.
  for (const auto& r : rows) {
    if (r.explicit_) continue;
    std::string mode;
    bool analyze = false;
    std::string policy = "selected";
    const SettingsRow* source = nullptr;
    // "Work/2024/Q1" tries "Work/2024", then "Work". A path without a row is passed over and so is
    // an explicit folder that does not hand its settings down; the search goes on above them.
    for (auto up = parent_of(r.path, r.delimiter); up; up = parent_of(*up, r.delimiter)) {
      auto it = by_path.find(*up);
      if (it != by_path.end() && it->second->explicit_ && it->second->inherit) {
        source = it->second;
        break;
      }
    }
    if (source) {
      mode = source->mode;
      analyze = source->analyze;
      policy = source->ticket_policy;
    } else {
      FolderDefaults d = folder_role_defaults(r.role ? std::optional<std::string_view>(*r.role) : std::nullopt);
      mode = d.mode;
      analyze = d.analyze;
    }
    if (mode == r.mode && analyze == r.analyze && policy == r.ticket_policy) continue;
    // watch has no source of its own: it is true for every mode but "off".
    TV_TRY(execute(conn, "UPDATE folders SET mode = ?2, analyze = ?3, watch = ?4, ticket_policy = ?5 WHERE id = ?1",
                   r.id, mode, analyze, mode != "off", policy));
  }
  return {};
}

Result<std::optional<FolderRef>> folder_by_role_get(store::Connection& conn, std::int64_t account_id,
                                                    std::string_view role) {
  // The primary folder sorts first. Without one, the selectable folder with the lowest id stands
  // in.
  auto row = TV_TRY((query_optional<std::tuple<std::int64_t, std::string, std::string>>(
      conn,
      "SELECT id, path, name FROM folders WHERE account_id = ?1 AND role = ?2 AND selectable = 1 "
      "ORDER BY role_primary DESC, id LIMIT 1",
      account_id, role)));
  if (!row) return std::optional<FolderRef>();
  auto& [id, path, name] = *row;
  return std::optional<FolderRef>(FolderRef{id, std::move(path), std::move(name)});
}

}  // namespace torvelle::folder_roles
