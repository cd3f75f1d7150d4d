// Shell: what the core needs from the desktop shell that hosts it: the GTK windows on the
// desktop, or the headless shell of the end-to-end tests. It is also the process event sink.
// run_on_main may be called from any thread; the other operations only on the main thread
// (post them with run_on_main from elsewhere). Window operations on a window that does not exist
// are skipped, and their failures ignored: none of them reports an error.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/events.h"

namespace torvelle {

namespace platform {
class TrayBackend;
class NotificationBackend;
}  // namespace platform

enum class Theme { System, Light, Dark };

// What a window reports to the window-event handler.
enum class WindowEvent { CloseRequested, FocusGained, FocusLost };

// "light" and "dark" exactly; any other text follows the system.
Theme theme_from_text(std::string_view text);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf", "csv"
};

struct FileDialogOptions {
  std::string title;
  bool multiple = false;   // open only
  bool directory = false;  // open only: pick folders
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // a folder or a file path
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  // Button labels, first the one that agrees ("OK", "Yes"); one label shows a single button.
  std::vector<std::string> buttons;
};

class Shell : public EventSink {
 public:
  // Runs `fn` on the main thread (the thread of the window event loop), soon and in order.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Asks the event loop to end; the process exits with `code`. Every way of quitting comes here
  // (menu and window close, the tray, the headless quit and end of input), so an installed exit
  // guard can hold the request; a held exit is asked for again by the guard's own work. Any
  // thread.
  void request_exit(int code);
  // The handler that may hold exit requests: true holds one. Installed once at start-up.
  using ExitGuard = std::function<bool(int code)>;
  void set_exit_guard(ExitGuard guard);
  // Ends the event loop at once, past the guard; the process exits with `code`.
  virtual void exit_now(int code) = 0;
  // Whether an exit was asked for already (held or not): a shell's own way of ending (the end of
  // the headless input) then does not ask a second time.
  bool exit_asked() const { return exit_asked_.load(); }
  // Shows, unminimises and focuses the main window (hiding the panel first).
  virtual void show_main() = 0;

  // The operations below have defaults for shells without windows (the headless shell, tests):
  // nothing happens, dialogs answer as cancelled, no address opens, the backends show nothing.

  // Ends the event loop the way request_exit(0) does, then starts the program anew with the
  // same command line. Default: request_exit(0).
  virtual void request_restart();
  // Hides one window by label ("main", "panel").
  virtual void hide_window(std::string_view label);
  // The panel's placement by the tray: whether a window exists and is visible, its outer size in
  // physical pixels (none without the window, or when it lies on no monitor), moving its top left
  // corner, and showing it with the keyboard focus.
  virtual bool window_visible(std::string_view label);
  virtual std::optional<std::pair<int, int>> window_outer_size(std::string_view label);
  virtual void move_window(std::string_view label, int x, int y);
  virtual void show_window(std::string_view label);
  // The colour scheme of every window (both web views follow it as their light/dark preference).
  virtual void set_theme(Theme theme);
  // The zoom factor of every web view; a view that refuses is skipped. Callers clamp first.
  virtual void set_zoom(double factor);

  // Native dialogs. `done` runs on the main thread once the user has answered: the chosen paths
  // (empty when cancelled), the chosen path (none when cancelled), the chosen button's label
  // (the last button when the box is closed without one).
  virtual void open_file_dialog(FileDialogOptions options, std::function<void(std::vector<std::string>)> done);
  virtual void save_file_dialog(FileDialogOptions options, std::function<void(std::optional<std::string>)> done);
  virtual void message_dialog(MessageDialogOptions options, std::function<void(std::string)> done);
  // Hands an http, https or mailto address to the system's default handler; false for any other
  // scheme or when no handler took it.
  virtual bool open_url(std::string_view url);
  // Opens a local file with the system's default application for its type and returns without
  // waiting for that application; a failure carries the system's description. Any thread.
  // Default: the Msg error "no application to open files".
  virtual Status open_path(const std::string& path);

  // The tray icon and the notifications of the desktop (platform/tray.h).
  virtual platform::TrayBackend& tray();
  virtual platform::NotificationBackend& notifications();

 private:
  std::atomic<bool> exit_asked_{false};
  std::mutex exit_guard_mutex_;
  ExitGuard exit_guard_;
};

// The process shell, once one is installed (nullptr before and in unit tests).
Shell* process_shell();
void set_process_shell(Shell* shell);

// The opener's rule: true for addresses whose scheme is http, https or mailto (any case).
bool url_opens_externally(std::string_view url);

}  // namespace torvelle
