// The knowledge-base commands of the front end: the whole list with the override counts, the
// entries in force for an account, and create, update and delete, each under one hold of the
// Store lock and followed by "knowledge-changed" on success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "knowledge/knowledge.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::knowledge {

Json knowledge_entry_json(const KnowledgeEntry& entry);

Result<Json> knowledge_list(store::Store& store);
Result<Json> knowledge_effective(store::Store& store, std::optional<std::int64_t> account_id);
Result<Json> knowledge_create(store::Store& store, std::optional<std::int64_t> account_id, std::string title,
                              std::string body);
Result<Json> knowledge_update(store::Store& store, std::int64_t id, std::string title, std::string body);
Status knowledge_delete(store::Store& store, std::int64_t id);

}  // namespace torvelle::knowledge
