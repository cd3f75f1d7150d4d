/*
 * Turns the update status into what the front end reads: a phase becomes a fixed lower-case word,
 * absent optional values become JSON null, and readers get a copy instead of the live object.
 */
#include "desktop/update/update_state.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace torvelle {

std::string_view update_phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Checking: return "checking";
    case UpdatePhase::Available: return "available";
    case UpdatePhase::Downloading: return "downloading";
    case UpdatePhase::Ready: return "ready";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "idle";
}

Json to_json(const UpdateStatus& s) {
  Json j = Json::object();
  j["phase"] = update_phase_name(s.phase);
  j["currentVersion"] = s.current_version;
  j["version"] = s.version ? Json(*s.version) : Json(nullptr);
  j["notes"] = s.notes ? Json(*s.notes) : Json(nullptr);
  j["progress"] = s.progress && std::isfinite(*s.progress) ? Json(*s.progress) : Json(nullptr);
  j["lastChecked"] = s.last_checked ? Json(*s.last_checked) : Json(nullptr);
  j["supported"] = s.supported;
  return j;
}

UpdateStatus update_status_snapshot(const UpdateState& state) {
  // The copy is made before the lock is released, so its fields belong together.
  std::lock_guard lock(state.status_mutex);
  return state.status;
}

}  // namespace torvelle
