/*
 * Covers the notification level setting and the showing of notification batches. The level goes
 * through notify_level_parse, notify_level_set and notify_level_get, with the settings table as
 * the shared state. A batch goes through notify_show, which checks the profile, trims the batch,
 * registers the button labels and hands the result to the shell, where the tests read it back from
 * shell_.notes. Labels and summaries depend on the UI language, so tests that compare them set it
 * first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "support/desktop_app.h"
#include "desktop/notify.h"
#include "store/settings.h"

namespace torvelle::notify {
namespace {

using test::DesktopApp;

class NotifyLevelTest : public DesktopApp {
 protected:
  // Reads the raw settings row, past the fallback in notify_level_get, so a missing row (nullopt)
  // can be told from a stored "critical".
  std::optional<std::string> stored() {
    auto g = store::store_lock(*app_.store);
    return std::move(store::settings_get(g->conn(), kNotifyLevelKey)).value();
  }
};

// Matching is exact: case is not folded, spaces are not trimmed, and a number such as "5" is not
// taken as a level.
TEST(NotifyLevelParse, OnlyTheSixTextsExactly) {
  const std::pair<std::string_view, std::optional<NotifyLevel>> cases[] = {
      {"off", kNotifyOff},   {"critical", kNotifyCritical}, {"high", kNotifyHigh},  {"normal", kNotifyNormal},
      {"low", kNotifyLow},   {"all", kNotifyAll},           {"", std::nullopt},     {"Critical", std::nullopt},
      {" all", std::nullopt}, {"all ", std::nullopt},       {"ALL", std::nullopt},  {"5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(notify_level_parse(text), want) << text;
}

TEST_F(NotifyLevelTest, MissingOrUnreadableStoredTextReadsAsCritical) {
  EXPECT_EQ(notify_level_get(*app_.store).value(), "critical");
  // Written with SQL because notify_level_set refuses a text outside the six.
  exec("INSERT INTO settings (key, value) VALUES ('notify.level', 'Everything')");
  EXPECT_EQ(notify_level_get(*app_.store).value(), "critical");
}

TEST_F(NotifyLevelTest, SetStoresAndGetReadsBack) {
  EXPECT_EQ(notify_level_set(*app_.store, "all").value(), "all");
  EXPECT_EQ(notify_level_get(*app_.store).value(), "all");
  EXPECT_EQ(stored(), "all");
}

TEST_F(NotifyLevelTest, InvalidTextIsRefusedBeforeTheProfileIsRead) {
  auto bad = notify_level_set(*app_.store, "Critical");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "Unknown notification setting.");
  EXPECT_EQ(stored(), std::nullopt);

  // The same invalid text gives the same error under a lock, while the valid "high" reports the
  // lock. That fixes the order: the text is checked first, then the profile.
  lock_profile();
  EXPECT_EQ(error_display(notify_level_set(*app_.store, "Critical").error()), "Unknown notification setting.");
  EXPECT_EQ(error_display(notify_level_set(*app_.store, "high").error()), "profile is locked");
  EXPECT_EQ(error_display(notify_level_get(*app_.store).error()), "profile is locked");
}

// A lower importance number means more important. An item without a message id stands for
// something other than mail.
NotifyItem item(std::string title, std::uint8_t importance, std::optional<std::int64_t> message = std::nullopt) {
  NotifyItem i;
  i.title = std::move(title);
  // Uses i.title, since the parameter has already been moved from.
  i.body = "body of " + i.title;
  i.importance = importance;
  i.message = message;
  return i;
}

class NotifyShowTest : public DesktopApp {
 protected:
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& n : shell_.notes.shown) out.push_back(n.title);
    return out;
  }
};

TEST_F(NotifyShowTest, BatchesAreTrimmedToThreeAndASummary) {
  struct Case {
    std::string name;
    std::vector<NotifyItem> items;
    std::vector<std::string> titles;
    std::string summary_en;  // empty: no summary
    std::string summary_pl;
  };
  std::vector<NotifyItem> equal;
  for (int i = 0; i < 25; ++i) {
    std::string title = "t";
    title += std::to_string(i);
    equal.push_back(item(std::move(title), 4));
  }
  // Up to three items keep the given order, even with importances 7, 1, 3. From four on they are
  // sorted stably and cut: a7, b1, c3, d1 become b, d, c, and a is the one counted in the summary.
  // Of 25 equal items the first three stay and 22 are counted. Polish words a count of one
  // differently from 22.
  const std::vector<Case> cases = {
      {"three stay in order", {item("a", 7), item("b", 1), item("c", 3)}, {"a", "b", "c"}, "", ""},
      {"most important first, stable", {item("a", 7), item("b", 1), item("c", 3), item("d", 1)},
       {"b", "d", "c", "Torvelle"}, "and 1 more…", "i jeszcze jedno nowe…"},
      {"equal importance keeps order", equal, {"t0", "t1", "t2", "Torvelle"}, "and 22 more…",
       "i jeszcze 22 nowych…"},
  };
  for (const Case& c : cases) {
    for (std::uint8_t lang : {i18n::kEnglish, i18n::kPolish}) {
      i18n::set_ui_language(lang);
      shell_.notes.shown.clear();
      notify_show(app_, "default", c.items);
      EXPECT_EQ(titles(), c.titles) << c.name;
      // A failed EXPECT_EQ does not end the test, so the list may still be empty here, and back()
      // on an empty vector is undefined.
      if (!c.summary_en.empty() && !shell_.notes.shown.empty()) {
        const auto& last = shell_.notes.shown.back();
        EXPECT_EQ(last.body, lang == i18n::kEnglish ? c.summary_en : c.summary_pl) << c.name;
        // The summary stands for several items, so it has no buttons and no message to open.
        EXPECT_TRUE(last.action_type.empty());
        EXPECT_TRUE(last.extra.is_null());
      }
    }
  }
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(notify_summary_item(3).body, "und 3 weitere…");
}

TEST_F(NotifyShowTest, OnlyItemsAboutAMessageGetButtonsAndClickData) {
  notify_show(app_, "default", {item("mail", 7, 42), item("reminder", 1)});
  ASSERT_EQ(shell_.notes.shown.size(), 2u);
  const auto& mail = shell_.notes.shown[0];
  EXPECT_EQ(mail.action_type, "quillmar-mail");
  // This is the shape that notification_action_decide reads back when the notification is clicked.
  EXPECT_EQ(mail.extra.dump(), R"({"profile":"default","message":42})");
  EXPECT_TRUE(shell_.notes.shown[1].action_type.empty());
  EXPECT_TRUE(shell_.notes.shown[1].extra.is_null());
}

TEST_F(NotifyShowTest, ButtonsFollowTheLanguageOfTheMomentTheyAreShown) {
  const std::pair<std::uint8_t, std::vector<std::string>> cases[] = {
      {i18n::kEnglish, {"Reply", "Mark as read", "Archive"}},
      {i18n::kPolish, {"Odpowiedz", "Oznacz jako przeczytane", "Archiwizuj"}},
      {i18n::kGerman, {"Antworten", "Als gelesen markieren", "Archiv"}},
  };
  for (const auto& [lang, labels] : cases) {
    i18n::set_ui_language(lang);
    // Each show has to register the type again, or the labels of the previous language would
    // remain. The ids stay the same in every language because the click handling matches on them.
    notify_show(app_, "default", {item("mail", 7, 1)});
    const auto& actions = shell_.notes.types.at("quillmar-mail");
    std::vector<std::string> ids, got;
    for (const auto& a : actions) {
      ids.push_back(a.id);
      got.push_back(a.label);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"reply", "read", "archive"}));
    EXPECT_EQ(got, labels);
  }
}

TEST_F(NotifyShowTest, BatchOfAnotherOrALockedProfileShowsNothing) {
  // Another profile's batch, an empty batch and a batch under a lock each show nothing; the last
  // one differs from a batch that would be shown only by the lock.
  notify_show(app_, "p0000abcd", {item("a", 1, 1)});
  notify_show(app_, "default", {});
  EXPECT_TRUE(shell_.notes.shown.empty());
  lock_profile();
  notify_show(app_, "default", {item("a", 1, 1)});
  EXPECT_TRUE(shell_.notes.shown.empty());
}

}  // namespace
}  // namespace torvelle::notify
