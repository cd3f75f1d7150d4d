// Refresh and completion of one linked task, and their commands.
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
#include "sync/close_jobs.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace {

// The outside system's answer in one shape for REST, Jira and Zeltra. `status` is the text stored
// on the link, and `done` says whether the task counts as finished there.
struct Outcome {
  std::string status;
  bool done = false;
};

// Row and link copied out of the store, so the request to the outside system can run after the
// store lock is gone.
struct Loaded {
  ConnectorRow row;
  TicketLink link;
};

// The lock guard ends with this function, so callers hold no store lock while they wait on the
// network. If either read fails, the caller stops before any request is made.
Result<Loaded> load(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto g = TV_TRY(store::store_lock(store));
  Loaded out;
  out.row = TV_TRY(connector_get(g.conn(), connector_id));
  out.link = TV_TRY(ticket_link_get(g.conn(), ticket_id, connector_id));
  return out;
}

// The same shortened text is stored in last_error, returned to the caller and compared with the
// stored one by complete_linked_task. All three have to use this cut, or a long error would look
// new on each pass.
std::string failure_text(const AppError& e) {
  return std::string(unicode::cut_chars(error_display(e), kFailureTextChars));
}

// For status and completion calls the external id is the useful value, so the ticket's own fields
// are not loaded. The priority name is cleared so that no name of a priority goes out for a ticket
// that was not read.
TaskPayload link_payload(const TicketLink& link) {
  TaskSource empty;
  empty.priority_name.clear();
  return task_payload_build(empty, nullptr, link.external_id);
}

// Asks the outside system for the task's current state and changes nothing in the store. The
// caller records both success and failure.
Result<Outcome> refresh_outside(const Connector& connector, const TicketLink& link, std::stop_token stop) {
  if (const auto* c = std::get_if<RestConnector>(&connector)) {
    if (!c->config.status.configured())
      return msg_error("Łącznik nie ma ustawionej operacji „Pobierz status”.",
                       "The connector has no “Get status” operation set.");
    constexpr std::string_view kWhat = "Pobranie statusu";
    auto ex = TV_TRY(rest_op_run(*c, c->config.status, link_payload(link), kWhat, stop));
    const SecretList secrets = rest_masked_secrets(*c);
    // The secrets go along because a parse error quotes part of the reply, and that text ends up
    // in last_error.
    const Json value = TV_TRY(reply_json_parse(ex.reply, kWhat, secrets));
    // rest_status_read replaces a missing status with its fallback, which would store an empty
    // status as a success. Testing the pointer first turns that case into an error that shows the
    // pointer and an excerpt of the reply.
    if (!json_pointer_text(value, c->config.status_pointer))
      return AppError::msg(i18n::trf("{what}: w odpowiedzi nie ma statusu pod wskaźnikiem „{}”. Odpowiedź: {}",
                                     "{what}: the response has no status at the pointer “{}”. Response: {}",
                                     {c->config.status_pointer, response_excerpt(ex.reply.text, secrets),
                                      i18n::arg("what", kWhat)}));
    // The empty fallback is not reached here, since the test above has already found text at the
    // pointer.
    const RestStatus st = rest_status_read(c->config, value, "");
    return Outcome{st.status, st.done};
  }
  if (const auto* j = std::get_if<JiraConnector>(&connector)) {
    auto st = TV_TRY(jira_status_get(*j, link.external_id, stop));
    return Outcome{st.name, st.done};
  }
  // The two tests above have ruled out REST and Jira, so std::get finds the Zeltra connector here;
  // a new kind in the variant needs its own branch before this line.
  const auto& z = std::get<ZeltraConnector>(connector);
  auto row = TV_TRY(zeltra_task_status(z, link.external_id, stop));
  // An absent task is a successful reading, not an error, and is not taken as done. The ticket
  // therefore stays open when the task merely drops out of the list.
  if (!row) return Outcome{"Nie ma wśród otwartych zadań", false};
  // The code is compared before it becomes a label: `done` depends on "ZAK" alone, not on the
  // displayed text.
  return Outcome{zeltra_status_label(row->status), row->status == "ZAK"};
}

// Marks the task done in the outside system. A successful return has `done` set to true in each
// branch, and complete_linked_task relies on that when it writes done = 1.
Result<Outcome> complete_outside(const Connector& connector, const TicketLink& link, std::stop_token stop) {
  if (const auto* c = std::get_if<RestConnector>(&connector)) {
    // For REST, a call that rest_op_run accepts is enough to count as done; the reply is read
    // afterwards only for a nicer status text.
    auto ex = TV_TRY(rest_op_run(*c, c->config.complete, link_payload(link), "Oznaczenie zadania jako wykonanego", stop));
    std::optional<std::string> status;
    // A completion reply may be empty or not JSON, and that must not turn a finished task into a
    // failure. With the pointer "/state", {"state":"closed"} gives "closed", while an empty reply
    // gives "Wykonane".
    try {
      status = json_pointer_text(Json::parse(ex.reply.text), c->config.status_pointer);
    } catch (...) {
    }
    return Outcome{status.value_or("Wykonane"), true};
  }
  if (const auto* j = std::get_if<JiraConnector>(&connector)) {
    // The status is read first so that an issue already done gets no second transition. Its name
    // also goes into the error below when no transition fits.
    auto st = TV_TRY(jira_status_get(*j, link.external_id, stop));
    if (st.done) return Outcome{st.name, true};
    const std::string path = "/rest/api/3/issue/" + url_encode_component(link.external_id) + "/transitions";
    auto reply = TV_TRY(jira_request(*j, "GET", path, std::nullopt, "Pobranie przejść zadania z Jiry", stop));
    Json value;
    try {
      value = Json::parse(reply.text);
    } catch (...) {
      return AppError::msg("Jira zwróciła odpowiedź, która nie jest JSON-em.");
    }
    // Points into `value`, so `value` must stay alive and unchanged until the last use of
    // `chosen`.
    const Json* chosen = nullptr;
    if (value.is_object())
      if (auto t = value.find("transitions"); t != value.end() && t->is_array())
        for (const auto& tr : *t) {
          // Json::value throws on anything but an object, so other elements are skipped before the
          // lookup.
          if (!tr.is_object()) continue;
          auto key = tr.value(Json::json_pointer("/to/statusCategory/key"), Json());
          // The category key is compared, not the status name, because names differ between Jira
          // projects and languages. The first matching transition wins.
          if (key.is_string() && key.get<std::string>() == "done") {
            chosen = &tr;
            break;
          }
        }
    if (!chosen)
      return AppError::msg(i18n::trf(
          "Z obecnego statusu „{}” nie ma w Jirze przejścia do statusu z kategorii „Gotowe”. Zamknij zadanie w Jirze "
          "ręcznie.",
          "Jira has no transition from the current status “{}” to a status in the “Done” category. Close the issue in "
          "Jira manually.",
          {st.name}));
    auto id = chosen->find("id");
    // The id is sent back exactly as received, so one that is missing or not a string ends the
    // operation before the POST.
    if (id == chosen->end() || !id->is_string()) return AppError::msg("Jira zwróciła przejście bez identyfikatora.");
    // Builds a body such as {"transition":{"id":"31"}}.
    Json body = Json::object();
    Json inner = Json::object();
    inner["id"] = *id;
    body["transition"] = std::move(inner);
    TV_TRY(jira_request(*j, "POST", path, body, "Przejście zadania w Jirze do wykonanych", stop));
    // The target name comes from the transition just used, which saves another status request.
    // "Gotowe" stands in when the name is absent.
    auto to_name = chosen->value(Json::json_pointer("/to/name"), Json());
    return Outcome{to_name.is_string() ? to_name.get<std::string>() : std::string("Gotowe"), true};
  }
  // Zeltra tasks are not completed on this path. The message still goes through the caller's
  // failure handling, so it is stored on the link like other errors.
  return AppError::msg(
      "Zadanie w Zeltra kończy się przyciskiem „Zakończ…” w zgłoszeniu (z czasem wykonania i komentarzem).");
}

// Leaves status and done as they were, so the last known state survives a failed check. It opens
// no transaction of its own, which lets complete_linked_task include it in its commit.
Status store_failure(store::Connection& conn, const TicketLink& link, const std::string& text) {
  TV_TRY(store::execute(conn,
                        "UPDATE ticket_links SET last_checked = ?3, last_error = ?4 WHERE ticket_id = ?1 AND "
                        "connector_id = ?2",
                        link.ticket_id, link.connector_id, runtime::clock().unix_seconds(), text));
  return {};
}

// Closing because the outside task is done: the account's close action, except that mail is
// never deleted for good by an outside system's word; such an account's mail stays in place.
Status close_for_done(store::Connection& conn, std::int64_t ticket_id) {
  tickets::TicketChange change;
  change.status = std::string(tickets::kStatusClosed);
  // Asked before the patch is applied, because only the "delete" action needs a closer look; other
  // actions run as the account has them set.
  const auto action = TV_TRY(tickets::ticket_close_action(conn, ticket_id, std::nullopt));
  if (action == "delete") {
    const auto account = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT account_id FROM tickets WHERE id = ?1", ticket_id));
    const auto settings = TV_TRY(sync::close_settings_get(conn, account));
    // Deleting goes ahead only when delete_mode is "trash" and a trash folder is set. With "trash"
    // but no folder, or with another mode, on_close becomes "nothing": the ticket closes and the
    // mail stays.
    if (settings.delete_mode != "trash" || !settings.trash) change.on_close = "nothing";
  }
  return tickets::apply_ticket_patch(conn, ticket_id, change, "connector");
}

}  // namespace

// Runs in three steps: read under the store lock, ask the outside system without it, then write
// the result under a new lock. An outside failure is both stored on the link and returned to the
// caller.
Result<TicketLink> refresh_linked_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                       std::int64_t connector_id, std::stop_token stop) {
  const Loaded loaded = TV_TRY(load(store, ticket_id, connector_id));
  // Held in a local until return, so the slot covers the request and the writes after it. A second
  // operation on the same pair gets the busy error instead of waiting.
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  // The lambda catches the early returns of TV_TRY. Without it, a failure to open the connector or
  // reach the system would leave the function before store_failure could record it.
  Result<Outcome> outcome = [&]() -> Result<Outcome> {
    const Connector connector = TV_TRY(connector_open(store, loaded.row));
    return refresh_outside(connector, loaded.link, stop);
  }();
  auto g = TV_TRY(store::store_lock(store));
  if (!outcome.ok()) {
    const std::string text = failure_text(outcome.error());
    TV_TRY(store_failure(g.conn(), loaded.link, text));
    return AppError::msg(text);
  }
  // Once done, a link stays done. If the task is reopened outside, the new status text is stored
  // but the flag remains 1.
  const bool done = outcome->done || loaded.link.done;
  TV_TRY(store::execute(g.conn(),
                        "UPDATE ticket_links SET status = ?3, done = ?4, last_checked = ?5, last_error = NULL WHERE "
                        "ticket_id = ?1 AND connector_id = ?2",
                        ticket_id, connector_id, outcome->status, done ? 1 : 0, runtime::clock().unix_seconds()));
  // Only the step from not done to done touches the ticket. A ticket reopened by hand later is not
  // closed again by the next refresh.
  if (outcome->done && !loaded.link.done) {
    const auto status = TV_TRY(store::query_one<std::string>(g.conn(), "SELECT status FROM tickets WHERE id = ?1", ticket_id));
    if (status != tickets::kStatusClosed) {
      TV_TRY(close_for_done(g.conn(), ticket_id));
      TV_TRY(tickets::record_ticket_event(
          g.conn(), ticket_id, "connector",
          i18n::trf("Zadanie {} w „{}” jest wykonane: zgłoszenie zamknięte", "Task {} in “{}” is done: ticket closed",
                    {loaded.link.external_id, loaded.row.name})));
    } else {
      // The ticket was closed already, so only the history line is added, under the caller's
      // actor. In the branch above the connector did the closing and is named as the actor.
      TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, actor,
                                          i18n::trf("Zadanie {} w „{}” jest wykonane", "Task {} in “{}” is done",
                                                    {loaded.link.external_id, loaded.row.name})));
    }
  }
  // Read again so the caller gets the row as stored, including the new check time.
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

// Completes the task outside and records it on the link and in the history. The ticket's own
// status is not touched here, unlike in refresh_linked_task.
Result<TicketLink> complete_linked_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                        std::int64_t connector_id, std::stop_token stop) {
  const Loaded loaded = TV_TRY(load(store, ticket_id, connector_id));
  // A link already done is returned as it is, with no request and no new history line.
  if (loaded.link.done) return loaded.link;
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  Result<Outcome> outcome = [&]() -> Result<Outcome> {
    const Connector connector = TV_TRY(connector_open(store, loaded.row));
    return complete_outside(connector, loaded.link, stop);
  }();
  auto g = TV_TRY(store::store_lock(store));
  // The link and its history line in one commit.
  auto tx = TV_TRY(store::begin_transaction(g.conn()));
  if (!outcome.ok()) {
    const std::string text = failure_text(outcome.error());
    // The stored link as it is now: a repeated failure with the same text adds no history line,
    // so a workflow without a done transition does not grow the history every pass.
    auto current = TV_TRY(ticket_link_get(g.conn(), ticket_id, connector_id));
    // Must come after `current` is read: this update overwrites the last_error that the next test
    // compares.
    TV_TRY(store_failure(g.conn(), loaded.link, text));
    if (current.last_error != text)
      TV_TRY(tickets::record_ticket_event(
          g.conn(), ticket_id, actor,
          i18n::trf("Nie udało się oznaczyć zadania {} w „{}” jako wykonane: {text}",
                    "Couldn't mark task {} in “{}” as done: {text}",
                    {loaded.link.external_id, loaded.row.name, i18n::arg("text", text)})));
    // The failure path commits too, since the stored error and its history line are the result
    // worth keeping.
    TV_TRY(tx.commit());
    return AppError::msg(text);
  }
  TV_TRY(store::execute(g.conn(),
                        "UPDATE ticket_links SET status = ?3, done = 1, last_checked = ?4, last_error = NULL WHERE "
                        "ticket_id = ?1 AND connector_id = ?2",
                        ticket_id, connector_id, outcome->status, runtime::clock().unix_seconds()));
  TV_TRY(tickets::record_ticket_event(
      g.conn(), ticket_id, actor,
      "Oznaczono zadanie " + loaded.link.external_id + " w „" + loaded.row.name + "” jako wykonane"));
  TV_TRY(tx.commit());
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

// A ticket without links gives an empty array, not null.
Result<Json> ticket_links_list(store::Store& store, std::int64_t ticket_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto links = TV_TRY(ticket_external_links_load(g.conn(), ticket_id));
  Json out = Json::array();
  for (const auto& l : links) out.push_back(ticket_link_json(l));
  return out;
}

Result<Json> ticket_link_refresh(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto link = refresh_linked_task(store, "user", ticket_id, connector_id);
  // Sent before the result is examined, because a failed refresh also changes the link by storing
  // last_error, and views need to show it.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

Result<Json> ticket_link_complete(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto link = complete_linked_task(store, "user", ticket_id, connector_id);
  // Sent on failure as well, for the same reason as in ticket_link_refresh.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

}  // namespace torvelle::connectors
