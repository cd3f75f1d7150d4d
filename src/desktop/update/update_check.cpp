/*
 * Drives an Updater through checking and installing while keeping the shared UpdateState
 * consistent for whoever displays it. A successful check stores the release as pending and makes
 * it available; the install copies that release, downloads it and hands the bytes on for
 * verification. Status, pending release and timing each have their own mutex, and where two are
 * held, status is locked before pending. No lock is held during network work or while an event is
 * emitted.
 */
#include "desktop/update/update_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::update {

namespace {

bool has_text(const std::optional<std::string>& notes) {
  // The unsigned char parameter matters: isspace() is undefined for the negative values that UTF-8
  // bytes can have as plain char.
  return notes && std::any_of(notes->begin(), notes->end(), [](unsigned char c) { return !std::isspace(c); });
}

AppError no_version() { return AppError::msg(i18n::tr("Nie ma wersji do zainstalowania.", "There is no version to install.")); }

}  // namespace

void emit_update_changed(UpdateState& state) { emit_event("update-changed", to_json(update_status_snapshot(state))); }

bool update_backoff_holds(const UpdateTiming& timing, std::int64_t now) {
  if (!timing.last_attempt || now < *timing.last_attempt) return false;
  std::int64_t gap = 300;
  if (timing.failures > 0) {
    // One failure gives 900 s, two 1800 and five 900 << 4 = 14400, where the cap begins. Limiting
    // the shift to 10 keeps a large failure count from overflowing.
    const std::uint32_t doublings = std::min<std::uint32_t>(timing.failures - 1, 10);
    gap = std::min<std::int64_t>(900LL << doublings, 14400);
  }
  return now - *timing.last_attempt < gap;
}

// The backoff is not consulted here, so a caller that wants it must ask update_backoff_holds()
// first.
Result<UpdateStatus> run_update_check(UpdateState& state, Updater& updater, bool manual, bool data_dir_overridden,
                                      store::Store* store, std::int64_t now) {
  if (data_dir_overridden) {
    if (manual) {
      return AppError::msg(i18n::tr("Sprawdzanie aktualizacji jest wyłączone w wersji deweloperskiej i przy danych testowych.",
                                    "Update checks are off in the development build and with test data."));
    }
    return update_status_snapshot(state);
  }
  UpdatePhase remembered;
  {
    // Tested, remembered and set together: a second check sees "checking" and leaves at once.
    std::lock_guard lock(state.status_mutex);
    if (state.status.phase == UpdatePhase::Checking || state.status.phase == UpdatePhase::Downloading) {
      return state.status;
    }
    remembered = state.status.phase;
    state.status.phase = UpdatePhase::Checking;
  }
  {
    std::lock_guard lock(state.timing_mutex);
    // Stamped before the request, so an attempt counts even while it is still running.
    state.timing.last_attempt = now;
  }
  emit_update_changed(state);

  auto found = updater.newest();
  if (!found.ok()) {
    {
      std::lock_guard lock(state.timing_mutex);
      state.timing.last_attempt = now;
      // Stops at the maximum, because wrapping to 0 would read as no failures and shorten the wait
      // to 300 s.
      if (state.timing.failures < std::numeric_limits<std::uint32_t>::max()) ++state.timing.failures;
    }
    {
      std::lock_guard lock(state.status_mutex);
      // The pending release was not touched, so one that was available before a failed check can
      // still be installed.
      state.status.phase = remembered;
    }
    emit_update_changed(state);
    if (manual) {
      return AppError::msg(i18n::trf("Nie udało się sprawdzić aktualizacji: {e}", "Couldn't check for updates: {e}",
                                     {i18n::arg("e", error_display(found.error()))}));
    }
    return update_status_snapshot(state);
  }
  {
    std::lock_guard lock(state.timing_mutex);
    state.timing.last_ok = now;
    state.timing.last_attempt = now;
    state.timing.failures = 0;
  }
  if (store) {
    // Best effort: if the store cannot be locked or written, the check still succeeds with the
    // times kept in memory.
    if (auto g = store::store_lock(*store); g.ok()) (void)store::settings_set(g->conn(), "update_last_ok", std::to_string(now));
  }
  std::optional<UpdateRelease> release = std::move(found).value();
  {
    // Both locks are held so that no one sees an available phase without its release.
    // update_install() takes them in the same order; reversing one could deadlock.
    std::lock_guard status_lock(state.status_mutex);
    std::lock_guard pending_lock(state.pending_mutex);
    state.status.last_checked = now;
    if (release) {
      state.status.phase = UpdatePhase::Available;
      state.status.version = release->version;
      state.status.notes = has_text(release->notes) ? release->notes : std::nullopt;
      state.status.progress.reset();
      // Moved last, since the version and notes above are read from it.
      state.pending = std::move(release);
    } else {
      state.status.phase = UpdatePhase::Idle;
      state.status.version.reset();
      state.status.notes.reset();
      state.pending.reset();
    }
  }
  emit_update_changed(state);
  return update_status_snapshot(state);
}

Result<UpdateStatus> update_install(UpdateState& state, Updater& updater) {
  UpdateRelease release;
  {
    // Tested and set together: a second install finds "downloading" and downloads nothing.
    std::lock_guard status_lock(state.status_mutex);
    if (state.status.phase != UpdatePhase::Available) return no_version();
    {
      std::lock_guard pending_lock(state.pending_mutex);
      if (!state.pending) return no_version();
      // Copied rather than moved, so the release remains pending for another try if this install
      // fails.
      release = *state.pending;
    }
    state.status.phase = UpdatePhase::Downloading;
    state.status.progress = 0.0;
  }
  emit_update_changed(state);

  std::uint64_t downloaded = 0;
  // Starts at -1 so that 0 percent is also announced. With a total of 1000 and chunks of 4 bytes,
  // the first gives 0 and an event, the second still 0 and none, the third 1 and an event.
  std::int64_t last_percent = -1;
  auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    downloaded += length;
    if (!total || *total == 0) return;
    // Capped because more bytes may arrive than were announced.
    const double fraction = std::min(static_cast<double>(downloaded) / static_cast<double>(*total), 1.0);
    const auto percent = static_cast<std::int64_t>(std::floor(fraction * 100.0));
    if (percent == last_percent) return;
    last_percent = percent;
    {
      std::lock_guard lock(state.status_mutex);
      state.status.progress = fraction;
    }
    emit_update_changed(state);
  };

  // The lambda gives TV_TRY something to return from, so a failed download reaches the reset below
  // instead of leaving update_install() with the phase stuck at downloading.
  Status done = [&]() -> Status {
    const std::string bytes = TV_TRY(updater.download(release, on_chunk));
    return updater.verify_and_install(release, bytes);
  }();
  if (!done.ok()) {
    {
      std::lock_guard lock(state.status_mutex);
      state.status.phase = UpdatePhase::Available;
      state.status.progress.reset();
    }
    emit_update_changed(state);
    return AppError::msg(i18n::trf("Instalacja aktualizacji nie powiodła się: {e}", "The update failed to install: {e}",
                                   {i18n::arg("e", error_display(done.error()))}));
  }
  {
    std::lock_guard status_lock(state.status_mutex);
    std::lock_guard pending_lock(state.pending_mutex);
    // With the release gone and the phase at ready, another install call returns no_version()
    // until a check finds a release again.
    state.pending.reset();
    state.status.phase = UpdatePhase::Ready;
    state.status.progress = 1.0;
  }
  emit_update_changed(state);
  return update_status_snapshot(state);
}

}  // namespace torvelle::update
