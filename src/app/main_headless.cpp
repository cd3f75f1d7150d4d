// torvelle-headless: the core without windows, driven by JSON lines on standard input (the
// protocol is in app/headless_shell.h and the README). It runs the desktop program's setup
// sequence on its own shell. Exit codes: 0 at the end of the input or after quit, 101 when the
// start-up fails. With --http it serves the front end and takes calls over HTTP instead
// (app/headless_http.h). With --quillmar-extract-text it is the text-extraction child
// (app/child_mode.h).
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/child_mode.h"
#include "app/headless_http.h"
#include "app/headless_shell.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/command.h"
#include "api/unsubscribe_run.h"
#include "desktop/update/http_updater.h"
#include "speech/download/download.h"
#include "speech/settings.h"
#include "statesync/merge.h"
#include "statesync/transport/exchange.h"
#include "sync/close_jobs.h"

int main(int argc, char** argv) {
  using namespace torvelle;
  // Before any other start-up: a child is started once per attachment and must cost no more
  // than loading the executable.
  if (app::is_child_mode(argc, argv)) {
    app::limit_child_resources();
    std::_Exit(app::run_child_mode(argc, argv));
  }
  std::ios::sync_with_stdio(false);
  // Only this program takes a shorter Undo window for closed tickets' mail (whole seconds, 0 to
  // 10), so that browser scenarios do not wait out every window before they see the server.
  if (const char* grace = std::getenv("TORVELLE_CLOSE_GRACE_TEST_SECONDS"); grace && *grace) {
    int seconds = -1;
    const std::string_view text = grace;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc{} || end != text.data() + text.size() || seconds < 0 || seconds > sync::kCloseJobGraceSeconds) {
      std::fprintf(stderr, "torvelle-headless: TORVELLE_CLOSE_GRACE_TEST_SECONDS is not a number of seconds from 0 to 10\n");
      return 101;
    }
    sync::close_job_grace_set(seconds);
  }
  if (argc > 1 && std::string_view(argv[1]) == "--http") {
    int code = app::run_http_headless();
    std::fflush(stdout);
    std::_Exit(code);
  }

  // Only this program takes a test update server, key and install target (plain http to this
  // machine allowed), so end-to-end tests never reach the configured servers.
  if (const char* endpoints = std::getenv("TORVELLE_UPDATE_TEST_ENDPOINTS")) {
    update::UpdaterConfig config = update::updater_config_default();
    config.endpoints.clear();
    for (std::string_view rest = endpoints; !rest.empty();) {
      const auto bar = rest.find('|');
      config.endpoints.emplace_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (const char* key = std::getenv("TORVELLE_UPDATE_TEST_PUBKEY")) config.pubkey = key;
    if (const char* target = std::getenv("TORVELLE_UPDATE_TEST_TARGET")) config.install_target = target;
    config.allow_local_http = true;
    update::updater_configure(std::move(config));
  }

  // Only this program takes a test model repository and catalogue for dictation downloads.
  if (const char* endpoint = std::getenv("TORVELLE_SPEECH_TEST_ENDPOINT"); endpoint && *endpoint) {
    speech::download::DownloadConfig config = speech::download::download_config();
    config.endpoint = endpoint;
    speech::download::download_config_set(std::move(config));
  }
  if (const char* catalogue = std::getenv("TORVELLE_SPEECH_TEST_CATALOGUE"); catalogue && *catalogue) {
    if (!speech::speech_catalogue_override(catalogue)) {
      std::fprintf(stderr, "torvelle-headless: TORVELLE_SPEECH_TEST_CATALOGUE is not id=file|size|sha256,...\n");
      return 101;
    }
  }

  // Only this program can point one unsubscribe host at a loopback stub with its own CA; every
  // other host is still resolved and judged as the desktop program does.
  if (const char* pin = std::getenv("TORVELLE_UNSUBSCRIBE_TEST_PIN"); pin && *pin) {
    auto parsed = unsubscribe::one_click_pin_parse(pin);
    if (!parsed) {
      std::fprintf(stderr, "torvelle-headless: TORVELLE_UNSUBSCRIBE_TEST_PIN is not host|address|port|CA-file[|ms]\n");
      return 101;
    }
    unsubscribe::one_click_guard_set(unsubscribe::pinned_one_click_guard(std::move(*parsed)));
  }

  // Only this program takes a state-sync merge in chunks of a few objects, and a kill of itself
  // right after one of them is committed ("steps" or "steps,kill-after"): tests cut a merge there.
  if (const char* chunk = std::getenv("TORVELLE_STATESYNC_TEST_CHUNK"); chunk && *chunk) {
    char* end = nullptr;
    statesync::MergeChunkTest test;
    test.steps = std::strtoul(chunk, &end, 10);
    if (end && *end == ',') test.kill_after = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (test.steps == 0 || !end || *end != '\0') {
      std::fprintf(stderr, "torvelle-headless: TORVELLE_STATESYNC_TEST_CHUNK is not steps[,kill-after]\n");
      return 101;
    }
    statesync::merge_chunk_test_set(std::move(test));
  }
  // The same for the steps in which an uploaded entry's fields leave the queue ("fields" or
  // "fields,kill-after"): tests cut an upload there.
  if (const char* commit = std::getenv("TORVELLE_STATESYNC_TEST_COMMIT"); commit && *commit) {
    char* end = nullptr;
    statesync::CommitStepTest test;
    test.fields = std::strtoul(commit, &end, 10);
    if (end && *end == ',') test.kill_after = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (test.fields == 0 || !end || *end != '\0') {
      std::fprintf(stderr, "torvelle-headless: TORVELLE_STATESYNC_TEST_COMMIT is not fields[,kill-after]\n");
      return 101;
    }
    statesync::commit_step_test_set(test);
  }

  app::HeadlessShell shell(stdout, [](CommandCall call) { return invoke_handler(std::move(call)); });
  set_process_shell(&shell);
  set_event_sink(&shell);

  // The application lives until the process ends: detached tasks may still reach it.
  static App application;
  if (Status s = app::app_setup(shell, application); !s) {
    std::fprintf(stderr, "torvelle-headless: %s\n", error_display(s.error()).c_str());
    return 101;
  }
  // The desktop page shows why the profile starts locked; here it goes to standard error.
  if (auto failure = app::startup_error()) std::fprintf(stderr, "torvelle-headless: %s\n", failure->c_str());

  int code = shell.run(std::cin);
  std::fflush(stdout);
  app::app_close(application);
  // Spawned commands may still run on the runtime's threads; end without running destructors
  // under them.
  std::_Exit(code);
}
