/*
 * Carries out the category commands of the front end. The ones that change something take the
 * Store lock in an inner block, let the category or sync functions write the rows, and leave the
 * block before they wake the server jobs or emit the event, so neither runs with the lock held.
 * Replies are built from values copied out under the lock. A failed step returns early, so nothing
 * is woken or announced for it.
 */
#include "api/category_commands.h"

#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "mail/category_tools.h"
#include "mail/server_jobs_wake.h"
#include "store/store.h"
#include "sync/flags/flag_jobs.h"

namespace torvelle::mail_categories {

namespace {

// Plain "mail-changed": the category counts are not part of the tray.
void notify_mail_changed() { emit_event("mail-changed", Json(nullptr)); }

}  // namespace

// A category without a color sends null, so the key is there in either case.
Json mail_category_json(const MailCategory& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["color"] = c.color ? Json(*c.color) : Json(nullptr);
  o["keyword"] = c.keyword;
  o["messages"] = c.messages;
  o["total"] = c.total;
  o["unread"] = c.unread;
  return o;
}

// {"name":"Work","color":null} sets only the name. A value of another type refuses the whole
// patch, so no half-read patch reaches the update.
Result<CategoryPatch> category_patch_read(const Json& patch) {
  if (!patch.is_object()) return AppError::msg("struct CategoryPatch: an object is expected");
  CategoryPatch p;
  if (auto it = patch.find("name"); it != patch.end() && !it->is_null()) {
    if (!it->is_string()) return AppError::msg("struct CategoryPatch: \"name\" must be a string");
    p.name = it->get<std::string>();
  }
  if (auto it = patch.find("color"); it != patch.end() && !it->is_null()) {
    if (!it->is_string()) return AppError::msg("struct CategoryPatch: \"color\" must be a string");
    p.color = std::optional<std::string>(it->get<std::string>());
  }
  return p;
}

Result<Json> mail_categories_list(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  auto rows = TV_TRY(mail_categories::mail_categories_with_counts(guard.conn()));
  Json out = Json::array();
  for (const auto& c : rows) out.push_back(mail_category_json(c));
  return out;
}

Result<Json> mail_category_create(store::Store& store, std::string name, std::optional<std::string> color) {
  MailCategory made;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The view points into color, which lives until the function returns, so it stays valid for
    // the insert.
    std::optional<std::string_view> c;
    if (color) c = *color;
    const std::int64_t id = TV_TRY(mail_category_insert(guard.conn(), name, c));
    // Read back under the same lock, so the reply shows the row as stored before another command
    // can change it.
    made = TV_TRY(mail_category_get(guard.conn(), id));
  }
  notify_mail_changed();
  return mail_category_json(made);
}

Result<Json> mail_category_update(store::Store& store, std::int64_t id, Json patch_json) {
  MailCategory updated;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The patch is read before the row is touched, so a malformed one changes nothing.
    CategoryPatch patch = TV_TRY(category_patch_read(patch_json));
    updated = TV_TRY(mail_category_update_row(guard.conn(), id, patch));
  }
  mail::server_jobs_wake();
  notify_mail_changed();
  return mail_category_json(updated);
}

Result<std::int64_t> mail_category_delete(store::Store& store, std::int64_t id) {
  std::int64_t carried = 0;
  {
    auto guard = TV_TRY(store::store_lock(store));
    carried = TV_TRY(mail_category_delete_row(guard.conn(), id));
  }
  mail::server_jobs_wake();
  notify_mail_changed();
  return carried;
}

Result<Json> messages_set_categories(store::Store& store, std::vector<std::int64_t> message_ids,
                                     std::vector<std::int64_t> add, std::vector<std::int64_t> remove) {
  std::vector<sync::CategoryOutcome> outcomes;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // A refusal for a single message comes back in its outcome, while an error of the call itself
    // ends the command before the wake.
    outcomes = TV_TRY(sync::message_categories_set(guard.conn(), message_ids, add, remove));
  }
  mail::server_jobs_wake();
  notify_mail_changed();
  Json out = Json::array();
  for (const auto& o : outcomes) {
    // Every item carries all four keys; error is null rather than left out when the outcome has
    // none.
    Json item = Json::object();
    item["messageId"] = o.message_id;
    item["ok"] = o.ok;
    item["local"] = o.local;
    item["error"] = o.error ? Json(*o.error) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace torvelle::mail_categories
