// Opening an invitation: event.ics (in the UI language's word) without its METHOD lines in the
// message's folder of the attachments cache, handed to the shell's opener; refused without an
// invitation, with the profile locked or switched, and when the opener fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "attachments/cache.h"
#include "invite_fixture.h"
#include "invites/invite_store.h"
#include "lib/shell.h"
#include "profiles/profiles.h"
#include "profiles/registry.h"

namespace torvelle::invites {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop: it records the paths it is asked to open and can be told to fail.
// Work meant for the main thread runs at once on the calling thread, so the tests need no event
// loop.
class OpenerShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  // The path is recorded before the failure, so a failed opening counts in `opened` as well.
  Status open_path(const std::string& path) override {
    opened.push_back(path);
    if (fail) return AppError::msg("no handler");
    return {};
  }
  std::vector<std::string> opened;
  bool fail = false;
};

class InviteOpening : public test::InviteDb {
 protected:
  // The base opens the database first. The active profile is named before Profiles is built from
  // the registry, and folder() expects the cache under that same name.
  void SetUp() override {
    InviteDb::SetUp();
    reg_.active = "default";
    profiles_ = std::make_unique<profiles::Profiles>(data_.path(), nullptr, reg_);
    profiles_->locked = false;
    set_process_shell(&shell_);
  }
  // The process-wide pointer refers to a member of this fixture, so it is cleared before the
  // fixture is destroyed.
  void TearDown() override {
    set_process_shell(nullptr);
    InviteDb::TearDown();
  }
  // Folds success into "<opened>", so one comparison covers both the outcome and the error text.
  std::string open_error(std::int64_t id) {
    auto r = invite_open(store_, *profiles_, id);
    return r.ok() ? std::string("<opened>") : error_display(r.error());
  }
  fs::path folder(std::int64_t id) {
    return attachments::attachment_cache_path(data_.path(), "default", id, kInviteCacheIndex);
  }

  ::torvelle::test::TempDir data_;
  profiles::Registry reg_;
  std::unique_ptr<profiles::Profiles> profiles_;
  OpenerShell shell_;
};

TEST_F(InviteOpening, WritesTheEventWithoutMethod) {
  message(1, std::string("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  ASSERT_EQ(open_error(1), "<opened>");
  ASSERT_EQ(shell_.opened.size(), 1u);
  EXPECT_EQ(fs::path(shell_.opened[0]), folder(1) / "event.ics");
  std::ifstream in(shell_.opened[0], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");

  // The same message is opened again: the file name follows the language at the time of opening,
  // not the one used first.
  i18n::set_ui_language(i18n::kPolish);
  ASSERT_EQ(open_error(1), "<opened>");
  EXPECT_EQ(fs::path(shell_.opened.back()).filename(), "wydarzenie.ics");
  i18n::set_ui_language(i18n::kGerman);
  ASSERT_EQ(open_error(1), "<opened>");
  EXPECT_EQ(fs::path(shell_.opened.back()).filename(), "Termin.ics");
  i18n::set_ui_language(i18n::kEnglish);

  shell_.fail = true;
  EXPECT_EQ(open_error(1), "Couldn't open the file: no handler");
}

TEST_F(InviteOpening, Refusals) {
  message(1, std::string("BEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n"));
  message(2, std::nullopt);
  EXPECT_EQ(open_error(2), "this message has no invitation");
  profiles_->locked = true;
  EXPECT_EQ(open_error(1), "profile is locked");
  // The lock is checked before anything is written. This has to stand ahead of the successful
  // opening below, which creates the folder.
  EXPECT_FALSE(fs::exists(folder(1)));
  profiles_->locked = false;
  EXPECT_EQ(open_error(1), "<opened>");
  // One path in total, so neither refusal reached the opener.
  EXPECT_EQ(shell_.opened.size(), 1u);
}

}  // namespace
}  // namespace torvelle::invites
