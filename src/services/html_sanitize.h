// What composing uses of message inspection before its HTML sanitiser is built: cleaning an HTML
// body for display or editing. Filled by Message inspection (subsystem 10). Pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvelle::services {

struct SanitizedHtml {
  std::string html;
  std::size_t blocked_images = 0;
  std::size_t blocked_trackers = 0;
};

// Not built yet: the safe reduction, the body's plain text as paragraphs (no markup of the
// original survives, so nothing unsafe can).
SanitizedHtml sanitize_html(std::string_view html, bool allow_remote);

}  // namespace torvelle::services
