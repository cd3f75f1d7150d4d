// App: the application handle that commands and background tasks take. It holds the seven managed
// objects (found by their type: Store, Profiles, SyncState, UpdateState, ChatState, SpeechState,
// McpState) and the shell that hosts the windows. The setup sequence registers each object once;
// afterwards the set never changes and each object keeps its identity until the process ends,
// so readers need no lock to reach an object (the objects guard their own state).
// A slot that is still empty means "not registered": the dispatcher refuses a command that needs
// it. Register only on the main thread, before the first command; read from any thread.
#pragma once

#include <memory>

#include "lib/hooks.h"
#include "lib/notify.h"

namespace torvelle {

class Shell;
namespace store {
class Store;
}
namespace profiles {
class Profiles;
}
struct SyncState;
struct UpdateState;
struct ChatState;
struct SpeechState;
struct McpState;

struct App {
  Shell* shell = nullptr;  // not owned; nullptr in unit tests that need no windows

  std::shared_ptr<store::Store> store;
  std::shared_ptr<profiles::Profiles> profiles;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<UpdateState> update;
  std::shared_ptr<ChatState> chat;
  std::shared_ptr<SpeechState> speech;
  std::shared_ptr<McpState> mcp;

  // The seams of the lower rooms, filled by app's wiring function (app/wiring.h) and empty in an
  // application that is not wired: what runs after mail changed, where notices go, and the
  // profile lifecycle's hooks (profiles/lifecycle.h runs them: the previous profile's reset, a
  // newly opened profile's start, after "profile-changed").
  HookList after_mail_changed;
  notify::NotifyOutlet notify_outlet = nullptr;
  HookList profile_reset;
  HookList profile_opened;
  HookList profile_changed;
};

// Registers `value` in `slot` unless the slot holds an object already, which is then kept (a
// second registration of a type discards the new value). Returns the registered object.
template <class T>
T& app_register(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  if (!slot) slot = std::move(value);
  return *slot;
}

// The process application, set once by the setup sequence (nullptr before, and in unit tests
// that install their own). Tasks that have no handle of their own take it from here.
App* process_app();
void set_process_app(App* app);

}  // namespace torvelle
