// EventSink: how the core announces changes to the front end ("mail-changed",
// "profile-changed", "folder-progress", ...). The desktop shell sends each event to its web
// views; the headless shell writes it as a JSON line; tests record them. The process sink is a
// no-op until a shell installs its own. emit may be called from any thread.
#pragma once

#include <string_view>

#include "lib/json_fwd.h"

namespace torvelle {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // To one window by label ("main", "panel").
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
};

EventSink& event_sink();
// Installs `sink` (not owned; it must outlive its use); nullptr restores the no-op sink.
void set_event_sink(EventSink* sink);

inline void emit_event(std::string_view event, const Json& payload) { event_sink().emit(event, payload); }

}  // namespace torvelle
