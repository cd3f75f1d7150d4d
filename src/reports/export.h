// The report export: the report of a period collected under the Store lock, then, with the lock
// released, rendered as PDF or CSV, placed by the user through the shell's save dialog and
// written there. The dialog may wait for the user for as long as it takes, so it is awaited on
// a blocking worker while no lock is held. Any worker thread; the dialog itself runs on the main
// thread of the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "reports/period.h"

namespace torvelle {
struct App;
class Shell;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::reports {

// The shell's save dialog with one file-type filter and a default file name, awaited from the
// calling thread: the chosen path, or none when the user cancels. Fails without a shell.
Result<std::optional<std::string>> report_save_dialog(Shell* shell, std::string default_name, std::string filter_name,
                                                      std::string extension);

// "report-{from}-{to}.{format}" with the label in the UI language.
std::string report_default_file_name(std::string_view from, std::string_view to, std::string_view format);

// Writes `bytes` as the whole content of `path`; "Couldn't save the file: {reason}" on failure.
Status report_file_write(const std::string& path, std::string_view bytes);

// The command: the written path as a JSON text, or null when the dialog was cancelled.
Result<Json> report_export(App& app, store::Store& store, PeriodInput period, std::optional<std::int64_t> account_id,
                           std::string format);

}  // namespace torvelle::reports
