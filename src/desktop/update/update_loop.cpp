/*
 * Runs update checks in the background, from a timed loop and from window focus. The loop first
 * restores the last success into memory, then asks on each wake-up whether a check is due. Both
 * paths obey the automatic switch and the back-off, and read the same timing fields under
 * timing_mutex.
 */
#include "desktop/update/update_loop.h"

#include <charconv>
#include <chrono>

#include "desktop/update/update_commands.h"
#include "lib/app.h"
#include "lib/paths.h"
#include "runtime/task.h"
#include "store/settings.h"
#include "store/store.h"
#include "desktop/update/http_updater.h"

namespace torvelle::update {

namespace {

using namespace std::chrono_literals;

std::optional<std::int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // An empty text ends here, which keeps text.front() below valid. "+" and "+-5" are refused too,
  // since only one sign is stripped.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a "-" but not a "+".
  const std::string_view parse = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
  if (ec != std::errc() || end != parse.data() + parse.size()) return std::nullopt;
  return value;
}

}  // namespace

void update_last_ok_restore(App& app) {
  if (!app.store || !app.update) return;
  std::optional<std::int64_t> last_ok;
  {
    // This scope closes before timing_mutex is taken, because that lock must not be held together
    // with Store's.
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    auto stored = store::settings_get(g->conn(), "update_last_ok");
    if (!stored.ok() || !*stored) return;
    last_ok = signed_decimal(**stored);
  }
  if (!last_ok) return;
  {
    std::lock_guard lock(app.update->timing_mutex);
    app.update->timing.last_ok = last_ok;
  }
  {
    std::lock_guard lock(app.update->status_mutex);
    app.update->status.last_checked = last_ok;
  }
  emit_update_changed(*app.update);
}

// With the last success 2,000 s ago, a first pass (under 3,600) and an ordinary later one (under
// 14,400) both wait, but a later pass after a gap of 1,801 s checks.
bool update_pass_due(UpdateState& state, bool first_pass, bool auto_enabled, std::int64_t now) {
  std::lock_guard lock(state.timing_mutex);
  UpdateTiming& t = state.timing;
  bool resumed = false;
  if (t.last_wake && now - *t.last_wake > 1800) {
    t.failures = 0;
    resumed = true;
  }
  // Noted before any return, so passes skipped while the switch is off do not look like sleep
  // afterwards.
  t.last_wake = now;
  if (!auto_enabled || update_backoff_holds(t, now)) return false;
  if (!t.last_ok) return true;
  // A negative age means the clock was set back; both returns below then check instead of waiting
  // for it to catch up.
  const std::int64_t since = now - *t.last_ok;
  if (first_pass) return since < 0 || since >= 3600;
  return since < 0 || since >= 14400 || (resumed && since >= 1800);
}

void update_loop(App& app, Updater& updater, std::stop_token stop, runtime::Clock& clock) {
  update_last_ok_restore(app);
  if (!clock.sleep_for(20s, stop)) return;
  for (bool first = true;; first = false) {
    if (stop.stop_requested()) return;
    // The switch is read afresh for each pass, and its Store lock is released before
    // update_pass_due locks the timing.
    if (app.update && update_pass_due(*app.update, first, update_auto_get(app), clock.unix_seconds())) {
      (void)run_update_check(*app.update, updater, false, false, app.store.get(), clock.unix_seconds());
    }
    if (!clock.sleep_for(900s, stop)) return;
  }
}

void update_check_loop_start(App& app) {
  if (data_dir_overridden()) return;
  App* handle = &app;
  (void)runtime::spawn([handle](std::stop_token stop) {
    HttpUpdater updater(updater_config());
    update_loop(*handle, updater, stop);
  });
}

void update_focus_trigger(App& app) {
  if (data_dir_overridden() || !app.update) return;
  {
    std::lock_guard lock(app.update->timing_mutex);
    const std::int64_t now = runtime::clock().unix_seconds();
    const UpdateTiming& t = app.update->timing;
    if (update_backoff_holds(t, now)) return;
    if (t.last_ok && now - *t.last_ok >= 0 && now - *t.last_ok <= 3599) return;
  }
  // Asked only after the timing lock is released, since this may wait for the Store lock.
  if (!update_auto_get(app)) return;
  App* handle = &app;
  (void)runtime::spawn([handle] {
    HttpUpdater updater(updater_config());
    (void)run_update_check(*handle->update, updater, false, false, handle->store.get(), runtime::clock().unix_seconds());
  });
}

}  // namespace torvelle::update
