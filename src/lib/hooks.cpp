/*
 * Runs a hook list or collects its names.
 */
#include "lib/hooks.h"

namespace torvelle {

void hooks_run(const HookList& hooks, App& app) {
  // A hook that throws keeps the later ones from running.
  for (const Hook& hook : hooks) hook.run(app);
}

std::vector<std::string_view> hook_names(const HookList& hooks) {
  std::vector<std::string_view> names;
  names.reserve(hooks.size());
  for (const Hook& hook : hooks) names.push_back(hook.name);
  return names;
}

}  // namespace torvelle
