/*
 * Takes category names from a tool call through two stages: the argument is read, checked and
 * stripped of repeats, then the names are matched against stored categories on the given
 * connection. Resolving and the search for missing names both match through
 * mail_category_id_by_key, so letter case and outer spaces don't matter. Callers either demand
 * that the names exist, or ask which are missing and have them created. Database errors met while
 * matching become tool error text through tool_error_display, whereas the plain listing passes
 * them on unchanged.
 */
#include "mail/category_tools.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/mail_rule_tools.h"
#include "mail/snooze.h"
#include "store/sqlite.h"

namespace torvelle::mail_categories {

// The names arguments are read with the agent-tool kit.
using namespace agent_tools;

Result<std::vector<mail_categories::MailCategory>> mail_categories_with_counts(store::Connection& conn) {
  const std::string unread = TV_TRY(mail::mail_snooze_filter_sql(conn));
  auto st = TV_TRY(conn.prepare("SELECT " + mail_categories::mail_category_columns(unread) +
                                " FROM mail_categories c ORDER BY c.name_key, c.id"));
  std::vector<mail_categories::MailCategory> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(mail_categories::mail_category_row_read(st)));
  return out;
}

Result<std::vector<std::string>> tool_arg_category_names(const Json& args, std::string_view key) {
  std::vector<std::string> raw;
  if (const Json* v = json_find(args, key); v != nullptr && v->is_string()) {
    raw.push_back(v->get<std::string>());
  } else if (auto list = TV_TRY(tool_arg_str_list(args, key, 50, 40))) {
    raw = std::move(*list);
  }
  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (const auto& name : raw) {
    auto checked = mail_categories::mail_category_name_check(name);
    if (!checked.ok()) return AppError::msg(std::string(key) + ": " + error_display(checked.error()));
    // The trimmed, lower-cased name is compared, the same form as name_key, and the first spelling
    // wins: ["Work", " work "] gives ["Work"].
    std::string lower = unicode::to_lower(*checked);
    if (std::find(keys.begin(), keys.end(), lower) != keys.end()) continue;
    keys.push_back(std::move(lower));
    out.push_back(std::move(*checked));
  }
  return out;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> mail_category_names_resolve(
    store::Connection& conn, const std::vector<std::string>& names) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& name : names) {
    auto id = mail_categories::mail_category_id_by_key(conn, name);
    if (!id.ok()) return tool_error_display(id.error());
    // The query worked but found no row; the outer Result and the inner optional are tested
    // separately.
    if (!*id) {
      auto all = mail_categories_with_counts(conn);
      if (!all.ok()) return tool_error_display(all.error());
      std::string existing;
      for (const auto& c : *all) existing += (existing.empty() ? "" : ", ") + c.name;
      if (existing.empty()) existing = "none";
      // The name as a JSON string: quotes, backslashes and control characters reach the agent
      // escaped, whatever the caller passed through unchecked.
      return AppError::msg("no mail category named " + json_compact(Json(name)) + "; existing: " + existing);
    }
    bool seen = false;
    // Repeats are caught by id, since this function doesn't require distinct names: "Bills" and
    // "bills" lead to one row.
    for (const auto& [known, _] : out) seen = seen || known == **id;
    if (seen) continue;
    auto category = mail_categories::mail_category_get(conn, **id);
    if (!category.ok()) return tool_error_display(category.error());
    out.emplace_back(category->id, category->name);
  }
  return out;
}

Result<std::vector<std::string>> mail_categories_missing(store::Connection& conn,
                                                         const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    auto id = mail_categories::mail_category_id_by_key(conn, name);
    if (!id.ok()) return tool_error_display(id.error());
    // Repeats are not dropped, so a missing name given twice is returned twice.
    if (!*id) out.push_back(name);
  }
  return out;
}

Result<std::vector<std::int64_t>> mail_categories_ensure(store::Connection& conn,
                                                         const std::vector<std::string>& names) {
  std::vector<std::int64_t> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    auto id = mail::mail_category_id_for_name(conn, name);
    if (!id.ok()) return tool_error_display(id.error());
    // One id is added per name, repeats included, so out[i] belongs to names[i].
    out.push_back(*id);
  }
  return out;
}

}  // namespace torvelle::mail_categories
