/*
 * Calls the report, dashboard, digest and export commands by name with JSON text, through the same
 * dispatch the wired app uses. Each call goes to dispatch_call with an AnswerBox, which is waited
 * on and parsed; ok() and fails() then state which outcome the case expects. The cases check how
 * arguments are read, which refusal wins and what a success answers. The fixture seeds one
 * answered thread and supplies a shell whose save dialog replies at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/dispatch_fixture.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "reports_fixture.h"

namespace torvelle::reports::test {
namespace {

// Answers every save dialog with `answer`; runs main-thread work at once.
class SaveShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  void save_file_dialog(FileDialogOptions, std::function<void(std::optional<std::string>)> done) override {
    // Answers before returning, so an export runs through without a user; an empty answer stands
    // for a cancelled dialog.
    done(answer);
  }
  std::optional<std::string> answer;
};

class ReportCommands : public ReportsDb {
 protected:
  ReportCommands() {
    app_.store = store_;
    app::app_wire(app_);
    app_.shell = &shell_;
    // The refusals below are compared as English text.
    i18n::set_ui_language(i18n::kEnglish);
    add_thread(local(2025, 6, 2, 9), local(2025, 6, 2, 9, 30));
  }
  std::pair<bool, Json> call(std::string name, std::string args) {
    torvelle::test::AnswerBox box;
    EXPECT_TRUE(dispatch_call(app_, box.call(name, std::move(args)))) << name;
    auto answer = box.wait();
    // Without an answer there is nothing to parse, so the call is reported and counted as failed
    // with a null value.
    if (!answer) {
      ADD_FAILURE() << name << ": no answer";
      return {false, Json()};
    }
    return {answer->ok, Json::parse(answer->json)};
  }
  Json ok(std::string name, std::string args) {
    auto [good, json] = call(name, args);
    EXPECT_TRUE(good) << name << " " << args << ": " << json.dump();
    return json;
  }
  std::string fails(std::string name, std::string args) {
    auto [good, json] = call(name, args);
    EXPECT_FALSE(good) << name << " " << args << ": " << json.dump();
    // An error that is a JSON string is returned without its quotes; other shapes are dumped so
    // they still show up in a comparison.
    return json.is_string() ? json.get<std::string>() : json.dump();
  }
  // Declared before app_, which holds a plain pointer to it, so it is destroyed after app_.
  SaveShell shell_;
  App app_;
};

TEST_F(ReportCommands, ReportGetReadsItsArguments) {
  const Json absent = ok("report_get", R"({"period":{"kind":"thisWeek"}})");
  // A period may come as an object or as an array of its fields in order, and a null accountId
  // means the same as a missing one.
  const Json null = ok("report_get", R"({"period":["thisWeek"],"accountId":null})");
  EXPECT_EQ(absent["accountId"], nullptr);
  EXPECT_EQ(absent["accountName"], nullptr);
  EXPECT_EQ(absent["current"], null["current"]);
  EXPECT_EQ(absent["current"]["newTickets"], 1);
  EXPECT_EQ(ok("report_get", R"({"period":{"kind":"thisWeek"},"accountId":1})")["accountName"], "Pomoc");
  EXPECT_EQ(fails("report_get", R"({"period":{"kind":"this_week"}})"), "unknown report period");
  EXPECT_EQ(fails("report_get", R"({"period":{"kind":"thisWeek"},"accountId":99})"), "no such account");
  // Missing or wrongly typed arguments. Their wording is not fixed here, just that they fail with
  // some text.
  for (const char* bad : {R"({})", R"({"period":{"from":"2025-01-01"}})", R"({"period":{"kind":"thisWeek"},"accountId":"1"})",
                          R"({"period":{"kind":"thisWeek"},"accountId":1.5})"}) {
    EXPECT_FALSE(fails("report_get", bad).empty()) << bad;
  }
  (void)store::store_take(*store_);
  // The same unknown period as above now gives another message: with the store taken out, the lock
  // is reported before the period is looked at.
  EXPECT_EQ(fails("report_get", R"({"period":{"kind":"this_week"}})"), "profile is locked");
}

TEST_F(ReportCommands, DashboardAndDigest) {
  EXPECT_EQ(ok("dashboard_stats", R"({"days":1})")["days"].size(), 1u);
  EXPECT_EQ(ok("dashboard_stats", R"({"days":366})")["days"].size(), 366u);
  EXPECT_EQ(fails("dashboard_stats", R"({"days":0})"), "the statistics period must be 1 to 366 days");
  EXPECT_EQ(fails("dashboard_stats", R"({"days":367})"), "the statistics period must be 1 to 366 days");
  // These don't fit an unsigned whole number or are missing, so they are refused with a different
  // text than 0 and 367, which are readable but out of range.
  for (const char* bad : {R"({"days":-1})", R"({"days":1.5})", R"({"days":"7"})", R"({})"}) {
    const std::string text = fails("dashboard_stats", bad);
    EXPECT_NE(text, "the statistics period must be 1 to 366 days") << bad;
  }
  EXPECT_EQ(ok("digest_settings_get", "{}").dump(), R"({"enabled":true,"time":"08:00"})");
  // The blanks around the time are trimmed before it is stored and answered.
  EXPECT_EQ(ok("digest_settings_set", R"({"enabled":false,"time":" 07:30 "})").dump(),
            R"({"enabled":false,"time":"07:30"})");
  EXPECT_EQ(fails("digest_settings_set", R"({"enabled":true,"time":"24:00"})"), "Enter the time as HH:MM, e.g. 08:00.");
  EXPECT_EQ(ok("digest_pending", "{}"), nullptr);
  // Dismissing with no digest pending still succeeds, with null.
  EXPECT_EQ(ok("digest_dismiss", "{}"), nullptr);
}

TEST_F(ReportCommands, ExportThroughTheDialog) {
  shell_.answer = (dir_ / "r.pdf").string();
  // The answer is the path chosen in the dialog.
  EXPECT_EQ(ok("report_export", R"({"period":{"kind":"thisWeek"},"format":"pdf"})"), Json(*shell_.answer));
  EXPECT_TRUE(std::filesystem::file_size(dir_ / "r.pdf") > 1000);
  // Format names are case-sensitive.
  EXPECT_EQ(fails("report_export", R"({"period":{"kind":"thisWeek"},"format":"PDF"})"), "unknown file format");
  // A cancelled dialog is a success with null, not an error.
  shell_.answer.reset();
  EXPECT_EQ(ok("report_export", R"({"period":{"kind":"thisWeek"},"accountId":null,"format":"csv"})"), nullptr);
}

}  // namespace
}  // namespace torvelle::reports::test
