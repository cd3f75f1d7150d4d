/*
 * Lets a caller link, start, list, finish and refresh outside tasks for a ticket. The Zeltra-only
 * operations first load the connector row and refuse other kinds, so nothing is sent for a
 * connector that can't do the job. Completing works for other kinds too, but takes dates, work
 * time and a comment for Zeltra alone. There, manage_finish_task first settles the values from the
 * user's input, Zeltra's prefilled form and a measured span, and only then does
 * manage_complete_task submit them.
 */
#include "connectors/manage/task_ops.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>

#include "connectors/operations.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/match.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

constexpr std::size_t kListedTasks = 30;
// 9999 hours: the most Zeltra's four hour digits hold.
constexpr std::uint64_t kMaxWorkMinutes = 599940;

// Empty text is false, so it never reads as zero minutes.
bool ascii_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// Pads but never cuts: 5 gives "05", 120 stays "120".
std::string two_digits(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, "0");
  return s;
}

AppError work_time_error(std::string_view raw) {
  return AppError::msg(i18n::trf("Czas wykonania „{raw}” jest nieprawidłowy: podaj GG:MM:SS (np. 00:30:00) albo liczbę minut.",
                                 "The work time “{raw}” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of minutes.",
                                 {i18n::arg("raw", raw)}));
}

// Both language versions of the action are passed in, so the refusal can name what was attempted.
Result<ConnectorRow> zeltra_gate(store::Store& store, std::int64_t connector_id, std::string_view what_pl,
                                 std::string_view what_en) {
  ConnectorRow row = TV_TRY(manage_connector_row(store, connector_id));
  if (row.kind != "zeltra") return connector_unsupported_error(row, what_pl, what_en);
  return row;
}

// The lock lasts just for this read, so it isn't held during the calls to Zeltra that follow.
Result<TicketLink> link_load(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto g = TV_TRY(store::store_lock(store));
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

Json candidate_json(const TaskMatch& m) {
  Json reasons = Json::array();
  // Reasons are given only together with a score; an unscored task shows a null score and an empty
  // list.
  if (m.score)
    for (const auto& r : m.reasons) reasons.push_back(r);
  Json j = Json::object();
  j["customer"] = m.task.customer_name;
  j["entered"] = m.task.entered;
  j["match_reasons"] = std::move(reasons);
  j["match_score"] = m.score ? Json(*m.score) : Json(nullptr);
  j["status"] = zeltra_status_label(m.task.status);
  j["task"] = m.task.number;
  j["title"] = m.task.name;
  return j;
}

}  // namespace

Result<ConnectorRow> manage_connector_row(store::Store& store, std::int64_t connector_id) {
  auto g = TV_TRY(store::store_lock(store));
  return connector_get(g.conn(), connector_id);
}

AppError connector_unsupported_error(const ConnectorRow& row, std::string_view what_pl, std::string_view what_en) {
  return AppError::msg(i18n::trf("Wtyczka „{}” (rodzaj {}) nie obsługuje tej operacji: {what}. Obsługuje ją tylko Zeltra.",
                                 "The connector “{}” (type {}) doesn't support this operation: {what}. Only Zeltra "
                                 "supports it.",
                                 {row.name, row.kind, i18n::arg("what", i18n::tr(what_pl, what_en))}));
}

// Three outcomes: nothing for an absent or blank date, the parsed date, or an error. Callers rely
// on "nothing" to mean that the user left the date to the prefilled form.
Result<std::optional<std::string>> finish_date_parse(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  const std::string_view t = unicode::trim(*text);
  if (t.empty()) return std::optional<std::string>();
  auto parsed = zeltra_datetime_parse(t);
  if (!parsed.ok() || parsed->empty())
    return AppError::msg(i18n::trf("Data „{raw}” jest nieprawidłowa (oczekiwano RRRR-MM-DD GG:MM).",
                                   "The date “{raw}” is invalid (expected YYYY-MM-DD HH:MM).", {i18n::arg("raw", t)}));
  return std::optional<std::string>(std::move(parsed).value());
}

// Three spellings are accepted: "90" is minutes and becomes "01:30:00", "1:30" has one colon and
// gets ":00" added, and other text is passed on as typed. zeltra_work_time_check has the final
// word on the result.
Result<std::string> work_time_parse(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  std::string candidate;
  if (ascii_digits(t)) {
    // Read digit by digit and stop at the cap, so twenty digits never overflow.
    std::uint64_t minutes = 0;
    for (char c : t) {
      minutes = minutes * 10 + static_cast<std::uint64_t>(c - '0');
      // The cap itself passes: 599940 gives "9999:00:00", while 599941 is refused.
      if (minutes > kMaxWorkMinutes) return work_time_error(t);
    }
    candidate = two_digits(minutes / 60) + ":" + two_digits(minutes % 60) + ":00";
  } else if (t.find(':') != std::string_view::npos && t.find(':') == t.rfind(':')) {
    candidate = std::string(t) + ":00";
  } else {
    candidate = std::string(t);
  }
  auto checked = zeltra_work_time_check(candidate);
  // Quotes the text as typed, not the candidate with its added seconds.
  if (!checked.ok()) return work_time_error(t);
  return std::move(checked).value();
}

// Compares the texts byte by byte, which matches time order only when both have the same
// fixed-width form with the year first. Pass parsed dates, not raw input. Equal dates are
// accepted.
Status finish_order_check(std::string_view started, std::string_view finished) {
  if (finished.compare(started) >= 0) return {};
  return AppError::msg(i18n::trf("Data zakończenia ({finished}) jest wcześniejsza niż data rozpoczęcia ({started}).",
                                 "The finish date ({finished}) is earlier than the start date ({started}).",
                                 {i18n::arg("finished", finished), i18n::arg("started", started)}));
}

Result<TicketLink> manage_link_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                    std::int64_t connector_id, std::string_view task, std::stop_token stop) {
  TV_TRY(zeltra_gate(store, connector_id, "podpięcie do istniejącego zadania", "linking to an existing task"));
  return zeltra_link_by_number(store, connector_id, ticket_id, task, actor, std::move(stop));
}

Result<TicketLink> manage_start_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                     std::int64_t connector_id, std::stop_token stop) {
  TV_TRY(zeltra_gate(store, connector_id, "rozpoczęcie zadania", "starting a task"));
  return zeltra_task_start(store, actor, ticket_id, connector_id, std::move(stop));
}

Result<Json> manage_list_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                               std::stop_token stop) {
  TV_TRY(zeltra_gate(store, connector_id, "lista istniejących zadań", "listing existing tasks"));
  const auto matches = TV_TRY(zeltra_tasks_for_ticket(store, ticket_id, connector_id, std::move(stop)));
  Json tasks = Json::array();
  // Keeps the order zeltra_tasks_for_ticket returned and takes the first 30.
  for (std::size_t i = 0; i < matches.size() && i < kListedTasks; ++i) tasks.push_back(candidate_json(matches[i]));
  const std::size_t total = matches.size();
  Json out = Json::object();
  // With 42 matches, 30 are listed and 12 omitted. The comparison guards the unsigned subtraction,
  // which would wrap to a huge number for a shorter list.
  out["omitted"] = total > kListedTasks ? total - kListedTasks : 0;
  out["tasks"] = std::move(tasks);
  out["total"] = total;
  return out;
}

// Plans the finish without submitting it. With both dates given, the prefilled form isn't needed
// and the task number comes from the link; otherwise the form supplies the number and the missing
// dates. A typed work time always wins over a measured or prefilled one.
Result<ZeltraFinishPlan> manage_finish_task(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                            const CompleteTaskArgs& input, std::stop_token stop) {
  TV_TRY(zeltra_gate(store, connector_id, "zakończenie z datami i czasem pracy", "finishing with dates and work time"));
  const TicketLink link = TV_TRY(link_load(store, ticket_id, connector_id));
  const std::optional<std::string> started = TV_TRY(finish_date_parse(input.started));
  const std::optional<std::string> finished = TV_TRY(finish_date_parse(input.finished));
  std::optional<std::string> work_time;
  // Blank text counts as not given, as it does for the dates.
  if (input.work_time && !unicode::trim(*input.work_time).empty())
    work_time = TV_TRY(work_time_parse(*input.work_time));
  const std::string comment = input.comment ? std::string(unicode::trim(*input.comment)) : std::string();

  ZeltraFinishPlan plan;
  plan.finish.comment = comment;
  if (started && finished) {
    if (!work_time) {
      // Refused before Zeltra is asked to measure a negative span.
      TV_TRY(finish_order_check(*started, *finished));
      work_time = TV_TRY(zeltra_work_time_between(store, *started, *finished, connector_id, stop));
    }
    plan.number = link.external_id;
    plan.finish.started = *started;
    plan.finish.finished = *finished;
    plan.finish.work_time = *work_time;
  } else {
    // `stop` is copied here, not moved, because measuring the span below may need it again.
    const ZeltraFinishPrefill prepared = TV_TRY(zeltra_finish_prepare_data(store, ticket_id, connector_id, stop));
    plan.finish.started = started ? *started : prepared.form.started;
    plan.finish.finished = finished ? *finished : prepared.form.finished;
    // Typing the same date as the form's is no change. If the form runs 08:00 to 09:00 and the
    // user gives 10:00 as the finish, its work time no longer fits, so the span 08:00 to 10:00 is
    // measured anew.
    const bool changed = (started && *started != prepared.form.started) ||
                         (finished && *finished != prepared.form.finished);
    if (work_time) {
      plan.finish.work_time = *work_time;
    } else if (changed) {
      TV_TRY(finish_order_check(plan.finish.started, plan.finish.finished));
      plan.finish.work_time =
          TV_TRY(zeltra_work_time_between(store, plan.finish.started, plan.finish.finished, connector_id, stop));
    } else {
      plan.finish.work_time = prepared.form.work_time;
    }
    plan.number = prepared.number;
  }
  // Covers the routes that skipped the earlier checks: a typed work time, or a prefilled form used
  // unchanged.
  TV_TRY(finish_order_check(plan.finish.started, plan.finish.finished));
  return plan;
}

Result<CompleteTaskOutcome> manage_complete_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                                 std::int64_t connector_id, const CompleteTaskArgs& input,
                                                 std::stop_token stop) {
  const ConnectorRow row = TV_TRY(manage_connector_row(store, connector_id));
  CompleteTaskOutcome out;
  out.link = TV_TRY(link_load(store, ticket_id, connector_id));
  // Comes before the checks of kind and input, so repeating a completed call succeeds without
  // contacting the outside system, even with arguments that would otherwise be refused.
  if (out.link.done) {
    out.already_done = true;
    return out;
  }
  if (row.kind != "zeltra") {
    // Refused rather than dropped, so the caller doesn't believe that dates or a comment were
    // recorded.
    if (input.any())
      return AppError::msg(i18n::trf(
          "Wtyczka „{}” (rodzaj {}) nie przyjmuje dat, czasu pracy ani komentarza przy zakończeniu: wywołaj bez nich.",
          "The connector “{}” (type {}) doesn't take dates, work time or a comment when completing: call it without "
          "them.",
          {row.name, row.kind}));
    out.link = TV_TRY(complete_linked_task(store, actor, ticket_id, connector_id, std::move(stop)));
    return out;
  }
  ZeltraFinishPlan plan = TV_TRY(manage_finish_task(store, ticket_id, connector_id, input, stop));
  out.link = TV_TRY(zeltra_task_finish(store, plan.finish, actor, ticket_id, connector_id, std::move(stop)));
  // Moved only after the finish call has used it. The caller thus gets the values actually
  // submitted, including those it didn't supply; other kinds leave this field unset.
  out.values = std::move(plan.finish);
  return out;
}

Result<TicketLink> manage_refresh_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                       std::int64_t connector_id, std::stop_token stop) {
  // Has no Zeltra gate: the request goes to refresh_linked_task whatever the connector's kind.
  return refresh_linked_task(store, actor, ticket_id, connector_id, std::move(stop));
}

}  // namespace torvelle::connectors
