// What the outgoing message builder uses of the attachments subsystem before its image scaling is
// built: shrinking the embedded data: pictures of a body that really goes out.
// Filled by Attachments and text extraction (subsystem 11). Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::services {

// The HTML with its data: pictures scaled and re-encoded. Not built yet: the HTML unchanged.
std::string downscale_inline_images(std::string_view html);

}  // namespace torvelle::services
