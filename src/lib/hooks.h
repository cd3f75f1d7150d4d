// Hook lists: how a lower room lets higher rooms act at one of its moments (after mail changed,
// on a profile's reset) without knowing them. The room that owns the moment runs its list in
// order; app's wiring function fills every list once per application, and the list's order is
// the contract (a test asserts it by the names). Each entry carries a name for that test and for
// reading the wiring. Filled on the main thread before the first command; run from any thread.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace torvelle {

struct App;

struct Hook {
  std::string_view name;
  std::function<void(App&)> run;
};
using HookList = std::vector<Hook>;

// Runs every entry of `hooks` in order on `app`.
void hooks_run(const HookList& hooks, App& app);
// The names in order, for the tests that assert a list.
std::vector<std::string_view> hook_names(const HookList& hooks);

}  // namespace torvelle
