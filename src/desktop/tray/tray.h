// The tray icon's state: what the active profile's queue looks like (critical and overdue
// tickets, and the badge count the per-profile setting `tray_badge` selects), the tooltip that
// says it, a dot on the icon in the colour of the most urgent open ticket, and the main window's
// taskbar badge. tray_refresh recounts under the Store lock (two short sections, never held
// while drawing or talking to the tray) and never fails: a locked profile or a database error
// reads as zero counts. LAST_TRAY_BADGE remembers the icon last drawn, so the 44 × 44 image is
// redrawn only when the dot comes, goes or changes colour. Also the tray icon itself ("main",
// created at start-up), its menu and the menu's items. Any thread, except where marked.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "platform/tray.h"
#include "desktop/tray/drawing.h"

namespace torvelle {
struct App;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayBadgeKey = "tray_badge";

enum class TrayBadge : std::uint8_t { Unread, Tickets, Off };

// "unread", "tickets", "off".
std::string_view tray_badge_name(TrayBadge mode);
// "tickets" and "off" exactly; every other stored text, and none, is unread.
Result<TrayBadge> tray_badge_load(store::Connection& conn);

struct TrayCounts {
  std::int64_t critical = 0;
  std::int64_t overdue = 0;
  TrayBadge mode = TrayBadge::Off;
  std::int64_t badge = 0;
  std::optional<std::int64_t> top_priority;
};

// The statements of the recount, each read through an index made at open so that none walks the
// messages or the whole ticket table. ?1 is now.
// Critical and overdue among the open, unsnoozed tickets.
inline constexpr std::string_view kTrayUrgentSql =
    "SELECT coalesce(sum(priority = 1), 0), coalesce(sum(due < ?1 OR reply_due < ?1), 0) FROM tickets\n"
    "             WHERE status != 'closed' AND (snoozed_until IS NULL OR snoozed_until <= ?1)";
// The badge in mode tickets: new, unsnoozed tickets.
inline constexpr std::string_view kTrayNewTicketsSql =
    "SELECT count(*) FROM tickets WHERE status = 'new' AND (snoozed_until IS NULL OR snoozed_until <= ?1)";
// The smallest priority above 0 among the open, unsnoozed tickets (NULL for none).
inline constexpr std::string_view kTrayTopPrioritySql =
    "SELECT min(priority) FROM tickets WHERE status != 'closed' AND priority > 0\n"
    "           AND (snoozed_until IS NULL OR snoozed_until <= ?1)";
// The badge in mode unread, without parameters: the unread incoming messages of the watched,
// selectable folders other than sent, drafts, trash and junk that `snooze_filter` (the condition
// over alias m of the mail snoozes) keeps.
std::string tray_unread_badge_sql(std::string_view snooze_filter);

// The figures at `now` (Unix seconds); zeros and mode off for a locked profile, and for the
// section whose query fails.
TrayCounts tray_counts_load(store::Store& store, std::int64_t now);
// Red for priority 1, orange for 2, the base blue otherwise.
Rgb tray_badge_colour(std::optional<std::int64_t> top_priority);
// "Torvelle" or "Torvelle — 2 critical, 1 overdue, 5 unread" in the UI language.
std::string tray_tooltip(const TrayCounts& counts);

// 0 for an icon without a dot, else 1 + 0xRRGGBB of the dot.
std::atomic<std::uint32_t>& LAST_TRAY_BADGE();
std::uint32_t tray_badge_code(std::optional<Rgb> dot);

// Recounts and updates tooltip, dot and taskbar badge of the icon "main"; nothing without a
// Store or an icon.
void tray_refresh(App& app);
// The same on the process application.
void tray_refresh();

// Commands.
Result<std::string> tray_badge_get(store::Store& store);
Result<std::string> tray_badge_set(App& app, store::Store& store, std::string_view mode);

// The menu in the UI language: open, sync, whats-new, a separator, quit.
std::vector<platform::TrayMenuItem> tray_menu_build();
// A menu item chosen (main thread).
void tray_menu_event(App& app, std::string_view id);

// Where the panel goes for the icon's rectangle: centred on it, directly above, or below it when
// there is no room above (a tray at the top of the screen). Halves are rounded down.
struct PanelPlace {
  int left = 0;
  int top = 0;
  bool operator==(const PanelPlace&) const = default;
};
PanelPlace panel_position(const platform::TrayRect& icon, int panel_width, int panel_height);
// An event of the icon (main thread): records the icon's rectangle, and a left click's release
// shows the panel at the icon or hides it; a click within 250 ms of the panel hiding on losing
// the focus was the click that took the focus, and leaves it hidden. `now_ms`: milliseconds
// since 1970.
void tray_icon_event(App& app, const platform::TrayEvent& event, std::uint64_t now_ms);
// When the panel last hid on losing the focus, in milliseconds since 1970 (0 until then): the
// window-event handler notes it, tray_icon_event reads it (main thread).
void panel_hidden_note(std::uint64_t now_ms);
std::uint64_t panel_hidden_at();
// Creates the icon "main" with the plain image, the tooltip "Torvelle" and the menu, then
// refreshes it (start-up, main thread).
Status tray_build(App& app);
// The menu built again in the UI language and put on the icon (a language change).
void tray_menu_rebuild(App& app);

// The exit the menu's quit and the command quit ask for: the shell's exit request with code 0.
void quit(App& app);

}  // namespace torvelle::tray
