// The Zeltra task list (one endpoint filtered by status, customer and employee) and what is read
// from it: one task found by its number, the state of a linked task, and the configured
// employee's open tasks, newest first. Every call asks Zeltra again.
// Stateless; any thread; requests block their caller.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/zeltra/access.h"
#include "connectors/zeltra_arms.h"

namespace torvelle::connectors {

// The list reply, unparsed. Open lists are asked with customer -1.
Result<std::string> zeltra_tasks_get(const ZeltraClient& client, std::string_view status, std::int64_t customer,
                                     std::int64_t employee, std::stop_token stop = {});
// The first item whose trimmed `id_bzad`, else whose trimmed `id` child, equals `number` as given.
Result<std::optional<ZeltraFields>> zeltra_task_rows_parse(std::string_view reply, std::string_view number);
ZeltraTaskRow zeltra_task_row_read(const ZeltraFields& fields);
// A date text as Zeltra writes it: trimmed, and empty for its "no date" form.
std::string zeltra_date_text(std::string_view text);
// None for an item without a number of digits only.
std::optional<ZeltraOpenTask> zeltra_open_task_from_row(const ZeltraItem& item);
// The WPR and AKT lists, newest entry first (texts compared as bytes), each number once.
Result<std::vector<ZeltraOpenTask>> zeltra_open_tasks(const ZeltraClient& client, std::stop_token stop = {});
// The open-list item of a task (entered or running only: finished tasks are not changed from here).
Result<ZeltraFields> zeltra_task_row_get(const ZeltraClient& client, std::string_view number, std::stop_token stop = {});

// The words of a text joined by single blanks.
std::string collapse_blanks(std::string_view text);
// A task number as Zeltra writes it: one digit or more, nothing else.
bool zeltra_digits_only(std::string_view s);
// The ticket's link to the connector, read under a lock of its own.
Result<TicketLink> zeltra_link_read(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);

}  // namespace torvelle::connectors
