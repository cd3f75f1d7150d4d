// Managed objects: the application-wide singletons (Store, Profiles, SyncState, UpdateState,
// ChatState, SpeechState, McpState) that the setup sequence registers once and that commands and
// tasks find by their type. Registering a type that is already there keeps the first object.
// Objects stay registered, with the same identity, until the process ends (clear() is for tests).
// Any thread; the table is behind one mutex, held only to look up or insert.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace torvelle::app {

class Managed {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))).second;
  }
  // The registered object, or nullptr when its type is not registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    objects_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// The process's managed objects.
Managed& managed();

}  // namespace torvelle::app
