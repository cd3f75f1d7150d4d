// The one announcement that the mail data changed: the "mail-changed" event to every window,
// then the tray badge recomputed from the new counts. Every command that adds, removes or moves
// messages, tickets or accounts ends with it (after its Store lock is released).
#pragma once

namespace torvelle {
struct App;
}

namespace torvelle::api {

void emit_mail_changed(App& app);

}  // namespace torvelle::api
