/*
 * Keeps the process's sink in one atomic pointer that is never null, so callers need no check.
 */
#include "lib/events.h"

#include <atomic>

namespace torvelle {
namespace {

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

NullSink g_null;
std::atomic<EventSink*> g_sink{&g_null};

}  // namespace

EventSink& event_sink() { return *g_sink.load(std::memory_order_acquire); }
// Release pairs with the acquire in event_sink, so readers see a fully built sink.
void set_event_sink(EventSink* sink) { g_sink.store(sink ? sink : &g_null, std::memory_order_release); }

}  // namespace torvelle
