// HeadlessShell: the Shell without windows, for end-to-end tests and scripted use of the core
// (the program torvelle-headless). It reads one JSON object per line,
//   {"id": 7, "cmd": "profile_list", "args": {...}}
// hands each to the dispatcher on its main thread, as a web view's call would be, and writes one
// JSON line per message:
//   {"id": 7, "ok": <result>}  or  {"id": 7, "err": "<message>"}   an answer
//   {"event": "profile-changed", "payload": <json>}                  an event to every window
//   {"event": "...", "window": "main", "payload": <json>}            an event to one window
//   {"notification": {"title": ..., "body": ..., "actionType": ..., "extra": {...}}}
//                                                                    a desktop notification
//   {"id": 7, "bytes": "<base64>"}                                   a raw byte answer
//   {"tray": {"tooltip": "..."}}, {"tray": {"image": {...}}}, ...  the tray icon's changes
//                                                                    (TORVELLE_TRAY_LINES=1 only)
//   {"opened": {"path": "/..."}}                                     a file handed to the opener
// Besides commands it takes one more kind of input line, a click on a shown notification:
//   {"activate": {"action": "read", "extra": {"profile": "default", "message": 42}}}
// handed to the notification listener as the desktop would (an absent "extra" reads as null).
// A line that is not such an object is answered {"id": null, "err": "..."} (with the line's id
// when it had one); a name of no command gets an err naming it. At the end of the input the loop
// waits for the answers still owed (at most the drain limit), then ends with 0; `quit` ends it at
// once. Output lines are written whole, one at a time, from any thread.
//
// Threads: run() is the main thread: it runs every input line and every run_on_main job, in the
// order they arrive. A reader thread only reads input. Answers of spawned commands and events
// are written from whatever thread gives them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.h"
#include "lib/shell.h"

namespace torvelle::app {

class HeadlessShell final : public Shell {
 public:
  using Dispatch = std::function<bool(CommandCall)>;

  // Writes to `out` (not owned); `dispatch` is invoke_handler in the program.
  HeadlessShell(std::FILE* out, Dispatch dispatch);
  ~HeadlessShell() override;

  // EventSink
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  // Shell
  void run_on_main(std::function<void()> fn) override;
  void exit_now(int code) override;
  void show_main() override {}
  // Notifications the core shows become notification lines (notify); action types are accepted
  // and kept by nobody; the listener gets the activate input lines.
  platform::NotificationBackend& notifications() override;
  // With TORVELLE_TRAY_LINES=1 the tray writes tray lines; otherwise it shows nothing.
  platform::TrayBackend& tray() override;
  // One whole output line (backends write their own lines).
  void write_raw(const std::string& line);
  // Writes {"opened": {"path": ...}} instead of starting an application.
  Status open_path(const std::string& path) override;

  // A desktop notification, written as {"notification": ...}.
  void notify(const Json& notification);

  // The loop: reads `in` to its end on a reader thread and runs everything on the calling thread
  // until quit, or until the input has ended and every owed answer is written (or `drain_limit`
  // has passed since the end of the input). Returns the exit code. Call once.
  int run(std::istream& in, std::chrono::milliseconds drain_limit = std::chrono::seconds(60));

  // One input line, on the main thread (run() calls it; tests may too).
  void handle_line(std::string_view line);
  // Calls dispatched but not answered yet.
  std::size_t owed() const;

 private:
  struct State;
  void write_line(const std::string& line);
  void handle_activation(const Json& activation, const std::function<void(const std::string&)>& answer_err);
  bool exit_requested() const;

  std::shared_ptr<State> state_;
  Dispatch dispatch_;
  std::unique_ptr<platform::NotificationBackend> notifications_;
  std::unique_ptr<platform::TrayBackend> tray_;
};

}  // namespace torvelle::app
