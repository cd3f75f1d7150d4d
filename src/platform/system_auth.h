// SystemAuth: the operating system's own user verification, used for protected profiles beside
// the profile password. Linux has no counterpart of the desktop-login verification this is made
// for, so the process provider is a stand-in that names no method and answers Unavailable:
// users then see the "not available" paths and protect profiles with a password. A real
// verifier (or a test's fake) is another implementation handed to Profiles.
// Implementations keep no state between calls and may be called from any thread; verify may
// block while the user answers a dialog, so callers run it on a blocking thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvelle::platform {

struct SystemAuthResult {
  enum class Kind { Verified, Failed, Unavailable };
  Kind kind = Kind::Unavailable;
  // Why a Failed verification failed (shown to the user after "identity not confirmed: ").
  std::string message;

  static SystemAuthResult verified() { return {Kind::Verified, {}}; }
  static SystemAuthResult failed(std::string why) { return {Kind::Failed, std::move(why)}; }
  static SystemAuthResult unavailable() { return {Kind::Unavailable, {}}; }
};

class SystemAuth {
 public:
  virtual ~SystemAuth() = default;
  // The display name of the method when it can be used right now, else none.
  virtual std::optional<std::string> system_auth_method() = 0;
  // Asks the user to confirm their identity; `prompt` says what for.
  virtual SystemAuthResult system_auth_verify(std::string_view prompt) = 0;
};

// The provider of this platform: no method, every verification Unavailable.
std::unique_ptr<SystemAuth> make_system_auth();

}  // namespace torvelle::platform
