// The bridge that lets blocking code (the tool bodies of the MCP dispatcher and the assistant)
// run one of sync's server operations and get its result. Our operations already run to
// completion on the thread that calls them, doing their own waits on the process clock, so the
// bridge runs the operation on the caller's thread, whether that thread is a profile task, a
// command thread or a plain thread, and hands back its result unchanged.
#pragma once

#include <type_traits>
#include <utility>

namespace torvelle::sync {

template <class Operation>
std::invoke_result_t<Operation&&> block_on_sync(Operation&& operation) {
  return std::forward<Operation>(operation)();
}

}  // namespace torvelle::sync
