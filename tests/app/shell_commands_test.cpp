// The shell commands that run on the main thread, called through the dispatcher as the front end
// calls them: an application with a real profile list and an open profile database in a
// temporary data directory, and a shell that records what it was asked.
#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/wiring.h"
#include "desktop/update/update_state.h"
#include "fake_shell.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/dispatch.h"
#include "platform/system_auth.h"
#include "profiles/active_store.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/line_client.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"

namespace torvelle {
namespace {

namespace fs = std::filesystem;

// Each test sends a named command with JSON arguments through dispatch_call, then checks the
// answer and what the command left behind: calls on the fake shell, settings rows, profiles.json,
// the interface language or the sync signal. The fixture opens the profile list, then the default
// profile's store, and wires the application before putting in the fake shell. The resolver writes
// each answer into a Reply, whose count tells one answer from none or several. A few tests close
// the store midway to see how commands behave on a locked profile.
struct Reply {
  int count = 0;
  bool ok = false;
  Json value;  // the result, or the message as a JSON string
};

class ShellCommands : public ::testing::Test {
 protected:
  // The language is saved before any assertion can leave early, because GoogleTest runs TearDown
  // even after a fatal failure here and would otherwise restore the wrong one.
  void SetUp() override {
    saved_language_ = i18n::ui_language();
    auto opened = profiles::profiles_open(dir_.path(), platform::make_system_auth());
    ASSERT_TRUE(opened) << error_display(opened.error());
    app_.profiles = std::shared_ptr<profiles::Profiles>(std::move(opened).value());
    app_.store = std::make_shared<store::Store>();
    Status open = profiles::open_active_profile_store(*app_.profiles, *app_.store, "default");
    ASSERT_TRUE(open) << error_display(open.error());
    app_.sync = std::make_shared<SyncState>();
    app_.update = std::make_shared<UpdateState>();
    app::app_wire(app_);
    app_.shell = &shell_;
    // Several tests compare English message texts, so the language must not depend on what ran
    // before.
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override {
    // Either pointer is still null if SetUp stopped early. Closing here also comes before the
    // members are destroyed, while the temporary directory still exists.
    if (app_.profiles && app_.store) profiles::store_close(*app_.profiles, *app_.store);
    i18n::set_ui_language(saved_language_);
  }

  // Runs one call and collects what was answered before the dispatcher returned.
  Reply call(const std::string& name, const std::string& args = "{}") {
    // The resolver's callback shares ownership of the reply, so an answer arriving after this
    // function returned would still write to live memory. The caller gets a copy and would not see
    // such a late answer.
    auto reply = std::make_shared<Reply>();
    Resolver resolver([reply](bool ok, std::string json) {
      // Counted up rather than set to one, so that a command answering twice shows as 2.
      ++reply->count;
      reply->ok = ok;
      reply->value = Json::parse(json);
    });
    // ASSERT_TRUE needs a function returning void, so a failed dispatch is only recorded here and
    // the reply comes back with count 0 if nothing answered.
    EXPECT_TRUE(dispatch_call(app_, CommandCall{name, args, "main", resolver})) << name;
    return *reply;
  }

  // A failed assertion leaves this helper, not the test that called it: the failure is recorded
  // and the test goes on. The guard holds the store lock until the statement is done.
  void exec(const std::string& sql) {
    auto guard = store::store_lock(*app_.store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->conn().exec(sql)) << sql;
  }
  void setting(std::string_view key, std::string_view value) {
    auto guard = store::store_lock(*app_.store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::settings_set(guard->conn(), key, value));
  }
  // A lock that cannot be had, a failed read and a missing key all come back as nullopt, so a test
  // that expects nullopt cannot tell them apart.
  std::optional<std::string> setting(std::string_view key) {
    auto guard = store::store_lock(*app_.store);
    if (!guard) return std::nullopt;
    auto value = store::settings_get(guard->conn(), key);
    return value ? *value : std::nullopt;
  }
  // Closes the store while app_ keeps both pointers, so commands still find a store object but a
  // locked profile. A test that needs settings again must call open_active_profile_store first.
  void lock_profile() { profiles::store_close(*app_.profiles, *app_.store); }

  // Parsed from disk on each call, so it shows what was really saved and not the settings held in
  // memory.
  Json profiles_json() const {
    std::ifstream in(dir_ / "profiles.json");
    return Json::parse(in);
  }
  // A folder where the temporary file of every profiles.json write belongs.
  void block_profiles_write() { fs::create_directories(dir_ / "profiles.json.tmp"); }

  // Members are destroyed in reverse order, so this order matters: app_ goes first, while the
  // shell it points to and the directory holding its files are still there.
  test::TempDir dir_{"torvelle-shellcmd"};
  test::FakeShell shell_;
  App app_;
  std::uint8_t saved_language_ = i18n::kPolish;
};

// The accepted range runs from 0.8 to 1.3, both ends included: 0.5 rises to 0.8, 2 drops to 1.3,
// and 1.2345 passes through without rounding.
TEST_F(ShellCommands, ZoomIsClampedAndAppliedToTheWholeApplication) {
  struct Case {
    const char* scale;
    double applied;
  };
  const Case cases[] = {
      {"0.5", 0.8}, {"2", 1.3}, {"1.1", 1.1}, {"0.8", 0.8}, {"1.3", 1.3}, {"1", 1.0}, {"1.2345", 1.2345}, {"-3", 0.8},
  };
  for (const auto& c : cases) {
    shell_.zooms.clear();
    Reply r = call("ui_zoom_set", std::string(R"({"scale": )") + c.scale + "}");
    EXPECT_EQ(r.count, 1) << c.scale;
    EXPECT_TRUE(r.ok && r.value.is_null()) << c.scale << " " << r.value;
    ASSERT_EQ(shell_.zooms.size(), 1u) << c.scale;
    EXPECT_DOUBLE_EQ(shell_.zooms[0], c.applied) << c.scale;
  }
  // JSON cannot express these two values, so the function is called directly. Both fall back to
  // 1.0; infinity is not clamped to the upper bound.
  EXPECT_EQ(app::ui_zoom_factor(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(app::ui_zoom_factor(std::numeric_limits<double>::infinity()), 1.0);

  shell_.zooms.clear();
  // A number inside a string is not converted: the call fails with a message naming the argument,
  // and the shell is never reached.
  Reply refused = call("ui_zoom_set", R"({"scale": "1.1"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("scale"), std::string::npos) << refused.value;
  EXPECT_TRUE(shell_.zooms.empty()) << "a refused call zooms nothing";
}

// Names are compared with case, so "Dark" is not "dark". An unknown or empty name is no error; it
// hands the choice back to the system.
TEST_F(ShellCommands, OnlyTheExactThemeNamesForceAScheme) {
  struct Case {
    const char* theme;
    Theme applied;
  };
  const Case cases[] = {
      {"light", Theme::Light}, {"dark", Theme::Dark}, {"Dark", Theme::System}, {"system", Theme::System},
      {"", Theme::System},
  };
  for (const auto& c : cases) {
    shell_.themes.clear();
    Reply r = call("theme_set", std::string(R"({"theme": ")") + c.theme + "\"}");
    EXPECT_TRUE(r.ok && r.value.is_null()) << c.theme;
    ASSERT_EQ(shell_.themes.size(), 1u) << c.theme;
    EXPECT_EQ(shell_.themes[0], c.applied) << c.theme;
  }
}

TEST_F(ShellCommands, MessageFullSizeAnswersTheRecordedSize) {
  // The rows go in from parent to child, since the folder names account 1 and both messages name
  // folder 1.
  exec(R"sql(
    INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
      smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');
    INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox');
    INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text,
      body_html, size, partial) VALUES
      (1, 1, 1, 's', 'n', 'k@x.pl', 'a@x.pl', 50, '', '', '', 48213, 0),
      (2, 1, 2, 's', 'n', 'k@x.pl', 'a@x.pl', 50, '', '', '', 7340032, 1);
  )sql");
  struct Case {
    const char* args;
    bool ok;
    Json answer;
  };
  const Case cases[] = {
      {R"({"messageId": 1})", true, 48213},
      {R"({"messageId": 2})", true, 7340032},  // stored only in part: its recorded size all the same
      {R"({"messageId": 3})", false, "no such message"},
  };
  for (const auto& c : cases) {
    Reply r = call("message_full_size", c.args);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.ok, c.ok) << c.args;
    EXPECT_EQ(r.value, c.answer) << c.args;
  }
  // The same failing call now answers in German, so the message text is chosen when the command
  // runs.
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(call("message_full_size", R"({"messageId": 3})").value, "Nachricht nicht gefunden");
  // The locked-profile message below is compared in English.
  i18n::set_ui_language(i18n::kEnglish);

  // A fraction is refused as an argument, with the argument's name in the message, instead of
  // being cut down to message 1.
  Reply fraction = call("message_full_size", R"({"messageId": 1.5})");
  EXPECT_FALSE(fraction.ok);
  EXPECT_NE(fraction.value.get<std::string>().find("messageId"), std::string::npos);

  lock_profile();
  Reply locked = call("message_full_size", R"({"messageId": 1})");
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.value, "profile is locked");
}

// Repeated calls merge: the first wait takes the one pending wake-up and the second finds nothing,
// so three calls do not queue three sync rounds.
TEST_F(ShellCommands, SyncNowLeavesOneWakeUpHoweverOftenItIsCalled) {
  for (int i = 0; i < 3; ++i) {
    Reply r = call("sync_now");
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.ok && r.value.is_null());
  }
  // A deadline that has passed already: a pending wake-up is taken, otherwise the wait ends.
  runtime::Clock& c = runtime::clock();
  EXPECT_EQ(runtime::wait_any({&app_.sync->now_signal}, c.monotonic(), {}, c).status, runtime::WaitResult::Ready);
  EXPECT_EQ(runtime::wait_any({&app_.sync->now_signal}, c.monotonic(), {}, c).status, runtime::WaitResult::TimedOut);
}

TEST_F(ShellCommands, UpdateStatusAnswersTheViewInItsOrder) {
  {
    // The inner braces release the mutex before the command runs on this same thread and reads the
    // status.
    std::lock_guard lock(app_.update->status_mutex);
    app_.update->status.current_version = "0.1.33";
  }
  Reply r = call("update_status");
  ASSERT_TRUE(r.ok);
  // Comparing the dumped text rather than the values checks the key order too, and that unset
  // fields appear as null instead of being left out.
  EXPECT_EQ(r.value.dump(), R"({"phase":"idle","currentVersion":"0.1.33","version":null,"notes":null,)"
                            R"("progress":null,"lastChecked":null,"supported":false})");

  {
    std::lock_guard lock(app_.update->status_mutex);
    auto& s = app_.update->status;
    s.phase = UpdatePhase::Downloading;
    s.version = "0.1.34";
    s.notes = "Poprawki";
    s.progress = 0.25;
    s.last_checked = 1704067200;
    s.supported = true;
  }
  EXPECT_EQ(call("update_status").value.dump(),
            R"({"phase":"downloading","currentVersion":"0.1.33","version":"0.1.34","notes":"Poprawki",)"
            R"("progress":0.25,"lastChecked":1704067200,"supported":true})");
  {
    std::lock_guard lock(app_.update->status_mutex);
    app_.update->status.progress = std::numeric_limits<double>::infinity();
  }
  // JSON has no form for infinity, so the front end must receive null.
  EXPECT_TRUE(call("update_status").value["progress"].is_null()) << "a progress that is not finite";
}

TEST_F(ShellCommands, UpdateRestartAsksTheShellAndIsNeverAnswered) {
  Reply r = call("update_restart");
  // The call is dispatched but its resolver is never used, so a caller must not wait for a reply.
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(shell_.log, std::vector<std::string>{"restart"});
}

// An app-wide value decides whenever there is one. Without it, only the exact text "0" in the
// profile turns updates off; "00", "false" and an empty text leave them on. A locked profile
// cannot be read, so a stored "0" then answers the default, true.
TEST_F(ShellCommands, TheAutomaticUpdateSwitchReadsTheAppWideValueFirstThenTheProfileSetting) {
  struct Case {
    const char* name;
    std::optional<bool> app_wide;
    std::optional<std::string> stored;
    bool locked;
    bool answer;
  };
  const Case cases[] = {
      {"never set", std::nullopt, std::nullopt, false, true},
      {"stored 0", std::nullopt, "0", false, false},
      {"stored 1", std::nullopt, "1", false, true},
      {"stored as the text false", std::nullopt, "false", false, true},
      {"stored 00", std::nullopt, "00", false, true},
      {"stored empty", std::nullopt, "", false, true},
      {"app-wide false over stored 1", false, "1", false, false},
      {"app-wide true over stored 0", true, "0", false, true},
      {"app-wide false while locked", false, std::nullopt, true, false},
      {"stored 0 while locked", std::nullopt, "0", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that locks leaves the store closed for the next one. The last row needs it open again
    // to store its "0" before locking once more.
    if (app_.profiles->locked.load()) {
      ASSERT_TRUE(profiles::open_active_profile_store(*app_.profiles, *app_.store, "default"));
    }
    // The whole settings object is saved, so starting from a snapshot leaves the other app-wide
    // settings alone.
    profiles::AppSettings settings = profiles::app_settings_snapshot(*app_.profiles);
    settings.auto_update = c.app_wide;
    ASSERT_TRUE(profiles::app_settings_save(*app_.profiles, settings));
    // A missing row and an empty value are separate cases, so the row is deleted instead of being
    // blanked.
    exec("DELETE FROM settings WHERE key = 'update_auto'");
    if (c.stored) setting("update_auto", *c.stored);
    // Locking has to come last, because the statements above need an open store.
    if (c.locked) lock_profile();
    Reply r = call("update_auto_get");
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.value, c.answer);
  }
}

TEST_F(ShellCommands, UpdateAutoSetWritesProfilesJsonThenTheProfileSetting) {
  Reply off = call("update_auto_set", R"({"enabled": false})");
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.value, false);
  EXPECT_EQ(profiles_json()["app"]["autoUpdate"], false) << profiles_json();
  EXPECT_EQ(setting("update_auto"), "0");

  // The app-wide value holds in every profile, a locked one included.
  lock_profile();
  EXPECT_EQ(call("update_auto_get").value, false);
  Reply on = call("update_auto_set", R"({"enabled": true})");
  EXPECT_TRUE(on.ok) << "a locked profile only skips the profile setting";
  EXPECT_EQ(on.value, true);
  EXPECT_EQ(profiles_json()["app"]["autoUpdate"], true);
  ASSERT_TRUE(profiles::open_active_profile_store(*app_.profiles, *app_.store, "default"));
  EXPECT_EQ(setting("update_auto"), "0") << "written while locked: the profile setting stayed";

  // From here the file cannot be replaced. The failed call leaves the places disagreeing: the file
  // still says true while memory already says false, and reads answer from memory.
  block_profiles_write();
  Reply failed = call("update_auto_set", R"({"enabled": false})");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.value.get<std::string>().empty());
  EXPECT_EQ(profiles_json()["app"]["autoUpdate"], true) << "the file keeps the old value";
  EXPECT_EQ(setting("update_auto"), "0") << "the profile setting is not written after a failed save";
  EXPECT_EQ(call("update_auto_get").value, false) << "the new value stays in memory";

  EXPECT_FALSE(call("update_auto_set", R"({"enabled": 0})").ok) << "a switch is a JSON boolean";
}

// Two results are checked apart. The saved choice depends on choice alone: "de" is saved even when
// lang "en" sets the interface, and "system" or an empty choice removes an earlier one. The
// interface takes lang if it is an exact code ("PL" is not), then choice, then the system
// language.
TEST_F(ShellCommands, LanguageChoiceIsSavedAndTheUiLanguageFollowsLangElseTheChoiceElseTheSystem) {
  // Makes the system language German, so the row with neither a usable lang nor a usable choice
  // must end in German whatever machine runs the test.
  test::ScopedEnv language("LANGUAGE", "de_AT");
  struct Case {
    const char* name;
    std::uint8_t before;
    std::optional<std::string> saved_before;
    const char* choice;
    const char* lang;
    std::optional<std::string> saved_after;
    std::uint8_t after;
  };
  const Case cases[] = {
      {"no valid choice, lang en", i18n::kPolish, "pl", "system", "en", std::nullopt, i18n::kEnglish},
      {"choice de, lang de, German already", i18n::kGerman, std::nullopt, "de", "de", "de", i18n::kGerman},
      {"lang of no code, choice pl", i18n::kEnglish, std::nullopt, "pl", "PL", "pl", i18n::kPolish},
      {"lang of no code, no valid choice: the system's", i18n::kPolish, "en", "", "", std::nullopt, i18n::kGerman},
      {"lang wins over the choice", i18n::kPolish, std::nullopt, "de", "en", "de", i18n::kEnglish},
      {"lang of no code, choice en", i18n::kPolish, std::nullopt, "en", "xx", "en", i18n::kEnglish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profiles::AppSettings settings = profiles::app_settings_snapshot(*app_.profiles);
    settings.language = c.saved_before;
    ASSERT_TRUE(profiles::app_settings_save(*app_.profiles, settings));
    i18n::set_ui_language(c.before);
    Reply r = call("app_language_set", std::string(R"({"choice": ")") + c.choice + R"(", "lang": ")" + c.lang + "\"}");
    EXPECT_EQ(r.count, 1);
    EXPECT_TRUE(r.ok && r.value.is_null()) << r.value;
    EXPECT_EQ(i18n::ui_language(), c.after);
    Json app_settings = profiles_json()["app"];
    if (c.saved_after) {
      EXPECT_EQ(app_settings["language"], *c.saved_after) << app_settings;
    } else {
      // Having no choice is written as a missing key, not as null.
      EXPECT_FALSE(app_settings.contains("language")) << app_settings;
    }
  }
}

TEST_F(ShellCommands, TheSameLanguageCallTwiceWritesNothingTheSecondTime) {
  // Starts from another language than the call asks for, so the first call has something to
  // change.
  i18n::set_ui_language(i18n::kPolish);
  const std::string args = R"({"choice": "auto", "lang": "en"})";
  ASSERT_TRUE(call("app_language_set", args).ok);
  EXPECT_EQ(i18n::ui_language(), i18n::kEnglish);
  EXPECT_FALSE(profiles_json()["app"].contains("language"));

  // With the file gone, any write would create it again, which makes even an identical rewrite
  // visible.
  fs::remove(dir_ / "profiles.json");
  Reply again = call("app_language_set", args);
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(fs::exists(dir_ / "profiles.json")) << "nothing changed, so nothing was written";
  EXPECT_EQ(i18n::ui_language(), i18n::kEnglish);
}

TEST_F(ShellCommands, ALanguageChoiceThatCannotBeSavedLeavesTheLanguageAsItWas) {
  i18n::set_ui_language(i18n::kEnglish);
  block_profiles_write();
  Reply r = call("app_language_set", R"({"choice": "de", "lang": "de"})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.value.get<std::string>().empty());
  // The save comes before the switch of language, so a failed save leaves the interface in English
  // although memory already holds "de".
  EXPECT_EQ(i18n::ui_language(), i18n::kEnglish);
  EXPECT_FALSE(profiles_json()["app"].contains("language")) << "the file keeps the old choice";
  EXPECT_EQ(profiles::app_settings_snapshot(*app_.profiles).language, "de") << "the new choice stays in memory";

  Reply missing = call("app_language_set", R"({"choice": "de"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("lang"), std::string::npos) << missing.value;
}

}  // namespace
}  // namespace torvelle
