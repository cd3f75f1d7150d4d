/*
 * Holds the process shell pointer, the exit request path, the defaults for shells without windows,
 * and the rules for theme texts and outside addresses. An exit request passes through the
 * installed guard, and exit_now follows only when the guard does not hold it.
 */
#include "lib/shell.h"

#include <atomic>
#include <cctype>


namespace torvelle {
namespace {
std::atomic<Shell*> g_shell{nullptr};
}

// Acquire pairs with the release store, so a thread that sees the pointer also sees what was
// written before it was installed.
Shell* process_shell() { return g_shell.load(std::memory_order_acquire); }
void set_process_shell(Shell* shell) { g_shell.store(shell, std::memory_order_release); }

void Shell::request_restart() { exit_now(0); }

void Shell::request_exit(int code) {
  // Set before the guard is asked, so exit_asked() is true for a held exit too.
  exit_asked_.store(true);
  ExitGuard guard;
  {
    std::lock_guard lock(exit_guard_mutex_);
    // Copied so that the guard runs without the mutex and can itself call request_exit or
    // set_exit_guard without deadlock.
    guard = exit_guard_;
  }
  if (guard && guard(code)) return;
  exit_now(code);
}

void Shell::set_exit_guard(ExitGuard guard) {
  std::lock_guard lock(exit_guard_mutex_);
  exit_guard_ = std::move(guard);
}
void Shell::hide_window(std::string_view) {}
bool Shell::window_visible(std::string_view) { return false; }
std::optional<std::pair<int, int>> Shell::window_outer_size(std::string_view) { return std::nullopt; }
void Shell::move_window(std::string_view, int, int) {}
void Shell::show_window(std::string_view) {}
void Shell::set_theme(Theme) {}
void Shell::set_zoom(double) {}
void Shell::open_file_dialog(FileDialogOptions, std::function<void(std::vector<std::string>)> done) {
  // Answering with no paths matters: a caller waiting for done would otherwise never continue.
  if (done) done({});
}
void Shell::save_file_dialog(FileDialogOptions, std::function<void(std::optional<std::string>)> done) {
  if (done) done(std::nullopt);
}
void Shell::message_dialog(MessageDialogOptions options, std::function<void(std::string)> done) {
  if (done) done(options.buttons.empty() ? std::string() : options.buttons.back());
}
bool Shell::open_url(std::string_view) { return false; }
Status Shell::open_path(const std::string&) {
  return msg_error("brak programu do otwierania plików", "no application to open files");
}

Theme theme_from_text(std::string_view text) {
  if (text == "light") return Theme::Light;
  if (text == "dark") return Theme::Dark;
  return Theme::System;
}

bool url_opens_externally(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "mailto") return colon + 1 < url.size();
  if (scheme != "http" && scheme != "https") return false;
  // A web address needs an authority: "https:foo" or "https:///x" names no host.
  std::string_view rest = url.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace torvelle
