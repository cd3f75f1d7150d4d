/*
 * Lists mail categories with their counts and resolves category names from tool arguments to ids.
 * Both work on the caller's connection and start no transaction. An unknown name ends the whole
 * lookup with an error that lists the existing names, so the agent can correct itself in its next
 * call.
 */
#include "mcp/tools/categories.h"

#include "mcp/tool_args.h"
#include "store/sqlite.h"
#include "tickets/snooze.h"

namespace torvelle::mcp {

namespace {

// A name between double quotes, with double quotes and backslashes escaped.
std::string quote_name(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The name a"b comes out as "a\"b", so the closing quote stays recognisable in the error text.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Result<std::vector<mail_categories::MailCategory>> mail_categories_with_counts(store::Connection& conn) {
  // This SQL fragment becomes part of the column list, so it must be built before the statement is
  // prepared.
  const std::string unread = TV_TRY(tickets::mail_snooze_filter_sql(conn));
  auto st = TV_TRY(conn.prepare("SELECT " + mail_categories::mail_category_columns(unread) +
                                " FROM mail_categories c ORDER BY c.name_key, c.id"));
  std::vector<mail_categories::MailCategory> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(mail_categories::mail_category_row_read(st)));
  return out;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> category_filter_sql(store::Connection& conn,
                                                                              const std::vector<std::string>& names) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& name : names) {
    auto id = mail_categories::mail_category_id_by_key(conn, name);
    if (!id.ok()) return tool_error_display(id.error());
    if (!*id) {
      auto all = store::query_all<std::string>(conn, "SELECT name FROM mail_categories ORDER BY name_key, id");
      if (!all.ok()) return tool_error_display(all.error());
      std::string existing;
      for (const auto& n : *all) existing += (existing.empty() ? "" : ", ") + n;
      if (existing.empty()) existing = "none";
      return AppError::msg("no mail category named " + quote_name(name) + "; existing: " + existing);
    }
    auto category = mail_categories::mail_category_get(conn, **id);
    if (!category.ok()) return tool_error_display(category.error());
    bool seen = false;
    // Compares ids rather than the given names, so two names that lead to one category add it
    // once.
    for (const auto& [known, _] : out) seen = seen || known == category->id;
    if (!seen) out.emplace_back(category->id, category->name);
  }
  return out;
}

}  // namespace torvelle::mcp
