// What a profile change asks of the outbox before the previous profile's tasks stop.
#pragma once

namespace torvelle {
struct App;
}

namespace torvelle::services {

// Makes every message still inside its undo delay due now and sends the due ones (giving up
// waiting after 30 s), so nothing queued for undo stays behind in the closing profile. The
// sending talks to servers: it must let go of Store meanwhile and retake it with store_relock,
// so that its results never land in the database of the profile opened next.
// Outbox and SMTP sending is not built yet: this does nothing.
void outbox_flush_undo(App& app);
// Empties the process-wide list of outbox notices, without an event.
// Outbox and SMTP sending is not built yet: there is no list, this does nothing.
void outbox_notices_clear();

}  // namespace torvelle::services
