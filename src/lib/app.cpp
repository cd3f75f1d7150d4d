/*
 * Publishes the process handle: the release store makes earlier writes visible to acquiring
 * readers.
 */
#include "lib/app.h"

#include <atomic>

namespace torvelle {
namespace {
std::atomic<App*> g_app{nullptr};
}

App* process_app() { return g_app.load(std::memory_order_acquire); }
void set_process_app(App* app) { g_app.store(app, std::memory_order_release); }

}  // namespace torvelle
