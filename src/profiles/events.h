// EventSink: where the profile commands announce changes to the front end ("profiles-list-changed"
// with a null payload). The shell's sink forwards to every window; tests record. Implementations
// must be callable from any thread and must not call back into the profile commands.
#pragma once

#include <string_view>

#include "lib/json_fwd.h"

namespace torvelle::profiles {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

inline constexpr std::string_view kProfilesListChanged = "profiles-list-changed";

}  // namespace torvelle::profiles
