// The mail-category commands of the front end: list with counts, create, update (name and
// colour), delete, and setting or clearing categories on messages. Colours are returned as
// stored ("#rrggbb") or null. Changes that queue keyword jobs wake the server-job task; every
// change is announced with "mail-changed" after the Store lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mail/mail_categories.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mail_categories {

Json mail_category_json(const MailCategory& category);
// {"name", "color"}: absent or null leaves a property alone; other keys are ignored.
Result<CategoryPatch> category_patch_read(const Json& patch);

Result<Json> mail_categories_list(store::Store& store);
Result<Json> mail_category_create(store::Store& store, std::string name, std::optional<std::string> color);
Result<Json> mail_category_update(store::Store& store, std::int64_t id, Json patch);
Result<std::int64_t> mail_category_delete(store::Store& store, std::int64_t id);
Result<Json> messages_set_categories(store::Store& store, std::vector<std::int64_t> message_ids,
                                     std::vector<std::int64_t> add, std::vector<std::int64_t> remove);

}  // namespace torvelle::mail_categories
