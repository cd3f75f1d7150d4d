/*
 * Serves the knowledge base to the front end: it takes the Store lock, calls the row functions of
 * knowledge.h on the locked connection and turns the entries into JSON. The two lists share one
 * entry format and each adds its own fields to it. The three writes hold the lock in an inner
 * block, so it is released before the change event goes out, and a failing step returns through
 * TV_TRY without an event.
 */
#include "knowledge/knowledge_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::knowledge {

namespace {

void knowledge_changed_emit() { emit_event("knowledge-changed", Json(nullptr)); }

std::string_view scope_word(KnowledgeScope scope) {
  switch (scope) {
    case KnowledgeScope::Profile:
      return "profile";
    case KnowledgeScope::Account:
      return "account";
    default:
      return "override";
  }
}

}  // namespace

Json knowledge_entry_json(const KnowledgeEntry& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["title"] = e.title;
  o["body"] = e.body;
  o["accountId"] = e.account_id ? Json(*e.account_id) : Json(nullptr);
  o["createdAt"] = e.created_at;
  o["updatedAt"] = e.updated_at;
  return o;
}

Result<Json> knowledge_list(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  // The last column depends on the scope. A profile-wide entry gets the number of account entries
  // with its title key, an account entry gets 1 or 0 for whether it hides a profile-wide one. With
  // one profile entry overridden by two accounts, the profile row shows 2 and each account row 1.
  // The LEFT JOIN keeps profile-wide rows, which have no account to join.
  auto st = TV_TRY(guard.conn().prepare(
      "SELECT " + std::string(kKnowledgeColumns) +
      ", a.email,\n"
      "CASE WHEN k.account_id IS NULL\n"
      "THEN (SELECT count(*) FROM knowledge o WHERE o.account_id IS NOT NULL AND o.title_key = k.title_key)\n"
      "ELSE EXISTS (SELECT 1 FROM knowledge p WHERE p.account_id IS NULL AND p.title_key = k.title_key) END\n"
      "FROM knowledge k LEFT JOIN accounts a ON a.id = k.account_id"));
  std::vector<std::pair<KnowledgeListRow, std::int64_t>> rows;
  while (TV_TRY(st.step())) {
    KnowledgeListRow row;
    row.entry = TV_TRY(knowledge_row_read(st));
    // kKnowledgeColumns fills columns 0 to 5, so a column added there shifts this index and the
    // next.
    row.email = TV_TRY(st.get<std::optional<std::string>>(6));
    rows.emplace_back(std::move(row), TV_TRY(st.get<std::int64_t>(7)));
  }
  // The query has no ORDER BY, so the order of the list comes from this sort alone.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return knowledge_list_order(a.first, b.first); });
  Json out = Json::array();
  for (const auto& [row, overrides] : rows) {
    Json item = knowledge_entry_json(row.entry);
    item["accountEmail"] = row.email ? Json(*row.email) : Json(nullptr);
    item["overrides"] = overrides;
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> knowledge_effective(store::Store& store, std::optional<std::int64_t> account_id) {
  auto guard = TV_TRY(store::store_lock(store));
  auto items = TV_TRY(knowledge_effective_list(guard.conn(), account_id));
  Json out = Json::array();
  for (const auto& item : items) {
    Json o = knowledge_entry_json(item.entry);
    o["scope"] = scope_word(item.scope);
    out.push_back(std::move(o));
  }
  return out;
}

Result<Json> knowledge_create(store::Store& store, std::optional<std::int64_t> account_id, std::string title,
                              std::string body) {
  KnowledgeEntry entry;
  {
    auto guard = TV_TRY(store::store_lock(store));
    const std::int64_t id = TV_TRY(knowledge_insert_row(guard.conn(), account_id, title, body));
    // Read back because the stored title and text are normalised and may differ from the
    // arguments.
    entry = TV_TRY(knowledge_get(guard.conn(), id));
  }
  knowledge_changed_emit();
  return knowledge_entry_json(entry);
}

Result<Json> knowledge_update(store::Store& store, std::int64_t id, std::string title, std::string body) {
  KnowledgeEntry entry;
  {
    auto guard = TV_TRY(store::store_lock(store));
    entry = TV_TRY(knowledge_update_row(guard.conn(), id, std::string_view(title), std::string_view(body)));
  }
  knowledge_changed_emit();
  return knowledge_entry_json(entry);
}

Status knowledge_delete(store::Store& store, std::int64_t id) {
  {
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(knowledge_delete_row(guard.conn(), id));
  }
  knowledge_changed_emit();
  return {};
}

}  // namespace torvelle::knowledge
