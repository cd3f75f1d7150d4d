/*
 * Runs report_export from the chosen period to the written file. The export reads the report,
 * checks the format, asks the shell for a path and writes there, and the cases follow that order:
 * a refusal at one step must keep the later ones from happening. DialogShell plays the user,
 * answering with a preset path and keeping the options it was given. One answered thread in the
 * current week is the data.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "reports/csv.h"
#include "reports/export.h"
#include "reports/report.h"
#include "reports_fixture.h"

namespace torvelle::reports::test {
namespace {

// Answers the save dialog with the queued answer and keeps what it was asked.
class DialogShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  void save_file_dialog(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
    asked.push_back(std::move(options));
    // Replies before returning, so the export has its answer within the call.
    done(answer);
  }
  std::optional<std::string> answer;
  std::vector<FileDialogOptions> asked;
};

// Reads in binary, so the bytes compare exactly. A file that can't be opened gives an empty text.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReportExport : public ReportsDb {
 protected:
  ReportExport() {
    app_.store = store_;
    app::app_wire(app_);
    app_.shell = &shell_;
    add_thread(local(2025, 6, 2, 9), local(2025, 6, 2, 9, 30));
  }
  // Unless a case says otherwise, the export covers this week for account 1.
  Result<Json> run(std::string format, PeriodInput period = {"thisWeek", {}, {}}) {
    return report_export(app_, *store_, std::move(period), 1, std::move(format));
  }
  DialogShell shell_;
  App app_;
};

TEST_F(ReportExport, WritesWhereTheUserChose) {
  const auto path = dir_ / "out.csv";
  shell_.answer = path.string();
  auto r = run("csv");
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  EXPECT_EQ(*r, Json(path.string()));
  ASSERT_EQ(shell_.asked.size(), 1u);
  ASSERT_EQ(shell_.asked[0].filters.size(), 1u);
  EXPECT_EQ(shell_.asked[0].filters[0].name, "CSV");
  EXPECT_EQ(shell_.asked[0].filters[0].extensions, (std::vector<std::string>{"csv"}));
  // The name suggested to the user carries the first and last day of the period, here Monday 2
  // June to today. Its first word follows the interface language, as the English run below shows.
  EXPECT_EQ(shell_.asked[0].default_path, "raport-2025-06-02-2025-06-04.csv");
  EXPECT_EQ(shell_.asked[0].title, "");
  // Collected afresh with the same period, account and clock, so the file must match the CSV
  // writer's output byte for byte.
  auto report = collect_report(conn_, {"thisWeek", {}, {}}, 1, now());
  EXPECT_EQ(read(path), report_csv_write(*report));

  i18n::set_ui_language(i18n::kEnglish);
  shell_.answer = (dir_ / "out.pdf").string();
  ASSERT_TRUE(run("pdf").ok());
  EXPECT_EQ(shell_.asked[1].filters[0].name, "PDF");
  EXPECT_EQ(shell_.asked[1].default_path, "report-2025-06-02-2025-06-04.pdf");
  EXPECT_TRUE(read(dir_ / "out.pdf").starts_with("%PDF-1.4\n"));
}

TEST_F(ReportExport, CancelWritesNothing) {
  const auto path = dir_ / "kept.pdf";
  std::ofstream(path) << "old";
  shell_.answer = std::nullopt;
  auto r = run("pdf");
  ASSERT_TRUE(r.ok());
  // Cancelling is a success with null, which lets the caller tell it from a failed write.
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(read(path), "old");
}

TEST_F(ReportExport, Failures) {
  i18n::set_ui_language(i18n::kPolish);
  shell_.answer = (dir_ / "x.pdf").string();
  // The period is read before the format is checked.
  EXPECT_EQ(run("PDF", {"this_week", {}, {}}).error().text(), "nieznany okres raportu");
  EXPECT_EQ(run("PDF").error().text(), "nieznany format pliku");
  EXPECT_EQ(run("txt").error().text(), "nieznany format pliku");
  // The refusals so far came before the dialog: the user is not asked for a place when the export
  // can't go ahead.
  EXPECT_TRUE(shell_.asked.empty());
  // A path that is not absolute is refused even when the dialog returns it.
  shell_.answer = "relative/x.pdf";
  EXPECT_TRUE(run("pdf").error().text().starts_with("ścieżka pliku: "));
  // The folder does not exist and is not created; the system's own reason is added to the message.
  shell_.answer = (dir_ / "missing" / "x.pdf").string();
  EXPECT_EQ(run("pdf").error().text(), "Nie udało się zapisać pliku: No such file or directory");
  // With no shell there is nobody to ask, which gives an error, not a cancel.
  app_.shell = nullptr;
  EXPECT_TRUE(run("pdf").error().text().starts_with("okno zapisu: "));
  (void)store::store_take(*store_);
  // The shell is still missing here, but the lock is reported, because the store is needed before
  // the dialog.
  EXPECT_EQ(run("pdf").error().text(), "profil jest zablokowany");
}

}  // namespace
}  // namespace torvelle::reports::test
