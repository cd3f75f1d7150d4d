/*
 * Covers the desktop side of the program: which addresses may open outside it, theme names, the
 * installed version file, a second start and window events. Where the code acts on the shell, a
 * FakeShell writes each action to its log as text and the test compares that log. The version and
 * single-instance tests work in temporary directories.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "app/setup.h"
#include "app/single_instance.h"
#include "app/window_events.h"
#include "desktop/tray/tray.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace torvelle {
namespace {

namespace fs = std::filesystem;

TEST(Opener, OnlyWebAndMailAddressesLeaveTheProgram) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.org/a?b", true}, {"HTTP://example.org", true},  {"mailto:anna@example.org", true},
      {"tel:+48123", false},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"torvelle://app/", false},        {"https:", false},             {"https:///x", false},
      {"mailto:", false},                {"", false},                   {"example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_opens_externally(c.url), c.opens) << c.url;
}

// Matching is case-sensitive, and whatever is not recognised falls back to System, including
// "Dark" and the empty text.
TEST(Theme, OnlyExactNamesForceAScheme) {
  EXPECT_EQ(theme_from_text("light"), Theme::Light);
  EXPECT_EQ(theme_from_text("dark"), Theme::Dark);
  EXPECT_EQ(theme_from_text("Dark"), Theme::System);
  EXPECT_EQ(theme_from_text("system"), Theme::System);
  EXPECT_EQ(theme_from_text(""), Theme::System);
}

TEST(InstalledVersion, TheFileBesideTheExecutableTrimmed) {
  test::TempDir dir("torvelle-version");
  // No file has been written yet, and its absence gives no version.
  EXPECT_FALSE(app::installed_version(dir.path()));
  struct Case {
    std::string content;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"0.1.34\n", "0.1.34"},
      {"  0.1.33 \t\r\n", "0.1.33"},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"0.1.\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Binary mode keeps the \r\n bytes as written. The temporary stream closes at the end of the
    // statement, so the next line reads a complete file, and each case overwrites the last.
    std::ofstream(dir / "torvelle.version", std::ios::binary) << c.content;
    EXPECT_EQ(app::installed_version(dir.path()), c.version) << c.content;
  }
}

TEST(SecondStart, RestartsOnlyWhenTheInstalledVersionDiffers) {
  test::TempDir dir("torvelle-second");
  struct Case {
    std::optional<std::string> file;
    const char* expect;
  };
  const Case cases[] = {
      {std::nullopt, "show_main"},
      {"0.1.33\n", "show_main"},
      {" 0.1.33 ", "show_main"},
      {"0.1.34", "restart"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so a case without one really has none; removing a file
    // that does not exist is not an error.
    fs::remove(dir / "torvelle.version");
    if (c.file) std::ofstream(dir / "torvelle.version") << *c.file;
    test::FakeShell shell;
    // The running version is 0.1.33. The file " 0.1.33 " is equal after trimming and only shows
    // the main window, 0.1.34 asks for a restart, and a missing file counts as no change.
    app::single_instance_handler(shell, "0.1.33", dir.path());
    ASSERT_EQ(shell.log.size(), 1u);
    EXPECT_EQ(shell.log[0], c.expect) << c.file.value_or("(none)");
  }
}

TEST(SingleInstance, TheSecondAcquireHandsItsArgumentsToTheFirst) {
  test::TempDir dir("torvelle-si");
  std::unique_ptr<app::SingleInstance> first;
  auto a = app::SingleInstance::acquire(dir.path(), {"torvelle"}, "/", &first);
  ASSERT_TRUE(a) << error_display(a.error());
  ASSERT_EQ(*a, app::SingleInstance::Outcome::First);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got_args;
  std::string got_cwd;
  // The callback may run on another thread, so the results are written under the mutex and the
  // waiting test is notified.
  first->listen([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(m);
    got_args = std::move(args);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });

  std::unique_ptr<app::SingleInstance> second;
  // Uses the same directory while the first instance is alive, so the arguments are handed over
  // and no second instance is created. The Polish word checks that non-ASCII text arrives intact.
  auto b = app::SingleInstance::acquire(dir.path(), {"torvelle", "--flag", "zażółć"}, "/home/anna", &second);
  ASSERT_TRUE(b) << error_display(b.error());
  EXPECT_EQ(*b, app::SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(second, nullptr);
  {
    std::unique_lock lock(m);
    // The predicate is tested before waiting, so arguments that arrived earlier are not missed.
    // The limit makes a lost message fail the checks below instead of hanging the test.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got_args.empty(); });
  }
  EXPECT_EQ(got_args, (std::vector<std::string>{"torvelle", "--flag", "zażółć"}));
  EXPECT_EQ(got_cwd, "/home/anna");

  // Once the first instance is gone its lock is free and a stale socket file does no harm.
  first.reset();
  std::ofstream(dir / "pl.velmora.quillmar.sock") << "stale";
  std::unique_ptr<app::SingleInstance> third;
  auto c = app::SingleInstance::acquire(dir.path(), {"torvelle"}, "/", &third);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, app::SingleInstance::Outcome::First);
}

TEST(WindowEvents, MainHidesOnCloseAndThePanelOnFocusLoss) {
  test::FakeShell shell;
  // Only closing the main window returns true, and there the window is hidden instead.
  EXPECT_TRUE(app::window_event_handler(shell, "main", WindowEvent::CloseRequested));
  EXPECT_FALSE(app::window_event_handler(shell, "main", WindowEvent::FocusLost));
  EXPECT_FALSE(app::window_event_handler(shell, "panel", WindowEvent::FocusGained));
  // The whole log is compared after three events, which shows that the two focus events did
  // nothing.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"hide main"}));
  EXPECT_FALSE(app::window_event_handler(shell, "panel", WindowEvent::CloseRequested));
  // The time is kept outside the shell, so the test compares it with its earlier value and not
  // with zero.
  std::uint64_t before = tray::panel_hidden_at();
  EXPECT_FALSE(app::window_event_handler(shell, "panel", WindowEvent::FocusLost));
  EXPECT_EQ(shell.log.back(), "hide panel");
  EXPECT_GT(tray::panel_hidden_at(), before);
}

}  // namespace
}  // namespace torvelle
