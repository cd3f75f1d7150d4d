/*
 * Turns a period into a saved PDF or CSV file, or into null when the user backs out. report_export
 * runs the steps in order: collect under the Store lock, render to bytes in memory, ask for a
 * path, check it, write. Collecting and rendering come before the dialog, so a failure to collect
 * is reported without asking the user for a path first. The shell answers its dialog through a
 * callback, and report_save_dialog turns that into a plain blocking call.
 */
#include "reports/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "reports/csv.h"
#include "reports/pdf.h"
#include "reports/report.h"
#include "reports/texts.h"
#include "runtime/blocking_call.h"
#include "runtime/clock.h"
#include "runtime/notify.h"
#include "store/store.h"

namespace torvelle::reports {

namespace {

std::string prefixed(std::string_view label, std::string_view text) {
  return std::string(label) + ": " + std::string(text);
}

}  // namespace

Result<std::optional<std::string>> report_save_dialog(Shell* shell, std::string default_name, std::string filter_name,
                                                      std::string extension) {
  if (shell == nullptr) return AppError::msg(i18n::tr("brak okna programu", "no program window"));
  struct Slot {
    runtime::Notify done;
    std::mutex m;
    std::optional<std::string> answer;
  };
  // Shared ownership lets the waiting thread and the callback each hold the slot, so notify()
  // still works on a live object when the waiter wakes and returns first.
  auto slot = std::make_shared<Slot>();
  FileDialogOptions options;
  options.filters.push_back(FileFilter{std::move(filter_name), {std::move(extension)}});
  options.default_path = std::move(default_name);
  shell->run_on_main([shell, slot, options = std::move(options)]() mutable {
    shell->save_file_dialog(std::move(options), [slot](std::optional<std::string> path) {
      {
        std::lock_guard lock(slot->m);
        slot->answer = std::move(path);
      }
      slot->done.notify();
    });
  });
  // A default stop_token can never be stopped, so this wait ends when the callback notifies; a
  // cancelled dialog must call back too, with no path.
  slot->done.wait(std::stop_token{});
  std::lock_guard lock(slot->m);
  return std::move(slot->answer);
}

std::string report_default_file_name(std::string_view from, std::string_view to, std::string_view format) {
  return report_label("report", "raport") + "-" + std::string(from) + "-" + std::string(to) + "." + std::string(format);
}

Status report_file_write(const std::string& path, std::string_view bytes) {
  const std::string label = report_label("Couldn't save the file", "Nie udało się zapisać pliku");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return AppError::msg(prefixed(label, std::strerror(errno)));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Kept before fclose, which may overwrite errno. Buffered bytes can also fail as late as the
  // close, so both results are checked.
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return AppError::msg(prefixed(label, std::strerror(written ? errno : write_errno)));
  return {};
}

Result<Json> report_export(App& app, store::Store& store, PeriodInput period, std::optional<std::int64_t> account_id,
                           std::string format) {
  // The lambda is called on the spot so that its lock guard dies with it: no lock is held while
  // the report is rendered and the dialog waits.
  Result<Report> collected = [&]() -> Result<Report> {
    auto g = TV_TRY(store::store_lock(store));
    return collect_report(g.conn(), period, account_id, runtime::clock().unix_seconds());
  }();
  if (!collected.ok()) return std::move(collected).error();
  const Report& report = collected.value();

  if (format != "pdf" && format != "csv") {
    return AppError::msg(report_label("unknown file format", "nieznany format pliku"));
  }
  const std::string bytes = format == "pdf" ? pdf_report_write(report) : report_csv_write(report);
  std::string name = report_default_file_name(report.current.from, report.current.to, format);
  std::string filter = format == "pdf" ? "PDF" : "CSV";

  Shell* shell = app.shell;
  auto outcome = runtime::run_blocking_until(
      [shell, name = std::move(name), filter = std::move(filter), format] {
        return report_save_dialog(shell, name, filter, format);
      },
      runtime::Deadline::never(), std::stop_token{});
  if (!outcome.value) return AppError::msg(prefixed(report_label("save dialog", "okno zapisu"), "stopped"));
  Result<std::optional<std::string>>& chosen = *outcome.value;
  if (!chosen.ok()) return AppError::msg(prefixed(report_label("save dialog", "okno zapisu"), error_display(chosen.error())));
  if (!chosen.value()) return Json(nullptr);
  const std::string path = *chosen.value();
  // A relative path would resolve against the process's working directory, so it is refused along
  // with an empty one.
  if (path.empty() || !std::filesystem::path(path).is_absolute()) {
    return AppError::msg(prefixed(report_label("file path", "ścieżka pliku"),
                                  i18n::tr("to nie jest ścieżka pliku na tym komputerze", "not a local file path")));
  }
  TV_TRY(report_file_write(path, bytes));
  return Json(path);
}

}  // namespace torvelle::reports
