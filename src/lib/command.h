// A front-end command call as the dispatcher receives it from a shell, and its one-shot answer.
// Arguments and answers travel as JSON text so that shells need no JSON library: the dispatcher
// parses the arguments strictly, and answers with serialised JSON (success) or a JSON string
// holding the message (failure). A Resolver accepts one answer; later ones are ignored.
// Resolvers may be answered from any thread; shells carry the answer back to their window.
// A command may also answer raw bytes (a file's content for the page to show): a shell that can
// carry them gives the Resolver a bytes function; for one that cannot, the bytes arrive as a
// JSON string of their Base64 form.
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
  using BytesFn = std::function<void(std::string bytes)>;

  Resolver() = default;
  explicit Resolver(Fn fn, BytesFn bytes = {});
  // Success with a serialised JSON value ("null" when there is nothing to return).
  void resolve(std::string json) const;
  // Failure with a message; the answer is the message as a JSON string.
  void reject(std::string_view message) const;
  // Success with raw bytes.
  void resolve_bytes(std::string bytes) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The result of a body that answers raw bytes instead of JSON.
struct RawBytes {
  std::string bytes;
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
