// The user's control over the looks-resolved hint: the profile switch tickets.resolved_hint
// (anything but "0", a missing key included, is on) and dismissing one ticket's current hint,
// which remembers the resolved_at it hid so a newer hint shows again. Each command takes the
// Store lock for its statements and announces "mail-changed" after releasing it. Any thread.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::tickets {

Result<bool> resolved_hint_enabled_get(store::Store& store);
Result<bool> resolved_hint_enabled_set(App& app, store::Store& store, bool enabled);
Status ticket_resolved_dismiss(App& app, store::Store& store, std::int64_t id);

}  // namespace torvelle::tickets
