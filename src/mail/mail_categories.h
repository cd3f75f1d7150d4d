// Mail categories: user-defined labels (a name and an optional palette colour) put on messages,
// each mirrored on the mail servers as an IMAP keyword computed from its name.
// Invariants: `name`, `name_key` (the lower-cased name, unique) and `keyword` (unique, computed by
// category_keyword_encode) always change together; the keyword alphabet is a-z 0-9 $ . _ - and
// distinct names give distinct keywords, so a keyword read from a server names its category.
// Every function runs on the caller's connection while it holds the Store lock; update and
// delete use one transaction each, insert is one statement. Nothing here emits events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::mail_categories {

inline constexpr std::size_t kNameMax = 40;
inline constexpr std::string_view kKeywordPrefix = "$kzr.";

struct PaletteColor {
  std::string_view name;
  std::string_view value;  // "#rrggbb", lower case
};
inline constexpr PaletteColor kPalette[] = {
    {"red", "#dc2626"},  {"orange", "#ea580c"}, {"yellow", "#ca8a04"},
    {"green", "#16a34a"}, {"teal", "#0d9488"},  {"blue", "#2563eb"},
    {"purple", "#9333ea"}, {"pink", "#db2777"}, {"gray", "#6b7280"},
};

struct MailCategory {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::string keyword;
  std::int64_t messages = 0;  // every link, local ones and any folder included
  std::int64_t total = 0;     // in watched, selectable folders other than trash and junk
  std::int64_t unread = 0;    // of those, unread and not snoozed
};

// The trimmed name, or a message error (empty, control characters, longer than kNameMax).
Result<std::string> mail_category_name_check(std::string_view name);
// The trimmed name when no other category (other than `exclude`) has its key.
Result<std::string> mail_category_name_unique(store::Connection& conn, std::string_view name,
                                              std::optional<std::int64_t> exclude = std::nullopt);
// None (the default colour) or the palette's stored value for a palette name or value.
Result<std::optional<std::string>> mail_category_color_check(std::optional<std::string_view> color);
// "$kzr." followed by the reversible encoding of the name. Pure.
std::string category_keyword_encode(std::string_view name);
// The id of the category whose key equals the lower-cased trimmed name.
Result<std::optional<std::int64_t>> mail_category_id_by_key(store::Connection& conn, std::string_view name);
// Creates a category after the checks (name first, then colour); gives its id.
Result<std::int64_t> mail_category_insert(store::Connection& conn, std::string_view name,
                                          std::optional<std::string_view> color = std::nullopt);
// The category's keyword; "No mail category #{id}." when there is none.
Result<std::string> mail_category_keyword(store::Connection& conn, std::int64_t id);
// Number of mail rules that put the category on mail.
Result<std::int64_t> mail_category_rule_uses(store::Connection& conn, std::int64_t id);
// The seven columns of a category with its counts, over `mail_categories c`; `unread` is the
// condition of mail_snooze_filter_sql.
std::string mail_category_columns(std::string_view unread);
// Reads the seven columns of mail_category_columns (column 2 may be NULL).
Result<MailCategory> mail_category_row_read(const store::Statement& row);
// "No such mail category." when there is none.
Result<MailCategory> mail_category_get(store::Connection& conn, std::int64_t id);

struct CategoryPatch {
  std::optional<std::string> name;
  // Given (outer) with a null or empty value (inner): the default colour.
  std::optional<std::optional<std::string>> color;
};
// Changes name and colour in one transaction; a rename that changes the keyword queues the
// removal of the old keyword and the setting of the new one. Gives the category as stored.
Result<MailCategory> mail_category_update_row(store::Connection& conn, std::int64_t id, const CategoryPatch& patch);
// Queues the removal of the keyword, deletes the category (its links go with it) and gives
// the number of messages that carried it.
Result<std::int64_t> mail_category_delete_row(store::Connection& conn, std::int64_t id);

// Queues "kw:<keyword>" = value for every non-local link of a message that exists on the server;
// gives the number of jobs written (a pending job of the same message and keyword is replaced).
Result<int> category_keyword_jobs(store::Connection& conn, std::int64_t category_id,
                                  std::string_view keyword, int value);

// The tool's category named by the string argument `name`; a failure is the tool error text.
Result<MailCategory> mail_category_args_parse(store::Connection& conn, const Json& args);
// {"name", "color" (palette name or null), "messages"}: the summary the category tools return.
Json mail_category_tool_json(const MailCategory& category);

}  // namespace torvelle::mail_categories
