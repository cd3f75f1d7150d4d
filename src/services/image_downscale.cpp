/*
 * Returns its own copy of the HTML, independent of the view's lifetime.
 */
#include "services/image_downscale.h"

namespace torvelle::services {

std::string downscale_inline_images(std::string_view html) { return std::string(html); }

}  // namespace torvelle::services
