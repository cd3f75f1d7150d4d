// What the mail rules use of the AI mail categories: one category by id, to check that a rule
// names existing categories. The AI categories subsystem owns the table; when its module offers
// this lookup, callers include it and this file goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct MailCategoryRow {
  std::int64_t id = 0;
  std::string name;
  std::string keyword;
  std::optional<std::string> color;
};

// The category, or "No such mail category." when there is no row.
Result<MailCategoryRow> mail_category_get(store::Connection& conn, std::int64_t id);

}  // namespace torvelle::services
