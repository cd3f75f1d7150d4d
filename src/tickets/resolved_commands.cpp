/*
 * Stores the on/off choice for the hint and hides the hint a ticket shows now. Both writers keep
 * the lock in an inner block, so that it is released before the change is announced.
 */
#include "tickets/resolved_commands.h"

#include <optional>

#include "lib/mail_changed.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

Result<bool> resolved_hint_enabled_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const auto value = TV_TRY(store::settings_get(g.conn(), "tickets.resolved_hint"));
  return !(value && *value == "0");
}

Result<bool> resolved_hint_enabled_set(App& app, store::Store& store, bool enabled) {
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::settings_set(g.conn(), "tickets.resolved_hint", enabled ? "1" : "0"));
  }
  emit_mail_changed(app);
  return enabled;
}

Status ticket_resolved_dismiss(App& app, store::Store& store, std::int64_t id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    // Two levels of optional: the outer is empty when there is no such ticket, the inner when its
    // resolved_at is NULL.
    const auto row = TV_TRY(
        store::query_optional<std::optional<std::int64_t>>(conn, "SELECT resolved_at FROM tickets WHERE id = ?1", id));
    if (!row) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
    // A ticket without a hint is left unwritten and gets no event, yet the call still succeeds and
    // announces.
    if (*row) {
      TV_TRY(store::execute(conn, "UPDATE tickets SET resolved_off = ?2, updated_at = ?3 WHERE id = ?1", id, **row,
                            runtime::clock().unix_seconds()));
      TV_TRY(record_ticket_event(conn, id, "user", "Podpowiedź „Wygląda na załatwione” odrzucona"));
    }
  }
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::tickets
