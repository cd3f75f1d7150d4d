/*
 * Applies a patch to one ticket under the Store lock; only on success, with the lock released,
 * announces the change and, for a closing patch, calls connector autocompletion.
 */
#include "lib/mail_changed.h"
#include "api/ticket_detail.h"
#include "store/store.h"
#include "tickets/ticket_patch.h"

namespace torvelle::api {

Status ticket_update(App& app, store::Store& store, std::int64_t id, BulkPatch patch) {
  const bool closing = patch.closing();
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(tickets::apply_ticket_patch(g.conn(), id, patch.change, "user"));
  }
  emit_mail_changed(app);
  if (closing) spawn_connector_autocomplete(app, id);
  return {};
}

}  // namespace torvelle::api
