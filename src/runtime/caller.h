// Whom the work on the current thread is for: the window (a command of the front end), an agent
// (a tool call of an MCP client or of the assistant) or the background (sync, indexing, timers:
// everything else). The Store lock admits agents through a bound of their own and counts its
// waits per kind. A thread starts as background; a scope sets the kind for its lifetime and
// gives the previous one back, so scopes nest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvelle::runtime {

enum class Caller : std::uint8_t { Window, Background, Agent };
inline constexpr std::size_t kCallerKinds = 3;

Caller current_caller();

class [[nodiscard]] CallerScope {
 public:
  explicit CallerScope(Caller caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  Caller previous_;
};

}  // namespace torvelle::runtime
