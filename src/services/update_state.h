// UpdateState: the self-updater's managed object; the desktop services subsystem adds the pending
// release and the timing of its checks, each under a lock of its own. What exists already is the
// status part the front end sees (where the updater stands, the running and the found version,
// the download progress, the last successful check, and whether this installation may update
// itself: not while QUILLMAR_DATA_DIR is set). `status` only under `status_mutex`, held to read or
// write a few fields and never across a wait or while Store is held. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_fwd.h"

namespace torvelle {

enum class UpdatePhase : std::uint8_t { Idle, Checking, Available, Downloading, Ready };

// "idle", "checking", "available", "downloading", "ready".
std::string_view update_phase_name(UpdatePhase phase);

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::Idle;
  std::string current_version;
  std::optional<std::string> version;  // the release available, being downloaded or installed
  std::optional<std::string> notes;
  std::optional<double> progress;  // 0 to 1 while downloading
  std::optional<std::int64_t> last_checked;  // Unix seconds of the last successful check
  bool supported = false;
};

// {"phase", "currentVersion", "version", "notes", "progress", "lastChecked", "supported"} in this
// order; a progress that is not a finite number is written as null.
Json to_json(const UpdateStatus& status);

struct UpdateState {
  mutable std::mutex status_mutex;
  UpdateStatus status;
};

// A copy of the status taken under its lock.
UpdateStatus update_status_snapshot(const UpdateState& state);

}  // namespace torvelle
