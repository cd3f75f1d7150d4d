/*
 * Moves the Zeltra task linked to a ticket from open to finished over Zeltra's PHP endpoints, and
 * mirrors the outcome in the local link and the ticket's events. A start sets the status, reads
 * the task back and stores that row; a finish saves the form's dates, comment and work time first
 * and sets the closing status after it. The prefill for the finish form comes from the task's row
 * and from Zeltra's own clock and work-time calculation. Dates pass zeltra_datetime_parse and
 * durations zeltra_work_time_check before they are sent. The commands at the end wrap these steps
 * as JSON and announce the change.
 */
#include "connectors/zeltra/lifecycle.h"

#include <chrono>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "connectors/http.h"
#include "connectors/operations.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/tasks.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"
#include "runtime/local_time.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace {

// Both labels go to users as the prefix of error texts. kStartLabel also serves finish_in_zeltra,
// which may have to move a task to AKT before closing it.
constexpr std::string_view kStartLabel = "Rozpoczęcie zadania w Zeltra";
constexpr std::string_view kCloseLabel = "Zamknięcie zadania w Zeltra";

// Shared by the refusals of zeltra_work_time_check, so it also appears when the malformed value
// came from a Zeltra reply and not from the user.
AppError work_time_error() { return AppError::msg("Czas wykonania podaj jako GG:MM:SS, np. 01:30:00."); }

// Bounds the text to kFailureTextChars characters; zeltra_task_finish stores the result in
// last_error and returns the same text, so the link and the caller show one message.
std::string cut_failure(const AppError& e) {
  return std::string(unicode::cut_chars(error_display(e), kFailureTextChars));
}

}  // namespace

std::string zeltra_local_now() {
  // Floored to whole seconds because date::format prints a fraction for %S when the time point is
  // finer than a second, and the format sent to Zeltra has none.
  const auto secs = std::chrono::floor<std::chrono::seconds>(runtime::clock().wall());
  return date::format("%Y-%m-%d %H:%M:%S", runtime::local_zone()->to_local(secs));
}

// Missing keys leave their field empty, and the dates and work time are checked only when the form
// is used. An unknown key is an error, so a misspelt name can't silently lose a value.
Result<ZeltraFinish> zeltra_finish_from_json(const Json& value) {
  if (!value.is_object()) return AppError::msg("invalid type: " + json_unexpected(value) + ", expected struct ZeltraFinish");
  ZeltraFinish f;
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::string* target = nullptr;
    if (it.key() == "started") target = &f.started;
    else if (it.key() == "finished") target = &f.finished;
    else if (it.key() == "workTime") target = &f.work_time;
    else if (it.key() == "comment") target = &f.comment;
    if (!target)
      return AppError::msg("unknown field `" + it.key() +
                           "`, expected one of `started`, `finished`, `workTime`, `comment`");
    if (auto e = zeltra_read_string(it.value(), *target)) return AppError::msg(*e);
  }
  return f;
}

Json zeltra_finish_to_json(const ZeltraFinish& f) {
  Json j = Json::object();
  j["started"] = f.started;
  j["finished"] = f.finished;
  j["workTime"] = f.work_time;
  j["comment"] = f.comment;
  return j;
}

// A reply that arrives and parses is not yet a success: it must contain an item whose id equals
// `number`, otherwise the change is reported as unconfirmed.
Status zeltra_task_status_change(const ZeltraClient& client, std::string_view number, std::string_view status,
                                 std::string_view label, std::stop_token stop) {
  // The number is joined to the query string without encoding, so this check must come before the
  // path is built. `status` is joined the same way; the callers here pass only the literals AKT
  // and ZAK.
  if (!zeltra_digits_only(number)) return AppError::msg("Nie znam numeru zadania w Zeltra (odśwież stan zadania).");
  std::string path = "php/change_task_status.php?id_bzad=";
  path += number;
  path += "&status=";
  path += status;
  const std::string reply = TV_TRY(zeltra_call(client, "GET", path, label, std::nullopt, std::move(stop)));
  const auto items = TV_TRY(zeltra_xml_parse(reply));
  for (const auto& item : items)
    if (item.id == number) return {};
  return AppError::msg(std::string(label) + ": Zeltra nie potwierdził zmiany zadania " + std::string(number) + ".");
}

// Decides from the stored link alone, without asking Zeltra, so the refusal costs no request.
Status zeltra_link_not_done(const TicketLink& link) {
  if (!link.done) return {};
  return AppError::msg("Zadanie " + link.external_id +
                       " jest już zakończone; zakończonego zadania nie zmienia się z Torvelle.");
}

Result<TicketLink> zeltra_task_start(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                     std::int64_t connector_id, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  // Zeltra would take a finished task back into progress, and nothing here would ever mark the
  // link done again.
  TV_TRY(zeltra_link_not_done(link));
  // The slot stays in scope to the end of the function, so it covers both the requests to Zeltra
  // and the write of the link that follows them.
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  TV_TRY(zeltra_task_status_change(z.client, link.external_id, "AKT", kStartLabel, stop));
  // Read back after the change because the link and the event need the row as Zeltra now holds it,
  // with its start date. If the list lacks the task, the function returns before touching the
  // link, although Zeltra has already confirmed the new status.
  const auto row = TV_TRY(zeltra_task_status(z.client, link.external_id, stop));
  if (!row) return AppError::msg("Zadanie rozpoczęte, ale Zeltra nie pokazuje go na liście zadań w toku.");
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(ticket_link_update(g.conn(), ticket_id, connector_id, z.client.config.base_url, *row, false));
  // The leading space and the brackets belong to the value, so a row without a start date leaves
  // no empty brackets in the event text.
  const std::string when = row->data_rozp.empty() ? std::string() : " (" + row->data_rozp + ")";
  const std::string text = i18n::trf("Rozpoczęto zadanie {} w „{}”{when}", "Started task {} in “{}”{when}",
                                     {row->id_bzad, z.row.name, i18n::arg("when", when)});
  TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, actor, text));
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

// Splits at colons, then checks the three parts. "1:30:00" gives "1", "30", "00" and returns
// "01:30:00"; "120:05:09" comes back as it is; "1:30" has two parts and "1:60:00" has minutes
// above 59, so both are refused.
Result<std::string> zeltra_work_time_check(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = t.find(':', start);
    parts.push_back(t.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    // `start` is at most the length of the text, which substr accepts; a trailing colon therefore
    // adds an empty last part, and "1:30:" fails the length check below instead of passing as two
    // parts.
    start = colon + 1;
  }
  if (parts.size() != 3) return work_time_error();
  if (parts[0].empty() || parts[0].size() > 4 || !zeltra_digits_only(parts[0])) return work_time_error();
  // With two digits guaranteed, a first digit of at most 5 is enough to keep minutes and seconds
  // within 00 to 59.
  for (std::size_t i = 1; i < 3; ++i)
    if (parts[i].size() != 2 || !zeltra_digits_only(parts[i]) || parts[i][0] > '5') return work_time_error();
  std::string hours(parts[0]);
  if (hours.size() < 2) hours.insert(0, "0");
  return hours + ":" + std::string(parts[1]) + ":" + std::string(parts[2]);
}

Result<std::string> zeltra_czas_read(std::string_view reply) {
  const auto items = TV_TRY(zeltra_xml_parse(reply));
  // An item whose "czas" is empty still ends the search and yields an empty text, not an error;
  // where a duration is expected, zeltra_work_time_check then refuses it.
  for (const auto& item : items)
    if (auto it = item.fields.find("czas"); it != item.fields.end()) return std::string(unicode::trim(it->second));
  return AppError::msg("Zeltra nie zwrócił pola „czas”.");
}

Result<std::string> zeltra_work_time_request(const ZeltraClient& client, std::string_view started,
                                             std::string_view finished, std::stop_token stop) {
  const std::string from = TV_TRY(zeltra_datetime_parse(started));
  const std::string to = TV_TRY(zeltra_datetime_parse(finished));
  const std::string reply = TV_TRY(zeltra_call(client, "GET",
                                               "php/get_date_range_to_work_hours.php?data_od=" +
                                                   url_encode_component(from) + "&data_do=" + url_encode_component(to),
                                               "Wyliczenie czasu pracy w Zeltra", std::nullopt, std::move(stop)));
  const std::string czas = TV_TRY(zeltra_czas_read(reply));
  // Zeltra's answer goes through the same check as typed values, so "7:30:00" is returned as
  // "07:30:00" and anything that isn't a duration becomes an error.
  return zeltra_work_time_check(czas);
}

Result<std::string> zeltra_work_time_between(store::Store& store, std::string_view started, std::string_view finished,
                                             std::int64_t connector_id, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  return zeltra_work_time_request(z.client, started, finished, std::move(stop));
}

Result<ZeltraFinishPrefill> zeltra_finish_prepare_data(store::Store& store, std::int64_t ticket_id,
                                                       std::int64_t connector_id, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  const auto row = TV_TRY(zeltra_task_status(z.client, link.external_id, stop));
  if (!row)
    return AppError::msg(i18n::trf("nie ma zadania {} wśród otwartych zadań w Zeltra",
                                   "task {} isn't among the open tasks in Zeltra", {link.external_id}));
  // Refreshing the link is a side benefit: a failed lock or update is ignored and the form still
  // opens. The lock lives only for this `if`, so it is released before the next requests to
  // Zeltra.
  if (auto g = store::store_lock(store); g.ok())
    (void)ticket_link_update(g->conn(), ticket_id, connector_id, z.client.config.base_url, *row, row->status == "ZAK");
  const std::string now = zeltra_local_now();
  const std::string reply =
      TV_TRY(zeltra_call(z.client, "GET", "php/get_current_timestamp.php?data_rozp=" + url_encode_component(now),
                         "Pobranie czasu z Zeltra", std::nullopt, stop));
  // The same field name carries a timestamp here and a duration in zeltra_work_time_request. A
  // failed request has already ended the function; an unreadable reply only makes the form fall
  // back to the local clock.
  auto czas = zeltra_czas_read(reply);
  ZeltraFinishPrefill out;
  out.number = row->id_bzad;
  out.status = zeltra_status_label(row->status);
  out.form.finished = czas.ok() ? *czas : now;
  // Without a recorded start the form begins at its own finish time, which gives a span of zero
  // length that the user can correct.
  out.form.started = row->data_rozp.empty() ? out.form.finished : row->data_rozp;
  auto work = zeltra_work_time_request(z.client, out.form.started, out.form.finished, stop);
  // A failed calculation does not block the form. The substitute has the shape that
  // zeltra_work_time_check accepts.
  out.form.work_time = work.ok() ? *work : std::string("00:00:00");
  return out;
}

namespace {

// The Zeltra part of a finish; its message is what the link records.
Status finish_in_zeltra(const ZeltraClient& client, const TicketLink& link, const ZeltraFinish& finish,
                        std::stop_token stop) {
  const auto row = TV_TRY(zeltra_task_status(client, link.external_id, stop));
  if (!row) return AppError::msg("Nie ma zadania " + link.external_id + " wśród otwartych zadań w Zeltra.");
  // Someone may have closed the task in Zeltra itself. That counts as success without sending the
  // form, so the caller goes on to mark the link done.
  if (row->status == "ZAK") return {};
  if (row->status == "WPR") TV_TRY(zeltra_task_status_change(client, row->id_bzad, "AKT", kStartLabel, stop));
  const std::string started = TV_TRY(zeltra_datetime_parse(finish.started));
  const std::string finished = TV_TRY(zeltra_datetime_parse(finish.finished));
  // Needed because zeltra_datetime_parse turns an empty text into an empty result, not an error.
  if (started.empty() || finished.empty()) return AppError::msg("Podaj datę rozpoczęcia i zakończenia.");
  // Comparing text is enough: both values have fixed widths with the largest unit first, so
  // "2024-03-09 17:00:00" sorts before "2024-03-10 08:00:00". Equal times are allowed.
  if (finished < started) return AppError::msg("Data zakończenia jest wcześniejsza niż data rozpoczęcia.");
  const std::string comment(unicode::cut_chars(unicode::trim(finish.comment), 20000));
  const std::string work = TV_TRY(zeltra_work_time_check(finish.work_time));
  const std::string body = "data_wprow=" + url_encode_component(row->data_wprow) +
                           "&data_rozp=" + url_encode_component(started) +
                           "&data_zak=" + url_encode_component(finished) + "&komentarz=" + url_encode_component(comment) +
                           "&czas_wyk=" + url_encode_component(work) + "&id_bzad=" + url_encode_component(row->id_bzad);
  // The details are saved before the status changes; if the save fails, the task is not set to ZAK
  // and so isn't closed without its dates and work time.
  TV_TRY(zeltra_call(client, "POST", "php/update_finished_task.php", "Zapis zakończenia zadania w Zeltra", body, stop));
  return zeltra_task_status_change(client, row->id_bzad, "ZAK", kCloseLabel, stop);
}

}  // namespace

Result<TicketLink> zeltra_task_finish(store::Store& store, const ZeltraFinish& finish, std::string_view actor,
                                      std::int64_t ticket_id, std::int64_t connector_id, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  // Held in a variable and not passed through TV_TRY, because a failure must first be written to
  // the link under the Store lock.
  const Status outcome = finish_in_zeltra(z.client, link, finish, stop);
  auto g = TV_TRY(store::store_lock(store));
  if (!outcome.ok()) {
    const std::string text = cut_failure(outcome.error());
    // Only the check time and the error text change; the rest of the link keeps its last known
    // state.
    TV_TRY(store::execute(g.conn(),
                          "UPDATE ticket_links SET last_checked = ?3, last_error = ?4 WHERE ticket_id = ?1 AND "
                          "connector_id = ?2",
                          ticket_id, connector_id, runtime::clock().unix_seconds(), text));
    return AppError::msg(text);
  }
  // The task isn't read again after closing. The row carries just the number and the final status,
  // and its other fields stay at their defaults.
  ZeltraTaskRow done;
  done.id_bzad = link.external_id;
  done.status = "ZAK";
  TV_TRY(ticket_link_update(g.conn(), ticket_id, connector_id, z.client.config.base_url, done, true));
  const std::string_view comment = unicode::trim(finish.comment);
  std::string suffix;
  // The event quotes at most 200 characters, while Zeltra received up to 20,000. The separator is
  // part of the suffix, so an empty comment leaves no stray comma.
  if (!comment.empty())
    suffix = i18n::trf(", komentarz: „{}”", ", comment: “{}”", {std::string(unicode::cut_chars(comment, 200))});
  const std::string text =
      i18n::trf("Zakończono zadanie {} w „{}” (czas wykonania {}){comment}",
                "Finished task {} in “{}” (work time {}){comment}",
                {link.external_id, z.row.name, std::string(unicode::trim(finish.work_time)), i18n::arg("comment", suffix)});
  TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, actor, text));
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_start(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto link = zeltra_task_start(store, "user", ticket_id, connector_id);
  // Announced before the result is checked, so listeners are told after a failed start as well.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

Result<Json> zeltra_work_time(store::Store& store, std::int64_t connector_id, std::string started,
                              std::string finished) {
  return Json(TV_TRY(zeltra_work_time_between(store, started, finished, connector_id)));
}

Result<Json> zeltra_finish_prepare(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  const auto p = TV_TRY(zeltra_finish_prepare_data(store, ticket_id, connector_id));
  Json j = Json::object();
  j["number"] = p.number;
  // This is the display label that zeltra_status_label made, not a status code such as AKT.
  j["status"] = p.status;
  j["form"] = zeltra_finish_to_json(p.form);
  return j;
}

Result<Json> zeltra_finish(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                           ZeltraFinish finish) {
  auto link = zeltra_task_finish(store, finish, "user", ticket_id, connector_id);
  // Must come before the error return: a failed finish may have written last_error and
  // last_checked to the link, and views have to pick that up.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

}  // namespace torvelle::connectors
