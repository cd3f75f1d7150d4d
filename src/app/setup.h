// The setup sequence of both programs (the desktop one and torvelle-headless, each with its own
// Shell): runs once per process on the main thread at the first event of the loop, before any
// front-end command can arrive. It prepares the data directory, loads the profile list, opens
// the active profile's database unless that profile must first ask for its password, registers
// the managed objects in the application handle and starts the process-wide services. An error
// stops the start (exit code 101). A profile whose database cannot be opened or migrated does
// not: the program starts with that profile locked and keeps the failure as the start-up error
// (the desktop page shows it, the headless program writes it to standard error), so the user
// can still reach the other profiles.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle::app {

// Fills `app` (which must outlive every task) and makes it the process application.
Status app_setup(Shell& shell, App& app);

// The last step before the process ends after its loop (with std::_Exit, as detached tasks may
// still run): the profile is marked locked and its database closed, which checkpoints the WAL,
// once no task holds the Store lock. Main thread.
void app_close(App& app);

// The failure the start went on despite (the active profile's database), in the UI language of
// the start; none after a clean start. Any thread.
std::optional<std::string> startup_error();

}  // namespace torvelle::app
