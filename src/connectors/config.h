// Connector configurations: the settings of each kind (REST with its authentication and four
// operations, Jira Cloud, Zeltra) as kept in the `config` column and in settings files. A
// configuration never holds a secret. Reading is strict in the manner of the stored files' first
// reader: unknown keys, wrong JSON types and null are refused with that reader's texts
// ("unknown field `x`, expected one of ...", "invalid type: null, expected a string"), missing
// keys take their defaults, and an array reads as the record's values in key order.
// The written form (connector_config_normalize) holds every key, in ascending byte order at
// every level, so normalising twice changes nothing.
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/template/template.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::connectors {

struct RestAuth {
  std::string kind = "none";
  std::string header_name;
  std::string username;
};

struct RestOp {
  std::string method;
  std::string path;
  std::string body;
  bool configured() const;
};

struct RestConfig {
  std::string base_url;
  RestAuth auth;
  RestOp create, complete, status, test;
  std::string external_id_pointer;
  std::string url_pointer;
  std::string url_template;
  std::string status_pointer;
  std::vector<std::string> done_values;
  PriorityMap priority_map;
};

struct JiraConfig {
  std::string site_url;
  std::string email;
  std::string project_key;
  std::string issue_type = "Task";
  PriorityMap priority_map = {{"1", "Highest"}, {"2", "High"}, {"3", "Medium"}, {"4", "Low"}, {"5", "Lowest"}};
};

struct ZeltraConfig {
  std::string base_url;
  std::string username;
  std::int64_t employee_id = 0;
  std::string default_source = "EMA";
  std::string default_type = "SER";
};

// The reader's error text on failure (callers wrap it in their own message).
Result<RestConfig> rest_config_from_json(const Json& value);
Result<JiraConfig> jira_config_from_json(const Json& value);
Result<ZeltraConfig> zeltra_config_from_json(const Json& value);

Json rest_config_to_json(const RestConfig& c);
Json jira_config_to_json(const JiraConfig& c);
Json zeltra_config_to_json(const ZeltraConfig& c);

Status rest_config_validate(const RestConfig& c);
Status jira_config_validate(const JiraConfig& c);
Status zeltra_config_check(const ZeltraConfig& c);

// Reads, validates and writes back the configuration of `kind`.
Result<Json> connector_config_normalize(std::string_view kind, const Json& config);

// What the strict reader says it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_unexpected(const Json& value);

// "The connector configuration is invalid: {e}".
AppError config_invalid_error(std::string_view reader_text);
AppError unknown_kind_error();

// The connector identity key (kind, host, non-default port, path without trailing slashes), by
// which installations name the same outside system; none without a usable address.
std::optional<std::string> connector_config_read_fields(std::string_view kind, std::string_view config_text);

// A JSON record as the settings files and the task forms write it: an object of known keys or an
// array in key order. The error is the first fault's text, or nothing.
using FieldReadError = std::optional<std::string>;
struct RecordField {
  std::string_view key;
  std::function<FieldReadError(const Json&)> read;
};
FieldReadError read_record_fields(const Json& v, std::string_view name, const std::vector<RecordField>& fields);
// "invalid type: {what v is}, expected {expected}".
std::string json_invalid_type(const Json& v, std::string_view expected);

}  // namespace torvelle::connectors
