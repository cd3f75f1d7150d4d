// Cleaning the HTML of a mail for display: the one routine every shown HTML body passes through.
// Only an allow-list of elements, attributes, classes and URL schemes survives; scripts go with
// their text; style attributes and style blocks that could load anything go; remote images are
// removed unless allowed, and tracking images (hidden, one-pixel, or from known tracking
// services) are removed always. Pure, no state between calls, any thread.
//
// Display contract: the cleaned HTML is safe only inside the mail frame of the front end, a
// sandboxed frame that never has `allow-scripts` (`allow-same-origin` alone is allowed, so that
// the front end can measure its height and take its link clicks; never both), whose document
// carries the policy `mail_frame_csp(allow_remote)`. The sanitiser is the first line, the frame
// and its policy the second: neither is dropped because of the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace torvelle::html {

struct SanitizedHtml {
  std::string clean_html;
  std::size_t blocked_images = 0;    // remote sources removed because remote images were blocked
  std::size_t blocked_trackers = 0;  // sources removed as trackers, whatever the setting
};

SanitizedHtml sanitize_html(std::string_view html, bool allow_remote);

// The Content-Security-Policy of the mail frame's document: nothing but inline styles and inline
// (data:, cid:) pictures, and remote pictures when `allow_remote`.
std::string mail_frame_csp(bool allow_remote);

// A URL as a browser reads it before judging its scheme: C0 controls and spaces gone at both
// ends, tabs and line breaks gone everywhere, and a leading "\" read as "/" (browsers take
// "\\host" for "//host").
std::string url_strip(std::string_view url);

// Does the picture at `url` come from a known tracking service (host table or path markers)?
bool is_tracker_url(std::string_view url);
// The leading decimal digits of a size attribute ("1px" is 1, "0.5" is 0), none without digits
// or on overflow.
std::optional<std::uint32_t> image_dimension(std::string_view text);
// Does the compact (lowered, white-space-free) style declare `property` as 0, 0px or 1px?
bool style_prop_tiny(std::string_view compact_style, std::string_view property);

// Could this CSS text load anything (url(, image-set(, @import; with `expression` also the old
// expression())? Judged after CSS escapes are decoded and comments dropped, in lower case.
bool css_loads(std::string_view css, bool expression);

// One call's state of the attribute filter.
struct ImageFilterState {
  std::set<std::string, std::less<>> trackers;  // sources the pre-scan found (url_strip form)
  bool allow_remote = false;
  std::size_t blocked_images = 0;
  std::size_t blocked_trackers = 0;
};

// The attribute filter of the display sanitiser: false removes the attribute.
bool image_attribute_filter(ImageFilterState& state, std::string_view element, std::string_view attribute,
                            std::string_view value);

// The pre-scan: the sources of hidden, tiny or tracking-service remote images in raw HTML.
std::set<std::string, std::less<>> scan_tracking_images(std::string_view html);

}  // namespace torvelle::html
