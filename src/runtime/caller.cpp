/*
 * Keeps one tag per thread, which a scope object replaces on construction and restores on
 * destruction.
 */
#include "runtime/caller.h"

namespace torvelle::runtime {
namespace {
thread_local Caller t_caller = Caller::Background;
}  // namespace

Caller current_caller() { return t_caller; }

CallerScope::CallerScope(Caller caller) : previous_(t_caller) { t_caller = caller; }

CallerScope::~CallerScope() { t_caller = previous_; }

}  // namespace torvelle::runtime
