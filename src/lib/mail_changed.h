// The one announcement that the mail data changed: the "mail-changed" event to every window,
// then the application's "after mail changed" observers in their order (app wires the tray
// refresh, which recomputes the badge from the new counts). Every command that adds, removes or
// moves messages, tickets or accounts ends with it (after its Store lock is released). A raw
// emit_event("mail-changed") runs no observer.
#pragma once

namespace torvelle {

struct App;

void emit_mail_changed(App& app);

}  // namespace torvelle
