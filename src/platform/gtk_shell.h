// The desktop shell on Linux: GTK3 windows "main" and "panel", each with a WebKitGTK view that
// loads the embedded front end from the "torvelle://app/" scheme, a command bridge from the page
// to the dispatcher and events from the core to the pages. Everything GTK lives in the .cpp
// files of src/platform/gtk_* and webview_*; this header keeps them out of the rest of the build.
//
// Lifecycle: make_gtk_shell builds the application (scheme, web context, plug-ins); run() enters
// the event loop, whose first event runs the setup hook on the main thread; when that succeeds the
// windows of the configuration are created and the pages load, so no command can arrive before
// setup has ended. A failed setup ends run() with 101 and no window. The bridge accepts calls
// only from the top frame of a page of our own scheme and answers each exactly once, on the
// main thread; events are delivered to the pages on the main thread, from whatever thread emits.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_config.h"
#include "lib/command.h"
#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle {

struct DesktopHooks {
  // The command dispatcher; false when the name belongs to no command.
  std::function<bool(CommandCall)> dispatch;
  // Runs once at the first event of the loop. An error ends the loop with exit code 101.
  std::function<Status(Shell&)> setup;
  // Called for every window event; for CloseRequested, returning true keeps the window (the
  // handler hides it or does nothing), false lets it close.
  std::function<bool(Shell&, std::string_view window, WindowEvent)> window_event;
  // Where the web views keep their storage (local storage shared by both windows, caches),
  // asked after setup. Empty: an ephemeral store.
  std::function<std::filesystem::path()> website_data_dir;
  // A problem the page should show although the start went on (a profile that could not be
  // opened and starts locked), read by the page through "plugin:app|startup_error".
  std::function<std::optional<std::string>()> startup_error;
};

class DesktopShell : public Shell {
 public:
  // Enters the event loop; returns the exit code (101 when setup failed).
  virtual int run() = 0;
  virtual bool restart_requested() const = 0;
  // The native web view of a window (a WebKitWebView*), for in-process tests; nullptr when the
  // window does not exist.
  virtual void* native_web_view(std::string_view label) = 0;
  // The native window (a GtkWindow*), for in-process tests.
  virtual void* native_window(std::string_view label) = 0;
};

// Initialises GTK for this process (no X display: the error).
Status gtk_shell_init();
std::unique_ptr<DesktopShell> make_gtk_shell(ShellConfig config, DesktopHooks hooks);

// The URI scheme and host the pages are served from.
inline constexpr std::string_view kAppScheme = "torvelle";
inline constexpr std::string_view kAppOrigin = "torvelle://app";
// The policy sent with every page: scripts, styles and connections only from our own scheme.
// The mail frame is a srcdoc document and inherits this policy on top of its own: styles allow
// inline ones and pictures allow the web only so far as a shown mail needs them (the frame's own
// policy still blocks remote pictures unless that message's are allowed). Scripts stay 'self'.
// Defined here, not in the shell's sources, because the headless program's HTTP transport sends
// it too and links nothing of GTK.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self' torvelle://app; script-src 'self' torvelle://app; "
    "style-src 'self' torvelle://app 'unsafe-inline'; img-src 'self' torvelle://app data: blob: http: https:; "
    "font-src 'self' torvelle://app data:; connect-src 'self' torvelle://app; "
    "worker-src 'self' torvelle://app blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace torvelle
