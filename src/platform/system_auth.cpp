/*
 * Supplies the platform's SystemAuth object, whose verify ignores the prompt and returns at once,
 * so no dialog appears and nothing blocks.
 */
#include "platform/system_auth.h"

namespace torvelle::platform {
namespace {

class UnavailableSystemAuth final : public SystemAuth {
 public:
  std::optional<std::string> system_auth_method() override { return std::nullopt; }
  SystemAuthResult system_auth_verify(std::string_view) override { return SystemAuthResult::unavailable(); }
};

}  // namespace

std::unique_ptr<SystemAuth> make_system_auth() { return std::make_unique<UnavailableSystemAuth>(); }

}  // namespace torvelle::platform
