// Reply template filling: the template body's placeholders ({imię}, {ticket}, ...) replaced by
// what the profile knows about the reply being written, HTML-escaped, with a visible marker
// wherever a value is missing. Also the name helpers behind it: who the reply goes to, and a
// person's first and last name cut out of display names, with names of firms, teams and
// automatic senders not taken for a person's. All functions but the command and
// fill_reply_template are pure. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "store/sqlite.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::compose {

inline constexpr std::size_t kMaxPlaceholderChars = 40;

struct FillContext {
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> message_id;
  std::optional<std::int64_t> ticket_id;
  std::string to;
  std::string subject;
};

struct FilledTemplate {
  std::string html;
  std::vector<std::string> missing;
};
Json to_json(const FilledTemplate& f);

struct TemplateField {
  std::string_view key, pl, en, de;
};
// first_name, last_name, client, company, ticket, subject, deadline, my_name, date.
const std::array<TemplateField, 9>& template_fields();

struct PersonName {
  std::string first;
  std::optional<std::string> last;
  bool operator==(const PersonName&) const = default;
};

std::optional<std::pair<std::string, std::optional<std::string>>> first_recipient(std::string_view field);
std::string clean_display_name(std::string_view name);
std::optional<PersonName> split_person_name(std::string_view name);
std::string strip_reply_prefixes(std::string_view subject);
std::string placeholder_key(std::string_view name);
bool is_all_caps(std::string_view word);
std::string fix_name_case(std::string_view word);

// Replaces the placeholders of `body` by `values` (indexed as template_fields()); missing or
// blank values become markers and their labels are listed once each.
FilledTemplate render_template(std::string_view body, const std::array<std::optional<std::string>, 9>& values);

Result<FilledTemplate> fill_reply_template(store::Connection& conn, std::int64_t id, const FillContext& ctx);
// Command.
Result<FilledTemplate> reply_template_fill(store::Store& store, std::int64_t id, FillContext context);

// The "context" argument: an object with the keys above, or an array of at most five values in
// their order.
JsonResult<FillContext> fill_context_read(const Json& args, std::string_view key);

}  // namespace torvelle::compose
