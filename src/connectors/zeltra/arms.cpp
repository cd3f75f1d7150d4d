// The framework's Zeltra arms: the default form of a ticket, the creation of a task from a form,
// the state of a linked task (in tasks.cpp) and the connection test.
#include <chrono>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "connectors/http.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/tasks.h"
#include "connectors/zeltra_arms.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "runtime/local_time.h"

namespace torvelle::connectors {

namespace {

// The local wall clock at `t`, "%Y-%m-%d %H:%M:%S".
std::string local_seconds_text(std::chrono::system_clock::time_point t) {
  // Cut to whole seconds because the seconds field is printed with a fraction when the time has a
  // finer precision.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto local = runtime::local_zone()->to_local(secs);
  return date::format("%Y-%m-%d %H:%M:%S", local);
}

}  // namespace

Result<Json> zeltra_default_form(store::Connection& conn, const ConnectorRow& row, const TaskSource& source,
                                 const std::optional<Json>& form) {
  // A form that is already there is returned as it is, without touching the configuration or the
  // database.
  if (form) return *form;
  Json value;
  try {
    value = Json::parse(row.config);
  } catch (...) {
    return AppError::msg("konfiguracja łącznika w bazie jest uszkodzona");
  }
  auto config = zeltra_config_from_json(value);
  if (!config.ok()) return AppError::msg("Konfiguracja łącznika jest nieprawidłowa: " + config.error().text());
  const ZeltraForm f = TV_TRY(zeltra_form_from_ticket(conn, row.id, *config, source));
  return zeltra_form_to_json(f);
}

// Checks the form and finds the employee before the POST, so a failure in either creates nothing.
// After the POST has been accepted, the remaining steps just improve the result and can't turn it
// into an error.
Result<ZeltraCreated> zeltra_create_task(const ZeltraConnector& c, const TaskSource& source, std::stop_token stop) {
  // A missing form is read as an empty object, so the form reader decides what missing fields
  // mean.
  auto form = zeltra_form_from_json(source.form.value_or(Json::object()));
  if (!form.ok()) return AppError::msg("Pola zadania Zeltra są nieprawidłowe: " + form.error().text());
  const std::int64_t employee = TV_TRY(zeltra_employee_id(c, stop));
  const auto now = runtime::clock().wall();
  // The mark is the creation time in milliseconds since the epoch. It is sent with the task and
  // later used to find the row. The local time text comes from the same clock reading, so the two
  // agree.
  const std::int64_t mark = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string body = TV_TRY(zeltra_form_fields(*form, employee, mark + 1, mark, local_seconds_text(now)));
  const std::string reply =
      TV_TRY(zeltra_call(c, "POST", "php/task_data.php?editing=true", "Zapis zadania w Zeltra", body, stop));
  // A reply that can be read is not yet a success: any type other than "inserted" is an error,
  // with at most 200 characters of the server's text.
  const auto [type, text] = TV_TRY(zeltra_save_reply_read(reply));
  if (type != "inserted") {
    std::string detail;
    if (!text.empty()) detail = ": " + std::string(unicode::cut_chars(text, 200));
    return AppError::msg(i18n::end_sentence("Zeltra nie zapisał zadania (odpowiedź „" + type + "”)" + detail));
  }
  ZeltraCreated out;
  // The mark stands in as the task's id until the list gives its number.
  out.external_id = std::to_string(mark);
  out.status = zeltra_status_label("WPR");
  out.url = zeltra_url(c.config.base_url, "");
  // The task exists now; a list that cannot be read only leaves the link on the creation mark.
  if (auto list = zeltra_tasks_get(c, "WPR", form->customer_id, employee, stop); list.ok()) {
    if (auto found = zeltra_task_rows_parse(*list, out.external_id); found.ok() && *found) {
      const ZeltraTaskRow row = zeltra_task_row_read(**found);
      // A row that has no number yet keeps the mark and the status label set above; otherwise both
      // are replaced together, from the same row.
      if (!row.id_bzad.empty()) {
        out.external_id = row.id_bzad;
        out.status = zeltra_status_label(row.status);
      }
    }
  }
  return out;
}

// Runs the employee lookup, then the customer list for the number found, then its parsing. The
// first failure ends the test with its own message, so success shows that login, employee and
// customers can all be read.
ConnectionTest zeltra_connection_test(const ZeltraConnector& c, std::stop_token stop) {
  auto employee = zeltra_employees_get(c, stop);
  if (!employee.ok()) return {false, error_display(employee.error())};
  auto reply = zeltra_customers_get(c, employee->number, stop);
  if (!reply.ok()) return {false, error_display(reply.error())};
  auto customers = zeltra_customers_map(*reply);
  if (!customers.ok()) return {false, error_display(customers.error())};
  return {true, "Połączono jako " + (employee->name.empty() ? std::string("?") : employee->name) +
                    " (pracownik nr " + std::to_string(employee->number) + "). Klientów w Zeltra: " +
                    std::to_string(customers->size()) + "."};
}

}  // namespace torvelle::connectors
