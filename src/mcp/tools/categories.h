// What the MCP tools read of mail categories: every category with its counts, and the ids of
// categories named in a tool's arguments. Errors are English tool error texts. The caller holds
// the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "mail_categories/mail_categories.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mcp {

// Every category with its counts, ordered by name key and id.
Result<std::vector<mail_categories::MailCategory>> mail_categories_with_counts(store::Connection& conn);
// (id, stored name) of each named category in the order of the names, each listed once; a name
// without a category is the tool error "no mail category named "{name}"; existing: {names}".
Result<std::vector<std::pair<std::int64_t, std::string>>> category_filter_sql(store::Connection& conn,
                                                                              const std::vector<std::string>& names);

}  // namespace torvelle::mcp
