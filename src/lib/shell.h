// Shell: what the core needs from the desktop shell that hosts it: the GTK windows on the
// desktop, or the headless shell of the end-to-end tests. It is also the process event sink.
// run_on_main may be called from any thread; the other operations only on the main thread
// (post them with run_on_main from elsewhere).
#pragma once

#include <functional>
#include <string_view>

#include "lib/events.h"

namespace torvelle {

class Shell : public EventSink {
 public:
  // Runs `fn` on the main thread (the thread of the window event loop), soon and in order.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
  // Shows, unminimises and focuses the main window.
  virtual void show_main() = 0;
};

// The process shell, once one is installed (nullptr before and in unit tests).
Shell* process_shell();
void set_process_shell(Shell* shell);

}  // namespace torvelle
