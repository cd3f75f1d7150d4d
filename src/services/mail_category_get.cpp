/*
 * Looks up one mail_categories row by id; having no row is an error, not an empty category.
 */
#include "services/mail_category_get.h"

#include "store/sqlite.h"

namespace torvelle::services {

Result<MailCategoryRow> mail_category_get(store::Connection& conn, std::int64_t id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>>>(
      conn, "SELECT id, name, keyword, color FROM mail_categories WHERE id = ?1", id)));
  if (!row) return msg_error("Nie ma takiej kategorii poczty.", "No such mail category.");
  // The bindings refer into the local tuple, so the moves below empty only that; a NULL color
  // stays none.
  auto& [rid, name, keyword, color] = *row;
  return MailCategoryRow{rid, std::move(name), std::move(keyword), std::move(color)};
}

}  // namespace torvelle::services
