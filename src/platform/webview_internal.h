// Internal to the GTK shell's .cpp files (gtk_shell.cpp, webview_scheme.cpp, webview_bridge.cpp):
// the shell object with its windows and web views. Includes GTK and WebKit; never include it
// from anywhere else. Everything here is touched on the main thread only, except what
// run_on_main and the resolvers post.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk_shell.h"
#include "platform/gtk_tray.h"
#include "platform/libnotify.h"
#include "platform/tray.h"

namespace torvelle::gtkshell {

class GtkShell;

struct ViewSlot {
  GtkShell* shell = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;   // GtkWindow; nullptr once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

class GtkShell final : public DesktopShell {
 public:
  GtkShell(ShellConfig config, DesktopHooks hooks);
  ~GtkShell() override;

  // Shell
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void exit_now(int code) override;
  void request_restart() override;
  void show_main() override;
  void hide_window(std::string_view label) override;
  bool window_visible(std::string_view label) override;
  std::optional<std::pair<int, int>> window_outer_size(std::string_view label) override;
  void move_window(std::string_view label, int x, int y) override;
  void show_window(std::string_view label) override;
  void set_theme(Theme theme) override;
  void set_zoom(double factor) override;
  void open_file_dialog(FileDialogOptions options,
                        std::function<void(std::vector<std::string>)> done) override;
  void save_file_dialog(FileDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(MessageDialogOptions options, std::function<void(std::string)> done) override;
  bool open_url(std::string_view url) override;
  Status open_path(const std::string& path) override;
  platform::TrayBackend& tray() override { return *tray_; }
  platform::NotificationBackend& notifications() override { return *notifications_; }

  // DesktopShell
  int run() override;
  bool restart_requested() const override { return restart_; }
  void* native_web_view(std::string_view label) override;
  void* native_window(std::string_view label) override;

  // For the bridge and the scheme handler.
  const ShellConfig& config() const { return config_; }
  const DesktopHooks& hooks() const { return hooks_; }
  ViewSlot* slot(std::string_view label);
  ViewSlot* slot_of_view(WebKitWebView* view);
  GtkWindow* dialog_parent();
  void deliver(std::string window, std::string script);

 private:
  static gboolean on_first_event(gpointer self);
  void create_windows();
  void create_window(const WindowConfig& wc);

  ShellConfig config_;
  DesktopHooks hooks_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<ViewSlot>> slots_;
  std::unique_ptr<platform::TrayBackend> tray_ = platform::make_gtk_tray("torvelle.desktop");
  std::unique_ptr<platform::NotificationBackend> notifications_ = platform::make_libnotify_notifications("Torvelle");
  int exit_code_ = 0;
  bool quit_requested_ = false;
  bool restart_ = false;
  // Closures posted to the main loop hold a weak copy and do nothing once the shell is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool initial_prefer_dark_ = false;
};

// webview_scheme.cpp: registers "torvelle" on the context and answers from the asset store.
void register_app_scheme(WebKitWebContext* context);
// webview_bridge.cpp: the command channel and the page's start-up metadata for one view.
void install_bridge(ViewSlot& slot);
// True when `uri` is a page of our own scheme and host.
bool is_app_uri(const char* uri);

}  // namespace torvelle::gtkshell
