// The desktop program's entry: the text-extraction child mode, or the desktop shell with the
// single-instance guard, the application configuration and the window event loop.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/child_mode.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "app/window_events.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/paths.h"
#include "platform/gtk_shell.h"

namespace {

using namespace torvelle;

// The configuration is a large record filled field by field; it is built on a thread of its own
// with a generous stack rather than on the main thread's.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  AppConfig config;
  bool ok = false;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = app_config_build();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : exe.parent_path();
}

std::string working_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string{} : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (app::is_child_mode(argc, argv)) {
    app::limit_child_resources();
    std::_Exit(app::run_child_mode(argc, argv));
  }

  // Several processes may run side by side only with their own data directories.
  std::unique_ptr<app::SingleInstance> guard;
  if (!data_dir_overridden()) {
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = app::SingleInstance::acquire(app::single_instance_dir(), args, working_dir(), &guard);
    if (!outcome) {
      std::fprintf(stderr, "torvelle: single instance: %s\n", error_display(outcome.error()).c_str());
    } else if (*outcome == app::SingleInstance::Outcome::HandedOver) {
      return 0;
    }
  }

  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  if (pthread_create(&thread, &attr, build_config, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "torvelle: creating the generated configuration failed\n");
    return 101;
  }

  if (Status s = gtk_shell_init(); !s) {
    std::fprintf(stderr, "torvelle: %s\n", error_display(s.error()).c_str());
    return 101;
  }

  DesktopHooks hooks;
  hooks.dispatch = [](CommandCall call) { return invoke_handler(std::move(call)); };
  // The application lives until the process ends: detached tasks may still reach it.
  static App application;
  hooks.setup = [](Shell& shell) { return app::app_setup(shell, application); };
  hooks.window_event = [](Shell& shell, std::string_view window, WindowEvent event) {
    return app::window_event_handler(shell, window, event);
  };
  hooks.website_data_dir = [] {
    auto dir = app_data_dir();
    return dir ? *dir / "webview" : std::filesystem::path{};
  };
  hooks.startup_error = [] { return app::startup_error(); };

  std::string version = job.config.version;
  auto shell = make_gtk_shell(shell_config_of(job.config), std::move(hooks));
  set_process_shell(shell.get());
  set_event_sink(shell.get());
  if (guard) {
    DesktopShell* s = shell.get();
    std::filesystem::path exe_dir = executable_dir();
    guard->listen([s, version, exe_dir](std::vector<std::string>, std::string) {
      s->run_on_main([s, version, exe_dir] { app::single_instance_handler(*s, version, exe_dir); });
    });
  }

  int code = shell->run();
  bool restart = shell->restart_requested();
  app::app_close(application);
  guard.reset();
  set_event_sink(nullptr);
  set_process_shell(nullptr);
  shell.reset();
  std::fflush(nullptr);
  if (restart) {
    ::execv("/proc/self/exe", argv);
    std::perror("torvelle: restart");
    std::_Exit(101);
  }
  // Detached tasks may still run on the runtime's threads; end without running destructors
  // under them.
  std::_Exit(code);
}
