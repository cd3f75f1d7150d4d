// Folder looks: an icon from a fixed set and a colour from a fixed palette that the user gives a
// folder, kept per account and server path in `folder_looks` apart from the folder row. A row
// exists only while the icon or the colour is set; without one the folder shows the defaults.
// The command takes the Store lock itself and emits "mail-changed" after releasing it.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::folder_roles {

bool folder_icon_known(std::string_view icon);
bool folder_color_known(std::string_view color);

// Empty icon and colour remove the look.
Status folder_look_set(App& app, store::Store& store, std::int64_t id, std::string_view icon, std::string_view color);

}  // namespace torvelle::folder_roles
