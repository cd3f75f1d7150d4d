#include "desktop/tray/tray.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/events.h"
#include "lib/shell.h"
#include "desktop/notify_actions.h"
#include "runtime/clock.h"
#include "sync/sync_state.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "mail/snooze.h"

namespace torvelle::tray {

namespace {

constexpr std::string_view kProductName = "Torvelle";

// The folders whose incoming unread mail the badge counts.
constexpr std::string_view kBadgeFolders =
    "f.watch = 1 AND f.selectable = 1 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')";

struct Section2 {
  TrayBadge mode = TrayBadge::Off;
  std::int64_t badge = 0;
  std::optional<std::int64_t> top_priority;
};

Result<std::tuple<std::int64_t, std::int64_t>> load_urgent(store::Connection& conn, std::int64_t now) {
  return store::query_one<std::tuple<std::int64_t, std::int64_t>>(conn, kTrayUrgentSql, now);
}

Result<Section2> load_badge(store::Connection& conn, std::int64_t now) {
  Section2 s;
  s.mode = TV_TRY(tray_badge_load(conn));
  if (s.mode == TrayBadge::Unread) {
    const std::string filter = TV_TRY(mail::mail_snooze_filter_sql(conn));
    s.badge = TV_TRY(store::query_one<std::int64_t>(conn, tray_unread_badge_sql(filter)));
  } else if (s.mode == TrayBadge::Tickets) {
    s.badge = TV_TRY(store::query_one<std::int64_t>(conn, kTrayNewTicketsSql, now));
  }
  s.top_priority = TV_TRY(store::query_one<std::optional<std::int64_t>>(conn, kTrayTopPrioritySql, now));
  return s;
}

// Polish count forms: one for exactly 1; few when the last digit is 2 to 4 and the last two
// are not 12 to 14; many otherwise.
std::string_view polish_form(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
  if (n == 1) return one;
  const std::int64_t last = n % 10;
  const std::int64_t last_two = n % 100;
  if (last >= 2 && last <= 4 && !(last_two >= 12 && last_two <= 14)) return few;
  return many;
}

// An English word, in German through the table (the English word when it has no entry).
std::string english_word(std::string_view english) {
  if (i18n::ui_language() == i18n::kGerman) {
    if (auto german = i18n::german_text(english)) return std::string(*german);
  }
  return std::string(english);
}

std::string count_part(std::int64_t n, std::string_view pl_one, std::string_view pl_few, std::string_view pl_many,
                       std::string_view en_one, std::string_view en_other) {
  const std::string word = i18n::ui_language() == i18n::kPolish ? std::string(polish_form(n, pl_one, pl_few, pl_many))
                                                                : english_word(n == 1 ? en_one : en_other);
  return std::to_string(n) + " " + word;
}

}  // namespace

// The unread incoming messages of the badge folders that `filter` (the snooze filter over alias m)
// keeps. Counting the messages themselves walks every unread row of the mailbox after every
// change; the folder counters already hold each folder's unread rows, so the statement starts
// from them and takes off the unread outgoing rows of those folders (few; the folders lead, so
// the sent folders' rows are never read) and, while some mail is snoozed, the rows the filter
// drops: of the unread incoming rows whose Message-ID has a snooze at all (found through the
// snoozes, never by walking the mail), those the filter does not keep. The filter alone decides
// which of those count, so the figure is exactly the count of the rows that pass it. One
// statement, so the parts come from one snapshot.
std::string tray_unread_badge_sql(std::string_view snooze_filter) {
  const std::string filter(snooze_filter);
  const std::string folders(kBadgeFolders);
  std::string sql =
      "SELECT (SELECT coalesce(sum(c.unread), 0) FROM folder_counts c JOIN folders f ON f.id = c.folder_id\n"
      "          WHERE " + folders + ")\n"
      "     - (SELECT count(*) FROM folders f CROSS JOIN messages m ON m.folder_id = f.id\n"
      "          WHERE m.seen = 0 AND m.outgoing != 0 AND " + folders + ")";
  if (filter == "m.seen = 0") return sql;
  sql +=
      "\n     - (SELECT count(*) - coalesce(sum(" + filter + "), 0) FROM messages m JOIN folders f ON f.id = m.folder_id\n"
      "          WHERE m.message_id IN (SELECT msgid FROM mail_snoozes WHERE until IS NOT NULL)\n"
      "            AND m.seen = 0 AND m.outgoing = 0 AND " + folders + ")";
  return sql;
}

std::string_view tray_badge_name(TrayBadge mode) {
  switch (mode) {
    case TrayBadge::Tickets: return "tickets";
    case TrayBadge::Off: return "off";
    case TrayBadge::Unread: break;
  }
  return "unread";
}

Result<TrayBadge> tray_badge_load(store::Connection& conn) {
  auto stored = TV_TRY(store::settings_get(conn, kTrayBadgeKey));
  if (stored && *stored == "tickets") return TrayBadge::Tickets;
  if (stored && *stored == "off") return TrayBadge::Off;
  return TrayBadge::Unread;
}

TrayCounts tray_counts_load(store::Store& store, std::int64_t now) {
  TrayCounts counts;
  if (auto g = store::store_lock(store); g.ok()) {
    if (auto urgent = load_urgent(g->conn(), now); urgent.ok()) {
      std::tie(counts.critical, counts.overdue) = *urgent;
    }
  }
  // A second section: the figures may come from slightly different moments, which a tray
  // display can live with, and the lock is never held long.
  if (auto g = store::store_lock(store); g.ok()) {
    if (auto badge = load_badge(g->conn(), now); badge.ok()) {
      counts.mode = badge->mode;
      counts.badge = badge->mode == TrayBadge::Off ? 0 : badge->badge;
      counts.top_priority = badge->top_priority;
    }
  }
  return counts;
}

Rgb tray_badge_colour(std::optional<std::int64_t> top_priority) {
  if (top_priority == 1) return kBadgeRed;
  if (top_priority == 2) return kBadgeOrange;
  return kBaseBlue;
}

std::string tray_tooltip(const TrayCounts& counts) {
  std::vector<std::string> parts;
  if (counts.critical > 0) {
    parts.push_back(count_part(counts.critical, "krytyczne", "krytyczne", "krytycznych", "critical", "critical"));
  }
  if (counts.overdue > 0) {
    parts.push_back(count_part(counts.overdue, "po terminie", "po terminie", "po terminie", "overdue", "overdue"));
  }
  if (counts.badge > 0 && counts.mode == TrayBadge::Tickets) {
    parts.push_back(count_part(counts.badge, "nowe zgłoszenie", "nowe zgłoszenia", "nowych zgłoszeń", "new ticket",
                               "new tickets"));
  } else if (counts.badge > 0 && counts.mode == TrayBadge::Unread) {
    parts.push_back(
        count_part(counts.badge, "nieprzeczytana", "nieprzeczytane", "nieprzeczytanych", "unread", "unread"));
  }
  std::string tooltip(kProductName);
  if (parts.empty()) return tooltip;
  tooltip += " — ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) tooltip += ", ";
    tooltip += parts[i];
  }
  return tooltip;
}

std::atomic<std::uint32_t>& LAST_TRAY_BADGE() {
  // Starts as the plain icon the tray is created with.
  static std::atomic<std::uint32_t> value{0};
  return value;
}

std::uint32_t tray_badge_code(std::optional<Rgb> dot) {
  if (!dot) return 0;
  return 1u + ((static_cast<std::uint32_t>(dot->r) << 16) | (static_cast<std::uint32_t>(dot->g) << 8) | dot->b);
}

void tray_refresh(App& app) {
  if (!app.store || !app.shell) return;
  platform::TrayBackend& backend = app.shell->tray();
  if (!backend.has_icon(std::string(kTrayId))) return;

  const TrayCounts counts = tray_counts_load(*app.store, runtime::clock().unix_seconds());
  backend.set_tooltip(tray_tooltip(counts));

  const Rgb colour = tray_badge_colour(counts.top_priority);
  const std::optional<Rgb> dot = counts.badge >= 1 ? std::optional<Rgb>(colour) : std::nullopt;
  const std::uint32_t code = tray_badge_code(dot);
  if (LAST_TRAY_BADGE().exchange(code) != code) backend.set_image(tray_icon_render(dot));

  if (counts.badge >= 1) {
    const std::int64_t shown = std::min<std::int64_t>(counts.badge, 99);
    backend.set_overlay(counts.badge, taskbar_overlay_render(static_cast<int>(shown), colour));
  } else {
    backend.set_overlay(0, std::nullopt);
  }
}

void tray_refresh() {
  if (App* app = process_app()) tray_refresh(*app);
}

Result<std::string> tray_badge_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const TrayBadge mode = TV_TRY(tray_badge_load(g.conn()));
  return std::string(tray_badge_name(mode));
}

Result<std::string> tray_badge_set(App& app, store::Store& store, std::string_view mode) {
  if (mode != "unread" && mode != "tickets" && mode != "off") {
    return AppError::msg(i18n::tr("Nieznane ustawienie ikony programu.", "Unknown app icon setting."));
  }
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::settings_set(g.conn(), kTrayBadgeKey, mode));
  }
  tray_refresh(app);
  return std::string(mode);
}

std::vector<platform::TrayMenuItem> tray_menu_build() {
  return {
      {"open", i18n::tr("Otwórz Torvelle", "Open Torvelle")},
      {"sync", i18n::tr("Synchronizuj teraz", "Sync Now")},
      {"whats-new", i18n::tr("Co nowego", "What's New")},
      {"", ""},
      {"quit", i18n::tr("Zakończ", "Quit Torvelle")},
  };
}

void tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    notify_actions::show_main(app);
  } else if (id == "sync") {
    if (app.sync) sync::sync_now_signal(*app.sync);
  } else if (id == "whats-new") {
    notify_actions::show_main(app);
    event_sink().emit_to("main", "app-whats-new", Json(nullptr));
  } else if (id == "quit") {
    dispatch_quit(app);
  }
}

PanelPlace panel_position(const platform::TrayRect& icon, int panel_width, int panel_height) {
  PanelPlace place;
  place.left = icon.x + icon.width / 2 - panel_width / 2;
  place.top = icon.y - panel_height;
  if (place.top < 0) place.top = icon.y + icon.height;
  return place;
}

namespace {
// The icon's rectangle from its latest event that carried one; main thread only.
std::optional<platform::TrayRect> g_tray_rect;
// Written and read on the main thread only.
std::uint64_t g_panel_hidden_at = 0;
}  // namespace

void panel_hidden_note(std::uint64_t now_ms) { g_panel_hidden_at = now_ms; }

std::uint64_t panel_hidden_at() { return g_panel_hidden_at; }

void tray_icon_event(App& app, const platform::TrayEvent& event, std::uint64_t now_ms) {
  if (event.kind != platform::TrayEventKind::DoubleClick && event.rect) g_tray_rect = event.rect;
  if (event.kind != platform::TrayEventKind::Click || event.button != platform::TrayButton::Left || !event.released) {
    return;
  }
  if (!app.shell) return;
  Shell& shell = *app.shell;
  const auto size = shell.window_outer_size("panel");
  if (shell.window_visible("panel")) {
    shell.hide_window("panel");
    return;
  }
  const std::uint64_t hidden_at = g_panel_hidden_at;
  const std::uint64_t since = now_ms > hidden_at ? now_ms - hidden_at : 0;
  if (since < 250) return;
  if (size && g_tray_rect) {
    const PanelPlace place = panel_position(*g_tray_rect, size->first, size->second);
    shell.move_window("panel", place.left, place.top);
  }
  shell.show_window("panel");
}

Status tray_build(App& app) {
  if (!app.shell) return {};
  App* handle = &app;
  TV_TRY(app.shell->tray().create(
      std::string(kTrayId), tray_icon_render(std::nullopt), std::string(kProductName), tray_menu_build(),
      [handle](const std::string& item) { tray_menu_event(*handle, item); },
      [handle](const platform::TrayEvent& event) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            runtime::clock().wall().time_since_epoch())
                            .count();
        tray_icon_event(*handle, event, ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
      }));
  tray_refresh(app);
  return {};
}

void tray_menu_rebuild(App& app) {
  if (!app.shell || !app.shell->tray().has_icon(std::string(kTrayId))) return;
  app.shell->tray().set_menu(tray_menu_build());
}

}  // namespace torvelle::tray
