// UpdateState: the self-updater's managed object in three parts, each under a lock of its own:
// the status the front end sees (where the updater stands, the running and the found version,
// the download progress, the last successful check, and whether this installation may update
// itself: not while QUILLMAR_DATA_DIR is set), the pending release the last check found, and the
// timing of the checks (in memory only). Each lock is held to read or write a few fields, never
// across a wait or while Store is held; where two are needed, status before pending. Any thread.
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

// A release as the manifest describes it: what the install downloads and checks.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package
  std::string signature;  // the minisign signature file's text
  std::string file_name;  // the name the package is signed as, from the package address
};

struct UpdateTiming {
  std::optional<std::int64_t> last_ok;       // Unix seconds
  std::optional<std::int64_t> last_attempt;  // start of the last check, or when it failed
  std::optional<std::int64_t> last_wake;     // the background loop's last pass
  std::uint32_t failures = 0;                // consecutive failed checks, saturating
};

struct UpdateState {
  mutable std::mutex status_mutex;
  UpdateStatus status;
  std::mutex pending_mutex;
  std::optional<UpdateRelease> pending;
  std::mutex timing_mutex;
  UpdateTiming timing;
};

// A copy of the status taken under its lock.
UpdateStatus update_status_snapshot(const UpdateState& state);

}  // namespace torvelle
