// A Shell that records what the core asked of it.
#pragma once

#include <string>
#include <vector>

#include "lib/shell.h"
#include "platform/tray.h"

namespace torvelle::test {

// Answers the core's requests at once and notes many of them as short lines in log, in call order,
// so a test can compare a whole sequence. Theme and zoom requests also keep their argument in a
// vector, since their log line is a bare word. Main-thread work and dialog callbacks run inside
// the call itself, so none is left pending when it returns, and dialogs leave no log entry.
class FakeShell : public Shell {
 public:
  std::vector<std::string> log;
  std::vector<Theme> themes;
  std::vector<double> zooms;

  void emit(std::string_view event, const Json&) override { log.push_back("emit " + std::string(event)); }
  void emit_to(std::string_view w, std::string_view e, const Json&) override {
    log.push_back("emit_to " + std::string(w) + " " + std::string(e));
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int code) override { log.push_back("exit " + std::to_string(code)); }
  void request_restart() override { log.push_back("restart"); }
  void show_main() override { log.push_back("show_main"); }
  void hide_window(std::string_view label) override { log.push_back("hide " + std::string(label)); }
  void set_theme(Theme theme) override {
    log.push_back("theme");
    themes.push_back(theme);
  }
  void set_zoom(double factor) override {
    log.push_back("zoom");
    zooms.push_back(factor);
  }
  void open_file_dialog(FileDialogOptions, std::function<void(std::vector<std::string>)> done) override { done({}); }
  void save_file_dialog(FileDialogOptions, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void message_dialog(MessageDialogOptions o, std::function<void(std::string)> done) override {
    // The first button plays the user's click, so {"Yes", "No"} answers "Yes". Calling front() on
    // an empty list is undefined, hence the check.
    done(o.buttons.empty() ? std::string() : o.buttons.front());
  }
  bool open_url(std::string_view url) override {
    log.push_back("open " + std::string(url));
    // The request is logged even when the answer is false.
    return url_opens_externally(url);
  }
  platform::TrayBackend& tray() override { return *tray_; }
  platform::NotificationBackend& notifications() override { return *notifications_; }

 private:
  std::unique_ptr<platform::TrayBackend> tray_ = platform::make_null_tray();
  std::unique_ptr<platform::NotificationBackend> notifications_ = platform::make_null_notifications();
};

}  // namespace torvelle::test
