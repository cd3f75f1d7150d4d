/*
 * Fetches Zeltra's task lists and picks tasks out of them. Each lookup first asks for the
 * employee's id, then requests one list per status and searches the parsed items. The open
 * statuses WPR and AKT are asked across all customers, while the finished list ZAK is asked only
 * for one known customer. A failed request or an unreadable reply ends the lookup with an error,
 * which callers can tell apart from a task that was not found.
 */
#include "connectors/zeltra/tasks.h"

#include <algorithm>

#include "connectors/zeltra_arms.h"
#include "lib/unicode.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

constexpr std::string_view kTaskListLabel = "Pobranie listy zadań z Zeltra";

// The text exactly as stored, or empty when the field is absent, for callers that do their own
// trimming or parsing.
std::string raw_field(const ZeltraFields& fields, std::string_view name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

Result<std::string> zeltra_tasks_get(const ZeltraClient& client, std::string_view status, std::int64_t customer,
                                     std::int64_t employee, std::stop_token stop) {
  std::string path = "php/tasks_data.php?status=";
  path += status;
  path += "&id_bkth=" + std::to_string(customer) + "&id_bpra=" + std::to_string(employee) + "&verify=0&admin=0";
  return zeltra_call(client, "GET", path, kTaskListLabel, std::nullopt, std::move(stop));
}

// An empty optional means the list was read but does not hold the task. Both fields are tested
// item by item, so an earlier item that matches by `id` wins over a later one that matches by
// `id_bzad`.
Result<std::optional<ZeltraFields>> zeltra_task_rows_parse(std::string_view reply, std::string_view number) {
  auto items = TV_TRY(zeltra_xml_parse(reply));
  for (auto& item : items) {
    if (zeltra_field(item.fields, "id_bzad") == number || zeltra_field(item.fields, "id") == number)
      return std::optional<ZeltraFields>(std::move(item.fields));
  }
  return std::optional<ZeltraFields>();
}

std::string zeltra_date_text(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.size() >= 10 && t.starts_with("0000-00-00")) return {};
  return std::string(t);
}

// Does not fail: absent texts become empty and the customer number is parsed leniently.
ZeltraTaskRow zeltra_task_row_read(const ZeltraFields& f) {
  ZeltraTaskRow row;
  row.id_bzad = zeltra_field(f, "id_bzad");
  row.status = zeltra_field(f, "status");
  row.id_bkth = zeltra_int_lenient(raw_field(f, "id_bkth"));
  row.data_wprow = zeltra_date_text(raw_field(f, "data_wprow"));
  row.data_rozp = zeltra_date_text(raw_field(f, "data_rozp"));
  return row;
}

// For example, two words separated by a line break and three blanks come out with one blank
// between them, and a text of white space alone comes out empty.
std::string collapse_blanks(std::string_view text) {
  std::string out;
  for (auto w : unicode::white_space_words(text)) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<ZeltraOpenTask> zeltra_open_task_from_row(const ZeltraItem& item) {
  std::string number = zeltra_field(item.fields, "id_bzad");
  // The item's own id is used only when `id_bzad` is empty; an `id_bzad` that is present but not
  // numeric drops the item.
  if (number.empty()) number = item.id;
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  ZeltraOpenTask t;
  t.number = std::move(number);
  t.name = collapse_blanks(raw_field(item.fields, "nazwa"));
  t.customer_name = zeltra_field(item.fields, "symbol");
  t.status = zeltra_field(item.fields, "status");
  t.entered = zeltra_date_text(raw_field(item.fields, "data_wprow"));
  t.customer = zeltra_int_lenient(raw_field(item.fields, "id_bkth"));
  return t;
}

// All or nothing: if either list fails, the tasks already gathered from the other are not
// returned.
Result<std::vector<ZeltraOpenTask>> zeltra_open_tasks(const ZeltraClient& client, std::stop_token stop) {
  const std::int64_t employee = TV_TRY(zeltra_employee_id(client, stop));
  std::vector<ZeltraOpenTask> out;
  for (std::string_view status : {"WPR", "AKT"}) {
    const std::string reply = TV_TRY(zeltra_tasks_get(client, status, -1, employee, stop));
    const auto items = TV_TRY(zeltra_xml_parse(reply));
    for (const auto& item : items)
      if (auto t = zeltra_open_task_from_row(item)) out.push_back(std::move(*t));
  }
  // Byte order on purpose: Zeltra writes its times with a fixed width, and equal times fall back
  // to the number as text, so the order does not depend on the local time zone.
  std::stable_sort(out.begin(), out.end(), [](const ZeltraOpenTask& a, const ZeltraOpenTask& b) {
    if (a.entered != b.entered) return a.entered > b.entered;
    // The numbers are compared as text too, so for equal times `9` comes before `10`.
    return a.number > b.number;
  });
  // unique compares neighbours only, so it relies on the sort to bring together two rows with the
  // same entry time and number. The sort is stable and WPR was read first, so the WPR row is the
  // one kept.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ZeltraOpenTask& a, const ZeltraOpenTask& b) { return a.number == b.number; }),
            out.end());
  return out;
}

// The AKT list is requested only when the WPR list does not hold the task. Here a task in neither
// list is an error, unlike in zeltra_task_status, because the caller needs the row to build a
// change.
Result<ZeltraFields> zeltra_task_row_get(const ZeltraClient& client, std::string_view number, std::stop_token stop) {
  const std::int64_t employee = TV_TRY(zeltra_employee_id(client, stop));
  for (std::string_view status : {"WPR", "AKT"}) {
    const std::string reply = TV_TRY(zeltra_tasks_get(client, status, -1, employee, stop));
    auto found = TV_TRY(zeltra_task_rows_parse(reply, number));
    if (found) return std::move(*found);
  }
  return AppError::msg("Zadania " + std::string(number) +
                       " nie ma wśród otwartych zadań w Zeltra; zakończonego zadania nie zmienia się z Torvelle.");
}

Result<std::optional<ZeltraTaskRow>> zeltra_task_status(const ZeltraConnector& client, std::string_view number,
                                                        std::stop_token stop) {
  const std::int64_t employee = TV_TRY(zeltra_employee_id(client, stop));
  for (std::string_view status : {"WPR", "AKT"}) {
    const std::string reply = TV_TRY(zeltra_tasks_get(client, status, -1, employee, stop));
    auto found = TV_TRY(zeltra_task_rows_parse(reply, number));
    if (found) return std::optional<ZeltraTaskRow>(zeltra_task_row_read(*found));
  }
  // Not in an open list, so the task may be finished. The ZAK list is asked for one customer,
  // which must come from task_map; without an entry there the answer is none, and no further
  // request is made.
  auto customer = client.task_map.find(std::string(number));
  if (customer == client.task_map.end()) return std::optional<ZeltraTaskRow>();
  const std::string reply = TV_TRY(zeltra_tasks_get(client, "ZAK", customer->second, employee, stop));
  auto found = TV_TRY(zeltra_task_rows_parse(reply, number));
  if (!found) return std::optional<ZeltraTaskRow>();
  return std::optional<ZeltraTaskRow>(zeltra_task_row_read(*found));
}

// The empty text is refused explicitly, because all_of is true for an empty range.
bool zeltra_digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The guard ends with this function, so callers can go on to send requests without holding the
// store lock.
Result<TicketLink> zeltra_link_read(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  auto g = TV_TRY(store::store_lock(store));
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

}  // namespace torvelle::connectors
