#include "lib/shell.h"

#include <atomic>

namespace torvelle {
namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell* process_shell() { return g_shell.load(std::memory_order_acquire); }
void set_process_shell(Shell* shell) { g_shell.store(shell, std::memory_order_release); }

}  // namespace torvelle
