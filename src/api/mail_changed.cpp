/*
 * Tells listeners that mail changed, with a null payload, and then refreshes the tray.
 */
#include "api/mail_changed.h"

#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "desktop/tray/tray.h"

namespace torvelle::api {

void emit_mail_changed(App& app) {
  const Json payload;
  emit_event("mail-changed", payload);
  tray::tray_refresh(app);
}

}  // namespace torvelle::api
