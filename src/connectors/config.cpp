/*
 * Reads, checks and rewrites the settings of the connector kinds rest, jira and zeltra.
 * connector_config_normalize is the main path: a from_json reader fills a fresh record, the
 * matching check judges its values, and a to_json writer puts out the full set of fields. The
 * readers rest on read_record_fields, which takes a table of keys with one small reader each and
 * returns the first fault as text, or an empty optional on success. Apart from that path,
 * connector_config_read_fields derives a key from the address in a settings text. Nothing is kept
 * between calls.
 */
#include "connectors/config.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "connectors/http.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "lib/url.h"

namespace torvelle::connectors {

namespace {

// ---- the strict reader and its texts ------------------------------------------------------

std::string float_text(double d) {
  char buf[64];
  // Whole numbers below 1e16 are printed with .0 at the end, so that 3.0 in an error text is not
  // taken for the integer 3.
  if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e16) {
    std::snprintf(buf, sizeof buf, "%.0f.0", d);
    return buf;
  }
  // Looks for the fewest digits that read back as the same value: 2.5 fails with one digit and
  // stops at two. 17 digits are enough for any finite double.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

using ReadResult = std::optional<std::string>;  // an error text, or nothing

ReadResult read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return json_invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

ReadResult read_strings(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return json_invalid_type(v, "a sequence");
  out.clear();
  for (const auto& e : v) {
    if (!e.is_string()) return json_invalid_type(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return std::nullopt;
}

ReadResult read_map(const Json& v, PriorityMap& out) {
  if (!v.is_object()) return json_invalid_type(v, "a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return json_invalid_type(it.value(), "a string");
    out[it.key()] = it.value().get<std::string>();
  }
  return std::nullopt;
}

ReadResult read_i64(const Json& v, std::int64_t& out) {
  // The unsigned test comes first because is_number_integer is true for unsigned numbers as well.
  // 9223372036854775808 is therefore refused here and does not wrap to a negative value. A
  // floating point number, even 5.0, ends at the type error below.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return "invalid value: integer `" + v.dump() + "`, expected i64";
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  return json_invalid_type(v, "i64");
}

// The order of the rows matters too: read_record_fields takes an array by position, so ["POST",
// "/x", ""] sets method, path and body. A new field belongs at the end, or such arrays would fill
// the wrong members.
ReadResult read_op(const Json& v, RestOp& op) {
  return read_record_fields(v, "RestOp",
                     {{"method", [&](const Json& x) { return read_string(x, op.method); }},
                      {"path", [&](const Json& x) { return read_string(x, op.path); }},
                      {"body", [&](const Json& x) { return read_string(x, op.body); }}});
}

ReadResult read_auth(const Json& v, RestAuth& a) {
  return read_record_fields(v, "RestAuth",
                     {{"kind", [&](const Json& x) { return read_string(x, a.kind); }},
                      {"headerName", [&](const Json& x) { return read_string(x, a.header_name); }},
                      {"username", [&](const Json& x) { return read_string(x, a.username); }}});
}

Json op_json(const RestOp& op) {
  // Keys are assigned in byte order, as in the other writers here, so the text does not depend on
  // whether Json sorts its keys or keeps the order of insertion.
  Json j = Json::object();
  j["body"] = op.body;
  j["method"] = op.method;
  j["path"] = op.path;
  return j;
}

Json map_json(const PriorityMap& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;  // std::map iterates in byte order
  return j;
}

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

// The second text brings its own punctuation, a colon or a comma, since it follows the closing
// quote directly.
AppError op_error(std::string_view label, std::string_view what) {
  return AppError::msg("Operacja „" + std::string(label) + "”" + std::string(what));
}

bool control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Scalars are shown with their value, strings quoted and escaped as in JSON; arrays and objects
// are named by their kind alone, which keeps the error text short.
std::string json_unexpected(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + float_text(v.get<double>()) + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

// The path alone decides: an operation with a method and a body but a blank path counts as not set
// up.
bool RestOp::configured() const { return !blank(path); }

AppError config_invalid_error(std::string_view reader_text) {
  return AppError::msg(i18n::trf("Konfiguracja łącznika jest nieprawidłowa: {e}",
                                 "The connector configuration is invalid: {e}", {i18n::arg("e", reader_text)}));
}

AppError unknown_kind_error() { return msg_error("Nieznany rodzaj łącznika.", "Unknown connector type."); }

Result<RestConfig> rest_config_from_json(const Json& value) {
  RestConfig c;
  // The readers write straight into c, so a fault midway leaves it half filled; it is then dropped
  // and only the error goes out. Keys that are not present leave their member as the record was
  // created.
  auto e = read_record_fields(value, "RestConfig",
                       {{"baseUrl", [&](const Json& x) { return read_string(x, c.base_url); }},
                        {"auth", [&](const Json& x) { return read_auth(x, c.auth); }},
                        {"create", [&](const Json& x) { return read_op(x, c.create); }},
                        {"complete", [&](const Json& x) { return read_op(x, c.complete); }},
                        {"status", [&](const Json& x) { return read_op(x, c.status); }},
                        {"test", [&](const Json& x) { return read_op(x, c.test); }},
                        {"externalIdPointer", [&](const Json& x) { return read_string(x, c.external_id_pointer); }},
                        {"urlPointer", [&](const Json& x) { return read_string(x, c.url_pointer); }},
                        {"urlTemplate", [&](const Json& x) { return read_string(x, c.url_template); }},
                        {"statusPointer", [&](const Json& x) { return read_string(x, c.status_pointer); }},
                        {"doneValues", [&](const Json& x) { return read_strings(x, c.done_values); }},
                        {"priorityMap", [&](const Json& x) { return read_map(x, c.priority_map); }}});
  if (e) return AppError::msg(*e);
  return c;
}

Result<JiraConfig> jira_config_from_json(const Json& value) {
  JiraConfig c;
  auto e = read_record_fields(value, "JiraConfig",
                       {{"siteUrl", [&](const Json& x) { return read_string(x, c.site_url); }},
                        {"email", [&](const Json& x) { return read_string(x, c.email); }},
                        {"projectKey", [&](const Json& x) { return read_string(x, c.project_key); }},
                        {"issueType", [&](const Json& x) { return read_string(x, c.issue_type); }},
                        {"priorityMap", [&](const Json& x) { return read_map(x, c.priority_map); }}});
  if (e) return AppError::msg(*e);
  return c;
}

Result<ZeltraConfig> zeltra_config_from_json(const Json& value) {
  ZeltraConfig c;
  // Only the types are tested here; the range of the number and the permitted codes are left to
  // zeltra_config_check.
  auto e = read_record_fields(value, "ZeltraConfig",
                       {{"baseUrl", [&](const Json& x) { return read_string(x, c.base_url); }},
                        {"username", [&](const Json& x) { return read_string(x, c.username); }},
                        {"employeeId", [&](const Json& x) { return read_i64(x, c.employee_id); }},
                        {"defaultSource", [&](const Json& x) { return read_string(x, c.default_source); }},
                        {"defaultType", [&](const Json& x) { return read_string(x, c.default_type); }}});
  if (e) return AppError::msg(*e);
  return c;
}

Json rest_config_to_json(const RestConfig& c) {
  Json j = Json::object();
  Json auth = Json::object();
  auth["headerName"] = c.auth.header_name;
  auth["kind"] = c.auth.kind;
  auth["username"] = c.auth.username;
  j["auth"] = std::move(auth);
  j["baseUrl"] = c.base_url;
  j["complete"] = op_json(c.complete);
  j["create"] = op_json(c.create);
  j["doneValues"] = c.done_values;
  j["externalIdPointer"] = c.external_id_pointer;
  j["priorityMap"] = map_json(c.priority_map);
  j["status"] = op_json(c.status);
  j["statusPointer"] = c.status_pointer;
  j["test"] = op_json(c.test);
  j["urlPointer"] = c.url_pointer;
  j["urlTemplate"] = c.url_template;
  return j;
}

Json jira_config_to_json(const JiraConfig& c) {
  Json j = Json::object();
  j["email"] = c.email;
  j["issueType"] = c.issue_type;
  j["priorityMap"] = map_json(c.priority_map);
  j["projectKey"] = c.project_key;
  j["siteUrl"] = c.site_url;
  return j;
}

Json zeltra_config_to_json(const ZeltraConfig& c) {
  Json j = Json::object();
  j["baseUrl"] = c.base_url;
  j["defaultSource"] = c.default_source;
  j["defaultType"] = c.default_type;
  j["employeeId"] = c.employee_id;
  j["username"] = c.username;
  return j;
}

// Stops at the first fault, going from the address through authentication and operations to the
// pointers. Header name and method are tested on trimmed copies, while the record itself stays as
// it was entered.
Status rest_config_validate(const RestConfig& c) {
  TV_TRY(system_address_check(c.base_url));
  const std::string& kind = c.auth.kind;
  if (kind == "basic") {
    if (blank(c.auth.username)) return msg_error("Dla HTTP Basic podaj nazwę użytkownika.", "Enter a user name for HTTP Basic.");
  } else if (kind == "header") {
    const std::string_view name = unicode::trim(c.auth.header_name);
    if (name.size() > 65535 || !http_token(name))
      return msg_error("Nazwa nagłówka uwierzytelniania jest nieprawidłowa.", "The authentication header name is invalid.");
  } else if (kind != "none" && kind != "bearer") {
    return msg_error("Nieznany sposób uwierzytelniania.", "Unknown authentication method.");
  }
  struct OpRow {
    const RestOp* op;
    std::string_view label;
    bool required;
  };
  const OpRow ops[] = {{&c.create, "Utwórz zadanie", true},
                       {&c.complete, "Oznacz jako wykonane", true},
                       {&c.status, "Pobierz status", false},
                       {&c.test, "Sprawdź połączenie", false}};
  // Built with the configured priority map, so that the bodies below are rendered with the mapping
  // a user has set.
  const TaskPayload sample = task_payload_build(sample_task_source(), &c.priority_map, "ABC-123");
  for (const auto& row : ops) {
    // An optional operation without a path is skipped as a whole; its method and body are not
    // looked at.
    if (blank(row.op->path)) {
      if (row.required) return op_error(row.label, ": podaj ścieżkę.");
      continue;
    }
    const std::string method = unicode::ascii_upper(unicode::trim(row.op->method));
    if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
      return op_error(row.label, ": wybierz metodę (GET, POST, PUT, PATCH albo DELETE).");
    // The path is only checked as a template, while the body is rendered in full with the sample
    // and the result thrown away. An error from either step comes back with the operation's label
    // in front.
    if (auto st = template_check(row.op->path); !st.ok()) return op_error(row.label, ", ścieżka: " + st.error().text());
    if (auto r = template_render(row.op->body, sample, TemplateMode::Body); !r.ok())
      return op_error(row.label, ", treść: " + r.error().text());
  }
  if (blank(c.external_id_pointer))
    return msg_error(
        "Podaj, gdzie w odpowiedzi na „Utwórz zadanie” jest identyfikator zadania (wskaźnik, np. /id).",
        "Enter where the task ID is in the “Create task” response (a pointer, e.g. /id).");
  if (!blank(c.url_template)) {
    if (auto st = template_check(c.url_template); !st.ok()) return task_address_template_error(st.error().text());
    // A template containing :// stands for a whole address, so it is filled with an empty payload
    // and must pass the same check as the base address. Without it only the template itself is
    // checked, because the text is no address on its own.
    if (c.url_template.find("://") != std::string::npos) {
      const std::string filled = TV_TRY(
          template_render(unicode::trim(c.url_template), empty_task_payload(), TemplateMode::Address));
      if (auto a = system_address_check(filled); !a.ok()) return task_address_template_error(a.error().text());
    }
  }
  // Reading a status needs a place to look and something to compare with. Blank entries do not
  // count: {"", "done"} is enough, {" "} is not.
  if (c.status.configured()) {
    bool any = false;
    for (const auto& v : c.done_values) any = any || !blank(v);
    if (blank(c.status_pointer) || !any)
      return msg_error(
          "Dla „Pobierz status” podaj wskaźnik statusu w odpowiedzi i wartości oznaczające „wykonane”.",
          "For “Get status”, enter the status pointer in the response and the values that mean “done”.");
  }
  return {};
}

Status jira_config_validate(const JiraConfig& c) {
  TV_TRY(system_address_check(c.site_url));
  if (blank(c.email) || c.email.find('@') == std::string::npos)
    return msg_error("Podaj adres e-mail konta Atlassian, do którego należy token.",
                     "Enter the email address of the Atlassian account the token belongs to.");
  const std::string_view key = unicode::trim(c.project_key);
  // An empty key has to fail here, because the loop does not run for it. SERWIS_2 passes, as the
  // underscore is allowed; SER-2 fails at the hyphen.
  bool key_ok = !key.empty();
  for (char ch : key)
    key_ok = key_ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_');
  if (!key_ok)
    return msg_error("Klucz projektu to litery i cyfry, np. SERWIS.", "The project key is letters and digits, e.g. SUPPORT.");
  if (blank(c.issue_type)) return msg_error("Podaj typ zgłoszenia w Jirze (np. Task).", "Enter the Jira issue type (e.g. Task).");
  return {};
}

Status zeltra_config_check(const ZeltraConfig& c) {
  TV_TRY(system_address_check(c.base_url));
  const std::string_view login = unicode::trim(c.username);
  std::size_t pos = 0;
  // A control character, a tab or line feed among them, gets the same refusal as a colon.
  while (pos < login.size()) {
    const char32_t ch = unicode::next_char(login, pos);
    if (ch == ':' || control_char(ch)) return AppError::msg("Login do Zeltra nie może zawierać dwukropka.");
  }
  if (c.employee_id < 0) return AppError::msg("Numer pracownika jest nieprawidłowy.");
  if (c.default_source != "EMA" && c.default_source != "TEL" && c.default_source != "SPO")
    return AppError::msg("Nieznany domyślny rodzaj zgłoszenia.");
  if (c.default_type != "SER" && c.default_type != "ULE" && c.default_type != "BLA")
    return AppError::msg("Nieznany domyślny typ zadania.");
  return {};
}

// Faults of form, such as a wrong type or an unknown key, are wrapped by config_invalid_error,
// while faults of content keep the text of the check. The result is written from the record and
// not copied from the input, so it is an object with the full set of fields even if the input left
// some out or was an array.
Result<Json> connector_config_normalize(std::string_view kind, const Json& config) {
  if (kind == "rest") {
    auto c = rest_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    TV_TRY(rest_config_validate(*c));
    return rest_config_to_json(*c);
  }
  if (kind == "jira") {
    auto c = jira_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    TV_TRY(jira_config_validate(*c));
    return jira_config_to_json(*c);
  }
  if (kind == "zeltra") {
    auto c = zeltra_config_from_json(config);
    if (!c.ok()) return config_invalid_error(c.error().text());
    TV_TRY(zeltra_config_check(*c));
    return zeltra_config_to_json(*c);
  }
  return unknown_kind_error();
}

// Makes a key of kind, host, port and path, so that settings pointing to the same place can be
// recognised. Kind rest, host h, port 8080 and path /api/ give rest:h:8080/api; the scheme is left
// out. Text that is no JSON object, a missing or blank address and one without a host give
// nothing.
std::optional<std::string> connector_config_read_fields(std::string_view kind, std::string_view config_text) {
  Json config;
  try {
    config = Json::parse(config_text);
  } catch (...) {
    return std::nullopt;
  }
  if (!config.is_object()) return std::nullopt;
  std::string address;
  // siteUrl is asked for only when baseUrl is missing or no string; an empty baseUrl still wins
  // and ends without a key.
  if (auto it = config.find("baseUrl"); it != config.end() && it->is_string()) {
    address = it->get<std::string>();
  } else if (auto s = config.find("siteUrl"); s != config.end() && s->is_string()) {
    address = s->get<std::string>();
  } else {
    return std::nullopt;
  }
  const std::string_view trimmed = unicode::trim(address);
  if (trimmed.empty()) return std::nullopt;
  auto url = url_parse(trimmed);
  if (!url || !url->host) return std::nullopt;
  // Trailing slashes are taken off below, so /api and /api/ give the same key and a lone slash
  // adds nothing.
  std::string path = url->path_text();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string key(kind);
  key += ':';
  key += *url->host;
  if (url->port) key += ":" + std::to_string(*url->port);
  key += path;
  return key;
}

std::string json_invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + json_unexpected(v) + ", expected " + std::string(expected);
}

// Fills a record from an object by key or from an array by position; the name is used only in the
// type error for other values. Fields that the input leaves out are not touched. Reading stops at
// the first error, when earlier fields may already have been written.
FieldReadError read_record_fields(const Json& v, std::string_view name, const std::vector<RecordField>& fields) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const RecordField* f = nullptr;
      for (const auto& field : fields)
        if (field.key == it.key()) f = &field;
      // An unknown key is an error, so a misspelt one does not pass unnoticed. The key paht in a
      // RestOp gives: unknown field `paht`, expected one of `method`, `path`, `body`.
      if (!f) {
        std::string list;
        for (const auto& field : fields) {
          if (!list.empty()) list += ", ";
          list += "`" + std::string(field.key) + "`";
        }
        return "unknown field `" + it.key() + "`, expected one of " + list;
      }
      if (auto e = f->read(it.value())) return e;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    // This test keeps the index below within the table. A shorter array is accepted and leaves the
    // remaining fields as they were.
    if (v.size() > fields.size())
      return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = fields[i].read(v[i])) return e;
    return std::nullopt;
  }
  return json_invalid_type(v, "struct " + std::string(name));
}

}  // namespace torvelle::connectors
