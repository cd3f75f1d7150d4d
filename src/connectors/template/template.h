// The ticket data an outside task is made from (TaskSource), the thirteen placeholder values of
// one ticket (TaskPayload), and the filling of "{{name}}" templates: in address mode each value is
// percent-encoded, in body mode each value is written as JSON (escaped inside the template's own
// strings, a string literal or a plain number outside them) and the result must parse as JSON.
// The JSON string state follows the template's own characters only, so no value can end a string
// or open a new member. Also json_pointer_text, which reads one text out of a JSON reply.
// Pure functions except ticket_task_source_load (a read under the caller's Store lock).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::connectors {

struct TaskSource {
  std::string subject;
  std::string summary;
  int priority = 0;
  std::string priority_name;
  std::string category;
  std::optional<std::string> due_text;
  std::string client_name;
  std::string client_email;
  std::string text;
  std::int64_t ticket_id = 0;
  std::optional<Json> form;  // the Zeltra task form; only Zeltra connectors fill it
};

inline constexpr std::array<std::string_view, 13> kPlaceholderNames = {
    "subject",  "summary", "priority", "priority_name", "priority_local", "category",   "client_name",
    "client_email", "due", "due_date", "text",          "ticket_id",      "external_id"};

// Values in the order of kPlaceholderNames.
struct TaskPayload {
  std::array<std::string, 13> values;
  const std::string& get(std::string_view name) const;
};

using PriorityMap = std::map<std::string, std::string>;

enum class TemplateMode { Address, Body };

Result<TaskSource> ticket_task_source_load(store::Connection& conn, std::int64_t ticket_id);
TaskPayload task_payload_build(const TaskSource& source, const PriorityMap* priority_map,
                               std::string_view external_id);
TaskPayload empty_task_payload();
TaskSource sample_task_source();
// The Polish priority name of a clamped priority ("Do oceny" ... "Bez znaczenia").
std::string_view task_priority_name(int priority);

Result<std::string> template_render(std::string_view tpl, const TaskPayload& payload, TemplateMode mode);
Status template_check(std::string_view tpl);
AppError task_address_template_error(std::string_view message);

struct Placeholder {
  std::string name;
  std::size_t consumed = 0;  // bytes after the opening pair, through the closing pair
};
std::optional<Placeholder> placeholder_parse(std::string_view after_open);
bool placeholder_known(std::string_view name);

std::optional<std::string> json_pointer_text(const Json& value, std::string_view pointer);

// JSON string escaping without the quotes (the slash and non-ASCII stay as they are).
std::string json_escape(std::string_view s);

}  // namespace torvelle::connectors
