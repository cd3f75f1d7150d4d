// The assistant's view of the active AI model, also the answer of the reply editor's setup
// check: provider kind, model (the entry's or the kind's default), the entry's id and name, every
// entry, and whether a request could start now (ready), with the reason when not (problem; noKey
// when the anthropic kind has no readable key). Never fails: a locked profile or damaged settings
// become the problem text. The Store lock is held only while the configuration is read; the key
// is read after it is released. Any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::ai {

struct ChatSetup {
  std::string provider;
  std::string model;
  std::string active;
  std::string name;
  std::vector<std::pair<std::string, std::string>> models;  // (id, name)
  bool ready = false;
  bool no_key = false;
  std::optional<std::string> problem;
};

ChatSetup chat_model_resolve(store::Store& store);
Json chat_setup_json(const ChatSetup& setup);

}  // namespace torvelle::ai
