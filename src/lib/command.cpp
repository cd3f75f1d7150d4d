/*
 * Delivers a command's answer through the callbacks given at construction, as JSON text, bytes or
 * an error message. The answered flag sits in the shared state, so the first answer wins and later
 * ones do nothing.
 */
#include "lib/command.h"

#include <atomic>

#include "lib/base64.h"

namespace torvelle {

struct Resolver::State {
  Fn fn;
  BytesFn bytes;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Fn fn, BytesFn bytes) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
  state_->bytes = std::move(bytes);
}

void Resolver::resolve_bytes(std::string bytes) const {
  // The exchange sets the flag and reads its old value in one step, so of two racing answers just
  // one goes on.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->bytes) {
    state_->bytes(std::move(bytes));
    return;
  }
  // Base64 characters need no JSON escaping, so quotes suffice.
  if (state_->fn) state_->fn(true, "\"" + base64_encode(bytes) + "\"");
}

void Resolver::resolve(std::string json) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->fn) state_->fn(true, std::move(json));
}

void Resolver::reject(std::string_view message) const {
  if (!state_ || state_->answered.exchange(true)) return;
  std::string out = "\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  if (state_->fn) state_->fn(false, std::move(out));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

}  // namespace torvelle
