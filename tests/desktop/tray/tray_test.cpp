/*
 * Checks the tray's tooltip, icon dot, taskbar overlay, menu and panel against tickets, messages
 * and settings written straight into a test store. A test fills the store, loads or refreshes the
 * tray, then compares the images, tooltips, overlays and window calls that the fake shell
 * recorded. Refreshing needs a tray made by tray_build first. Some state lives outside the
 * fixtures: the UI language and the remembered badge code. Times come from the fixture's clock or
 * are passed in as numbers, so deadlines and click intervals are exact and no test waits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "app/window_events.h"
#include "support/desktop_app.h"
#include "desktop/tray/tray.h"

namespace torvelle::tray {
namespace {

// A count of zero leaves out its part, and with nothing to count only the program's name remains.
// The Polish rows pin the plural rule: 3, 22 and 24 take the "few" form, while 5, 12, 14 and 112
// take the "many" form, because 12 to 14 are exceptions even at the end of a larger number.
TEST(TrayTooltip, CountsInEachLanguage) {
  struct Case {
    std::uint8_t lang;
    TrayCounts counts;
    std::string want;
  };
  auto c = [](std::int64_t critical, std::int64_t overdue, TrayBadge mode, std::int64_t badge) {
    return TrayCounts{critical, overdue, mode, badge, std::nullopt};
  };
  const Case cases[] = {
      {i18n::kEnglish, c(0, 0, TrayBadge::Unread, 0), "Torvelle"},
      {i18n::kEnglish, c(2, 1, TrayBadge::Unread, 5), "Torvelle — 2 critical, 1 overdue, 5 unread"},
      {i18n::kEnglish, c(0, 0, TrayBadge::Tickets, 1), "Torvelle — 1 new ticket"},
      {i18n::kEnglish, c(0, 0, TrayBadge::Tickets, 2), "Torvelle — 2 new tickets"},
      {i18n::kEnglish, c(3, 0, TrayBadge::Off, 0), "Torvelle — 3 critical"},
      {i18n::kEnglish, c(0, 0, TrayBadge::Unread, 150), "Torvelle — 150 unread"},
      {i18n::kPolish, c(3, 0, TrayBadge::Off, 0), "Torvelle — 3 krytyczne"},
      {i18n::kPolish, c(5, 12, TrayBadge::Unread, 1), "Torvelle — 5 krytycznych, 12 po terminie, 1 nieprzeczytana"},
      {i18n::kPolish, c(0, 0, TrayBadge::Unread, 3), "Torvelle — 3 nieprzeczytane"},
      {i18n::kPolish, c(0, 0, TrayBadge::Unread, 22), "Torvelle — 22 nieprzeczytane"},
      {i18n::kPolish, c(0, 0, TrayBadge::Unread, 5), "Torvelle — 5 nieprzeczytanych"},
      {i18n::kPolish, c(0, 0, TrayBadge::Unread, 12), "Torvelle — 12 nieprzeczytanych"},
      {i18n::kPolish, c(0, 0, TrayBadge::Unread, 112), "Torvelle — 112 nieprzeczytanych"},
      {i18n::kPolish, c(0, 0, TrayBadge::Tickets, 1), "Torvelle — 1 nowe zgłoszenie"},
      {i18n::kPolish, c(0, 0, TrayBadge::Tickets, 24), "Torvelle — 24 nowe zgłoszenia"},
      {i18n::kPolish, c(0, 0, TrayBadge::Tickets, 14), "Torvelle — 14 nowych zgłoszeń"},
      {i18n::kGerman, c(1, 2, TrayBadge::Tickets, 1), "Torvelle — 1 kritisch, 2 überfällig, 1 neues Ticket"},
      {i18n::kGerman, c(0, 0, TrayBadge::Tickets, 2), "Torvelle — 2 neue Tickets"},
      {i18n::kGerman, c(0, 0, TrayBadge::Unread, 4), "Torvelle — 4 ungelesen"},
  };
  for (const Case& k : cases) {
    i18n::set_ui_language(k.lang);
    // EXPECT does not leave the test on a mismatch, so the remaining rows still run and the
    // language is still put back below.
    EXPECT_EQ(tray_tooltip(k.counts), k.want);
  }
  // The language outlives this test, so it must not stay on the last row's German.
  i18n::set_ui_language(i18n::kPolish);
}

TEST(TrayBadgeColour, FollowsTheMostUrgentOpenTicket) {
  EXPECT_EQ(tray_badge_colour(1), kBadgeRed);
  EXPECT_EQ(tray_badge_colour(2), kBadgeOrange);
  EXPECT_EQ(tray_badge_colour(3), kBaseBlue);
  EXPECT_EQ(tray_badge_colour(std::nullopt), kBaseBlue);
  // Zero is kept for "no badge" by coding a colour as its RGB value plus one: red 0xE5484D becomes
  // 0xE5484E.
  EXPECT_EQ(tray_badge_code(std::nullopt), 0u);
  EXPECT_EQ(tray_badge_code(kBadgeRed), 1u + 0xE5484Du);
}

// Every folder starts watched, so the expected unread numbers do not hinge on a folder's initial
// flag.
class TrayCountsTest : public test::DesktopApp {
 protected:
  TrayCountsTest() {
    exec("UPDATE folders SET watch = 1");
    // The remembered code survives the fixture. A red code left by an earlier test could make a
    // refresh take the red dot for already drawn, so it starts at 0, the code for no badge.
    LAST_TRAY_BADGE().store(0);
  }
  void unread(std::int64_t folder, int n) {
    for (int i = 0; i < n; ++i) add_message(folder);
  }
  std::int64_t now() { return clock_.unix_seconds(); }
};

// Critical counts the open and the new ticket of priority 1, leaving out the closed and the
// snoozed one. Overdue counts only the waiting ticket, and the unread badge only the five unseen
// inbox messages.
TEST_F(TrayCountsTest, CountsOpenUnsnoozedTicketsAndUnreadIncomingMail) {
  add_ticket("open", 1);
  add_ticket("new", 1);
  add_ticket("closed", 1);
  const auto snoozed = add_ticket("open", 1);
  // With due = 1, long past, and priority 1, this ticket would raise both critical and overdue if
  // the snooze, which ends a day from now, did not hide it.
  exec("UPDATE tickets SET snoozed_until = " + std::to_string(now() + 86400) + ", due = 1 WHERE id = " +
       std::to_string(snoozed));
  const auto overdue = add_ticket("waiting", 3);
  // One second past the reply deadline is already overdue; here the due column plays no part.
  exec("UPDATE tickets SET reply_due = " + std::to_string(now() - 1) + " WHERE id = " + std::to_string(overdue));
  add_ticket("new", 0);  // neither due nor reply_due: never overdue
  unread(kInbox, 5);
  unread(kSent, 2);  // sent mail never counts
  const auto read = add_message(kInbox);
  exec("UPDATE messages SET seen = 1 WHERE id = " + std::to_string(read));

  TrayCounts counts = tray_counts_load(*app_.store, now());
  EXPECT_EQ(counts.critical, 2);
  EXPECT_EQ(counts.overdue, 1);
  EXPECT_EQ(counts.mode, TrayBadge::Unread);
  EXPECT_EQ(counts.badge, 5);
  // The smallest number is the most urgent. The priority 0 ticket is also open but does not win
  // over 1.
  EXPECT_EQ(counts.top_priority, 1);

  // Until this row exists the mode is Unread. In ticket mode the badge counts the tickets with
  // status "new", whatever their priority: one of priority 1 and one of priority 0.
  exec("INSERT INTO settings (key, value) VALUES ('tray_badge', 'tickets')");
  counts = tray_counts_load(*app_.store, now());
  EXPECT_EQ(counts.mode, TrayBadge::Tickets);
  EXPECT_EQ(counts.badge, 2);
  // The stored value is matched with its case, and an unknown one falls back to Unread instead of
  // failing the load.
  exec("UPDATE settings SET value = 'Tickets' WHERE key = 'tray_badge'");
  EXPECT_EQ(tray_counts_load(*app_.store, now()).mode, TrayBadge::Unread);

  // Loading from a locked profile gives zero counts and mode Off, not an error, so the tooltip
  // shows the bare name.
  lock_profile();
  counts = tray_counts_load(*app_.store, now());
  EXPECT_EQ(counts.critical, 0);
  EXPECT_EQ(counts.mode, TrayBadge::Off);
  EXPECT_EQ(counts.badge, 0);
  EXPECT_EQ(tray_tooltip(counts), "Torvelle");
}

TEST_F(TrayCountsTest, OnlyUnassessedTicketsLeaveTheBadgeBlue) {
  add_ticket("new", 0);
  unread(kInbox, 1);
  const TrayCounts counts = tray_counts_load(*app_.store, now());
  // Priority 0 comes out as no priority at all, not as a 0 that would rank ahead of 1.
  EXPECT_EQ(counts.top_priority, std::nullopt);
  EXPECT_EQ(tray_badge_colour(counts.top_priority), kBaseBlue);
}

// The recorded lists grow with each call, so their sizes tell whether something was redrawn and
// their last entries tell what is shown now.
TEST_F(TrayCountsTest, RefreshRedrawsTheIconOnlyWhenTheDotChanges) {
  ASSERT_TRUE(tray_build(app_).ok());
  auto& tray = shell_.trays;
  EXPECT_EQ(tray.id, "main");
  ASSERT_EQ(tray.images.size(), 1u);  // the plain icon of the creation
  EXPECT_EQ(tray.images[0].rgba, tray_icon_render(std::nullopt).rgba);
  EXPECT_EQ(tray.tooltips.back(), "Torvelle");
  ASSERT_EQ(tray.overlays.size(), 1u);
  EXPECT_EQ(tray.overlays[0].first, 0);

  add_ticket("open", 1);
  add_ticket("open", 1);
  unread(kInbox, 3);
  // The dot goes from none to red, so a second image is drawn. The overlay carries the unread
  // count, 3, in the same red.
  tray_refresh(app_);
  ASSERT_EQ(tray.images.size(), 2u);
  EXPECT_EQ(tray.images[1].rgba, tray_icon_render(kBadgeRed).rgba);
  EXPECT_EQ(tray.tooltips.back(), "Torvelle — 2 critical, 3 unread");
  EXPECT_EQ(tray.overlays.back().first, 3);
  EXPECT_EQ(tray.overlays.back().second->rgba, taskbar_overlay_render(3, kBadgeRed).rgba);

  unread(kInbox, 1);
  tray_refresh(app_);
  // The overlay and tooltip follow the new count even though the icon is left alone.
  EXPECT_EQ(tray.images.size(), 2u);  // same colour: not redrawn
  EXPECT_EQ(tray.overlays.back().first, 4);
  EXPECT_EQ(tray.tooltips.back(), "Torvelle — 2 critical, 4 unread");

  // 4 + 146 makes 150. The overlay is handed the true count, but its picture is the one drawn for
  // 99.
  unread(kInbox, 146);
  tray_refresh(app_);
  EXPECT_EQ(tray.overlays.back().first, 150);
  EXPECT_EQ(tray.overlays.back().second->rgba, taskbar_overlay_render(99, kBadgeRed).rgba);

  // Storing the setting refreshes the tray by itself, with no tray_refresh call here. The dot and
  // overlay picture go, while the critical count stays in the tooltip.
  EXPECT_EQ(tray_badge_set(app_, *app_.store, "off").value(), "off");
  ASSERT_EQ(tray.images.size(), 3u);
  EXPECT_EQ(tray.images[2].rgba, tray_icon_render(std::nullopt).rgba);
  EXPECT_EQ(tray.overlays.back().first, 0);
  EXPECT_FALSE(tray.overlays.back().second.has_value());
  EXPECT_EQ(tray.tooltips.back(), "Torvelle — 2 critical");
  EXPECT_EQ(tray_badge_get(*app_.store).value(), "off");
}

TEST_F(TrayCountsTest, BadgeSettingCommands) {
  EXPECT_EQ(tray_badge_get(*app_.store).value(), "unread");
  ASSERT_TRUE(tray_build(app_).ok());
  // Each refresh is expected to add a tooltip, so an unchanged size shows that none ran.
  const std::size_t tooltips = shell_.trays.tooltips.size();
  auto bad = tray_badge_set(app_, *app_.store, "Tickets");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "Unknown app icon setting.");
  EXPECT_EQ(shell_.trays.tooltips.size(), tooltips);  // refused: no refresh
  EXPECT_EQ(tray_badge_get(*app_.store).value(), "unread");
  EXPECT_EQ(tray_badge_set(app_, *app_.store, "tickets").value(), "tickets");
  EXPECT_EQ(tray_badge_get(*app_.store).value(), "tickets");
  // Unlike loading the counts, both reading and changing the setting fail on a locked profile.
  lock_profile();
  EXPECT_EQ(error_display(tray_badge_set(app_, *app_.store, "off").error()), "profile is locked");
  EXPECT_EQ(error_display(tray_badge_get(*app_.store).error()), "profile is locked");
}

// The separator has neither id nor label and so appears as "=". It takes index 3, which puts quit
// at index 4.
TEST_F(TrayCountsTest, MenuInTheUiLanguageAndItsItems) {
  ASSERT_TRUE(tray_build(app_).ok());
  std::vector<std::string> labels;
  for (const auto& item : shell_.trays.menu) labels.push_back(item.id + "=" + item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"open=Open Torvelle", "sync=Sync Now", "whats-new=What's New", "=",
                                              "quit=Quit Torvelle"}));
  i18n::set_ui_language(i18n::kGerman);
  // Labels are fixed when the menu is built, so a language change shows only after a rebuild.
  tray_menu_rebuild(app_);
  EXPECT_EQ(shell_.trays.menu[0].label, "Torvelle öffnen");
  EXPECT_EQ(shell_.trays.menu[4].label, "Torvelle beenden");

  shell_.trays.menu_handler("whats-new");
  shell_.trays.menu_handler("quit");
  shell_.trays.menu_handler("unknown");
  // "whats-new" brings up the main window and sends it one event, "quit" exits with 0, and an
  // unknown id does nothing.
  EXPECT_EQ(shell_.log_copy(), (std::vector<std::string>{"show_main", "exit 0"}));
  const auto events = shell_.events_copy();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].name, "app-whats-new");
  EXPECT_TRUE(events[0].payload.is_null());
}

// The first row gives x = 1800 + 20 - 200 = 1620 and y = 1040 - 600 = 440. At y = 600 the panel
// just fits above, at 0; at 599 it would start at -1, so it goes below, at 599 + 40 = 639. A
// negative x is kept as it is.
TEST(PanelPosition, CentredAboveTheIconOrBelowItWithoutRoom) {
  const std::tuple<platform::TrayRect, int, int, PanelPlace> cases[] = {
      {{1800, 1040, 40, 40}, 400, 600, {1620, 440}},
      {{1800, 1040, 41, 40}, 401, 600, {1620, 440}},  // halves rounded down
      {{100, 0, 40, 40}, 400, 600, {-80, 40}},         // tray at the top: below the icon
      {{100, 600, 40, 40}, 400, 600, {-80, 0}},        // exactly room above
      {{100, 599, 40, 40}, 400, 600, {-80, 639}},
  };
  for (const auto& [icon, w, h, want] : cases) EXPECT_EQ(panel_position(icon, w, h), want) << icon.x << "," << icon.y;
}

class PanelToggleTest : public test::DesktopApp {
 protected:
  std::uint64_t now_ms() { return static_cast<std::uint64_t>(clock_.unix_seconds()) * 1000; }
  // By default this is a finished left click on an icon near the bottom of the screen. Passing
  // nullopt as the rectangle makes an event that does not say where the icon is.
  void click(std::uint64_t at, platform::TrayEventKind kind = platform::TrayEventKind::Click,
             platform::TrayButton button = platform::TrayButton::Left, bool released = true,
             std::optional<platform::TrayRect> rect = platform::TrayRect{1800, 1040, 40, 40}) {
    tray_icon_event(app_, {kind, button, released, rect}, at);
  }
};

TEST_F(PanelToggleTest, LeftClicksOpenAndCloseThePanelAtTheIcon) {
  click(now_ms());
  // The panel is moved before it is shown, so it does not appear at its old place first.
  EXPECT_EQ(shell_.log_copy(), (std::vector<std::string>{"move panel 1620 440", "show panel"}));
  click(now_ms() + 5000);
  EXPECT_EQ(shell_.log_copy().back(), "hide panel");
  EXPECT_FALSE(shell_.panel_visible);

  // The press, the right button, a double click and pointer moves leave the panel alone; a
  // double click's rectangle is not recorded.
  const std::size_t before = shell_.log_copy().size();
  click(now_ms() + 6000, platform::TrayEventKind::Click, platform::TrayButton::Left, false);
  click(now_ms() + 6000, platform::TrayEventKind::Click, platform::TrayButton::Right);
  click(now_ms() + 6000, platform::TrayEventKind::DoubleClick, platform::TrayButton::Left, true,
        platform::TrayRect{0, 0, 1, 1});
  click(now_ms() + 6000, platform::TrayEventKind::Move, platform::TrayButton::None, false,
        platform::TrayRect{100, 0, 40, 40});
  EXPECT_EQ(shell_.log_copy().size(), before);
  // The move recorded a tray at the top of the screen: the panel opens below it.
  click(now_ms() + 7000, platform::TrayEventKind::Click, platform::TrayButton::Left, true, std::nullopt);
  EXPECT_EQ(shell_.log_copy().back(), "show panel");
  // The click brought no rectangle, so the recorded one at 100, 0 is used: 100 + 20 - 200 = -80,
  // and 0 + 40 = 40 below the icon.
  EXPECT_EQ(shell_.log_copy()[shell_.log_copy().size() - 2], "move panel -80 40");
}

// Clicking the icon of an open panel hides it through the focus loss before the click arrives.
// Without a pause after hiding, that same click would find the panel closed and open it again.
TEST_F(PanelToggleTest, TheClickThatTookTheFocusDoesNotReopenThePanel) {
  click(now_ms());
  ASSERT_TRUE(shell_.panel_visible);
  // The click on the icon first takes the focus from the panel, which hides.
  app::window_event_handler(shell_, "panel", WindowEvent::FocusLost);
  ASSERT_FALSE(shell_.panel_visible);
  const std::uint64_t hidden = tray::panel_hidden_at();
  EXPECT_EQ(hidden, now_ms());
  const std::size_t before = shell_.log_copy().size();
  click(hidden + 249);
  EXPECT_EQ(shell_.log_copy().size(), before);
  // The times are unsigned, so a plain subtraction would wrap to a huge interval and let this
  // click through.
  click(hidden - 10);  // a clock that went back counts as no time at all
  EXPECT_EQ(shell_.log_copy().size(), before);
  // The pause ends at exactly 250 ms; 249 was still ignored.
  click(hidden + 250);
  EXPECT_EQ(shell_.log_copy().back(), "show panel");
}

}  // namespace
}  // namespace torvelle::tray
