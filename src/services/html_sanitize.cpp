/*
 * Reduces HTML to plain text and rebuilds HTML from it; the flag has no influence and both blocked
 * counts stay 0.
 */
#include "services/html_sanitize.h"

#include "compose/text.h"
#include "mime/html_to_text.h"

namespace torvelle::services {

SanitizedHtml sanitize_html(std::string_view html, bool) {
  SanitizedHtml out;
  out.html = compose::text_to_html(mime::html_to_text(html));
  return out;
}

}  // namespace torvelle::services
