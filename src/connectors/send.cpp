// Sending a ticket to a connector: checks, the outside task, the link and its history line.
#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "connectors/jira/jira.h"
#include "connectors/operations.h"
#include "connectors/rest/rest.h"
#include "connectors/zeltra_arms.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace {

// What each connector kind reports after creating a task; create_external_task writes these fields
// into the new link.
struct Created {
  std::string external_id;
  std::optional<std::string> url;
  std::string status;
  bool done = false;
};

// Status stored when the task was created but the system gave no readable status.
constexpr std::string_view kCreated = "Utworzone";

// The excerpt must arrive already masked, as it is put into the message unchanged.
std::string id_missing(std::string_view what, std::string_view pointer, std::string excerpt) {
  return i18n::trf("{what}: w odpowiedzi nie ma identyfikatora pod wskaźnikiem „{}”. Odpowiedź: {}",
                   "{what}: the response has no ID at the pointer “{}”. Response: {}",
                   {std::string(pointer), std::move(excerpt), i18n::arg("what", what)});
}

// Creates the task and reads its id, status and link from one reply. Only the id is required,
// since later refreshes and completions address the task by it.
Result<Created> create_rest(const RestConnector& c, const TaskSource& source, std::stop_token stop) {
  constexpr std::string_view kWhat = "Utworzenie zadania";
  // The external id is still empty in this payload, because the outside system assigns it in its
  // reply.
  const TaskPayload first = task_payload_build(source, &c.config.priority_map, "");
  auto ex = TV_TRY(rest_op_run(c, c.config.create, first, kWhat, stop));
  const SecretList secrets = rest_masked_secrets(c);
  const Json reply = TV_TRY(reply_json_parse(ex.reply, kWhat, secrets));
  auto id = json_pointer_text(reply, c.config.external_id_pointer);
  if (!id)
    return AppError::msg(id_missing(kWhat, c.config.external_id_pointer, response_excerpt(ex.reply.text, secrets)));
  Created out;
  out.external_id = *id;
  // Built a second time now that the id is known, so the link template below can use it.
  const TaskPayload payload = task_payload_build(source, &c.config.priority_map, out.external_id);
  const RestStatus st = rest_status_read(c.config, reply, kCreated);
  // Only a status really present in the reply may set `done`. If "Utworzone" were among the done
  // values, the fallback would otherwise mark a fresh task as finished.
  if (json_pointer_text(reply, c.config.status_pointer)) {
    out.status = st.status;
    out.done = st.done;
  } else {
    out.status = std::string(kCreated);
  }
  // The link is optional. The task exists by now, so a bad base address or template leaves `url`
  // unset instead of reporting the whole send as failed.
  if (auto base = system_address_check(c.config.base_url); base.ok()) {
    if (auto found = json_pointer_text(reply, c.config.url_pointer)) out.url = resolve_task_url(*base, *found);
    // The configured template is used only when the reply gave no usable address.
    if (!out.url && !unicode::trim(c.config.url_template).empty()) {
      auto filled = template_render(c.config.url_template, payload, TemplateMode::Address);
      if (filled.ok()) out.url = resolve_task_url(*base, *filled);
    }
  }
  return out;
}

Result<Created> create_jira(const JiraConnector& c, const TaskSource& source, std::stop_token stop) {
  const Json issue = jira_issue_build(c.config, source);
  auto reply = TV_TRY(jira_request(c, "POST", "/rest/api/3/issue", issue, "Utworzenie zadania w Jirze", stop));
  Json value;
  try {
    value = Json::parse(reply.text);
  } catch (...) {
    return AppError::msg("Jira zwróciła odpowiedź, która nie jest JSON-em.");
  }
  // Points into `value` and stays null unless the reply is an object with a string "key".
  const Json* key = nullptr;
  if (value.is_object())
    if (auto it = value.find("key"); it != value.end() && it->is_string()) key = &*it;
  if (!key) return msg_error("Jira nie zwróciła klucza utworzonego zadania.", "Jira didn't return the key of the created issue.");
  Created out;
  out.external_id = key->get<std::string>();
  // The issue already exists, so a failed status read must not lose its key: without the key no
  // link could be stored. The default status is used instead, and a later refresh can correct it.
  if (auto st = jira_status_get(c, out.external_id, stop); st.ok()) {
    out.status = st->name;
    out.done = st->done;
  } else {
    out.status = std::string(kCreated);
  }
  out.url = jira_site(c.config) + "/browse/" + url_encode_component(out.external_id);
  return out;
}

// Runs twice in create_external_task, before and after taking the slot. Reading the account first
// makes the lookup of the ticket come before the connector checks. A connector with no account_id
// serves tickets of any account.
Status phase_one_checks(store::Connection& conn, const ConnectorRow& row, std::int64_t ticket_id) {
  const auto account = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT account_id FROM tickets WHERE id = ?1", ticket_id));
  if (!row.enabled) return msg_error("ten łącznik jest wyłączony", "this connector is turned off");
  if (row.account_id && *row.account_id != account)
    return msg_error("ten łącznik jest przypisany do innego konta pocztowego",
                     "this connector is assigned to a different mail account");
  auto linked = TV_TRY(store::query_optional<std::int64_t>(
      conn, "SELECT 1 FROM ticket_links WHERE ticket_id = ?1 AND connector_id = ?2", ticket_id, row.id));
  if (linked)
    return msg_error("to zgłoszenie jest już wysłane do tego systemu", "this ticket has already been sent to this system");
  return {};
}

}  // namespace

// Relative text is resolved against the base, so "/tasks/7" becomes a page on the base's host.
// Other schemes are refused: "mailto:x" gives nullopt.
std::optional<std::string> resolve_task_url(const Url& base, std::string_view text) {
  auto url = url_parse(unicode::trim(text), &base);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return url->href();
}

// Checks, creates the outside task, then stores the link. The store lock is taken afresh for each
// stage and is not held during the request, which may take long.
Result<TicketLink> create_external_task(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                        std::string_view actor, const std::optional<Json>& form,
                                        std::stop_token stop) {
  ConnectorRow row;
  TaskSource source;
  {
    auto g = TV_TRY(store::store_lock(store));
    row = TV_TRY(connector_get(g.conn(), connector_id));
    // Loaded before the form, because zeltra_default_form takes this source as input.
    source = TV_TRY(ticket_task_source_load(g.conn(), ticket_id));
    if (row.kind == "zeltra") source.form = TV_TRY(zeltra_default_form(g.conn(), row, source, form));
    TV_TRY(phase_one_checks(g.conn(), row, ticket_id));
  }
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  {
    // A send of the same pair that passed the checks while this one waited for the slot has
    // stored its link by now: one pair never gets two outside tasks.
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(phase_one_checks(g.conn(), row, ticket_id));
  }
  Connector connector = TV_TRY(connector_open(store, row));
  Created created;
  if (auto* rest = std::get_if<RestConnector>(&connector)) {
    created = TV_TRY(create_rest(*rest, source, stop));
  } else if (auto* jira = std::get_if<JiraConnector>(&connector)) {
    created = TV_TRY(create_jira(*jira, source, stop));
  } else {
    auto z = TV_TRY(zeltra_create_task(std::get<ZeltraConnector>(connector), source, stop));
    // A new Zeltra task starts as not done; its creation result supplies only the id, address and
    // status.
    created = {z.external_id, z.url, z.status, false};
  }
  auto g = TV_TRY(store::store_lock(store));
  // One commit for the link and its history line: the lock is held for one write, not two.
  auto tx = TV_TRY(store::begin_transaction(g.conn()));
  TV_TRY(store::execute(g.conn(),
                        "INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, "
                        "last_checked, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)",
                        ticket_id, connector_id, created.external_id, created.url, created.status,
                        created.done ? 1 : 0, runtime::clock().unix_seconds()));
  TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, actor,
                                      "Utworzono zadanie w „" + row.name + "”: " + created.external_id));
  TV_TRY(tx.commit());
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

Result<Json> ticket_send_to_connector(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto link = create_external_task(store, ticket_id, connector_id, "user", std::nullopt);
  // Sent on success and failure alike, before the result is returned to the interface.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

}  // namespace torvelle::connectors
