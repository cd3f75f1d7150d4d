// A front-end command call as the dispatcher receives it from a shell, and its one-shot answer.
// Arguments and answers travel as JSON text so that shells need no JSON library: the dispatcher
// parses the arguments strictly, and answers with serialised JSON (success) or a JSON string
// holding the message (failure). A Resolver accepts one answer; later ones are ignored.
// Resolvers may be answered from any thread; shells carry the answer back to their window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace torvelle {

class Resolver {
 public:
  // ok: whether the call succeeded; json: the result value, or a JSON string with the message.
  using Fn = std::function<void(bool ok, std::string json)>;

  Resolver() = default;
  explicit Resolver(Fn fn);
  // Success with a serialised JSON value ("null" when there is nothing to return).
  void resolve(std::string json) const;
  // Failure with a message; the answer is the message as a JSON string.
  void reject(std::string_view message) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  std::string args_json;  // one JSON object
  std::string window;     // "main", "panel", or "" for callers without a window
  Resolver resolver;
};

// Routes one call; false only when the name belongs to no command (the call is then released
// unanswered and the shell gives its own not-found failure).
bool invoke_handler(CommandCall call);

}  // namespace torvelle
