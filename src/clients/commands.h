// The front-end commands of the client register. Each takes the Store lock around its store
// functions, releases it, and only then writes its answer and, after a change, announces
// "mail-changed" (never after a failure). A locked profile fails with "profile is locked" before
// anything is read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clients/patches.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::clients {

Result<Json> companies_list(store::Store& store, std::optional<std::string> query);
Result<Json> company_get(store::Store& store, std::int64_t id);
Result<Json> contacts_list(store::Store& store, std::optional<std::int64_t> company_id, std::optional<std::string> query);

Result<Json> company_create(App& app, store::Store& store, CompanyPatch patch);
Status company_update(App& app, store::Store& store, std::int64_t id, CompanyPatch patch);
Status company_delete(App& app, store::Store& store, std::int64_t id);

Status contact_update(App& app, store::Store& store, std::int64_t id, ContactPatch patch);

Status contact_set_company(App& app, store::Store& store, std::int64_t contact_id, std::optional<std::int64_t> company_id);
Status companies_merge(App& app, store::Store& store, std::int64_t keep_id, std::int64_t merge_id);
Status contacts_merge(App& app, store::Store& store, std::int64_t keep_id, std::int64_t merge_id);

Result<Json> company_from_contact_domain(App& app, store::Store& store, std::int64_t contact_id);
Result<Json> company_add_domain(App& app, store::Store& store, std::int64_t id, std::string domain);

Result<Json> sender_card_get(store::Store& store, std::int64_t message_id);
Result<Json> sender_add(App& app, store::Store& store, std::int64_t message_id);
Result<Json> sender_set_vip(App& app, store::Store& store, std::int64_t message_id, bool vip);

Result<Json> recipients_suggest(store::Store& store, std::string query);
Result<Json> company_overview(store::Store& store, std::int64_t id);

}  // namespace torvelle::clients
