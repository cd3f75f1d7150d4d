/*
 * Turns the settings form's JSON into stored connectors and back into views, and tries a
 * configuration out before or after it is saved. Add and update share one route: validate and
 * normalise the input, write the row under the Store lock, then read it back for the answer, with
 * the credential store handled outside the lock. The connection test builds a connector from the
 * form's values and calls the outside system, while the dry run stops at the finished request and
 * sends nothing.
 */
#include "connectors/manage.h"

#include "lib/mail_changed.h"
#include "connectors/jira/jira.h"
#include "connectors/rest/rest.h"
#include "connectors/zeltra_arms.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

std::string invalid(const Json& v, std::string_view expected) {
  return "invalid type: " + json_unexpected(v) + ", expected " + std::string(expected);
}

bool blank_text(std::string_view s) { return unicode::trim(s).empty(); }

// Takes the lock itself and drops it on return, so callers run it after their own locked block has
// ended.
Result<ConnectorRow> row_read(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  return connector_get(g.conn(), id);
}

// A configured test operation decides by its own rules. Without one, a plain GET of "/" only shows
// that the server can be reached, which is why the success text suggests setting up a better test.
ConnectionTest rest_test(const RestConnector& c) {
  TaskSource empty;
  const TaskPayload payload = task_payload_build(empty, nullptr, "TEST");
  if (!unicode::trim(c.config.test.path).empty()) {
    auto ex = rest_op_run(c, c.config.test, payload, i18n::tr("Sprawdzenie połączenia", "Connection test"));
    if (!ex.ok()) return {false, error_display(ex.error())};
    return {true, i18n::trf("Połączono (kod {}).", "Connected (code {}).", {static_cast<unsigned>(ex->reply.status)})};
  }
  RestOp plain{"GET", "/", ""};
  auto req = rest_request_build(c, plain, payload);
  if (!req.ok()) return {false, error_display(req.error())};
  auto reply = http_request_send(*req, kRequestTimeoutSecs);
  if (!reply.ok()) return {false, error_display(reply.error())};
  const unsigned code = reply->status;
  if (code == 401 || code == 403)
    return {false, i18n::trf("Serwer odpowiada, ale odrzucił dane logowania (kod {}).",
                             "The server responds but rejected the sign-in details (code {}).", {code})};
  if (code >= 500 && code <= 599)
    return {false, i18n::trf("Serwer zgłosił błąd (kod {}).", "The server reported an error (code {}).", {code})};
  // Any other status counts as reachable: a 404 for "/" still proves that a server answered, and
  // many APIs serve nothing at their root.
  return {true, i18n::trf("Serwer odpowiada (kod {code}). Dokładniejszy test: ustaw operację „Sprawdź połączenie”.",
                          "The server responds (code {code}). For a more thorough test, set the “Test connection” "
                          "operation.",
                          {i18n::arg("code", code)})};
}

// Two calls in order: the first proves the sign-in, the second that this account can see the
// configured project. Either failure ends the test with that call's message.
ConnectionTest jira_test(const JiraConnector& c) {
  auto me = jira_request(c, "GET", "/rest/api/3/myself", std::nullopt, "Sprawdzenie logowania do Jiry");
  if (!me.ok()) return {false, error_display(me.error())};
  std::string account = "konto Atlassian";
  // The status has already settled the outcome, so an unreadable body merely leaves the
  // placeholder name in the message.
  try {
    const Json v = Json::parse(me->text);
    if (v.is_object())
      if (auto it = v.find("displayName"); it != v.end() && it->is_string()) account = it->get<std::string>();
  } catch (...) {
  }
  const std::string key(unicode::trim(c.config.project_key));
  auto project = jira_request(c, "GET", "/rest/api/3/project/" + url_encode_component(key), std::nullopt,
                              "Sprawdzenie projektu " + key);
  if (!project.ok()) return {false, error_display(project.error())};
  std::string name = "?";
  try {
    const Json v = Json::parse(project->text);
    if (v.is_object())
      if (auto it = v.find("name"); it != v.end() && it->is_string()) name = it->get<std::string>();
  } catch (...) {
  }
  return {true, "Połączono jako " + account + ". Projekt: " + name + " (" + key + ")."};
}

Json test_result(const ConnectionTest& t) {
  Json j = Json::object();
  j["ok"] = t.ok;
  j["message"] = t.message;
  return j;
}

}  // namespace

// Stops at the first problem. `kind`, `name` and `config` must be present; the two flags keep the
// struct's defaults when absent, but null is refused for them. For `accountId` and `secret`, null
// means the same as absent.
Result<ConnectorInput> connector_input_from_value(const Json& value) {
  if (!value.is_object()) return AppError::msg(invalid(value, "struct ConnectorInput"));
  ConnectorInput in;
  // Returns the error text, or nothing once `out` has been filled.
  auto text = [&](std::string_view key, std::string& out) -> std::optional<std::string> {
    auto it = value.find(std::string(key));
    if (it == value.end()) return "missing field `" + std::string(key) + "`";
    if (!it->is_string()) return invalid(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  auto flag = [&](std::string_view key, bool& out) -> std::optional<std::string> {
    auto it = value.find(std::string(key));
    if (it == value.end()) return std::nullopt;
    if (!it->is_boolean()) return invalid(*it, "a boolean");
    out = it->get<bool>();
    return std::nullopt;
  };
  if (auto e = text("kind", in.kind)) return AppError::msg(*e);
  if (auto e = text("name", in.name)) return AppError::msg(*e);
  if (auto it = value.find("accountId"); it != value.end() && !it->is_null()) {
    // Must come before the integer test, because nlohmann counts unsigned numbers as integers too.
    // 9223372036854775808 would pass that test and then turn negative in the conversion to int64.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return AppError::msg("invalid value: integer `" + it->dump() + "`, expected i64");
    if (!it->is_number_integer()) return AppError::msg(invalid(*it, "i64"));
    in.account_id = it->get<std::int64_t>();
  }
  auto config = value.find("config");
  if (config == value.end()) return AppError::msg("missing field `config`");
  // Taken as it is, whatever its JSON type; connector_input_validate has it checked and normalised
  // later.
  in.config = *config;
  if (auto e = flag("enabled", in.enabled)) return AppError::msg(*e);
  if (auto e = flag("autoComplete", in.auto_complete)) return AppError::msg(*e);
  if (auto it = value.find("secret"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return AppError::msg(invalid(*it, "a string"));
    in.secret = it->get<std::string>();
  }
  return in;
}

// The result is the normalised configuration, not the form's own text, and it is what add and
// update store. Invalid UTF-8 is replaced during the dump instead of throwing.
Result<std::string> connector_input_validate(const ConnectorInput& input) {
  if (blank_text(input.name)) return msg_error("podaj nazwę łącznika", "enter a connector name");
  if (input.kind == "zeltra" && input.auto_complete)
    return AppError::msg("Zeltra nie obsługuje jeszcze oznaczania zadań jako wykonane: wyłącz automatyczne zamykanie");
  const Json config = TV_TRY(connector_config_normalize(input.kind, input.config));
  return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json connector_view_build(const ConnectorRow& row) {
  Json v = Json::object();
  v["id"] = row.id;
  v["kind"] = row.kind;
  v["name"] = row.name;
  v["accountId"] = row.account_id ? Json(*row.account_id) : Json(nullptr);
  Json config = nullptr;
  try {
    config = Json::parse(row.config);
  } catch (...) {
  }
  v["config"] = std::move(config);
  v["enabled"] = row.enabled;
  v["autoComplete"] = row.auto_complete;
  // The secret itself never enters the view, just whether a non-empty one exists. This reads the
  // credential store, so build views after the Store lock is released.
  auto secret = connector_secret_get(row.id);
  v["hasSecret"] = secret.ok() && secret->has_value() && !(*secret)->empty();
  return v;
}

// Touches the 'ext' marks of every link, not those of one connector. It takes a connection rather
// than the Store so that it runs under the lock its caller already holds.
Status sync_links_reset(store::Connection& conn) {
  TV_TRY(store::execute(conn, "UPDATE sync_fields SET last = NULL WHERE field = 'ext'"));
  return {};
}

Result<Json> connector_list(store::Store& store) {
  std::vector<ConnectorRow> rows;
  {
    auto g = TV_TRY(store::store_lock(store));
    rows = TV_TRY(connector_rows_load(g.conn()));
  }
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(connector_view_build(r));
  return out;
}

// The row has to come first, because its id names the secret's entry in the credential store.
Result<Json> connector_add(App& app, store::Store& store, ConnectorInput input) {
  const std::string config = TV_TRY(connector_input_validate(input));
  std::int64_t id = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::execute(g.conn(),
                          "INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) VALUES "
                          "(?1, ?2, ?3, ?4, ?5, ?6)",
                          input.kind, unicode::trim(input.name), input.account_id, config, input.enabled ? 1 : 0,
                          input.auto_complete ? 1 : 0));
    // Read under the same lock as the INSERT, since another insert on this connection would change
    // the value.
    id = g.conn().last_insert_rowid();
    TV_TRY(sync_links_reset(g.conn()));
  }
  // An id can be reused after a delete whose keychain entry outlived its row: the new connector
  // takes the given secret or none, never an old one.
  const Status stored = input.secret && !input.secret->empty() ? connector_secret_set(id, *input.secret)
                                                               : connector_secret_delete(id);
  // Takes the new row out again, so a failed add leaves no connector lacking the secret the user
  // typed. The DELETE's own result is ignored to keep the credential store's error as the one
  // reported.
  if (!stored.ok()) {
    auto g = TV_TRY(store::store_lock(store));
    (void)store::execute(g.conn(), "DELETE FROM connectors WHERE id = ?1", id);
    return stored.error();
  }
  emit_mail_changed(app);
  return connector_view_build(TV_TRY(row_read(store, id)));
}

// An absent or empty secret keeps the stored one, so the form can be saved without typing it
// again.
Result<Json> connector_update(App& app, store::Store& store, std::int64_t id, ConnectorInput input) {
  const ConnectorRow old = TV_TRY(row_read(store, id));
  if (input.kind != old.kind) return msg_error("rodzaju łącznika nie można zmienić", "the connector type can't be changed");
  const std::string config = TV_TRY(connector_input_validate(input));
  // Runs before the row is written: if the credential store refuses, the old row stands unchanged.
  if (input.secret && !input.secret->empty()) TV_TRY(connector_secret_set(id, *input.secret));
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::execute(g.conn(),
                          "UPDATE connectors SET name = ?2, account_id = ?3, config = ?4, enabled = ?5, "
                          "auto_complete = ?6 WHERE id = ?1",
                          id, unicode::trim(input.name), input.account_id, config, input.enabled ? 1 : 0,
                          input.auto_complete ? 1 : 0));
    // Compares only the fields picked by connector_config_read_fields, so a new name or a toggled
    // flag leaves the sync marks alone.
    if (connector_config_read_fields(old.kind, old.config) != connector_config_read_fields(input.kind, config))
      TV_TRY(sync_links_reset(g.conn()));
  }
  emit_mail_changed(app);
  return connector_view_build(TV_TRY(row_read(store, id)));
}

Result<Json> connector_remove(App& app, store::Store& store, std::int64_t id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // Called for its error alone: a DELETE of an unknown id would succeed without touching a row.
    TV_TRY(connector_get(g.conn(), id));
    TV_TRY(store::execute(g.conn(), "DELETE FROM connectors WHERE id = ?1", id));
  }
  TV_TRY(connector_secret_delete(id));
  emit_mail_changed(app);
  return Json(nullptr);
}

// Connection problems come back as a normal answer with ok = false. Only a failed read of the
// credential store is returned as an error.
Result<Json> connector_test(std::optional<std::int64_t> id, ConnectorInput input) {
  std::optional<std::string> secret;
  // A newly typed secret wins; with none typed, an existing connector falls back on its stored
  // one. A connector not yet saved has no id and is then tested without a secret.
  if (input.secret && !input.secret->empty()) secret = input.secret;
  else if (id) secret = TV_TRY(connector_secret_get(*id));
  auto connector = connector_build(input.kind, input.config, secret);
  if (!connector.ok()) return test_result({false, error_display(connector.error())});
  if (const auto* r = std::get_if<RestConnector>(&*connector)) return test_result(rest_test(*r));
  if (const auto* j = std::get_if<JiraConnector>(&*connector)) return test_result(jira_test(*j));
  return test_result(zeltra_connection_test(std::get<ZeltraConnector>(*connector), {}));
}

Result<Json> connector_dry_run(ConnectorInput input, std::string operation) {
  if (input.kind != "rest")
    return msg_error("podgląd żądania jest dostępny tylko dla łącznika REST",
                     "the request preview is only available for REST connectors");
  auto config = rest_config_from_json(input.config);
  if (!config.ok())
    return AppError::msg(i18n::trf("konfiguracja jest nieprawidłowa: {e}", "the configuration is invalid: {e}",
                                   {i18n::arg("e", config.error().text())}));
  TV_TRY(rest_config_validate(*config));
  // No secret at all: the preview flag puts bullets where it would go.
  RestConnector c{std::move(*config), std::nullopt, true};
  // Points into `c.config`, so `c` must outlive it and stay unchanged.
  const RestOp* op = nullptr;
  if (operation == "create") op = &c.config.create;
  else if (operation == "complete") op = &c.config.complete;
  else if (operation == "status") op = &c.config.status;
  else if (operation == "test") op = &c.config.test;
  if (!op) return msg_error("Nieznana operacja.", "Unknown operation.");
  if (unicode::trim(op->path).empty()) return msg_error("Ta operacja nie ma ustawionej ścieżki.", "This operation has no path set.");
  // Sample ticket data and the made-up key "ABC-123" fill the placeholders, so the preview needs
  // no real ticket or linked task.
  const TaskPayload payload = task_payload_build(sample_task_source(), &c.config.priority_map, "ABC-123");
  const ConnectorRequest req = TV_TRY(rest_request_build(c, *op, payload));
  Json out = Json::object();
  out["method"] = req.method;
  out["url"] = req.url;
  Json headers = Json::array();
  // Pairs in an array keep the sending order and repeated names, which a JSON object would lose.
  for (const auto& [n, v] : req.headers) headers.push_back(Json::array({n, v}));
  out["headers"] = std::move(headers);
  out["body"] = req.body ? Json(*req.body) : Json(nullptr);
  return out;
}

}  // namespace torvelle::connectors
