/*
 * Runs the GTK main loop, owns the windows with their web views and carries events from the
 * program into the pages. A first idle callback runs the setup hook, then builds the web context
 * and one ViewSlot per configured window, which the signal handlers receive as user data.
 * Navigation is filtered so that pages stay on their own scheme. emit and emit_to queue their
 * script through run_on_main, while the window methods touch GTK directly and belong on the main
 * thread.
 */
#include <nlohmann/json.hpp>

#include <cstdio>

#include "i18n/i18n.h"
#include "platform/webview_internal.h"

namespace torvelle {

Status gtk_shell_init() {
  if (!gtk_init_check(nullptr, nullptr))
    return AppError::msg(i18n::tr("nie można otworzyć ekranu (brak DISPLAY?)",
                                  "cannot open the display (is DISPLAY set?)"));
  return {};
}

std::unique_ptr<DesktopShell> make_gtk_shell(ShellConfig config, DesktopHooks hooks) {
  return std::make_unique<gtkshell::GtkShell>(std::move(config), std::move(hooks));
}

namespace gtkshell {
namespace {

// Runs a queued closure once. Returning G_SOURCE_REMOVE drops the source, and GLib then calls
// free_posted, which also covers a source removed before it ever ran.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The replace handler swaps invalid UTF-8 for the replacement character; the default one would
// throw and lose the whole event.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Accepts a plain activation only: button 0 (no mouse button, such as the keyboard) or 1, without
// Alt or Meta. Ctrl and Shift pass here and are judged by the caller.
bool opened_from_link(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  guint button = webkit_navigation_action_get_mouse_button(action);
  guint mods = webkit_navigation_action_get_modifiers(action);
  return button <= 1 && !(mods & (GDK_META_MASK | GDK_MOD1_MASK));
}

// Pages stay on our own scheme; links to the web and to mail go to the system's handlers when
// they would open a new browsing context (target "_blank", or Ctrl or Shift held).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* slot = static_cast<ViewSlot*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (opened_from_link(action) && url_opens_externally(target)) slot->shell->open_url(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  guint mods = webkit_navigation_action_get_modifiers(action);
  if (opened_from_link(action) && (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) &&
      url_opens_externally(target)) {
    slot->shell->open_url(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames made by the page itself (message bodies in sandboxed frames) are about:blank or
  // about:srcdoc; everything else outside our scheme is remote content and stays out.
  if (is_app_uri(uri) || target == "about:blank" || target == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null tells WebKit that no new view is made, in line with the refusal of new windows in
// on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE stops GTK's default close, which would destroy the window. Without a hook the window
// closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  const auto& hook = slot->shell->hooks().window_event;
  bool keep = hook && hook(*slot->shell, slot->config.label, WindowEvent::CloseRequested);
  return keep ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  if (const auto& hook = slot->shell->hooks().window_event)
    hook(*slot->shell, slot->config.label, WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  if (const auto& hook = slot->shell->hooks().window_event)
    hook(*slot->shell, slot->config.label, WindowEvent::FocusLost);
  return FALSE;
}

// The slot outlives its window, so both pointers are cleared and slot() then treats the label as
// missing.
void on_destroy(GtkWidget*, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  slot->window = nullptr;
  slot->view = nullptr;
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u = uri;
  return u == kAppOrigin || (u.size() > kAppOrigin.size() && u.substr(0, kAppOrigin.size()) == kAppOrigin &&
                             u[kAppOrigin.size()] == '/');
}

// Remembers the dark preference before set_theme can overwrite it, so that a theme other than Dark
// or Light can return to it.
GtkShell::GtkShell(ShellConfig config, DesktopHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  initial_prefer_dark_ = dark;
}

// Dropping alive_ first turns closures still queued by run_on_main into no-ops. The windows go
// next, while the slots their destroy handler writes to still exist; then the content managers and
// the context are released.
GtkShell::~GtkShell() {
  alive_.reset();
  for (auto& s : slots_)
    if (s->window) gtk_widget_destroy(s->window);
  for (auto& s : slots_)
    if (s->content) g_object_unref(s->content);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  // exit_now may have been called before the loop existed and so had nothing to quit; the flag
  // keeps that request.
  if (quit_requested_) return exit_code_;
  g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::on_first_event, this, nullptr);
  g_main_loop_run(loop_);
  // Let the windows go before the caller tears the process down.
  for (auto& s : slots_)
    if (s->window) gtk_widget_destroy(s->window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return exit_code_;
}

gboolean GtkShell::on_first_event(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  Status s = self->hooks_.setup ? self->hooks_.setup(*self) : Status{};
  if (!s) {
    std::fprintf(stderr, "torvelle: %s\n", error_display(s.error()).c_str());
    self->exit_code_ = 101;
    g_main_loop_quit(self->loop_);
    return G_SOURCE_REMOVE;
  }
  self->create_windows();
  return G_SOURCE_REMOVE;
}

// Called once setup has succeeded, so website_data_dir can depend on what setup did. The scheme
// must be registered on the context before a window loads its first page.
void GtkShell::create_windows() {
  std::filesystem::path dir = hooks_.website_data_dir ? hooks_.website_data_dir() : std::filesystem::path{};
  WebKitWebsiteDataManager* data = nullptr;
  if (dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string base = (dir / "data").string();
    std::string cache = (dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(context_);
  // The page's "system" language is the one the core reads from the environment.
  const gchar* languages[] = {i18n::language_code(i18n::system_language()), nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);
  for (const auto& wc : config_.windows) create_window(wc);
}

void GtkShell::create_window(const WindowConfig& wc) {
  auto owned = std::make_unique<ViewSlot>();
  // Signal handlers keep this raw pointer. Since the slot itself is on the heap, it stays valid
  // even if the container moves its elements.
  ViewSlot* slot = owned.get();
  slots_.push_back(std::move(owned));
  slot->shell = this;
  slot->config = wc;
  slot->content = webkit_user_content_manager_new();
  // The bridge goes into the content manager first, because the view takes that manager at
  // construction, ahead of any page load.
  install_bridge(*slot);

  slot->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", slot->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(slot->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(slot->view, "decide-policy", G_CALLBACK(on_decide_policy), slot);
  g_signal_connect(slot->view, "create", G_CALLBACK(on_create), slot);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  slot->window = win;
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, wc.title.c_str());
  gtk_window_set_default_size(w, wc.width, wc.height);
  // One limit is enough: with a minimum width of 300 and no height, the hint is 300 by 0, which
  // leaves the height free.
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width.value_or(0);
    hints.min_height = wc.min_height.value_or(0);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // GTK sizes a non-resizable window from its size request and not from the default size, so the
  // request must carry it.
  if (!wc.resizable) {
    gtk_widget_set_size_request(win, wc.width, wc.height);
    gtk_window_set_resizable(w, FALSE);
  }
  gtk_window_set_decorated(w, wc.decorations);
  gtk_window_set_keep_above(w, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, wc.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, wc.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(slot->view));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), slot);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), slot);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), slot);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), slot);

  std::string uri = std::string(kAppOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(slot->view, uri.c_str());
  // The view is shown even in a hidden window, so showing the window later is enough to reveal the
  // page.
  gtk_widget_show(GTK_WIDGET(slot->view));
  if (wc.visible) gtk_widget_show(win);
}

ViewSlot* GtkShell::slot(std::string_view label) {
  for (auto& s : slots_)
    if (s->config.label == label && s->window) return s.get();
  return nullptr;
}

ViewSlot* GtkShell::slot_of_view(WebKitWebView* view) {
  for (auto& s : slots_)
    if (s->view == view) return s.get();
  return nullptr;
}

void* GtkShell::native_web_view(std::string_view label) {
  ViewSlot* s = slot(label);
  return s ? s->view : nullptr;
}

void* GtkShell::native_window(std::string_view label) {
  ViewSlot* s = slot(label);
  return s ? s->window : nullptr;
}

// A hidden main window is no parent: null leaves the dialog without one instead of tying it to a
// window the user can't see.
GtkWindow* GtkShell::dialog_parent() {
  ViewSlot* s = slot("main");
  return s && gtk_widget_get_visible(s->window) ? GTK_WINDOW(s->window) : nullptr;
}

// Queues fn as an idle source, so it never runs inside this call, even on the main thread. The
// weak pointer is checked when the closure runs: if the shell is gone by then, fn is not called
// and a shell pointer captured in it is not used.
void GtkShell::run_on_main(std::function<void()> fn) {
  std::weak_ptr<int> alive = alive_;
  auto guarded = [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(guarded)), free_posted);
}

void GtkShell::exit_now(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkShell::request_restart() {
  restart_ = true;
  // A restart is never held: the program comes back at once with its queue intact.
  exit_now(0);
}

void GtkShell::show_main() {
  hide_window("panel");
  ViewSlot* s = slot("main");
  if (!s) return;
  GtkWindow* w = GTK_WINDOW(s->window);
  gtk_window_deiconify(w);
  gtk_widget_show(s->window);
  gtk_window_present(w);
}

void GtkShell::hide_window(std::string_view label) {
  if (ViewSlot* s = slot(label)) gtk_widget_hide(s->window);
}

bool GtkShell::window_visible(std::string_view label) {
  ViewSlot* s = slot(label);
  return s && gtk_widget_get_visible(s->window);
}

// Physical pixels: GTK speaks in logical ones, times the window's scale factor.
std::optional<std::pair<int, int>> GtkShell::window_outer_size(std::string_view label) {
  ViewSlot* s = slot(label);
  if (!s) return std::nullopt;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(s->window), &w, &h);
  const int scale = gtk_widget_get_scale_factor(s->window);
  return std::pair<int, int>(w * scale, h * scale);
}

// Takes physical pixels, the unit window_outer_size returns, and divides by the scale: x 801 at
// scale 2 becomes 400, since the division truncates. The max keeps the divisor at 1 or more.
void GtkShell::move_window(std::string_view label, int x, int y) {
  ViewSlot* s = slot(label);
  if (!s) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(s->window));
  gtk_window_move(GTK_WINDOW(s->window), x / scale, y / scale);
}

void GtkShell::show_window(std::string_view label) {
  ViewSlot* s = slot(label);
  if (!s) return;
  gtk_widget_show(s->window);
  gtk_window_present(GTK_WINDOW(s->window));
}

void GtkShell::set_theme(Theme theme) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : initial_prefer_dark_;
  g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void GtkShell::set_zoom(double factor) {
  for (auto& s : slots_)
    if (s->view) webkit_web_view_set_zoom_level(s->view, factor);
}

// An empty window name means every window. The page address is checked here, at delivery, so a
// view showing something other than our scheme gets no event data.
void GtkShell::deliver(std::string window, std::string script) {
  for (auto& s : slots_) {
    if (!s->view || (!window.empty() && s->config.label != window)) continue;
    if (!is_app_uri(webkit_web_view_get_uri(s->view))) continue;
    webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

namespace {
// Both arguments are written as JSON, which quotes and escapes them for use in the script. The
// leading test makes the call a no-op on a page that has not defined the dispatcher, and such an
// event is not kept for later.
std::string event_script(std::string_view event, const Json& payload) {
  return "window.__torvelleDispatch&&window.__torvelleDispatch(" + json_text(Json(std::string(event))) + "," +
         json_text(payload) + ")";
}
}  // namespace

// The script is built on the calling thread, so payload need not outlive the call; only the
// finished text is queued.
void GtkShell::emit(std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  run_on_main([this, script = std::move(script)]() mutable { deliver({}, std::move(script)); });
}

void GtkShell::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  run_on_main([this, w = std::string(window), script = std::move(script)]() mutable {
    deliver(std::move(w), std::move(script));
  });
}

bool GtkShell::open_url(std::string_view url) {
  if (!url_opens_externally(url)) return false;
  std::string u(url);
  GError* err = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

Status GtkShell::open_path(const std::string& path) {
  // The default application for the file's type, through its file URI; GIO starts it and
  // returns without waiting for it.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* err = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  g_free(uri);
  if (ok) return {};
  std::string text = err && err->message ? err->message : "?";
  if (err) g_error_free(err);
  return AppError::msg(std::move(text));
}

}  // namespace gtkshell
}  // namespace torvelle
