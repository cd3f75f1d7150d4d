// The names and short texts the action previews show instead of ids: single-row lookups by id
// and labels for priorities, statuses, dates and quoted argument values, in the UI language.
// All read through the connection the caller holds under the Store lock and never fail: a
// missing row or a database error gives none or the label's fixed fallback text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// One value of a text whose Polish and English forms may place their values differently: the
// Polish template takes the values in order, the English one (and the German key) by `name`
// where given, else in order.
struct PairValue {
  std::string_view name;  // a literal, or empty for a positional placeholder
  std::string value;
};
std::string pair_text(std::string_view pl_tpl, std::string_view en_tpl, std::initializer_list<PairValue> values);

std::optional<std::string> connector_name_by_id(store::Connection& conn, std::int64_t id);
std::optional<std::pair<std::string, std::string>> message_subject_sender_by_id(store::Connection& conn,
                                                                                std::int64_t id);
std::optional<std::int64_t> ticket_priority_by_id(store::Connection& conn, std::int64_t id);

std::optional<std::pair<std::string, std::string>> contact_name_email_by_id(store::Connection& conn, std::int64_t id);
std::optional<std::string> company_name_by_id(store::Connection& conn, std::int64_t id);

// The text wrapped in „ ”.
std::string quote_text(std::string_view text);
// The string argument cut to `limit` characters and wrapped in „ ”; none for any other value.
std::optional<std::string> tool_arg_quoted(const Json& args, std::string_view key, std::size_t limit);
// The string argument without white space at either end; empty when absent or not a string.
std::string tool_arg_trimmed(const Json& args, std::string_view key);

// "#7 „subject”", "#7 (no such ticket)", "(no number)" without an id.
std::string ticket_label(store::Connection& conn, std::optional<std::int64_t> ticket_id);
// The lower-case priority name; numbers outside 0..5 are clamped.
std::string priority_label(std::int64_t priority);
// The status in words; an unknown status unchanged.
std::string ticket_status_text(std::string_view status);
// null: the fallback; an RFC 3339 string: local "%Y-%m-%d %H:%M"; any other string unchanged;
// any other value its compact JSON.
std::string date_value_text(const Json& value, std::string_view fallback);

// "„INBOX/Sub”" by the folder's server path; "#id" when there is no such folder.
std::string folder_label(store::Connection& conn, std::int64_t folder_id);
// folder_label of every integer element, in order; other elements skipped.
std::vector<std::string> folder_labels(store::Connection& conn, const Json& ids);
// A palette colour key in words; any other text cut to 20 characters.
std::string color_label(std::string_view color);
// What a rule with this field and pattern matches, in words.
std::string rule_condition_text(std::string_view field, std::string_view pattern);
// "#5 (account): condition → priority 2 (high)"; "#5 (no such rule)"; "(no number)" without an id.
std::string rule_label(store::Connection& conn, std::optional<std::int64_t> rule_id);
// "1 message", "5 messages"; Polish takes its plural forms.
std::string message_count_text(std::int64_t count);
// Each name cut to 60 characters and quoted, joined with ", ".
std::string quoted_name_list(const std::vector<std::string>& names);
// Appends one line naming the mail categories among `names` that do not exist yet; nothing
// when all exist or the check fails.
void new_categories_note(store::Connection& conn, const std::vector<std::string>& names,
                         std::vector<std::string>& details);
// "priority 1: 240 min" for each key, the value as its JSON text.
std::vector<std::string> sla_minutes_lines(const std::vector<std::string>& keys, const Json& sla);
// The texts joined with ", ".
std::string comma_join(const std::vector<std::string>& texts);

}  // namespace torvelle::chat
