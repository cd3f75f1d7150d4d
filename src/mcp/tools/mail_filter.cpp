#include "mcp/tools/mail_filter.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "api/filters.h"
#include "api/search_text.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/categories.h"
#include "mcp/tools/tool_args.h"
#include "store/sqlite.h"

namespace torvelle::mcp::tools {

namespace {

constexpr std::array<std::string_view, 6> kFolderRoles = {"inbox", "sent", "drafts", "trash", "junk", "archive"};
constexpr std::array<std::string_view, 10> kFilterKeys = {"query",  "account_id", "folder_id", "folder_role",
                                                          "from",   "unread",     "flagged",   "date_from",
                                                          "date_to", "category"};

// A text argument trimmed; blank counts as absent.
Result<std::optional<std::string>> trimmed_text(const Json& args, std::string_view key, std::size_t cap) {
  auto v = TV_TRY(tool_arg_str(args, key, cap));
  if (!v) return std::optional<std::string>();
  const std::string_view t = unicode::trim(*v);
  if (t.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(t));
}

std::string id_list(const std::vector<std::pair<std::int64_t, std::string>>& categories) {
  std::string out;
  for (const auto& [id, _] : categories) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

std::string param_ref(const std::vector<SqlParam>& params) { return "?" + std::to_string(params.size()); }

}  // namespace

bool ToolMailFilter::any() const {
  return account_id || folder_id || date_from || date_to || !categories.empty() || query || folder_role || from ||
         unread || flagged;
}

Result<ToolMailFilter> tool_mail_filter_read(store::Connection& conn, const Json& args) {
  ToolMailFilter f;
  f.folder_role = TV_TRY(tool_arg_str(args, "folder_role", 20));
  if (f.folder_role && std::find(kFolderRoles.begin(), kFolderRoles.end(), *f.folder_role) == kFolderRoles.end())
    return tool_error_text("folder_role must be one of inbox, sent, drafts, trash, junk, archive");
  f.query = TV_TRY(trimmed_text(args, "query", 200));
  f.account_id = TV_TRY(tool_arg_int(args, "account_id"));
  f.folder_id = TV_TRY(tool_arg_int(args, "folder_id"));
  f.from = TV_TRY(trimmed_text(args, "from", 200));
  f.unread = TV_TRY(tool_arg_bool(args, "unread"));
  f.flagged = TV_TRY(tool_arg_bool(args, "flagged"));
  f.date_from = TV_TRY(tool_arg_time(args, "date_from"));
  f.date_to = TV_TRY(tool_arg_time(args, "date_to"));
  const auto names = TV_TRY(tool_arg_category_names(args, "category"));
  if (!names.empty()) f.categories = TV_TRY(mail_category_names_resolve(conn, names));
  if (f.date_from && f.date_to && *f.date_from >= *f.date_to)
    return tool_error_text("date_from must be earlier than date_to");
  return f;
}

std::optional<FilterSql> tool_mail_filter_sql(const ToolMailFilter& f) {
  api::MailFilter mail;
  mail.flagged = f.flagged == true;
  mail.unread = f.unread == true;
  mail.date_from = f.date_from;
  mail.date_to = f.date_to;
  for (const auto& [id, _] : f.categories) mail.categories.push_back(id);

  FilterSql out;
  std::vector<std::string> parts{api::mail_filter_sql(mail)};
  if (f.unread == false) parts.emplace_back("m.seen = 1");
  if (f.flagged == false) parts.emplace_back("m.flagged = 0");
  if (f.account_id) {
    out.params.emplace_back(*f.account_id);
    parts.push_back("f.account_id = " + param_ref(out.params));
  }
  if (f.folder_id) {
    out.params.emplace_back(*f.folder_id);
    parts.push_back("m.folder_id = " + param_ref(out.params));
  }
  if (f.folder_role) {
    out.params.emplace_back(*f.folder_role);
    parts.push_back("f.role = " + param_ref(out.params));
  }
  if (f.from) {
    out.params.emplace_back(api::escape_like(*f.from));
    const std::string p = param_ref(out.params);
    parts.push_back("(m.from_addr LIKE " + p + " ESCAPE '\\' OR m.from_name LIKE " + p + " ESCAPE '\\')");
  }
  if (f.query) {
    auto match = api::quote_fts_terms(api::parse_search_query(*f.query, true));
    if (!match) return std::nullopt;
    out.params.emplace_back(std::move(*match));
    const std::string m = param_ref(out.params);
    out.params.emplace_back(api::escape_like(*f.query));
    const std::string like = param_ref(out.params);
    parts.push_back("(m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH " + m + ") OR m.subject LIKE " +
                    like + " ESCAPE '\\' OR m.from_name LIKE " + like + " ESCAPE '\\' OR m.from_addr LIKE " + like +
                    " ESCAPE '\\')");
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.condition += " AND ";
    out.condition += parts[i];
  }
  return out;
}

void filter_params_bind(store::Statement& st, const std::vector<SqlParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<std::int64_t>(&params[i]))
      st.bind(at, *n);
    else
      st.bind(at, std::get<std::string>(params[i]));
  }
}

Result<MarkChange> mark_change_args_parse(store::Connection& conn, const Json& args) {
  MarkChange c;
  c.read = TV_TRY(tool_arg_bool(args, "read"));
  c.flagged = TV_TRY(tool_arg_bool(args, "flagged"));
  c.add_categories = TV_TRY(tool_arg_category_names(args, "add_categories"));
  const auto remove = TV_TRY(tool_arg_category_names(args, "remove_categories"));
  if (!remove.empty()) c.remove_categories = TV_TRY(mail_category_names_resolve(conn, remove));
  if (!c.read && !c.flagged && c.add_categories.empty() && c.remove_categories.empty())
    return tool_error_text("give read, flagged, add_categories and/or remove_categories");
  for (const auto& [_, stored] : c.remove_categories) {
    const std::string key = unicode::to_lower(stored);
    for (const auto& add : c.add_categories) {
      if (unicode::to_lower(add) == key)
        return AppError::msg("category " + json_compact(Json(stored)) +
                             " is both in add_categories and remove_categories");
    }
  }
  return c;
}

Result<MarkPlan> mark_plan_build(store::Connection& conn, const Json& args) {
  MarkPlan plan;
  plan.change = TV_TRY(mark_change_args_parse(conn, args));
  const bool has_ids = tool_arg_lookup(args, "message_ids") != nullptr;
  const Json* filter = tool_arg_lookup(args, "filter");
  if (has_ids && filter != nullptr) return tool_error_text("give either message_ids or filter, not both");
  if (!has_ids && filter == nullptr) return tool_error_text("give message_ids or filter");

  if (has_ids) {
    const auto ids = TV_TRY(tool_arg_id_list(args, "message_ids"));
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
      if (!seen.insert(id).second) continue;
      auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM messages WHERE id = ?1", id);
      if (!row.ok()) return tool_db_error(row.error());
      (row->has_value() ? plan.targets : plan.unknown).push_back(id);
    }
    plan.matched = static_cast<std::int64_t>(plan.targets.size());
    return plan;
  }

  plan.filter_mode = true;
  if (!filter->is_object()) return tool_error_text("filter must be an object");
  for (const auto& [key, _] : filter->items()) {
    if (std::find(kFilterKeys.begin(), kFilterKeys.end(), key) == kFilterKeys.end()) {
      return AppError::msg("unknown filter key " + key +
                           "; allowed: query, account_id, folder_id, folder_role, from, unread, flagged, date_from, "
                           "date_to, category");
    }
  }
  const ToolMailFilter f = TV_TRY(tool_mail_filter_read(conn, *filter));
  if (!f.any()) return tool_error_text("filter needs at least one criterion");
  plan.filter = f;
  auto sql = tool_mail_filter_sql(f);
  if (!sql) return plan;

  const MarkChange& c = plan.change;
  std::vector<std::string> alternatives;
  if (c.read) alternatives.push_back(std::string("m.seen <> ") + (*c.read ? "1" : "0"));
  if (c.flagged) alternatives.push_back(std::string("m.flagged <> ") + (*c.flagged ? "1" : "0"));
  if (!c.add_categories.empty()) {
    // A category that does not exist yet is on no message, so every message would gain it.
    auto existing = mail_category_names_resolve(conn, c.add_categories);
    if (!existing.ok()) {
      alternatives.emplace_back("1");
    } else {
      alternatives.push_back("(SELECT count(*) FROM message_categories mc WHERE mc.message_id = m.id AND "
                             "mc.category_id IN (" +
                             id_list(*existing) + ")) < " + std::to_string(existing->size()));
    }
  }
  if (!c.remove_categories.empty()) {
    alternatives.push_back(
        "EXISTS (SELECT 1 FROM message_categories mc WHERE mc.message_id = m.id AND mc.category_id IN (" +
        id_list(c.remove_categories) + "))");
  }
  std::string where = sql->condition + " AND (";
  for (std::size_t i = 0; i < alternatives.size(); ++i) where += (i > 0 ? " OR " : "") + alternatives[i];
  where += ")";
  const std::string from = "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + where;

  // The batch first: one shorter than the batch size holds every message that would change, so
  // only a full batch needs the count (a rare word then walks the messages once).
  auto targets = [&]() -> Result<std::vector<std::int64_t>> {
    auto st = TV_TRY(conn.prepare("SELECT m.id " + from + " ORDER BY m.date DESC, m.id DESC LIMIT ?" +
                                  std::to_string(sql->params.size() + 1)));
    filter_params_bind(st, sql->params);
    st.bind(static_cast<int>(sql->params.size()) + 1, kMarkBatch);
    std::vector<std::int64_t> out;
    while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
    return out;
  }();
  if (!targets.ok()) return tool_db_error(targets.error());
  plan.matched = static_cast<std::int64_t>(targets->size());
  if (plan.matched >= kMarkBatch) {
    auto count = [&]() -> Result<std::int64_t> {
      auto st = TV_TRY(conn.prepare("SELECT count(*) " + from));
      filter_params_bind(st, sql->params);
      TV_TRY(st.step());
      return st.column_int64(0);
    }();
    if (!count.ok()) return tool_db_error(count.error());
    plan.matched = *count;
  }
  plan.targets = std::move(targets).value();
  return plan;
}

}  // namespace torvelle::mcp::tools
