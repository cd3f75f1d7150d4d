#include "lib/shell.h"

#include <atomic>
#include <cctype>

namespace torvelle {
namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell* process_shell() { return g_shell.load(std::memory_order_acquire); }
void set_process_shell(Shell* shell) { g_shell.store(shell, std::memory_order_release); }

Theme theme_from_text(std::string_view text) {
  if (text == "light") return Theme::Light;
  if (text == "dark") return Theme::Dark;
  return Theme::System;
}

bool url_opens_externally(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "mailto") return colon + 1 < url.size();
  if (scheme != "http" && scheme != "https") return false;
  // A web address needs an authority: "https:foo" or "https:///x" names no host.
  std::string_view rest = url.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

}  // namespace torvelle
