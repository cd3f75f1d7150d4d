#include "folder_roles/folder_roles.h"

#include <tuple>
#include <unordered_map>
#include <vector>

#include "store/sqlite.h"

namespace torvelle::folder_roles {

using store::execute;
using store::query_all;
using store::query_one;
using store::query_optional;

FolderDefaults folder_role_defaults(std::optional<std::string_view> role) {
  if (role == "inbox") return {"full", true};
  if (role == "sent" || role == "drafts") return {"full", false};
  return {"off", false};
}

Status folder_roles_apply(store::Connection& conn, std::int64_t account_id) {
  TV_TRY(execute(conn, "UPDATE folders SET role = detected_role, role_primary = 0 WHERE account_id = ?1", account_id));

  auto choices = TV_TRY((query_all<std::tuple<std::string, std::string>>(
      conn, "SELECT role, path FROM folder_roles WHERE account_id = ?1 ORDER BY role", account_id)));
  for (const auto& [role, path] : choices) {
    // A choice naming a folder that is gone, not selectable or the inbox stays stored and is
    // skipped until such a folder is listed again.
    auto id = TV_TRY(query_optional<std::int64_t>(
        conn,
        "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2 AND selectable = 1 AND upper(path) != 'INBOX'",
        account_id, path));
    if (!id) continue;
    TV_TRY(execute(conn, "UPDATE folders SET role = ?2, role_primary = 1 WHERE id = ?1", *id, role));
  }

  for (std::string_view role : kRoles) {
    auto has_primary = TV_TRY(query_one<bool>(
        conn, "SELECT EXISTS (SELECT 1 FROM folders WHERE account_id = ?1 AND role = ?2 AND role_primary = 1)",
        account_id, role));
    if (has_primary) continue;
    auto pick = TV_TRY(query_optional<std::int64_t>(
        conn,
        "SELECT f.id FROM folders f WHERE f.account_id = ?1 AND f.role = ?2 AND f.selectable = 1 "
        "ORDER BY (f.detected_by = 'server' AND f.detected_role IS f.role) DESC, "
        "(SELECT count(*) FROM messages m WHERE m.folder_id = f.id) DESC, f.depth, f.id LIMIT 1",
        account_id, role));
    if (pick) TV_TRY(execute(conn, "UPDATE folders SET role_primary = 1 WHERE id = ?1", *pick));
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
  std::unordered_map<std::string, const SettingsRow*> by_path;
  for (const auto& r : rows) by_path.emplace(r.path, &r);

  for (const auto& r : rows) {
    if (r.explicit_) continue;
    std::string mode;
    bool analyze = false;
    std::string policy = "selected";
    const SettingsRow* source = nullptr;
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
    TV_TRY(execute(conn, "UPDATE folders SET mode = ?2, analyze = ?3, watch = ?4, ticket_policy = ?5 WHERE id = ?1",
                   r.id, mode, analyze, mode != "off", policy));
  }
  return {};
}

Result<std::optional<FolderRef>> folder_by_role_get(store::Connection& conn, std::int64_t account_id,
                                                    std::string_view role) {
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
