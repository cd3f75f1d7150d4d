/*
 * Turns one call into an event with a null JSON payload, followed by the observers.
 */
#include "lib/mail_changed.h"

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/events.h"
#include "lib/hooks.h"

namespace torvelle {

void emit_mail_changed(App& app) {
  const Json payload;
  emit_event("mail-changed", payload);
  hooks_run(app.after_mail_changed, app);
}

}  // namespace torvelle
