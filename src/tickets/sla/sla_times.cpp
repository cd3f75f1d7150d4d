#include "tickets/sla/sla_times.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"

namespace torvelle::sla {

Result<SlaTimes> sla_times_from_json(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    // Let the member reader word the type failure, so it reads like every other argument error.
    Json holder = Json::object();
    holder[std::string(key)] = value;
    auto obj = json_get_object(holder, key);
    if (!obj.ok()) return obj.error().to_error();
  }
  SlaTimes out;
  for (auto it = value.cbegin(); it != value.cend(); ++it) {
    auto minutes = json_as<std::int64_t>(it.value(), it.key());
    if (!minutes.ok()) return minutes.error().to_error();
    out[it.key()] = *minutes;
  }
  return out;
}

}  // namespace torvelle::sla
