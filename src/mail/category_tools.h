// Mail categories named in the agent tools' arguments: reading a names argument, resolving names
// that must exist, finding the names that do not exist yet, creating them, and every category
// with its counts. A category is identified by its name trimmed and lower-cased. Failures are
// tool error texts (English for the tools' own, the program error's display text otherwise).
// Run on a connection the caller holds under the Store lock; only mail_categories_ensure writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mail/mail_categories.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mail_categories {

// Every category with its counts, ordered by name key and id.
Result<std::vector<mail_categories::MailCategory>> mail_categories_with_counts(store::Connection& conn);
// A names argument: one string or up to 50 names of up to 40 characters, each passed through the
// category name check ("{key}: {check's text}"), later repeats (ignoring case) dropped; absent or
// null is the empty list.
Result<std::vector<std::string>> tool_arg_category_names(const Json& args, std::string_view key);
// (id, stored name) of each named category in the order of the names, each listed once; a name
// without a category is "no mail category named {name as a JSON string}; existing: {names}".
Result<std::vector<std::pair<std::int64_t, std::string>>> mail_category_names_resolve(
    store::Connection& conn, const std::vector<std::string>& names);
// The names, as given, that have no category yet.
Result<std::vector<std::string>> mail_categories_missing(store::Connection& conn,
                                                         const std::vector<std::string>& names);
// The ids of the named categories in name order, creating the missing ones without a colour
// (those created before a failure stay unless the caller's transaction rolls back).
Result<std::vector<std::int64_t>> mail_categories_ensure(store::Connection& conn,
                                                         const std::vector<std::string>& names);

}  // namespace torvelle::mail_categories
