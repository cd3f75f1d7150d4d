/*
 * Turns the category names given to rule tools into ids, filters name lists and reads the
 * move-target argument. Only the name lookup uses the database and may write to it; the other two
 * functions work on their arguments alone.
 */
#include "mail/mail_rule_tools.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/mail_categories.h"

namespace torvelle::mail {

Result<std::int64_t> mail_category_id_for_name(store::Connection& conn, std::string_view name) {
  // A lookup failure returns here, so only a real absence reaches the insert.
  if (const auto found = TV_TRY(mail_categories::mail_category_id_by_key(conn, name))) return *found;
  return mail_categories::mail_category_insert(conn, name, std::nullopt);
}

std::vector<std::string> category_names_remove(std::vector<std::string> names,
                                               const std::vector<std::string>& remove) {
  std::vector<std::string> gone;
  gone.reserve(remove.size());
  // Lowered once up front; neither side is trimmed, so " Work" does not remove "Work".
  for (const auto& r : remove) gone.push_back(unicode::to_lower(r));
  std::erase_if(names, [&](const std::string& n) {
    return std::find(gone.begin(), gone.end(), unicode::to_lower(n)) != gone.end();
  });
  return names;
}

Result<MoveTarget> move_target_arg_read(const Json& args) {
  static constexpr std::string_view kKey = "move_to_folder_id";
  const Json* v = json_find(args, kKey);
  if (!v) return MoveTarget{};
  // Null asks to clear the target, which must stay distinct from an absent key.
  if (v->is_null()) return MoveTarget{MoveTarget::Kind::Clear, 0};
  auto id = json_as<std::int64_t>(*v, kKey);
  if (!id.ok()) return AppError::msg(std::string(kKey) + " must be an integer or null");
  return MoveTarget{MoveTarget::Kind::Set, *id};
}

}  // namespace torvelle::mail
