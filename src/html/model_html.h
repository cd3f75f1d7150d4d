// The cleaning of HTML that a model wrote (and of the reply the owner hands to one): the display
// sanitiser under a short allow-list of text elements and links, so that nothing a model answers
// reaches the editor as script, style, handler or foreign markup. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "html/sanitizer.h"

namespace torvelle::html {

// p, br, b, strong, i, em, u, s, ul, ol, li, blockquote and a; lang and title everywhere, href
// on a with http, https or mailto (relative targets stay), rel "noopener noreferrer" on every
// link; script and style go with their content.
const SanitizePolicy& model_html_policy();

// The cleaned fragment; never fails (plain text comes back escaped).
std::string model_html_clean(std::string_view html);

}  // namespace torvelle::html
