// The message-inspection options of a profile: the remote-image default and the senders whose
// remote images are always shown, and the customer-mood and auto-read switches. Each command
// holds the Store lock for its statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::inspection {

inline constexpr std::int64_t kMaxImageSenders = 5000;

Result<Json> remote_images_settings(store::Store& store);
Status remote_images_set_default(store::Store& store, bool allow);
Status remote_images_set_sender(store::Store& store, std::string addr, bool allow);

// Missing, or anything but "0": on.
Result<Json> mood_settings_get(store::Store& store);
struct MoodSettings {
  bool raise_priority = true;
};
// "raisePriority" required; other keys ignored.
JsonResult<MoodSettings> mood_settings_read(const Json& args, std::string_view key);
Result<Json> mood_settings_set(store::Store& store, MoodSettings settings);
Result<bool> mail_autoread_get(store::Store& store);
Result<bool> mail_autoread_set(store::Store& store, bool enabled);

}  // namespace torvelle::inspection
