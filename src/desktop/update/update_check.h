// The update check and the install as state transitions of UpdateState, over an Updater that
// fetches the newest release, downloads it with a callback per chunk, verifies it and installs
// it. Each transition tests the phase and sets the next one in one section of the status lock,
// so of two overlapping checks the second returns the current view instead of remembering
// "checking", and of two installs the second finds "downloading" and downloads nothing. Every
// change is announced as "update-changed" after the lock is released. Any thread; the check and
// the install block on the updater and run as tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "desktop/update/update_state.h"

namespace torvelle {
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::update {

// Called per received chunk with its length and the announced total (none or 0: unknown).
using ChunkSink = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // The newest release when it is newer than the running program.
  virtual Result<std::optional<UpdateRelease>> newest() = 0;
  virtual Result<std::string> download(const UpdateRelease& release, const ChunkSink& on_chunk) = 0;
  // The signature, its trusted comment against the release, then putting the package in place.
  virtual Status verify_and_install(const UpdateRelease& release, std::string_view bytes) = 0;
};

// "update-changed" with the status copied under its lock, emitted after it is released.
void emit_update_changed(UpdateState& state);

// Whether a check now is held back: within 300 s of the last attempt without failures, else
// 900 s doubled per further failure up to 14,400 s; an attempt in the future holds nothing.
bool update_backoff_holds(const UpdateTiming& timing, std::int64_t now);

// The check. `data_dir_overridden` refuses it (an error only when `manual`); a check or download
// already running returns the view. `store` (may be null) receives update_last_ok.
Result<UpdateStatus> run_update_check(UpdateState& state, Updater& updater, bool manual, bool data_dir_overridden,
                                      store::Store* store, std::int64_t now);

// The install of the pending release, with one progress event per whole percent.
Result<UpdateStatus> update_install(UpdateState& state, Updater& updater);

}  // namespace torvelle::update
