/*
 * Finds obstacles to an outside-task call that the local database already shows and words the
 * refusal. outside_task_gate lets other tools pass, checks the ticket, loads the connector and the
 * link through outside_task_lookup, then applies the rules for linking, starting and completing.
 * It returns at the first obstacle, so the order of the checks decides which text is given. It
 * only reads rows and sends nothing to the connector.
 */
#include "ai/chat/external/gate.h"

#include <tuple>

#include <nlohmann/json.hpp>

#include "ai/chat/screen.h"
#include "i18n/i18n.h"

namespace torvelle::chat {

namespace {

constexpr std::string_view kZeltra = "zeltra";

std::string unsupported_operation_text(const OutsideTask& t, std::string_view pl_what, std::string_view en_what) {
  return i18n::trf("Wtyczka „{}” (rodzaj {}) nie obsługuje tej operacji: {}. Obsługuje ją tylko Zeltra.",
                   "The connector “{}” (type {}) doesn't support this operation: {what}. Only Zeltra supports it.",
                   {i18n::FmtArg(t.connector_name), i18n::FmtArg(t.connector_kind),
                    i18n::arg("what", i18n::tr(pl_what, en_what))});
}

// Needs t.link to be set, as it is dereferenced without a check; the gate tests it before calling.
std::string already_linked_text(const OutsideTask& t) {
  return i18n::trf("To zgłoszenie ma już zadanie {number} w „{}”.", "This ticket already has task {number} in “{}”.",
                   {i18n::arg("number", t.link->external_id), i18n::FmtArg(t.connector_name)});
}

// Only the presence of a key counts, so a "comment" that is null or an empty string still counts
// as given.
bool any_arg_present(const Json& args, std::initializer_list<std::string_view> keys) {
  if (!args.is_object()) return false;
  for (auto k : keys) {
    if (args.contains(k)) return true;
  }
  return false;
}

}  // namespace

std::optional<OutsideTask> outside_task_lookup(store::Connection& conn, const Json& args) {
  auto ticket = call_arg_int(args, "ticket_id");
  auto connector = call_arg_int(args, "connector_id");
  // A missing argument, an unknown connector and a failed query all give the same empty result,
  // which the gate answers with one text.
  if (!ticket || !connector) return std::nullopt;
  auto row = store::query_optional<std::tuple<std::string, std::string>>(
      conn, "SELECT name, kind FROM connectors WHERE id = ?1", *connector);
  if (!row.ok() || !row->has_value()) return std::nullopt;
  OutsideTask t;
  t.connector_name = std::get<0>(**row);
  t.connector_kind = std::get<1>(**row);
  auto link = store::query_optional<std::tuple<std::string, std::string, std::int64_t>>(
      conn, "SELECT external_id, status, done FROM ticket_links WHERE ticket_id = ?1 AND connector_id = ?2", *ticket,
      *connector);
  // A missing link is no error here: the task is returned with link empty, and the gate decides
  // for each operation whether that matters. Any done value other than 0 reads as finished.
  if (link.ok() && link->has_value()) {
    t.link = OutsideLink{std::get<0>(**link), std::get<1>(**link), std::get<2>(**link) != 0};
  }
  return t;
}

std::optional<std::string> outside_task_gate(store::Connection& conn, std::string_view name, const Json& args) {
  const bool link_call = name == "link_external_task";
  const bool start_call = name == "start_external_task";
  const bool complete_call = name == "complete_external_task";
  if (!link_call && !start_call && !complete_call) return std::nullopt;

  // A ticket_id that can't be read becomes 0 and goes through the same lookup, so without a row of
  // that id the refusal speaks of ticket #0.
  const std::int64_t ticket = call_arg_int(args, "ticket_id").value_or(0);
  auto found = store::query_optional<std::int64_t>(conn, "SELECT id FROM tickets WHERE id = ?1", ticket);
  if (!found.ok() || !found->has_value()) {
    return i18n::trf("Nie ma zgłoszenia #{}.", "There's no ticket #{}.", {i18n::FmtArg(static_cast<long long>(ticket))});
  }
  auto task = outside_task_lookup(conn, args);
  if (!task) {
    return i18n::tr("Nie ma takiej wtyczki (sprawdź list_connectors).",
                    "There's no such connector (check list_connectors).");
  }
  const bool zeltra = task->connector_kind == kZeltra;
  // Linking needs the link to be absent, while the checks further down need it to be present, so
  // this branch returns on its own.
  if (link_call) {
    if (!zeltra) return unsupported_operation_text(*task, "podpięcie do istniejącego zadania", "linking to an existing task");
    if (task->link) return already_linked_text(*task);
    return std::nullopt;
  }
  // Starting is limited to one kind of connector. Completing goes on for other kinds and is held
  // back below only by the extra arguments it brings.
  if (start_call && !zeltra) return unsupported_operation_text(*task, "rozpoczęcie zadania", "starting a task");
  if (!task->link) {
    return i18n::trf(
        "To zgłoszenie nie jest połączone z „{}”: najpierw send_ticket_to_connector albo link_external_task.",
        "This ticket isn't linked to “{}”: use send_ticket_to_connector or link_external_task first.",
        {i18n::FmtArg(task->connector_name)});
  }
  if (task->link->done) {
    return i18n::trf("Zadanie {number} w „{}” jest już zakończone: nie ma nic do zmiany.",
                     "Task {number} in “{}” is already done: nothing to change.",
                     {i18n::arg("number", task->link->external_id), i18n::FmtArg(task->connector_name)});
  }
  // The details are refused openly instead of being dropped, so the model learns that they would
  // not be recorded and can call again without them.
  if (complete_call && !zeltra && any_arg_present(args, {"started", "finished", "work_time", "comment"})) {
    return i18n::trf(
        "Wtyczka „{}” (rodzaj {}) nie przyjmuje dat, czasu pracy ani komentarza przy zakończeniu: wywołaj bez nich.",
        "The connector “{}” (type {}) doesn't take dates, work time or a comment when completing: call it without "
        "them.",
        {i18n::FmtArg(task->connector_name), i18n::FmtArg(task->connector_kind)});
  }
  return std::nullopt;
}

}  // namespace torvelle::chat
